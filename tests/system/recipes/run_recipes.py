#!/usr/bin/env python3
"""Runs every recipe of README.md and docs/*.md as written, so that none goes stale.

A recipe is a fenced block labelled `sh`; it runs with bash -euo pipefail from the top of
a view of the checkout whose build/ is the build tree under test. Blocks labelled `text`
are synopses or output and are not run; any other code block (unlabelled or indented)
fails the test, since it is neither checked nor marked as not to be run. Every script
under scripts/recipes/ must be called by some recipe. After each recipe nothing in the
checkout outside the build trees may be new or changed, and HOME is private and checked
too: a recipe writes only into its own temporary tree (TMPDIR is private as well).

  run_recipes.py --source DIR --build DIR [--only TEXT]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The README's two commands are what CI and a person run first; they are not re-run here.
NOT_RUN = {"bash scripts/demo", "bash scripts/test"}
FENCE = re.compile(r"^(\s*)```(.*)$")


def blocks(path):
    """(line, label, text) of each code block; label None for an indented block."""
    out = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    prev_blank = True
    in_list = False
    while i < len(lines):
        line = lines[i]
        m = FENCE.match(line)
        if m:
            label = m.group(2).strip()
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not FENCE.match(lines[i]):
                body.append(lines[i])
                i += 1
            out.append((start, label, "\n".join(body) + "\n"))
            i += 1
            prev_blank = False
            continue
        stripped = line.strip()
        if stripped.startswith(("- ", "* ", "|")) or re.match(r"^\d+\. ", stripped):
            in_list = True
        elif stripped == "":
            pass
        elif not line.startswith(" "):
            in_list = False
        # An indented block: four spaces after a blank line, outside a list item.
        if line.startswith("    ") and stripped and prev_blank and not in_list:
            start = i + 1
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                body.append(lines[i][4:])
                i += 1
            out.append((start, None, "\n".join(body).rstrip() + "\n"))
            prev_blank = False
            continue
        prev_blank = stripped == ""
        i += 1
    return out


def make_view(source, build, view):
    for name in os.listdir(source):
        if name.startswith("build") or name == ".git":
            continue
        os.symlink(os.path.join(source, name), os.path.join(view, name))
    os.symlink(build, os.path.join(view, "build"))


def snapshot(root, skip_build):
    """path -> (size, mtime_ns) of every file below root (not following links)."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirnames[:] = [d for d in dirnames
                           if not (skip_build and (d.startswith("build") or d == ".git"))]
        dirnames[:] = [d for d in dirnames if d != "__pycache__"]
        for n in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            p = os.path.join(dirpath, n)
            try:
                st = os.lstat(p)
            except FileNotFoundError:
                continue
            state[p] = (st.st_size, st.st_mtime_ns)
    return state


def changes(before, after):
    added = sorted(set(after) - set(before))
    changed = sorted(p for p in set(after) & set(before) if after[p] != before[p])
    removed = sorted(set(before) - set(after))
    return [("new", p) for p in added] + [("changed", p) for p in changed] + \
        [("removed", p) for p in removed]


def unreachable(path):
    """The first folder above path that other users cannot search, or None."""
    d = os.path.dirname(os.path.realpath(path))
    while True:
        if not os.stat(d).st_mode & 0o001:
            return d
        if d == "/":
            return None
        d = os.path.dirname(d)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    source = os.path.realpath(a.source)
    build = os.path.realpath(a.build)

    docs = [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", n) for n in os.listdir(os.path.join(source, "docs"))
        if n.endswith(".md"))
    failures = []
    recipes = []
    for doc in docs:
        rel = os.path.relpath(doc, source)
        for line, label, text in blocks(doc):
            where = "%s:%d" % (rel, line)
            if label == "sh":
                if text.strip() not in NOT_RUN:
                    recipes.append((where, text))
            elif label != "text":
                kind = "an indented code block" if label is None else \
                    "a code block labelled %r" % label
                failures.append("%s: %s: make it a fenced block labelled sh (a recipe, run by "
                                "this test) or text (not run)" % (where, kind))

    scripts_dir = os.path.join(source, "scripts", "recipes")
    called = " ".join(t for _, t in recipes)
    for n in sorted(os.listdir(scripts_dir)):
        if n.endswith(".sh") and ("scripts/recipes/" + n) not in called:
            failures.append("scripts/recipes/%s: no recipe in README.md or docs/ runs it" % n)

    # The recipes' trees go under the system's temporary folder, never under the checkout:
    # vexd drops to the Bluetooth user, who cannot reach a checkout in a private home.
    work = tempfile.mkdtemp(prefix="vex-recipes.")
    blocked = unreachable(work)
    if blocked:
        shutil.rmtree(work, ignore_errors=True)
        print("FAIL: the recipes' temporary folder %s is below %s, which other users cannot "
              "search (mode %o): vexd, running as the Bluetooth user, could not open its tree; "
              "set TMPDIR to a folder every user can reach, such as /tmp"
              % (work, blocked, os.stat(blocked).st_mode & 0o7777))
        return 1
    try:
        view = os.path.join(work, "view")
        os.mkdir(view)
        make_view(source, build, view)
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        os.mkdir(home)
        os.mkdir(tmp)
        # Like /tmp: vexd reaches its tree as the Bluetooth user after its privilege drop.
        os.chmod(work, 0o755)
        os.chmod(view, 0o755)
        os.chmod(tmp, 0o1777)
        env = {k: v for k, v in os.environ.items()
               if k not in ("PLATFORM_ROOT", "PLATFORM_LOG")}
        env.update(HOME=home, TMPDIR=tmp)
        ran = 0
        for where, text in recipes:
            if a.only and a.only not in where and a.only not in text:
                continue
            ran += 1
            before_src = snapshot(source, True)
            before_home = snapshot(home, False)
            t0 = time.monotonic()
            p = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=view, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=240)
            took = time.monotonic() - t0
            out = p.stdout.decode("utf-8", "replace")
            moved = changes(before_src, snapshot(source, True)) + \
                changes(before_home, snapshot(home, False))
            status = "ok" if p.returncode == 0 and not moved else "FAILED"
            print("recipe %s: %s (%.1f s)" % (where, status, took))
            if p.returncode != 0:
                failures.append("%s: exit status %d" % (where, p.returncode))
            for kind, path in moved:
                failures.append("%s: %s file outside its temporary tree: %s" % (where, kind, path))
            if status != "ok" or os.environ.get("VEX_RECIPES_VERBOSE"):
                print("---- %s\n%s---- output\n%s----" % (where, text, out))
        if ran == 0:
            failures.append("no recipe ran")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
