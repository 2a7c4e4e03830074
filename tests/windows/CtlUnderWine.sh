#!/usr/bin/env bash
# rn52ctl.exe under Wine against the Linux rn52sim listening on tcp:// and
# mbtcp://: read, write, poll and detect in every protocol the port kind
# carries, Cyrillic file names, the password without a console, Ctrl+C ending
# a poll, and --mqtt in a build without MQTT, which its help does not name;
# then on COM7, the simulator's pty as Wine's serial port; then rn52sim.exe's
# listeners.
# The Wine prefix and its wineserver are the caller's (scripts/test-windows.sh).
#   CtlUnderWine.sh WINE RN52CTL.EXE RN52SIM RN52SIM.EXE
set -uo pipefail
wine=$1 ctl=$2 sim=$3 simexe=$4
work=$(mktemp -d)
pids=()
cleanup() {
    tmux -L "rn52-$$" kill-server 2>/dev/null
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
ok() { passed=$((passed + 1)); }
# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" == "$3" ]; then ok; else fail "$1"$'\n'"  expected: $2"$'\n'"  got:      $3"; fi
}
# expect_in NAME NEEDLE HAYSTACK
expect_in() {
    if [[ "$3" == *"$2"* ]]; then ok; else fail "$1: no \"$2\" in:"$'\n'"$3"; fi
}

# Waits until FILE holds N lines with PATTERN, within SECONDS; false after.
wait_lines() {
    local file=$1 pattern=$2 n=$3 seconds=$4 start=$SECONDS count
    for (( ; ; )); do
        count=$(grep -c -- "$pattern" "$file" 2>/dev/null)
        [ "${count:-0}" -ge "$n" ] && return 0
        [ $((SECONDS - start)) -ge "$seconds" ] && return 1
        sleep 0.05
    done
}

