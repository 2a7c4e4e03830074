#!/usr/bin/env python3
"""Makes a program's man page, and optionally its bash completion, from the
text it prints for --help, so neither can say anything the program does not.

The help text is read as the programs here write it: "Использование: ..." (with
indented continuation lines), paragraphs, and sections headed "Параметры:",
"Команды:" whose items start two spaces in, the term separated from its
description by two or more spaces or followed by deeper-indented lines.
"""
import argparse
import gzip
import os
import re
import subprocess
import sys

HEADINGS = {
    "Использование": "ОБЗОР",
    "Параметры": "ПАРАМЕТРЫ",
    "Команды": "КОМАНДЫ",
    "Код завершения": "КОД ЗАВЕРШЕНИЯ",
}
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][A-Za-z0-9-]*")


class Item:
    def __init__(self, term):
        self.term = term
        self.lines = []


class Section:
    def __init__(self, title):
        self.title = title
        self.parts = []  # str paragraphs (lists of lines) or Item


def run_help(argv, env_platform):
    env = None
    if env_platform:
        env = dict(os.environ, QT_QPA_PLATFORM=env_platform)
    proc = subprocess.run(argv + ["--help"], capture_output=True, env=env, timeout=60)
    text = proc.stdout.decode("utf-8")
    if proc.returncode != 0 or not text.startswith("Использование: "):
        sys.exit(
            "%s --help: status %d, output does not start with the usage line:\n%s%s"
            % (argv[0], proc.returncode, text, proc.stderr.decode("utf-8", "replace"))
        )
    return text


def heading_of(line):
    """(section title, rest of line) when the line opens a section, else None."""
    if line.startswith(" "):
        return None
    head, colon, rest = line.partition(":")
    if not colon:
        return None
    if head in HEADINGS:
        return HEADINGS[head], rest.strip()
    if not rest.strip() and len(head.split()) <= 3:
        return head.upper(), ""
    return None


def parse(text):
    """The help text as a list of sections; the first is the synopsis."""
    lines = text.rstrip("\n").split("\n")
    usage = [lines[0][len("Использование: ") :]]
    i = 1
    while i < len(lines) and lines[i].startswith("   ") and lines[i].strip().startswith("["):
        usage.append(lines[i].strip())
        i += 1
    sections = [Section("ОБЗОР")]
    sections[0].parts.append(usage)
    # The column the items' descriptions start in, to split a term that fills
    # its space up to one blank.
    starts = [m.end() for m in (re.match(r" {2,6}\S.*?\s{2,}(?=\S)", l) for l in lines[i:]) if m]
    column = max(set(starts), key=starts.count) if starts else 0
    current = None
    paragraph = None
    item = None
    for line in lines[i:]:
        if not line.strip():
            paragraph = None
            item = None
            continue
        head = heading_of(line)
        if head:
            current = Section(head[0])
            sections.append(current)
            paragraph = [head[1]] if head[1] else None
            if paragraph:
                current.parts.append(paragraph)
            item = None
            continue
        indent = len(line) - len(line.lstrip(" "))
        # A long option alone stands under the long options of "-x, --xx" items.
        if indent == 2 or (indent <= 6 and line.lstrip().startswith("--")):
            # Items before any heading are the options.
            if current is None or current.title == "ОПИСАНИЕ":
                current = Section("ПАРАМЕТРЫ")
                sections.append(current)
            m = re.match(r"(\S.*?)\s{2,}(\S.*)$", line.strip())
            term, desc = m.groups() if m else (line.strip(), "")
            if not m and column > 2 and len(line) > column and line[column - 1] == " " and line[column] != " ":
                term, desc = line[:column].strip(), line[column:]
            item = Item(term)
            if desc:
                item.lines.append(desc)
            current.parts.append(item)
            paragraph = None
        elif indent > 2 and item is not None:
            item.lines.append(line.strip())
        else:
            if current is None:
                current = Section("ОПИСАНИЕ")
                sections.append(current)
            if paragraph is None:
                paragraph = []
                current.parts.append(paragraph)
            paragraph.append(line.strip())
    return sections


def escape(text):
    text = text.replace("\\", "\\e")
    return OPTION.sub(lambda m: m.group(0).replace("-", "\\-"), text)


def roff_line(text):
    text = escape(text)
    return "\\&" + text if text.startswith((".", "'")) else text


