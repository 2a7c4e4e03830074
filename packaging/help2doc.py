#!/usr/bin/env python3
"""Makes a program's man page, and optionally its bash completion, from the
text it prints for --help, so neither can say anything the program does not.

The help text is read as the programs here write it: "Использование: ..." (with
continuation lines and further forms under it), paragraphs, and sections headed
"Параметры:", "Команды:" whose items start two spaces in, the term separated
from its description by two or more spaces or followed by deeper-indented
lines; "Примеры:" holds command lines. With --commands, each command of
"Команды:" has a help of its own ("PROGRAM COMMAND --help"): the man page
describes every command from it and the completion offers each command's
options.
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


USAGE = "Использование: "


def run_help(argv):
    proc = subprocess.run(argv + ["--help"], capture_output=True, timeout=60)
    text = proc.stdout.decode("utf-8")
    if proc.returncode != 0 or not text.startswith(USAGE):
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


def parse(text, program):
    """The help text as a list of sections; the first is the synopsis, a list
    of the usage forms."""
    lines = text.rstrip("\n").split("\n")
    usage = [lines[0][len(USAGE) :]]
    i = 1
    while i < len(lines) and lines[i].startswith(" " * len(USAGE)) and lines[i].strip():
        line = lines[i].strip()
        if line.split(" ", 1)[0] == program:
            usage.append(line)
        else:
            usage[-1] += " " + line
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
        if current is not None and current.title == "ПРИМЕРЫ":
            if not current.parts:
                current.parts.append([])
            current.parts[-1].append(line.strip())
            continue
        # A long option alone stands under the long options of "-x, --xx" items.
        if indent == 2 or (indent <= 6 and line.lstrip().startswith("--")):
            # Items before any heading are the options.
            if current is None or current.title == "ОПИСАНИЕ":
                current = Section("ПАРАМЕТРЫ")
                sections.append(current)
            m = re.match(r"(\S.*?)\s{2,}(\S.*)$", line.strip())
            term, desc = m.groups() if m else (line.strip(), "")
            # A term filling its space up to one blank, its description after it
            # (more than a word: a long term's value alone is no description).
            if (
                not m
                and column > 2
                and len(line) > column
                and line[column - 1] == " "
                and line[column] != " "
                and " " in line[column:].strip()
            ):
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


def render_parts(out, parts, commands):
    """Items as tagged paragraphs, the rest as plain ones."""
    for part in parts:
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


def render_examples(out, parts):
    out.append(".PP")
    out.append(".RS")
    out.append(".nf")
    for part in parts:
        out.extend(roff_line(line) for line in part)
    out.append(".fi")
    out.append(".RE")


def option_names(parts):
    """The option spellings of a section's items, in order."""
    names = []
    for part in parts:
        if isinstance(part, Item):
            names += [n for n in OPTION.findall(part.term) if n not in names]
    return names


def render_command(out, name, sections):
    """A command's own help as a subsection of КОМАНДЫ."""
    out.append(".SS " + name)
    out.append("\n.br\n".join(format_term(form, True) for form in sections[0].parts[0]))
    for section in sections[1:]:
        if section.title == "ОПИСАНИЕ":
            render_parts(out, section.parts, False)
        elif section.title == "ОБЩИЕ ПАРАМЕТРЫ":
            # Described in ПАРАМЕТРЫ: named only.
            out.append(".PP")
            out.append(
                "Общие параметры: "
                + ", ".join("\\fB%s\\fR" % literal(n) for n in option_names(section.parts))
                + "."
            )
        elif section.title == "ПРИМЕРЫ":
            out.append(".PP")
            out.append("Примеры:")
            render_examples(out, section.parts)
        else:
            out.append(".PP")
            out.append(section.title.capitalize() + ":")
            render_parts(out, section.parts, False)


def man_page(args, sections, commands):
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
            out.append("\n.br\n".join(format_term(form, True) for form in section.parts[0]))
            continue
        if section.title == "ПРИМЕРЫ":
            render_examples(out, section.parts)
            continue
        if section.title == "КОМАНДЫ" and commands:
            # Each command from its own help rather than the list's one line.
            render_parts(out, [p for p in section.parts if not isinstance(p, Item)], False)
            for command, own in commands:
                render_command(out, command, own)
            continue
        render_parts(out, section.parts, section.title == "КОМАНДЫ")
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


def option_items(sections):
    """(spellings, value) of every option item of the sections headed ...ПАРАМЕТРЫ...."""
    items = []
    for section in sections:
        if "ПАРАМЕТРЫ" not in section.title:
            continue
        for part in section.parts:
            if not isinstance(part, Item):
                continue
            m = re.fullmatch(r"((?:-[A-Za-z], )?--[a-z0-9-]+)(?: (\S+))?", part.term)
            if m:
                items.append((m.group(1).split(", "), m.group(2) or ""))
    return items


def value_kind(option, value):
    """What completes an option's value: a word list, "port", "file" or "" (nothing)."""
    if re.fullmatch(r"[a-z0-9]+(?:[|,][a-z0-9]+)+", value):
        return "words:" + value
    if value == "ПУТЬ" and option in ("-p", "--port"):
        return "port"
    if value == "ФАЙЛ":
        return "file"
    return ""


