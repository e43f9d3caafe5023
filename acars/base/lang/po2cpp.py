#!/usr/bin/python3
"""Compile the translators' PO files into the program's built-in tables.

Usage: po2cpp.py --template norvane.pot --out lang_tables.cpp --dir DIR [CODE...]

Each CODE names DIR/CODE.po. A file that does not exist yet is left out
(its language is then simply not offered); a file that exists must hold
exactly the template's keys in the template's order, a non-empty
translation for each, and the same placeholders as its key. Any fault
stops the build with the file and line at fault.
"""

import argparse
import os
import re
import sys

PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


class PoError(Exception):
    pass


def unquote(text, where):
    """The value of one PO string literal, escapes resolved."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise PoError(f"{where}: expected a quoted string")
    body = text[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            raise PoError(f"{where}: unescaped quote")
        if c != "\\":
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(body):
            raise PoError(f"{where}: string ends in a backslash")
        e = body[i]
        if e in ESCAPES:
            out.append(ESCAPES[e])
            i += 1
        elif e in "01234567":
            j = i
            while j < len(body) and j < i + 3 and body[j] in "01234567":
                j += 1
            out.append(chr(int(body[i:j], 8)))
            i = j
        else:
            raise PoError(f"{where}: unknown escape \\{e}")
    return "".join(out)


def parse_po(path):
    """Entries of a PO file as dicts: msgid, msgstr, flags, line."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except UnicodeDecodeError as e:
        raise PoError(f"{path}: not UTF-8 ({e})")
    entries = []
    cur = None
    field = None

    def finish():
        nonlocal cur, field
        if cur is not None:
            if "msgid" not in cur or "msgstr" not in cur:
                raise PoError(f"{path}:{cur['line']}: entry without msgid or msgstr")
            entries.append(cur)
        cur = None
        field = None

    for n, raw in enumerate(lines, 1):
        line = raw.strip()
        where = f"{path}:{n}"
        if not line:
            finish()
            continue
        if line.startswith("#~"):
            continue  # obsolete entries carry no table text
        if line.startswith("#"):
            if cur is not None and field is not None:
                finish()
            if cur is None:
                cur = {"flags": set(), "line": n}
            if line.startswith("#,"):
                cur["flags"].update(x.strip() for x in line[2:].split(",") if x.strip())
            continue
        if line.startswith('"'):
            if cur is None or field is None:
                raise PoError(f"{where}: continuation without a field")
            cur[field] += unquote(line, where)
            continue
        keyword, _, rest = line.partition(" ")
        if keyword in ("msgctxt", "msgid_plural") or keyword.startswith("msgstr["):
            raise PoError(f"{where}: {keyword} is not used in these tables")
        if keyword not in ("msgid", "msgstr"):
            raise PoError(f"{where}: unexpected line")
        if keyword == "msgid" and cur is not None and "msgid" in cur:
            finish()
        if cur is None:
            cur = {"flags": set(), "line": n}
        if keyword in cur:
            raise PoError(f"{where}: second {keyword} in one entry")
        if keyword == "msgstr" and "msgid" not in cur:
            raise PoError(f"{where}: msgstr before msgid")
        cur[keyword] = unquote(rest.strip(), where)
        cur["line" if keyword == "msgid" else "_"] = n
        field = keyword
    finish()
    for e in entries:
        e.pop("_", None)
    if not entries or entries[0]["msgid"] != "":
        raise PoError(f"{path}: the header entry (msgid \"\") must come first")
    return entries[1:]


def placeholders(text):
    return set(PLACEHOLDER.findall(text))


def stray_braces(text):
    return PLACEHOLDER.sub("", text).count("{") + PLACEHOLDER.sub("", text).count("}")


