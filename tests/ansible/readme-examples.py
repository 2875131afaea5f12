#!/usr/bin/env python3
"""The README's example files, as the README shows them.

readme-examples.py README OUT: writes every code block that follows a line
`<!-- file: PATH -->` to OUT/PATH, and lists the paths.
readme-examples.py README OUT --same-as DIR: also fails unless DIR/PATH holds the same text
(DIR's leading "---" and comment lines aside), so the collection's copies do not drift.
"""
import os
import re
import sys

MARK = re.compile(r'^<!-- file: (\S+) -->$')


def blocks(text):
    lines = text.splitlines()
    found = {}
    for index, line in enumerate(lines):
        mark = MARK.match(line.strip())
        if not mark:
            continue
        start = next(i for i in range(index + 1, len(lines)) if lines[i].startswith('```'))
        end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith('```'))
        if mark.group(1) in found:
            sys.exit('%s is shown twice' % mark.group(1))
        found[mark.group(1)] = '\n'.join(lines[start + 1:end]) + '\n'
    return found


def body(text):
    lines = text.splitlines()
    while lines and (lines[0] == '---' or lines[0].startswith('#')):
        lines.pop(0)
    return '\n'.join(lines) + '\n'


def main():
    readme, out = sys.argv[1], sys.argv[2]
    same_as = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == '--same-as' else None
    found = blocks(open(readme, encoding='utf-8').read())
    if not found:
        sys.exit('%s shows no example file' % readme)
    differing = []
    for path, text in sorted(found.items()):
        target = os.path.join(out, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, 'w', encoding='utf-8') as handle:
            handle.write(text)
        print(path)
        if same_as:
            with open(os.path.join(same_as, path), encoding='utf-8') as handle:
                if body(handle.read()) != text:
                    differing.append(path)
    if differing:
        sys.exit('the README and %s differ in: %s' % (same_as, ', '.join(differing)))


if __name__ == '__main__':
    main()
