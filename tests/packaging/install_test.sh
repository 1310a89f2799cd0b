#!/usr/bin/env bash
# Installs the build into a temporary prefix as `cmake --install` does for a user and checks
# what lands there: every file in its place, the installed programs with one version, the
# example configuration usable as it stands, the systemd unit valid and its command serving on
# loopback, the desktop launcher naming the installed program and icon.
#   install_test.sh BUILD_DIR EXAMPLES_DIR VERSION
set -euo pipefail
build=$1
examples=$2
version=$3

scratch=$(mktemp -d)
service=""
cleanup() {
    if [ -n "$service" ]; then
        kill "$service" 2>/dev/null || true
        wait "$service" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "install test: $*" >&2
    exit 1
}

prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/ventrix bin/ventrix-desk sbin/ventrix-service \
    lib/systemd/system/ventrix-service.service \
    share/applications/ventrix-desk.desktop \
    share/icons/hicolor/16x16/apps/ventrix-desk.png \
    share/icons/hicolor/32x32/apps/ventrix-desk.png \
    share/icons/hicolor/48x48/apps/ventrix-desk.png \
    share/man/man1/ventrix.1.gz share/man/man1/ventrix-desk.1.gz \
    share/man/man8/ventrix-service.8.gz \
    share/bash-completion/completions/ventrix \
    share/doc/ventrix/examples/ventrix.conf share/doc/ventrix/copyright \
    share/doc/ventrix/README.md share/doc/ventrix/docs/manoeuvres.md \
    share/doc/ventrix/examples/sample.xyz share/doc/ventrix/examples/sample-coefficients.txt \
    lib/ventrix/modules/ventrix-plot.so lib/ventrix/modules/ventrix-client.so; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done

# One version from the build for all three; the dialog's answer needs no display.
for program in bin/ventrix bin/ventrix-desk sbin/ventrix-service; do
    name=$(basename "$program")
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$prefix/$program" --version)
    [ "$got" = "$name $version" ] || fail "$name --version said '$got', not '$name $version'"
done

# The example configuration is a whole set of settings: the sample computed with it alone
# gives the same report as with the README's options.
export XDG_CONFIG_HOME=$scratch/config
unset VENTRIX_SERVICE_ADDRESS VENTRIX_TAPER_EXPONENT VENTRIX_CONNECT_TIMEOUT VENTRIX_TIMEOUT
"$prefix/bin/ventrix" compute "$examples/sample.xyz" -q \
    --config "$prefix/share/doc/ventrix/examples/ventrix.conf" >"$scratch/with-config.txt" ||
    fail "compute with the example configuration failed"
"$prefix/bin/ventrix" compute "$examples/sample.xyz" -q --low-pass 360 --high-pass 9 \
    >"$scratch/with-options.txt" || fail "compute with options failed"
cmp -s "$scratch/with-config.txt" "$scratch/with-options.txt" ||
    fail "the example configuration does not give the README's report"
# Every setting it shows commented out is one the programs take: uncommented (all but the
# columns, which name an export's header, and the service, which is not running), the sample
# still computes and applies.
mkdir -p "$scratch/uncommented/ventrix"
sed -e 's/^#\([a-z-]* = \)/\1/' -e '/^columns = /d' -e '/^line-column = /d' \
    -e '/^time-column = /d' -e '/^service = /d' "$prefix/share/doc/ventrix/examples/ventrix.conf" \
    >"$scratch/uncommented/ventrix/ventrix.conf"
for run in "compute $examples/sample.xyz -q -o $scratch/uncommented.txt" \
    "apply $examples/sample.xyz --coefficients $scratch/with-options.txt -o $scratch/applied.xyz"; do
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME=$scratch/uncommented "$prefix/bin/ventrix" $run >/dev/null \
        2>"$scratch/uncommented.err" ||
        fail "a setting the example configuration shows is refused: $(cat "$scratch/uncommented.err")"
done
# The plotting module is found where it is installed, relative to the program.
"$prefix/bin/ventrix" apply "$examples/sample.xyz" --coefficients "$scratch/with-options.txt" \
    -o "$scratch/applied.xyz" --plot "$scratch/plot.png" >/dev/null &&
    [ -s "$scratch/plot.png" ] || fail "the installed ventrix cannot draw a plot"
# So is the HTTP client module: a run that asks a service at an address gets as far as the
# connection, which nothing on port 1 accepts.
status=0
"$prefix/bin/ventrix" compute "$examples/sample.xyz" -q --low-pass 360 --high-pass 9 \
    --service http://127.0.0.1:1/coefficients --connect-timeout 2 >/dev/null \
    2>"$scratch/address.err" || status=$?
[ "$status" = 4 ] && grep -q 'onnect' "$scratch/address.err" ||
    fail "the installed ventrix cannot ask a service at an address: $(cat "$scratch/address.err")"

unit=$prefix/lib/systemd/system/ventrix-service.service
grep -qx "ExecStart=$prefix/sbin/ventrix-service" "$unit" ||
    fail "the unit does not start the installed program: $(grep ExecStart "$unit")"
if command -v systemd-analyze >/dev/null; then
    # Any remark (an unknown key, a missing program or manual page) fails the check.
    remarks=$(MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1) ||
        fail "systemd-analyze verify failed: $remarks"
    [ -z "$remarks" ] || fail "systemd-analyze verify remarked: $remarks"
    systemd-analyze security --offline=yes "$unit" 2>/dev/null | tail -1 || true
else
    echo "install test: no systemd-analyze, the unit is not verified" >&2
fi

# The unit's command, in the unit's environment, serves on loopback (port 0 instead of 8080).
environment=()
while IFS= read -r line; do
    environment+=("${line#Environment=}")
done < <(grep '^Environment=' "$unit")
env -i "${environment[@]}" VENTRIX_SERVICE_PORT=0 "$(sed -n 's/^ExecStart=//p' "$unit")" \
    2>"$scratch/service.log" &
service=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$scratch/service.log" && break
    kill -0 "$service" 2>/dev/null || fail "the unit's command ended: $(cat "$scratch/service.log")"
    sleep 0.1
done
grep -q 'listening on http://127\.0\.0\.1:[0-9]' "$scratch/service.log" ||
    fail "the unit's command does not serve on 127.0.0.1: $(cat "$scratch/service.log")"

desktop=$prefix/share/applications/ventrix-desk.desktop
grep -qx 'Exec=ventrix-desk %f' "$desktop" || fail "the launcher does not start ventrix-desk"
grep -qx 'Icon=ventrix-desk' "$desktop" || fail "the launcher's icon is not ventrix-desk"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate found faults"
fi
# The installed sample is the one the README computes, and judged acceptable as it says.
cmp -s "$prefix/share/doc/ventrix/examples/sample.xyz" "$examples/sample.xyz" ||
    fail "the installed sample survey is not the bundled one"
"$prefix/bin/ventrix" compute "$prefix/share/doc/ventrix/examples/sample.xyz" -q \
    --low-pass 360 --high-pass 9 -o "$scratch/sample.txt" --apply "$scratch/sample-applied.xyz" \
    >"$scratch/judged.txt" || fail "the installed sample cannot be computed and applied"
grep -q '^verdict: acceptable' "$scratch/judged.txt" ||
    fail "the installed sample is not judged acceptable"
echo "install test: passed"
