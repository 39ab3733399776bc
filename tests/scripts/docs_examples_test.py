#!/usr/bin/env python3
"""Runs every shell example of README.md and box/README.md as a user would.

Usage: docs_examples_test.py SOURCE_DIR BUILD_DIR

The build is installed into a scratch prefix whose bin/ is on PATH, and each
```sh block runs with bash -e in its own empty directory (also its HOME), with
standard input from /dev/null and no TARVIK_COMn set, so a block that needs
a box names its own. The installed paths the examples name (/usr/share/...)
stand for the scratch prefix's. A comment on the line before a block says
how it runs:

    <!-- example: box chip=NAME -->     the emulated box with that chip on COM1
                                        (the block is written for a connected box)
    <!-- example: not run: REASON -->   not run here, for the reason given

Besides, every example in the documentation that puts the emulated box on
COM1 sets COM2..COM4 to none: a real port left unset puts the run on the real
clock, minutes instead of a fraction of a second.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

BLOCK_SECONDS = 30
MARK = re.compile(r"<!--\s*example:\s*(.*?)\s*-->")


def blocks(path):
    """(line, info, marker, text) for every fenced block of a markdown file."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        fence = re.match(r"^\s*```(\S*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        end = i + 1
        while end < len(lines) and not re.match(r"^\s*```\s*$", lines[end]):
            end += 1
        before = [l for l in lines[:i] if l.strip()]
        mark = MARK.search(before[-1]) if before else None
        indent = len(lines[i]) - len(lines[i].lstrip())
        text = "\n".join(l[indent:] for l in lines[i + 1:end])
        found.append((i + 1, fence.group(1), mark.group(1) if mark else "", text))
        i = end + 1
    return found


def emulated_box_units(path):
    """(line, text) of each example that puts the emulated box on COM1."""
    text = open(path, encoding="utf-8").read()
    if path.endswith(".md"):
        units = [(m.start(), m.group(0)) for m in re.finditer(r"```.*?```|`[^`\n]+`", text, re.S)]
    elif path.endswith(".1"):
        units = [(m.start(), m.group(0)) for m in re.finditer(r"^\.EX$.*?^\.EE$", text, re.S | re.M)]
    else:  # a text file: its paragraphs
        units = [(m.start(), m.group(0)) for m in re.finditer(r"(?:.+\n?)+", text)]
    return [(text.count("\n", 0, at) + 1, unit) for at, unit in units
            if re.search(r"TARVIK_COM1=emu:", unit)]


def main():
    source, build = sys.argv[1], sys.argv[2]
    failures = []
    docs = [os.path.join(source, "README.md"), os.path.join(source, "box/README.md"),
            os.path.join(source, "data/README-windows.txt")]
    for language in ("en", "ru"):
        mandir = os.path.join(source, "man", language)
        docs += [os.path.join(mandir, page) for page in sorted(os.listdir(mandir))]
    for doc in docs:
        for line, unit in emulated_box_units(doc):
            for port in (2, 3, 4):
                if not re.search(r"TARVIK_COM%d=none" % port, unit):
                    failures.append("%s:%d: emu: on COM1 without TARVIK_COM%d=none"
                                    % (os.path.relpath(doc, source), line, port))

    scratch = tempfile.mkdtemp(prefix="docs-examples.")
    prefix = os.path.join(scratch, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TARVIK") and k not in ("NO_COLOR", "TERM")}
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    ran = 0
    for doc in docs[:2]:
        name = os.path.relpath(doc, source)
        for line, info, mark, text in blocks(doc):
            if info != "sh":
                continue
            where = "%s:%d" % (name, line)
            if mark.startswith("not run:"):
                print("%s: not run (%s)" % (where, mark[len("not run:"):].strip()))
                continue
            run_env = dict(env)
            box = re.fullmatch(r"box chip=(\S+)", mark)
            if box:
                run_env["TARVIK_COM1"] = "emu:model=tarvik,chip=%s,state=box.state" % box.group(1)
                for port in (2, 3, 4):
                    run_env["TARVIK_COM%d" % port] = "none"
            elif mark:
                failures.append("%s: unknown example mark '%s'" % (where, mark))
                continue
            # The installed files the examples name, in the scratch prefix.
            script = text.replace("/usr/share/", prefix + "/share/")
            directory = tempfile.mkdtemp(dir=scratch)
            run_env["HOME"] = directory
            started = time.monotonic()
            try:
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script],
                                        cwd=directory, env=run_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        timeout=BLOCK_SECONDS)
                code, output = result.returncode, result.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as expired:
                code = "a timeout after %d s" % BLOCK_SECONDS
                output = (expired.stdout or b"").decode("utf-8", "replace")
            ran += 1
            seconds = time.monotonic() - started
            print("%s: ran in %.2f s" % (where, seconds))
            if code != 0:
                failures.append("%s: ended with %s:\n%s\n%s" % (where, code, script,
                                                                 output[-3000:]))
    subprocess.run(["rm", "-rf", scratch], check=True)
    if ran == 0:
        failures.append("no example ran")
    for failure in failures:
        print("FAILED " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