def check_language(path, keys):
    """The translations of one PO file, in key order; raises PoError."""
    entries = parse_po(path)
    faults = []
    seen = set()
    for i, e in enumerate(entries):
        where = f"{path}:{e['line']}"
        key = e["msgid"]
        if key in seen:
            faults.append(f"{where}: duplicate key {key!r}")
        seen.add(key)
        if i >= len(keys):
            faults.append(f"{where}: extra key {key!r}")
            continue
        if key != keys[i]:
            if key in keys:
                faults.append(f"{where}: key out of order {key!r} (expected {keys[i]!r})")
            else:
                faults.append(f"{where}: key not in the template {key!r} (expected {keys[i]!r})")
            continue
        value = e["msgstr"]
        if value == "":
            faults.append(f"{where}: empty translation of {key!r}")
            continue
        if "fuzzy" in e["flags"]:
            faults.append(f"{where}: fuzzy translation of {key!r}")
        want, got = placeholders(key), placeholders(value)
        if want != got:
            faults.append(f"{where}: placeholders {sorted(got)} differ from the key's "
                          f"{sorted(want)} in {key!r}")
        if stray_braces(value) != stray_braces(key):
            faults.append(f"{where}: brace outside a placeholder in {value!r}")
        if want and "python-brace-format" not in e["flags"]:
            faults.append(f"{where}: python-brace-format flag missing on {key!r}")
    missing = [k for k in keys[len(entries):]]
    for k in missing[:10]:
        faults.append(f"{path}: missing key {k!r}")
    if len(missing) > 10:
        faults.append(f"{path}: ... and {len(missing) - 10} more missing keys")
    if faults:
        raise PoError("\n".join(faults))
    return [e["msgstr"] for e in entries]


def c_literal(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "?":
            out.append("\\?")  # no trigraph can form
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    out.append('"sv')
    return "".join(out)


def render(keys, tables):
    out = ["// Generated by acars/base/lang/po2cpp.py from the PO files; do not edit.",
           '#include "acars/base/lang_tables.hpp"',
           "",
           "#include <array>",
           "",
           "namespace acars::base::detail {",
           "namespace {",
           "using namespace std::string_view_literals;",
           "",
           f"constexpr std::array<std::string_view, {len(keys)}> keys{{",]
    out += [f"    {c_literal(k)}," for k in keys]
    out.append("};")
    for code, values in tables:
        out.append("")
        out.append(f"constexpr std::array<std::string_view, {len(values)}> values_{code}{{")
        out += [f"    {c_literal(v)}," for v in values]
        out.append("};")
    out.append("")
    if tables:
        out.append(f"constexpr std::array<CompiledTable, {len(tables)}> tables{{{{")
        for code, _ in tables:
            out.append(f'    {{"{code}"sv, values_{code}}},')
        out.append("}};")
    else:
        out.append("constexpr std::array<CompiledTable, 0> tables{};")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const std::string_view> compiled_keys() { return keys; }")
    out.append("std::span<const CompiledTable> compiled_tables() { return tables; }")
    out.append("")
    out.append("}  // namespace acars::base::detail")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--template", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("codes", nargs="*")
    args = ap.parse_args()
    try:
        template = parse_po(args.template)
        keys = [e["msgid"] for e in template]
        if len(set(keys)) != len(keys):
            raise PoError(f"{args.template}: duplicate keys")
        tables = []
        faults = []
        for code in args.codes:
            if not re.fullmatch(r"[a-z]{2,3}", code):
                raise PoError(f"bad language code {code!r}")
            path = os.path.join(args.dir, code + ".po")
            if not os.path.exists(path):
                print(f"po2cpp: {path} not there yet; {code} is left out", file=sys.stderr)
                continue
            try:
                tables.append((code, check_language(path, keys)))
            except PoError as e:
                faults.append(str(e))
        if faults:
            raise PoError("\n".join(faults))
    except (PoError, OSError) as e:
        print(f"po2cpp: {e}", file=sys.stderr)
        return 1
    text = render(keys, tables)
    try:
        with open(args.out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
