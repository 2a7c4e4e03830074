#!/usr/bin/env bash
# rn52ctl's bash completion as bash-completion runs it at a terminal: after a
# command, every option its own help names; before one, those of the general
# help; the values the help lists, files where a file goes, and for the port
# the serial ports first (as "rn52ctl ports" lists them), then the network
# schemes, then any path, links included.
#   CompletionTest.sh COMPLETION RN52CTL
set -uo pipefail
completion=$(realpath "$1") ctl=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        fail "$1"$'\n'"  expected: $2"$'\n'"  got:      $3"
    fi
}

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "FAIL: bash-completion is not installed (scripts/bootstrap.sh)"
    exit 1
fi

# rn52ctl on PATH, as installed; a folder to complete in, with a file, a
# folder of links like /dev/serial/by-id and a link to a device.
mkdir -p "$work/bin" "$work/here/by-id"
ln -s "$ctl" "$work/bin/rn52ctl"
cd "$work/here" || exit 1
touch a.csv котельная.rnf
ln -s /dev/null line1
ln -s ../line1 by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0

# What Tab offers after the words given (the last one is the one completed;
# "" for a new word), one per line, in the completion's order.
complete_words() {
    PATH="$work/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        shift
        COMP_WORDS=(rn52ctl "$@")
        COMP_CWORD=$#
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _rn52ctl rn52ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -gt 0 ] && printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" 2>/dev/null
}
sorted() { sort | paste -sd ' '; }

# The option names of a help's items (not of their descriptions).
help_options() {
    grep -E '^(  -|      --)' | sed -E 's/^ +//; s/  .*//' |
        grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' | sort -u | paste -sd ' '
}

# Every option of every command, from the same help the user reads.
expect "options before a command" "$("$ctl" --help | help_options)" \
    "$(complete_words - | sort -u | paste -sd ' ')"
commands=$("$ctl" --help | awk '/^Команды:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }')
[ "$(wc -w <<<"$commands")" -eq 18 ] || fail "commands in --help: $commands"
expect "commands" "$(sorted <<<"$commands")" "$(complete_words "" | sorted)"
for command in $commands; do
    expect "options of $command" "$("$ctl" "$command" --help | help_options)" \
        "$(complete_words "$command" - | sort -u | paste -sd ' ')"
done

# WORDS|OFFERED (sorted): values, files, a command's own options.
while IFS='|' read -r words want; do
    read -r -a argv <<<"$words"
    [[ $words == *' ' ]] && argv+=("")
    expect "rn52ctl $words" "$want" "$(complete_words "${argv[@]}" | sorted)"
done <<'EOF'
watch --mq|--mqtt --mqtt-ca --mqtt-password-file --mqtt-queue
-p x watch --mqtt-p|--mqtt-password-file
-P |ascii rtu virs
--parity=e|even
-p x --stop-bits |1 2
detect --protocols rtu,a|rtu,ascii
detect --ad|--addr
search --ad|
-p x poll --csv a|a.csv
watch --mqtt-password-file к|котельная.rnf
commission --addr 21 --rec|--record
backup к|котельная.rnf
-a 5 show |a.csv by-id line1 котельная.rnf
ports -|--help --json -h
-p x -a 5 re|read reset restore
EOF

# The port: serial ports first, in the program's order, then the schemes,
# then the paths here; each once.
mapfile -t ports < <("$ctl" ports)
mapfile -t got < <(complete_words -p "")
n=${#ports[@]}
expect "-p: the serial ports first" "${ports[*]}" "${got[*]:0:n}"
# Listed with others, a word shows as what follows its last '/' (readline
# shows file names so): a scheme is offered as "tcp:", not shown as "/".
expect "-p: then the network schemes" "tcp: rfc2217: mbtcp:" "${got[*]:n:3}"
expect "-p: then the paths" "a.csv by-id line1 котельная.rnf" \
    "$(printf '%s\n' "${got[@]:n+3}" | sorted)"
expect "-p a folder of links" "by-id/usb-FTDI_FT232R_USB_UART_A10K-if00-port0" \
    "$(complete_words --port by-id/)"
expect "-p a link" "line1" "$(complete_words -p li)"
expect "-p a scheme" "tcp://" "$(complete_words -p tc)"
expect "--port=rf" "rfc2217://" "$(complete_words --port=rf)"
mapfile -t got < <(complete_words -p /dev/tty)
matching=()
for port in "${ports[@]}"; do
    [[ $port == /dev/tty* ]] && matching+=("$port")
done
expect "-p /dev/tty: the serial ports first" "${matching[*]}" "${got[*]:0:${#matching[@]}}"
expect "-p /dev/tty: every device once" "$(printf '%s\n' /dev/tty* | sorted)" \
    "$(printf '%s\n' "${got[@]}" | sort -u | paste -sd ' ')"
expect "-p /dev/tty: no path twice" "${#got[@]}" "$(printf '%s\n' "${got[@]}" | sort -u | grep -c .)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
