#!/usr/bin/env bash
# Builds the .deb from a built tree into a temporary folder and checks what a
# Debian user gets from it, without installing it: every program, stripped;
# --help and --version without a display; man pages that render and name
# every option of the helps; the desktop entry, the metainfo and lintian clean
# of errors; the .rnf file type as the desktop's MIME database takes it from
# the package's files; the bash completion of rn52ctl.
# Usage: CheckPackage.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
max_kb=5000 # stripped, the package is about 1 MB; with debug information 18

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb"), $(($(stat -c %s "$deb") / 1024)) KB"
[ "$(stat -c %s "$deb")" -le $((max_kb * 1024)) ] || fail "package larger than $max_kb KB"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" >"$work/contents"
field() { dpkg-deb -f "$deb" "$1"; }

# The version is the one the programs print; the dependencies are what a clean
# machine needs.
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), want $version"
[ "$(field Package)" = cfgrn52 ] || fail "Package $(field Package)"
for dep in qt6-translations-l10n libqt6widgets6 libqt6charts6 libmosquitto1 libc6; do
    field Depends | grep -q "\b$dep\b" || fail "Depends lacks $dep: $(field Depends)"
done

# As over SSH: no display, and no Qt platform chosen for one.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
for program in cfgrn52 rn52ctl rn52sim; do
    bin=$root/usr/bin/$program
    if [ ! -x "$bin" ]; then
        fail "usr/bin/$program missing"
        continue
    fi
    file -b "$bin" | grep -q ', stripped' || fail "$program not stripped: $(file -b "$bin")"
    ! readelf -S "$bin" | grep -q '\.debug_' || fail "$program carries debug sections"

    # The man page renders without a warning and names exactly the options of --help.
    page=$root/usr/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        fail "man page of $program missing"
        continue
    fi
    MANWIDTH=80 LC_ALL=C.UTF-8 man -l --warnings -E UTF-8 "$page" >"$work/$program.txt" 2>"$work/$program.warn"
    [ -s "$work/$program.txt" ] || fail "man page of $program renders empty"
    [ ! -s "$work/$program.warn" ] || fail "man page of $program: $(cat "$work/$program.warn")"
    lexgrog "$page" | grep -q "\"$program - " || fail "man page of $program: no NAME line"
    nodisplay "$bin" --help >"$work/$program.help" 2>"$work/$program.help.err" ||
        fail "$program --help failed without a display: $(head -c 300 "$work/$program.help.err")"
    # A program with commands describes each in the man page from its own help.
    for command in $(awk '/^Команды:/ { on = 1; next } on && /^$/ { exit }
                          on && /^  [a-z]/ { print $1 }' "$work/$program.help"); do
        "$bin" "$command" --help >>"$work/$program.help" || fail "$program $command --help failed"
    done
    options() { grep -oP -- '(?<![\w-])--?[A-Za-z][A-Za-z0-9-]*' "$1" | sort -u; }
    [ -n "$(options "$work/$program.help")" ] || fail "$program --help names no option"
    diff <(options "$work/$program.help") <(options "$work/$program.txt") >"$work/diff" ||
        fail "options of $program: the helps (<) and man page (>) differ: $(cat "$work/diff")"
done
for program in cfgrn52 rn52ctl; do
    got=$(nodisplay "$root/usr/bin/$program" --version 2>&1)
    [ "$got" = "$program $version" ] || fail "$program --version without a display: $got"
done
# Without a display the window says what is wrong, as over SSH, and ends with
# 1; Qt would abort with a core dump. Arguments | what stderr says.
while IFS='|' read -r words want; do
    read -r -a argv <<<"$words"
    got=$(cd "$work" && nodisplay "$root/usr/bin/cfgrn52" "${argv[@]}" 2>&1 >/dev/null)
    status=$?
    [ "$status" = 1 ] && [[ $got == *"$want"* ]] && [[ $got != *Aborted* ]] ||
        fail "cfgrn52 $words without a display: exit $status, '$(head -c 300 <<<"$got")'"
done <<'EOF'
--bogus|cfgrn52: Неизвестный параметр «--bogus».
-x|cfgrn52: Неизвестный параметр «-x».
a.rnf b.rnf|cfgrn52: Можно открыть только один файл, лишний: «b.rnf».
plant.rnf|cfgrn52: окно открыть негде: не задан дисплей
--demo|cfgrn52: окно открыть негде: не задан дисплей
EOF

[ -f "$root/usr/share/doc/cfgrn52/examples/rn52ctl-watch.service" ] || fail "watch service example missing"
"$root/usr/bin/rn52ctl" watch --config "$root/usr/share/doc/cfgrn52/examples/watch.toml" --check >/dev/null ||
    fail "the example watch.toml does not pass --check"

# The window finds its manual from its own folder, as in the build.
[ -f "$root/usr/bin/../share/cfgrn52/help/cfgrn52.html" ] || fail "manual not at bin/../share/cfgrn52/help"
for size in 16 48 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x$size/apps/cfgrn52.png" ] || fail "icon $size missing"
done
desktop-file-validate "$root/usr/share/applications/cfgrn52.desktop" >"$work/desktop.log" 2>&1 ||
    fail "desktop entry: $(cat "$work/desktop.log")"
# .rnf files open the program from a file manager: the type the desktop entry
# names is defined (by name and by content), has its icon, and xdg-mime finds
# it, and the program for it, in the MIME database made from the package's files.
entry_type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$root/usr/share/applications/cfgrn52.desktop")
[ "$entry_type" = application/x-cfgrn52 ] || fail "desktop entry MimeType: $entry_type"
[ -f "$root/usr/share/mime/packages/cfgrn52.xml" ] || fail "MIME definition missing"
for size in 16 48 256; do
    [ -f "$root/usr/share/icons/hicolor/${size}x$size/mimetypes/application-x-cfgrn52.png" ] ||
        fail "file type icon $size missing"
done
if ! command -v xdg-mime >/dev/null || ! command -v mimetype >/dev/null ||
    ! command -v update-mime-database >/dev/null; then
    fail "xdg-mime, mimetype or update-mime-database missing (scripts/bootstrap.sh)"
else
    update-mime-database "$root/usr/share/mime" >"$work/mime.log" 2>&1 ||
        fail "update-mime-database: $(cat "$work/mime.log")"
    update-desktop-database "$root/usr/share/applications" || fail "update-desktop-database"
    xdg() {
        env -i PATH=/usr/bin:/bin HOME="$work" XDG_DATA_HOME="$work/none" XDG_CONFIG_HOME="$work/none" \
            XDG_DATA_DIRS="$root/usr/share" xdg-mime "$@" 2>&1
    }
    mkdir -p "$work/files"
    # A configuration as the program writes it: the model string in UTF-16 first.
    config() {
        printf '\xff\xfe\xff\x11'
        printf 'Конфигурация %s' "$1" | iconv -t UTF-16LE
        head -c 64 /dev/zero
    }
    config РН52 >"$work/files/plant.rnf"
    config РН62 >"$work/files/old-plant" # no extension: told by its content
    printf 'not a configuration\n' >"$work/files/damaged.rnf"
    printf 'notes\n' >"$work/files/notes.txt"
    while IFS='|' read -r file want; do
        got=$(xdg query filetype "$work/files/$file")
        [ "$got" = "$want" ] || fail "xdg-mime query filetype $file: '$got', want '$want'"
    done <<'EOF'
plant.rnf|application/x-cfgrn52
old-plant|application/x-cfgrn52
damaged.rnf|application/x-cfgrn52
notes.txt|text/plain
EOF
    got=$(xdg query default application/x-cfgrn52)
    [ "$got" = cfgrn52.desktop ] || fail "xdg-mime query default application/x-cfgrn52: '$got'"
fi

metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null)
if [ -z "$metainfo" ]; then
    fail "metainfo missing"
