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
# On a root without PLplot's optional drivers (its driver folder pointed at one that holds none,
# then at one that holds all but the cairo drivers) a plot is refused in words that name the
# package to install: PLplot never asks on the terminal for a device, nor ends the run itself.
# Its answer would be read from standard input, so one is offered.
mkdir -p "$scratch/drivers-none" "$scratch/drivers-no-cairo"
system_drivers=$(find /usr/lib -path '*/plplot*/drivers' -type d 2>/dev/null | head -n 1)
for info in "$system_drivers"/*.driver_info; do
    name=$(basename "$info" .driver_info)
    [ "$name" = cairo ] && continue
    ln -s "$info" "$system_drivers/$name.so" "$scratch/drivers-no-cairo/"
done
for drivers in none no-cairo; do
    rm -f "$scratch/refused.png"
    status=0
    echo 1 | PLPLOT_DRV_DIR=$scratch/drivers-$drivers timeout 60 "$root/usr/bin/ventrix" apply \
        "$examples/sample.xyz" --coefficients "$scratch/installed.txt" -o "$scratch/refused.xyz" \
        --plot "$scratch/refused.png" >"$scratch/refused.out" 2>"$scratch/refused.err" ||
        status=$?
    [ "$status" = 1 ] || fail "a plot without the cairo driver ($drivers) exits $status, not 1"
    grep -q 'install the Debian package plplot-driver-cairo' "$scratch/refused.err" ||
        fail "a plot without the cairo driver ($drivers) says: $(cat "$scratch/refused.err")"
    if grep -qi 'device' "$scratch/refused.out" || grep -q 'PLPLOT' "$scratch/refused.err"; then
        fail "PLplot spoke for itself without the cairo driver ($drivers)"
    fi
    [ ! -e "$scratch/refused.png" ] || fail "a plot without the cairo driver left a file"
    echo "package test: without the cairo driver ($drivers): $(cat "$scratch/refused.err")"
done

# The package brings what its programs load at run time, which no library they link depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in plplot-driver-cairo qt6-qpa-plugins; do
    [[ ", $depends," == *", $needed,"* ]] || fail "the package does not depend on $needed"
done
# Every page and picture the README links is installed beside it.
readme_links=$(grep -o '](docs/[^)]*)\|(docs/[A-Za-z0-9._-]*)\|docs/[A-Za-z0-9_-]*\.md' \
    "$examples/../README.md" | grep -o 'docs/[A-Za-z0-9._-]*' | sort -u)
[ -n "$readme_links" ] || fail "no link to docs/ found in the README"
for link in $readme_links; do
    [ -f "$root/usr/share/doc/ventrix/$link" ] || fail "the README links $link, not installed"
done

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
