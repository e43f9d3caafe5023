#!/usr/bin/env python3
"""Prints, for each test that failed in the given ctest logs (LastTest.log), the
lines of its output that say why: a CI report that shows only the end of the
output then still names the assertion."""
import re
import sys

PER_TEST = 10
IN_ALL = 40
WHY = re.compile(
    r"(: Failure$|^Value of|^Expected|^  Actual|^Which is|^  Which is|"
    r"^not ok|AssertionError|Error:|ERROR: |SUMMARY: |Timeout|timed out)"
)


def blocks(text):
    """(name, output lines, passed) of each test in a LastTest.log."""
    name, lines, inside = None, [], False
    for line in text.splitlines():
        head = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if head:
            name, lines, inside = head.group(1), [], False
        elif line == "Output:":
            inside = None
        elif inside is None and line.startswith("-----"):
            inside = True
        elif line == "<end of output>":
            inside = False
        elif inside:
            lines.append(line)
        elif name and line.startswith("Test ") and line.endswith("."):
            yield name, lines, line == "Test Passed."
            name = None


def main():
    shown = 0
    for path in sys.argv[1:]:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for name, lines, passed in blocks(text):
            if passed or shown >= IN_ALL:
                continue
            print(f"{name} ({path}):")
            picked = set()
            for i, line in enumerate(lines):
                if WHY.search(line):
                    picked.update(range(i, min(i + 3, len(lines))) if line.endswith(": Failure") else [i])
            why = [lines[i] for i in sorted(picked)] or lines[-PER_TEST:]
            for line in why[:PER_TEST]:
                print("  " + line[:300])
                shown += 1


if __name__ == "__main__":
    main()
