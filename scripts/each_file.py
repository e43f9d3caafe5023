#!/usr/bin/env python3
"""Runs one check on each of our source files on its own, from a compile_commands.json of a
build without unity units, so a file that compiles only beside its neighbours is found.

  each_file.py syntax BUILD_DIR JOBS [FILE...] every file (or FILE...) through the compiler,
                                               syntax only
  each_file.py changed BUILD_DIR JOBS BASE     the same for the files changed since the commit
                                               BASE (and not yet committed); a changed header is
                                               compiled on its own, and every file that includes
                                               it, directly or not, when it lost an #include
  each_file.py tidy BUILD_DIR JOBS MAX FILE... clang-tidy on the translation units of FILE...,
                                               the first MAX of them

Prints each failing file with its messages and exits 1 when any failed.

A file that passed the syntax pass is remembered by a hash of its preprocessed text, its
command and the compiler (in ACARS_EACH_FILE_CACHE, by default ~/.cache/acars-each-file, shared
by every clone on the machine), so an unchanged file is not compiled again; the compiler cache
does the same for the builds.
"""
import functools
import hashlib
import json
import os
import time
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Generated files are made by the build itself and are checked by compiling it.
OWN = re.compile(r"^(acars|tests|tools|bench)/")


def own_units(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    units = {}
    for e in entries:
        rel = os.path.relpath(e["file"], ROOT)
        if OWN.match(rel):
            units[rel] = e
    return units


def syntax_command(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out = [args[0], "-fsyntax-only"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        # Optimisation only slows a pass that makes no code; the warnings stay.
        if a.startswith("-O") or a in ("-MD", "-MMD"):
            continue
        out.append(a)
    return out, entry["directory"]


CACHE = os.environ.get("ACARS_EACH_FILE_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "acars-each-file")
# Entries not used for this long are removed.
CACHE_DAYS = 30


@functools.lru_cache(maxsize=None)
def compiler_id(compiler):
    return subprocess.run([compiler, "--version"], stdout=subprocess.PIPE, text=True).stdout


def syntax_key(cmd, cwd):
    """The hash of what decides the compiler's verdict, without this clone's folder, or None
    when the file cannot be preprocessed (the compile then tells why)."""
    pre = [cmd[0], "-E", "-P"] + [a for a in cmd[1:] if a != "-fsyntax-only"] + ["-o", "-"]
    r = subprocess.run(pre, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    h = hashlib.sha256()
    h.update(compiler_id(cmd[0]).encode())
    h.update("\0".join(cmd).replace(ROOT, "<root>").encode())
    h.update(r.stdout.replace(ROOT.encode(), b"<root>"))
    return h.hexdigest()


def syntax_check(cmd, cwd):
    key = syntax_key(cmd, cwd)
    mark = os.path.join(CACHE, key) if key else None
    if mark and os.path.exists(mark):
        os.utime(mark)
        return 0, ""
    rc, text = run(cmd, cwd)
    if rc == 0 and mark:
        os.makedirs(CACHE, exist_ok=True)
        open(mark, "w").close()
    return rc, text


def prune_cache():
    if not os.path.isdir(CACHE):
        return
    old = time.time() - CACHE_DAYS * 86400
    for name in os.listdir(CACHE):
        path = os.path.join(CACHE, name)
        try:
            if os.path.getmtime(path) < old:
                os.remove(path)
        except OSError:
            pass


def run(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes_of(rel):
    """The files of this repository that `rel` names in an #include "...", by path from the root
    or from its own folder."""
    try:
        with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    found = []
    for name in INCLUDE.findall(text):
        for cand in (name, os.path.normpath(os.path.join(os.path.dirname(rel), name))):
            if os.path.isfile(os.path.join(ROOT, cand)):
                found.append(cand)
                break
    return found


def affected_units(changed, units):
    """The units whose own text or included text (at any depth) is among `changed`."""
    changed = set(changed)
    deps = {}

    def reaches(rel, seen):
        if rel in changed:
            return True
        if rel in seen:
            return False
        seen.add(rel)
        if rel not in deps:
            deps[rel] = includes_of(rel)
        return any(reaches(d, seen) for d in deps[rel])

    return [u for u in sorted(units) if reaches(u, set())]


def include_lines(text):
    return set(INCLUDE.findall(text)) | set(re.findall(r'^\s*#\s*include\s+<([^>]+)>', text, re.M))


def lost_includes(rel, base):
    """Whether the header `rel` names fewer files in its #include lines than at the commit `base`:
    only then can a file that includes it stop compiling on its own while its unity unit, where an
    earlier file may name the same header, still compiles."""
    old = subprocess.run(["git", "show", "%s:%s" % (base, rel)], cwd=ROOT, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    if old.returncode != 0:
        return False
    with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
        now = f.read()
    return bool(include_lines(old.stdout) - include_lines(now))


def header_unit(build_dir, header, units):
    """A file that includes only `header`, compiled with the command of the header's own source
    file, else of the first unit that includes it, else of a unit in its folder: the header must
    compile on its own. None when there is no such unit."""
    owner = units_for([header], units) or \
        sorted(u for u in units if os.path.dirname(u) == os.path.dirname(header))
    if not owner:
        return None
    stub = os.path.abspath(os.path.join(build_dir, "each-header", header + ".cpp"))
    os.makedirs(os.path.dirname(stub), exist_ok=True)
    text = '#include "%s"\n' % header
    if not os.path.exists(stub) or open(stub, encoding="utf-8").read() != text:
        with open(stub, "w", encoding="utf-8") as f:
            f.write(text)
    entry = dict(units[owner[0]])
    source = entry["file"]
    if "command" in entry:
        entry["command"] = entry["command"].replace(source, stub)
    else:
        entry["arguments"] = [stub if a == source else a for a in entry["arguments"]]
    return entry


def changed_since(base):
    """Our C++ files that differ between the commit `base` and the working tree, untracked ones
    included."""
    diff = subprocess.run(["git", "diff", "--name-only", "--diff-filter=d", base, "--"],
                          cwd=ROOT, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    new = subprocess.run(["git", "ls-files", "--others", "--exclude-standard"],
                         cwd=ROOT, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    return [f for f in diff + new if OWN.match(f) and f.endswith((".cpp", ".hpp", ".h", ".cc"))]


def units_for(files, units):
    """The units that check FILE...: a source file itself, a header through the source file of
    the same name or else the first unit that includes it."""
    chosen = []
    texts = {}
    for f in files:
        if f in units:
            unit = f
        elif f.endswith((".hpp", ".h")):
            stem = os.path.splitext(f)[0]
            unit = next((u for u in (stem + ".cpp", stem + ".cc") if u in units), None)
            if unit is None:
                needle = '#include "%s"' % f
                for u in sorted(units):
                    if u not in texts:
                        with open(os.path.join(ROOT, u), encoding="utf-8", errors="replace") as t:
                            texts[u] = t.read()
                    if needle in texts[u]:
                        unit = u
                        break
        else:
            unit = None
        if unit and unit not in chosen:
            chosen.append(unit)
    return chosen


def main():
    mode, build_dir, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    units = own_units(build_dir)
    if mode in ("syntax", "changed"):
        prune_cache()
        extra = {}
        if mode == "changed":
            base = sys.argv[4]
            changed = changed_since(base)
            # A changed source file is compiled itself; a changed header on its own, and every
            # file including it (at any depth) only when it lost an #include line.
            headers = [f for f in changed if f.endswith((".hpp", ".h"))]
            reach = [f for f in changed if f not in headers] + \
                [h for h in headers if lost_includes(h, base)]
            chosen = affected_units(reach, units)
            for h in headers:
                entry = header_unit(build_dir, h, units)
                if entry is not None:
                    extra[h] = entry
            print("changed since %s: %d file(s), compiled in %d unit(s) and %d header(s) alone"
                  % (base, len(changed), len(chosen), len(extra)))
        else:
            chosen = [rel for rel in sorted(units) if len(sys.argv) == 4 or rel in sys.argv[4:]]
        todo = [(rel,) + syntax_command(units[rel]) for rel in chosen]
        todo += [(h,) + syntax_command(entry) for h, entry in sorted(extra.items())]
        check = syntax_check
    elif mode == "tidy":
        todo = []
        limit = int(sys.argv[4])
        chosen = units_for(sys.argv[5:], units)
        if len(chosen) > limit:
            print("tidy: %d units; the first %d are checked, not: %s"
                  % (len(chosen), limit, " ".join(chosen[limit:])))
            chosen = chosen[:limit]
        # Only the changed headers are judged: a unit that includes an unchanged header is not
        # failed for what that header holds.
        headers = [re.escape(f) for f in sys.argv[5:] if f.endswith((".hpp", ".h"))]
        header_filter = "/(%s)$" % "|".join(headers) if headers else "^$"
        for rel in chosen:
            # GCC's own warning options are unknown to clang.
            cmd = ["clang-tidy-14", "-p", build_dir, "--quiet",
                   "--header-filter=" + header_filter,
                   "--extra-arg=-Wno-unknown-warning-option", os.path.join(ROOT, rel)]
            todo.append((rel, cmd, ROOT))
        print("tidy: %d unit(s): %s" % (len(todo), " ".join(t[0] for t in todo) or "none"))
        check = run
    else:
        sys.exit("each_file.py: unknown mode " + mode)

    failed = 0
    with ThreadPoolExecutor(max(1, jobs)) as pool:
        results = pool.map(lambda t: (t[0],) + check(t[1], t[2]), todo)
        for rel, rc, text in results:
            if rc != 0:
                failed += 1
                print("== %s" % rel)
                print(text.rstrip())
    print("%s: %d file(s), %d failed" % (mode, len(todo), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
