"""Writes the catalogs of po/*.po as one C++ table, for a program that
carries its translations inside (the Windows exe):

    make_table.py OUTPUT.inc LANGUAGE.po...

Each row is {language, original, translation}, the language named as the
.po file is (de, zh_CN). Only the simple form these files use: one-line
msgid and msgstr, no plurals, no contexts."""

import ast
import os
import sys


def entries(path):
    pairs = []
    msgid = None
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if line.startswith("msgid "):
                msgid = ast.literal_eval(line[len("msgid "):])
            elif line.startswith("msgstr "):
                if msgid is None:
                    raise SystemExit(f"{path}:{number}: msgstr without msgid")
                msgstr = ast.literal_eval(line[len("msgstr "):])
                if msgid and msgstr:
                    pairs.append((msgid, msgstr))
                msgid = None
            elif line.startswith("msgctxt") or line.startswith("msgid_plural"):
                raise SystemExit(f"{path}:{number}: not supported here")
    return pairs


def literal(text):
    # Every byte as an escape: the table is the same whatever the source
    # character set the compiler assumes.
    return '"' + "".join(f"\\x{b:02x}" for b in text.encode("utf-8")) + '"'


def main():
    output, sources = sys.argv[1], sys.argv[2:]
    rows = []
    for source in sorted(sources):
        language = os.path.splitext(os.path.basename(source))[0]
        for original, translation in entries(source):
            rows.append(f'    {{"{language}", {literal(original)}, {literal(translation)}}},  // {translation}')
    text = "// Made by po/make_table.py from po/*.po; not edited by hand.\n" + "\n".join(rows) + "\n"
    if not os.path.exists(output) or open(output, encoding="utf-8").read() != text:
        with open(output, "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