# Starts a simulator (PROGRAM, then options) listening on both kinds; sets
# tcp, mbtcp and sim_pid.
start_sim_with() {
    local out=$work/sim${#pids[@]}.out
    "$@" --listen tcp:0 --listen mbtcp:0 >"$out" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    wait_lines "$out" '^port: ' 2 60 || { echo "rn52sim did not start: $(cat "$out")"; exit 1; }
    tcp=$(sed -n 's/^port: \(tcp:[^\r]*\).*/\1/p' "$out")
    mbtcp=$(sed -n 's/^port: \(mbtcp:[^\r]*\).*/\1/p' "$out")
}
start_sim() { start_sim_with "$sim" "$@"; }

# Runs rn52ctl.exe; out and err without the console's carriage returns, rc its status.
ctl() {
    "$wine" "$ctl" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}

# The folder as Wine names it (drive Z: is /).
win_path() { printf 'Z:%s' "${1//\//\\}"; }

start_sim --set U1=1000
# Port kind, protocol, a value to write: Modbus TCP carries no Вирс frames.
rows=("tcp virs 101" "tcp rtu 102" "tcp ascii 103" "mbtcp rtu 104" "mbtcp ascii 105")
for row in "${rows[@]}"; do
    read -r kind protocol value <<<"$row"
    port=${!kind}
    case="$kind $protocol"
    ctl -p "$port" -P "$protocol" write "U1=$value"
    expect "$case: write" "0" "$rc$err$out"
    ctl -p "$port" -P "$protocol" read U1 Addr
    expect "$case: read (in the table's order)" $'Addr\t16\t16\nU1\t'"$value"$'\t'"$value" "$out"
    ctl -p "$port" -P "$protocol" poll --period 50 --count 3
    expect "$case: poll rounds" "3" "$(grep -c 'Счетчик = ' <<<"$out")"
    ctl -p "$port" -P "$protocol" detect --bauds 9600 --addr 10-20
    expect "$case: detect" "0 --protocol rtu --addr 16 --addr-len 8" "$rc $out"
done
ctl -p "$mbtcp" -P virs read U1
expect_in "mbtcp virs: refused" "Протокол Вирс не передается через Modbus TCP" "$err"

# Files with Cyrillic names: the arguments, the log (cp1251 text), a configuration.
folder=$work/Папка
mkdir "$folder"
ctl -p "$tcp" poll --period 50 --count 2 --log "$(win_path "$folder")\\журнал.log"
expect "log: lines" "2 2" "$(grep -c 'Счетчик = ' <<<"$out") $(grep -c . "$folder/журнал.log")"
ctl -p "$tcp" backup "$(win_path "$folder")\\котельная.rnf"
expect "backup" "0" "$rc$err"
ctl show "$(win_path "$folder")\\котельная.rnf"
expect_in "show the backup" $'U1\t105\t105' "$out"

# Without a console the password cannot be asked; the option gives it.
start_sim --cur 3 --password 1234
ctl -p "$tcp" write U1=7
expect_in "password without a console" "терминала для ввода нет: укажите --password N" "$err"
ctl -p "$tcp" --password 1234 write U1=7
expect "password from the option" "0" "$rc"

ctl -p "$tcp" watch --mqtt mqtt://127.0.0.1/rn52
expect_in "watch --mqtt" "MQTT в этой сборке rn52ctl не поддерживается" "$err"
# The help lists what this build has: no MQTT, a COM port for an example.
for command in "" watch; do
    ctl $command --help
    expect "help $command: status" "0" "$rc"
    expect_in "help $command: a COM port for an example" "COM3" "$out"
    [[ ${out,,} != *mqtt* ]] && ok || fail "help $command names MQTT:"$'\n'"$out"
    [[ $out != *SIGTERM* ]] && ok || fail "help $command names SIGTERM, which Windows has not:"$'\n'"$out"
done

# Ctrl+C (SIGINT to Wine's process becomes the console's Ctrl+C) ends a poll
# cleanly: status 0, every printed round in the closed log.
log=$folder/опрос.log
"$wine" "$ctl" -p "$tcp" --password 1234 poll --period 50 --log "$(win_path "$log")" \
    >"$work/poll.out" 2>"$work/poll.err" &
poller=$!
pids+=("$poller")
if wait_lines "$work/poll.out" 'Счетчик = ' 2 60; then
    kill -INT "$poller"
    wait "$poller"
    expect "Ctrl+C: status" "0" "$?"
    expect "Ctrl+C: every round logged" "$(grep -c 'Счетчик = ' "$work/poll.out")" \
        "$(grep -c . "$log")"
    expect "Ctrl+C: no error" "" "$(tr -d '\r' <"$work/poll.err")"
else
    kill "$poller"
    fail "poll printed nothing: $(cat "$work/poll.err")"
fi

# The password typed on a console: tmux gives Wine a terminal, which Wine
# makes the program's console. Messages go to a file (Wine's C runtime shows
# UTF-8 on its console wrongly); the prompt is the console's.
# console_ctl NAME ARGS...: runs rn52ctl.exe there; sets pane to what it showed.
console_ctl() {
    local name=$1
    shift
    printf '%q ' "$wine" "$ctl" "$@" >"$work/$name.cmd"
    printf '2>%q; echo "STATUS=$?"; sleep 600\n' "$work/$name.err" >>"$work/$name.cmd"
    tmux -L "rn52-$$" new-session -d -s "$name" -x 150 -y 20 "bash $work/$name.cmd"
}
pane_of() { tmux -L "rn52-$$" capture-pane -p -t "$1" | tr -d '\r'; }
# Waits until the console NAME shows TEXT (trailing blanks are not shown),
# within SECONDS.
wait_pane() {
    local start=$SECONDS
    until [[ "$(pane_of "$1")" == *"$2"* ]]; do
        [ $((SECONDS - start)) -ge "$3" ] && return 1
        sleep 0.05
    done
}
if command -v tmux >/dev/null; then
    start_sim --cur 3 --password 4321
    console_ctl typed -p "$tcp" write U1=8
    if wait_pane typed "Ввод пароля:" 60; then
        tmux -L "rn52-$$" send-keys -t typed 4321 Enter
        wait_pane typed "STATUS=" 60
        expect_in "console: the password typed" "STATUS=0" "$(pane_of typed)"
        [[ "$(pane_of typed)" != *4321* ]] && ok || fail "console: the password was echoed"
    else
        fail "console: no prompt: $(pane_of typed) $(cat "$work/typed.err")"
    fi
    # Ctrl+C at the prompt for the new password (the counter is in mode 0 now).
    console_ctl interrupted -p "$tcp" password
    if wait_pane interrupted "пароля:" 60; then
        tmux -L "rn52-$$" send-keys -t interrupted C-c
        wait_pane interrupted "STATUS=" 60
        expect_in "console: Ctrl+C at the prompt" "STATUS=1" "$(pane_of interrupted)"
        expect_in "console: Ctrl+C said" "ввод пароля прерван" "$(cat "$work/interrupted.err")"
    else
        fail "console: no prompt: $(pane_of interrupted) $(cat "$work/interrupted.err")"
    fi
    tmux -L "rn52-$$" kill-server
else
    echo "tmux missing: the password on a console is not tried"
fi

# A COM port: Wine opens COM7 as the device its dosdevices/com7 links to,
# here the simulator's pty. The Win32 serial code sets the line up, reads,
# writes and goes through detect's settings.
# The prefix is the caller's own (scripts/test-windows.sh), never the user's.
try_com7() {
    ctl -p COM7 -P rtu info
    expect "COM7: info" $'0dev\tRN52\tRN52' "$rc$(head -1 <<<"$out")"
    for protocol in rtu ascii virs; do
        value=$((RANDOM % 1000 + 100))
        ctl -p COM7 -P "$protocol" write "U1=$value"
        expect "COM7 $protocol: write" "0" "$rc$err"
        ctl -p COM7 -P "$protocol" read U1
        expect "COM7 $protocol: read" $'U1\t'"$value"$'\t'"$value" "$out"
    done
    ctl -p COM7 detect --bauds 9600 --addr 10-20
    expect "COM7: detect" \
        "0 --protocol rtu --baud 9600 --data-bits 8 --parity none --stop-bits 1 --addr 16 --addr-len 8" \
        "$rc $out"
    ctl -p COM9 info
    expect_in "COM9: no such port" "Ошибка oткрытия порта <COM9>" "$err"
}
if [ -z "${WINEPREFIX:-}" ]; then
    fail "WINEPREFIX is not set: COM7 not tried"
else
    "$sim" --set U1=70 --link "$WINEPREFIX/dosdevices/com7" >"$work/com7.out" 2>&1 &
    pids+=("$!")
    if wait_lines "$work/com7.out" '^port: ' 1 60; then
        try_com7
    else
        fail "rn52sim on a pty did not start: $(cat "$work/com7.out")"
    fi
fi

# rn52sim.exe's listeners, in the protocols each carries; Ctrl+C ends it.
start_sim_with "$wine" "$simexe" --addr 20 --set U1=33
for row in "tcp virs" "tcp ascii" "mbtcp rtu"; do
    read -r kind protocol <<<"$row"
    ctl -p "${!kind}" -P "$protocol" -a 20 read U1
    expect "rn52sim.exe $row: read" $'U1\t33\t33' "$out"
done
ctl -p "$mbtcp" -P ascii -a 20 write U1=44
ctl -p "$tcp" -P rtu -a 20 read U1
expect "rn52sim.exe: write, read" $'U1\t44\t44' "$out"
kill -INT "$sim_pid"
wait "$sim_pid"
expect "rn52sim.exe: Ctrl+C ends it" "0" "$?"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