else
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        fail "metainfo: $(cat "$work/appstream.log")"
fi

# The completion offers commands, options and their values, as a user at a
# terminal would see them.
completion=$root/usr/share/bash-completion/completions/rn52ctl
complete_words() {
    PATH="$root/usr/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _rn52ctl rn52ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ "$completion" "$@" 2>/dev/null
}
if [ ! -f "$completion" ]; then
    fail "bash completion missing"
elif [ ! -f /usr/share/bash-completion/bash_completion ]; then
    fail "bash-completion not installed (scripts/bootstrap.sh)"
else
    while IFS='|' read -r words want; do
        read -r -a argv <<<"$words"
        [[ $words == *' ' ]] && argv+=("")
        got=$(complete_words rn52ctl "${argv[@]}")
        [ "$got" = "$want" ] || fail "completion of 'rn52ctl $words': '$got', want '$want'"
    done <<'EOF'
po|poll ports
--prot|--protocol
-P |ascii rtu virs
--parity e|even
-p /dev/null --js|--json
-p x poll --c|--count --csv --csv-format
scan --csv-format |excel plain
password --ne|--net-wait --new
detect --protocols rtu,a|rtu,ascii
detect --ad|--addr
watch --mq|--mqtt --mqtt-ca --mqtt-password-file --mqtt-queue
-P rtu -a 5 re|read reset restore
-p tcp|tcp://
EOF
fi

# lintian: no error (its warnings are listed).
HOME=$work lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
cat "$work/lintian.log"
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"

[ "$failures" -eq 0 ] || exit 1
echo "package checked: $(grep -c . "$work/contents") entries"
