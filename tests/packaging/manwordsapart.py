#!/usr/bin/env python3
"""Fails when a manual page's font-alternation macro (.BR, .IR, .BI, ...) runs words together.

Such a macro prints its arguments one after the other with no space between them, so
".BR \\-\\-timeout . Ctrl-C ends it" renders as "--timeout.Ctrl-Cendsit". Flagged: two
arguments where a word or a full stop, comma, semicolon or colon meets a letter or digit.
"""
import re
import sys

MACRO = re.compile(r"^\.(BR|RB|BI|IB|IR|RI)\s(.*)$")
LEFT = re.compile(r"[A-Za-z0-9.,;:]$")
RIGHT = re.compile(r"^[A-Za-z0-9]")


def arguments(text):
    """The arguments of a request line as groff splits them ("" is a quote inside quotes)."""
    args, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] == '"':
            i += 1
            arg = ""
            while i < len(text):
                if text[i] == '"':
                    if text[i + 1 : i + 2] == '"':
                        arg += '"'
                        i += 2
                        continue
                    i += 1
                    break
                arg += text[i]
                i += 1
            args.append(arg)
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            args.append(text[i:end])
            i = end
    return args


def main(pages):
    faults = 0
    for page in pages:
        with open(page, encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                match = MACRO.match(line.rstrip("\n"))
                if not match:
                    continue
                args = arguments(match.group(2))
                for left, right in zip(args, args[1:]):
                    if LEFT.search(left) and RIGHT.search(right):
                        print(f"{page}:{number}: '{left}' and '{right}' run together: {line.strip()}")
                        faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
