#!/usr/bin/env bash
# What only some runs need is loaded when first needed: the HTTP client and the plots as
# modules, the band-pass design linked in. None of their libraries may be among those the
# program names for loading at start, or every run, --version too, pays for them again.
#   start_libraries_test.sh PROGRAM
set -euo pipefail
needed=$(readelf -d "$1" | grep '(NEEDED)' || true)
for library in libcurl libmicrohttpd libgnutls libliquid libfftw3 libplplot; do
    if grep -q "\[$library" <<<"$needed"; then
        echo "$1 loads $library at start:" >&2
        echo "$needed" >&2
        exit 1
    fi
done
