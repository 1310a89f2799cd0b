#!/usr/bin/env bash
# Loads the completion for ventrix as bash-completion does and completes partial command
# lines, as a user pressing Tab would.
#   completion_test.sh COMPLETION_FILE VENTRIX EXAMPLES_DIR
# Exits 77 (skipped) when bash-completion is not installed.
set -uo pipefail
completion=$1
ventrix=$2
examples=$3

if [ ! -r /usr/share/bash-completion/bash_completion ]; then
    echo "completion test: bash-completion is not installed" >&2
    exit 77
fi
source /usr/share/bash-completion/bash_completion
source "$completion"

# The completion runs the program by the name typed, as the user's PATH finds it.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$ventrix" "$bin/ventrix"
PATH=$bin:$PATH

status=0
registered=$(complete -p ventrix 2>&1)
if [ "$registered" != "complete -F _ventrix ventrix" ]; then
    echo "completion test: ventrix's completion is '$registered'" >&2
    status=1
fi

# Completes LINE as if Tab were pressed at its end and prints the candidates sorted.
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    if [[ $line == *' ' ]]; then
        COMP_WORDS+=("")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ventrix ventrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

cd "$examples"
cases=(
    "ventrix |apply compare compute tune"
    "ventrix a|apply"
    "ventrix --v|--version"
    "ventrix compute --lo|--low-pass"
    "ventrix compute --o|--output --output-dir --output-file"
    "ventrix apply --output-d|--output-dir"
    "ventrix compute --input |H HXY XY fiducial"
    "ventrix compute --input H|H HXY"
    "ventrix compute --output s|soft"
    "ventrix compute --low-pass |"
    "ventrix compute sample.x|sample.xyz"
    "ventrix compute --json sample-c|sample-coefficients.txt"
    "ventrix compute sample.xyz --low-pass 360 --hi|--high-pass"
    "ventrix compute --col|--columns"
    "ventrix compute --columns |auto"
    "ventrix compute --line-column |"
    "ventrix apply --time|--time-column"
)
for c in "${cases[@]}"; do
    line=${c%%|*}
    want=${c#*|}
    got=$(complete_line "$line")
    if [ "$got" != "$want" ]; then
        echo "completion test: '$line' gave '$got', not '$want'" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "completion test: ${#cases[@]} lines completed as expected"
exit $status
