#!/usr/bin/env bash
# Makes the Debian package build/ventrix_VERSION_amd64.deb with CPack (its dependencies found by
# dpkg-shlibdeps), installs it into a temporary root and runs the installed programs, then
# prints lintian's findings when lintian is there; an error of lintian fails.
#   scripts/package.sh            builds the release preset, then packages it
#   scripts/package.sh BUILD_DIR  packages a build made already (CI packages its ci build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

if [ $# -eq 0 ]; then
    cmake --preset release >/dev/null
    build=build/release
else
    build=${1%/}
fi
# Brings the build up to date: nothing to do when it has just been made.
cmake --build "$build" -j "$(nproc)" >&2

echo "== package from $build" >&2
staging=$build/package
rm -rf "$staging"
cpack --config "$build/CPackConfig.cmake" -B "$staging" >&2
debs=("$staging"/ventrix_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    echo "package: CPack made no single package in $staging" >&2
    exit 1
}
deb=build/$(basename "${debs[0]}")
mv "${debs[0]}" "$deb"
echo "package: $deb" >&2

bash tests/packaging/deb_test.sh "$deb" examples "$build/cli/ventrix"

if command -v lintian >/dev/null; then
    echo "== lintian $deb" >&2
    # lintian warns when run as root, as CI does; that is no finding.
    lintian --display-info --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2)
    echo "lintian: no errors"
else
    echo "package: lintian is not installed; the package is not checked by it" >&2
fi
