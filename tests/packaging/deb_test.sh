#!/usr/bin/env bash
# Unpacks the Debian package into a temporary root (dpkg -x, as installing it would place the
# files) and runs the installed programs: ventrix --version and ventrix compute on the sample,
# whose report must match the one the build's own tool writes.
#   deb_test.sh PACKAGE.deb EXAMPLES_DIR VENTRIX_OF_THE_BUILD
set -euo pipefail
deb=$1
examples=$2
built=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "package test: $*" >&2
    exit 1
}

version=$(dpkg-deb -f "$deb" Version)
dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for file in usr/bin/ventrix usr/bin/ventrix-desk usr/sbin/ventrix-service \
    usr/lib/systemd/system/ventrix-service.service \
    usr/share/applications/ventrix-desk.desktop \
    usr/share/icons/hicolor/48x48/apps/ventrix-desk.png \
    usr/share/man/man1/ventrix.1.gz usr/share/man/man1/ventrix-desk.1.gz \
    usr/share/man/man8/ventrix-service.8.gz \
    usr/share/bash-completion/completions/ventrix \
    usr/share/doc/ventrix/copyright usr/share/doc/ventrix/examples/ventrix.conf \
    usr/lib/ventrix/modules/ventrix-plot.so usr/lib/ventrix/modules/ventrix-client.so; do
    [ -f "$root/$file" ] || fail "$file is not in the package"
done
grep -qx 'ExecStart=/usr/sbin/ventrix-service' "$root/usr/lib/systemd/system/ventrix-service.service" ||
    fail "the unit does not start /usr/sbin/ventrix-service"

got=$("$root/usr/bin/ventrix" --version)
[ "$got" = "ventrix $version" ] || fail "the installed ventrix --version said '$got'"

export XDG_CONFIG_HOME=$scratch/config
unset VENTRIX_SERVICE_ADDRESS VENTRIX_TAPER_EXPONENT VENTRIX_CONNECT_TIMEOUT VENTRIX_TIMEOUT
"$root/usr/bin/ventrix" compute "$examples/sample.xyz" -q --low-pass 360 --high-pass 9 \
    -o "$scratch/installed.txt" || fail "the installed ventrix compute failed"
"$built" compute "$examples/sample.xyz" -q --low-pass 360 --high-pass 9 -o "$scratch/built.txt"
cmp -s "$scratch/installed.txt" "$scratch/built.txt" ||
    fail "the installed ventrix gives another report than the build's"
# The plotting module is found where it is installed, relative to the program.
"$root/usr/bin/ventrix" apply "$examples/sample.xyz" --coefficients "$scratch/installed.txt" \
    -o "$scratch/applied.xyz" --plot "$scratch/plot.png" >/dev/null &&
    [ -s "$scratch/plot.png" ] || fail "the installed ventrix cannot draw a plot"
# So is the HTTP client module: a run that asks a service at an address gets as far as the
# connection, which nothing on port 1 accepts.
status=0
"$root/usr/bin/ventrix" compute "$examples/sample.xyz" -q --low-pass 360 --high-pass 9 \
    --service http://127.0.0.1:1/coefficients --connect-timeout 2 >/dev/null \
    2>"$scratch/address.err" || status=$?
[ "$status" = 4 ] && grep -q 'onnect' "$scratch/address.err" ||
    fail "the installed ventrix cannot ask a service at an address: $(cat "$scratch/address.err")"

echo "package test: passed ($(basename "$deb"), $(stat -c %s "$deb") bytes," \
    "installed size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
echo "package test: Depends: $(dpkg-deb -f "$deb" Depends)"
