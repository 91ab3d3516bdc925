#!/usr/bin/env python3
"""The override check on small build trees: a test object that defines a library's
function fails and is named, a clean program passes, a listed override passes, and a
program not built is skipped."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "check-test-symbols")


def sh(*cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True)


def tree(root, test_src, build_program=True):
    lib_dir = os.path.join(root, "stack", "x")
    prog_dir = os.path.join(root, "tests", "unit", "x")
    target_dir = os.path.join(prog_dir, "CMakeFiles", "x_test.dir")
    os.makedirs(lib_dir)
    os.makedirs(target_dir)
    with open(os.path.join(lib_dir, "x.cc"), "w") as f:
        f.write("int x_handler(int v) { return v + 1; }\nint x_other(int v) { return v; }\n")
    sh("c++", "-c", "x.cc", "-o", "x.o", cwd=lib_dir)
    sh("ar", "rcs", "libx.a", "x.o", cwd=lib_dir)
    with open(os.path.join(target_dir, "t.cc"), "w") as f:
        f.write(test_src)
    sh("c++", "-c", "t.cc", "-o", "t.o", cwd=target_dir)
    with open(os.path.join(target_dir, "link.txt"), "w") as f:
        f.write("/usr/bin/c++ CMakeFiles/x_test.dir/t.o -o x_test ../../../stack/x/libx.a\n")
    if build_program:
        open(os.path.join(prog_dir, "x_test"), "w").close()


def run(root, *extra):
    r = subprocess.run([sys.executable, SCRIPT, root, *extra], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    failures = []
    override = "int x_handler(int v) { return v; }\nint main() { return x_handler(0); }\n"
    clean = "int x_handler(int);\nint main() { return x_handler(0); }\n"
    with tempfile.TemporaryDirectory() as d:
        tree(os.path.join(d, "a"), override)
        rc, out = run(os.path.join(d, "a"))
        if rc != 1 or "tests/unit/x/x_test: x_handler(int) is defined by" not in out or "x_other" in out:
            failures.append("override not reported: %d %s" % (rc, out))
        known = os.path.join(d, "known.txt")
        with open(known, "w") as f:
            f.write("# listed\ntests/unit/x/x_test: x_handler(int)\n")
        rc, out = run(os.path.join(d, "a"), "--known", known)
        if rc != 0 or "known: " not in out:
            failures.append("listed override not let pass: %d %s" % (rc, out))
        tree(os.path.join(d, "b"), clean)
        rc, out = run(os.path.join(d, "b"))
        if rc != 0 or "1 programs" not in out:
            failures.append("clean program failed: %d %s" % (rc, out))
        tree(os.path.join(d, "c"), override, build_program=False)
        rc, out = run(os.path.join(d, "c"))
        if rc != 0 or "0 programs" not in out:
            failures.append("program not built was checked: %d %s" % (rc, out))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