TOKEN = re.compile(
    r"(?P<opt>(?<![\w-])--?[A-Za-z][A-Za-z0-9-]*)"
    r"|(?P<meta>(?<![\w])[A-ZА-ЯЁ]+(?:-[A-ZА-ЯЁ]+)*(?![\wа-яё]))"
    r"|(?P<word>(?<![\w.])[а-яё][\wа-яё.]*)"
    r"|(?P<name>(?<![\w.-])[a-z][a-z0-9]*(?![\w.:|,]))"
)


def literal(text):
    """Text set as it is, every hyphen a minus as in an option."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def format_term(term, first_bold):
    """Options and commands bold, placeholders italic, literal values plain."""
    out = []
    pos = 0
    for m in TOKEN.finditer(term):
        out.append(literal(term[pos : m.start()]))
        text = literal(m.group(0))
        if m.group("opt") or (m.group("name") and first_bold and m.start() == 0):
            out.append("\\fB" + text + "\\fR")
        elif m.group("meta") or m.group("word"):
            out.append("\\fI" + text + "\\fR")
        else:
            out.append(text)
        pos = m.end()
    out.append(literal(term[pos:]))
    return "".join(out)


def man_page(args, sections):
    name = args.name
    out = [
        "'\\\" -*- coding: UTF-8 -*-",
        '.TH %s %s "" "%s %s" "%s"'
        % (name.upper(), args.section, args.package, args.version, "Пользовательские команды"),
        ".nh",
        ".ad l",
        ".SH ИМЯ",
        "%s \\- %s" % (name, escape(args.summary)),
    ]
    for section in sections:
        out.append(".SH " + section.title)
        if section.title == "ОБЗОР":
            out.append(format_term(" ".join(section.parts[0]), True))
            continue
        commands = section.title == "КОМАНДЫ"
        for part in section.parts:
            if isinstance(part, Item):
                out.append(".TP")
                out.append(format_term(part.term, commands))
                for j, line in enumerate(part.lines):
                    if j and OPTION.match(line):
                        out.append(".br")
                    out.append(roff_line(line))
            else:
                out.append(".PP")
                out.extend(roff_line(line) for line in part)
    if args.file:
        out.append(".SH ФАЙЛЫ")
        for entry in args.file:
            path, _, text = entry.partition("=")
            out.append(".TP")
            out.append("\\fI" + literal(path) + "\\fR")
            out.append(roff_line(text))
    if args.see_also:
        out.append(".SH СМОТРИТЕ ТАКЖЕ")
        refs = []
        for ref in args.see_also:
            page, _, sect = ref.rstrip(")").partition("(")
            refs.append("\\fB%s\\fR(%s)" % (literal(page), sect))
        out.append(",\n".join(refs))
    return "\n".join(out) + "\n"


def bash_words(words):
    return " ".join(sorted(set(words), key=lambda w: (w.lstrip("-"), w)))


def completion(args, sections):
    """Bash completion: global options with their values, commands with theirs."""
    takes_value = []  # options followed by a value
    choices = {}  # option -> its values, from a term such as "--parity none|even|odd"
    options = []
    commands = {}  # command -> its own options
    value_kinds = {}  # option or command -> "port" | "file", what its value names

    def note_option(into, opt, value):
        into.append(opt)
        if value:
            takes_value.append(opt)
            if re.fullmatch(r"[a-z0-9]+(?:[|,][a-z0-9]+)+", value):
                choices[opt] = value
            elif value == "ФАЙЛ":
                value_kinds[opt] = "file"

    for section in sections:
        for part in section.parts:
            if not isinstance(part, Item):
                continue
            if section.title == "ПАРАМЕТРЫ":
                m = re.fullmatch(r"((?:-[A-Za-z], )?--[a-z0-9-]+)(?: (\S+))?", part.term)
                if not m:
                    continue
                value = m.group(2) or ""
                for opt in m.group(1).split(", "):
                    note_option(options, opt, value)
            elif section.title == "КОМАНДЫ":
                words = part.term.split(" ", 1)
                command = words[0]
                own = commands.setdefault(command, [])
                for om in re.finditer(r"\[(--[a-z0-9-]+)(?: ([^\]]+))?\]", part.term):
                    note_option(own, om.group(1), om.group(2) or "")
                if len(words) > 1 and words[1].startswith("ФАЙЛ"):
                    value_kinds[command] = "file"
    for opt in options:
        if opt in ("--port", "-p"):
            value_kinds[opt] = "port"

    lines = [
        "# bash completion for %s, made from its --help" % args.name,
        "_%s()" % args.name,
        "{",
        "    local cur prev words cword split",
        "    _init_completion -s -n : || return",
        "",
        '    local commands="%s"' % bash_words(commands),
        '    local options="%s"' % bash_words(options),
        "    case $prev in",
    ]
    groups = {}
    for opt in takes_value:
        if opt in choices:
            key = "choice:" + choices[opt]
        else:
            key = value_kinds.get(opt, "any")
        groups.setdefault(key, []).append(opt)
    for key, opts in sorted(groups.items()):
        lines.append("        %s)" % "|".join(sorted(set(opts))))
        if key.startswith("choice:"):
            values = key[len("choice:") :]
            if "," in values:
                # A comma-separated list: offer each value after the last comma.
                lines.append('            local prefix="${cur%${cur##*,}}"')
                lines.append(
                    '            COMPREPLY=($(compgen -P "$prefix" -W "%s" -- "${cur##*,}"))'
                    % values.replace(",", " ")
                )
            else:
                lines.append('            COMPREPLY=($(compgen -W "%s" -- "$cur"))' % values.replace("|", " "))
        elif key == "port":
            lines.append(
                '            COMPREPLY=($(compgen -W "$("$1" ports 2>/dev/null) tcp:// rfc2217:// mbtcp://" -- "$cur"))'
            )
            lines.append("            __ltrim_colon_completions \"$cur\"")
            lines.append('            [[ ${COMPREPLY[0]-} == *:// ]] && compopt -o nospace')
        elif key == "file":
            lines.append("            _filedir")
        lines.append("            return")
        lines.append("            ;;")
    lines += [
        "    esac",
        "    $split && return",
        "",
        "    # The command is the first word that is neither an option nor its value.",
        "    local i command=",
        "    for ((i = 1; i < cword; i++)); do",
        '        case ${words[i]} in',
        "            -*) ;;",
        "            *)",
        '                case " %s " in' % " ".join(sorted(set(takes_value))),
        '                    *" ${words[i - 1]} "*) ;;',
        '                    *) command=${words[i]}; break ;;',
        "                esac",
        "                ;;",
        "        esac",
        "    done",
        "",
        '    if [[ -z $command ]]; then',
        '        if [[ $cur == -* ]]; then',
        '            COMPREPLY=($(compgen -W "$options" -- "$cur"))',
        "        else",
        '            COMPREPLY=($(compgen -W "$commands" -- "$cur"))',
        "        fi",
        "        return",
        "    fi",
        "    case $command in",
    ]
    for command, opts in sorted(commands.items()):
        opts = [o for o in opts if o not in options]
        if not opts and value_kinds.get(command) != "file":
            continue
        lines.append("        %s)" % command)
        if opts:
            lines.append(
                '            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "%s $options" -- "$cur")) && return'
                % bash_words(opts)
            )
        if value_kinds.get(command) == "file":
            lines.append("            _filedir")
        lines.append("            ;;")
    lines += [
        "        *)",
        '            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$options" -- "$cur"))',
        "            ;;",
        "    esac",
        "} &&",
        "    complete -F _%s %s" % (args.name, args.name),
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the program to run with --help")
    parser.add_argument("--name", required=True)
    parser.add_argument("--summary", required=True, help="the NAME line's description")
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--section", default="1")
    parser.add_argument("--qt-platform", default="", help="QT_QPA_PLATFORM for a Qt program")
    parser.add_argument("--file", action="append", default=[], help="PATH=TEXT for the FILES section")
    parser.add_argument("--see-also", action="append", default=[], help="page(section)")
    parser.add_argument("--man", required=True, help="the man page to write")
    parser.add_argument("--completion", help="the bash completion to write")
    args = parser.parse_args()

    sections = parse(run_help([args.program], args.qt_platform))
    page = man_page(args, sections).encode("utf-8")
    with open(args.man, "wb") as f:
        if args.man.endswith(".gz"):
            # As gzip -9n: no name or time in the header, the same bytes every build.
            with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
                z.write(page)
        else:
            f.write(page)
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as f:
            f.write(completion(args, sections))


if __name__ == "__main__":
    main()