PORT_FUNCTION = """_%(name)s_port()
{
    # Serial ports first, as the program lists them, then the network schemes,
    # then any path: links such as /dev/serial/by-id/... complete as files.
    local IFS=$'\\n' word
    local -a ports=($("$1" ports 2>/dev/null))
    COMPREPLY=()
    for word in "${ports[@]}" tcp:// rfc2217:// mbtcp://; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
    _filedir
    local -A seen=()
    local -a unique=()
    for word in "${COMPREPLY[@]}"; do
        [[ -z $word || -n ${seen[$word]-} ]] && continue
        seen[$word]=1
        unique+=("$word")
    done
    # Listed among others, each word shows as what follows its last '/', as
    # file names do: a scheme would show as "/". There it is "tcp:"; alone it
    # completes whole.
    if ((${#unique[@]} > 1)); then
        for word in "${!unique[@]}"; do
            [[ ${unique[word]} == *:// ]] && unique[word]=${unique[word]%%//}
        done
    fi
    COMPREPLY=("${unique[@]}")
    compopt -o nosort 2>/dev/null
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace
    __ltrim_colon_completions "$cur"
}

"""


def completion(args, sections, commands):
    """Bash completion: the options of the general help before a command, each
    command's own after it, the values the help names, files and ports."""
    kinds = {}  # option -> what completes its value

    def note(items):
        names = []
        for spellings, value in items:
            for opt in spellings:
                names.append(opt)
                if not value:
                    continue
                kind = value_kind(opt, value)
                if kinds.setdefault(opt, kind) != kind:
                    sys.exit("%s: %s takes different values in different helps" % (args.name, opt))
        return names

    general = note(option_items(sections))
    command_names = []
    own = {}  # command -> every option its help names
    file_commands = []
    for section in sections:
        if section.title != "КОМАНДЫ":
            continue
        for part in section.parts:
            if isinstance(part, Item):
                words = part.term.split(" ")
                command_names.append(words[0])
                if len(words) > 1 and words[1] == "ФАЙЛ":
                    file_commands.append(words[0])
    for command, command_sections in commands:
        own[command] = note(option_items(command_sections))

    lines = [
        "# bash completion for %s, made from its --help" % args.name,
    ]
    if any(kind == "port" for kind in kinds.values()):
        lines += (PORT_FUNCTION % {"name": args.name}).split("\n")
    lines += [
        "_%s()" % args.name,
        "{",
        "    local cur prev words cword split",
        "    _init_completion -s -n : || return",
        "",
        "    case $prev in",
    ]
    groups = {}
    for opt, kind in kinds.items():
        groups.setdefault(kind, []).append(opt)
    for kind, opts in sorted(groups.items()):
        lines.append("        %s)" % "|".join(sorted(opts)))
        if kind.startswith("words:"):
            values = kind[len("words:") :]
            if "," in values:
                # A comma-separated list: offer each value after the last comma.
                lines.append('            local prefix="${cur%${cur##*,}}"')
                lines.append(
                    '            COMPREPLY=($(compgen -P "$prefix" -W "%s" -- "${cur##*,}"))'
                    % values.replace(",", " ")
                )
            else:
                lines.append('            COMPREPLY=($(compgen -W "%s" -- "$cur"))' % values.replace("|", " "))
        elif kind == "port":
            lines.append('            _%s_port "$1"' % args.name)
        elif kind == "file":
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
        "        case ${words[i]} in",
        "            -*) ;;",
        "            *)",
        '                case " %s " in' % " ".join(sorted(kinds)),
        '                    *" ${words[i - 1]} "*) ;;',
        "                    *) command=${words[i]}; break ;;",
        "                esac",
        "                ;;",
        "        esac",
        "    done",
        "",
        "    if [[ $cur == -* ]]; then",
        "        local options",
        "        case $command in",
    ]
    for command in sorted(own):
        lines.append('            %s) options="%s" ;;' % (command, bash_words(own[command])))
    lines += [
        '            *) options="%s" ;;' % bash_words(general),
        "        esac",
        '        COMPREPLY=($(compgen -W "$options" -- "$cur"))',
        "        return",
        "    fi",
        '    if [[ -z $command ]]; then',
        '        COMPREPLY=($(compgen -W "%s" -- "$cur"))' % bash_words(command_names),
        "        return",
        "    fi",
    ]
    if file_commands:
        lines += [
            "    case $command in",
            "        %s) _filedir ;;" % "|".join(sorted(file_commands)),
            "    esac",
        ]
    lines += [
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
    parser.add_argument("--file", action="append", default=[], help="PATH=TEXT for the FILES section")
    parser.add_argument("--see-also", action="append", default=[], help="page(section)")
    parser.add_argument("--man", required=True, help="the man page to write")
    parser.add_argument("--completion", help="the bash completion to write")
    parser.add_argument("--commands", action="store_true", help='each command of "Команды:" has its own --help')
    args = parser.parse_args()

    program = os.path.basename(args.name)
    sections = parse(run_help([args.program]), program)
    commands = []
    if args.commands:
        for section in sections:
            if section.title == "КОМАНДЫ":
                for part in section.parts:
                    if isinstance(part, Item):
                        name = part.term.split(" ")[0]
                        commands.append((name, parse(run_help([args.program, name]), program)))
        if not commands:
            sys.exit("%s --help lists no command" % args.program)
    page = man_page(args, sections, commands).encode("utf-8")
    with open(args.man, "wb") as f:
        if args.man.endswith(".gz"):
            # As gzip -9n: no name or time in the header, the same bytes every build.
            with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
                z.write(page)
        else:
            f.write(page)
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as f:
            f.write(completion(args, sections, commands))


if __name__ == "__main__":
    main()
