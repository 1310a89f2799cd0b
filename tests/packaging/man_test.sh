#!/usr/bin/env bash
# Renders each manual page as man does and fails on any warning of the formatter; each page
# must name its program and carry the options its program's --help lists.
#   man_test.sh PAGE.gz OPTION [PAGE.gz OPTION ...]
set -euo pipefail
status=0
while [ $# -ge 2 ]; do
    page=$1
    option=$2
    shift 2
    name=$(basename "$page" .gz)
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    echo "man --warnings -l $name: ${warnings:-no warnings}"
    if [ -n "$warnings" ]; then
        status=1
    fi
    if ! grep -q "^NAME" <<<"$text" || ! grep -Eq -- "^ *${name%.*}[[:space:]]+-" <<<"$text"; then
        echo "$name: no NAME section for ${name%.*}" >&2
        status=1
    fi
    if ! grep -q -- "$option" <<<"$text"; then
        echo "$name: the option $option is missing" >&2
        status=1
    fi
done
exit $status
