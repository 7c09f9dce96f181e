#!/usr/bin/env python3
"""summarize.py on JUnit reports made up for each way a test counts: doctest
and e2e summaries with and without skipped cases, a crash after a clean
summary, a test CTest did not run, and a missing report."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def report(cases):
    body = []
    for name, status, out in cases:
        inner = f"<system-out>{out}</system-out>"
        if status == "fail":
            inner = '<failure message="Failed"/>' + inner
        elif status == "notrun":
            inner = '<skipped message="Not Run"/>' + inner
        body.append(f'<testcase name="{name}" status="{status}">{inner}</testcase>')
    return '<?xml version="1.0"?><testsuite>' + "".join(body) + "</testsuite>"


CASES = [
    # name, JUnit status, output -> (passed, failed, skipped)
    ("doctest, all pass", "run", "[doctest] test cases: 4 | 4 passed | 0 failed | 0 skipped", (4, 0, 0)),
    ("doctest's cases left out by design", "run", "[doctest] test cases: 5 | 3 passed | 0 failed | 2 skipped", (3, 0, 0)),
    ("doctest failing", "fail", "[doctest] test cases: 5 | 3 passed | 2 failed | 0 skipped", (3, 2, 0)),
    ("e2e, old closing line", "run", "ok: a\n[e2e] checks: 7 passed, 0 failed", (7, 0, 0)),
    ("e2e with a skipped part", "run", "skipped: x (y)\n[e2e] checks: 7 passed, 0 failed, 1 skipped", (7, 0, 1)),
    ("e2e crash after a clean summary", "fail", "[e2e] checks: 7 passed, 0 failed, 0 skipped", (7, 1, 0)),
    ("plain test", "run", "whatever", (1, 0, 0)),
    ("plain test failing", "fail", "ERROR: no", (0, 1, 0)),
    ("not run by CTest", "notrun", "", (0, 0, 1)),
]


def run(paths):
    result = subprocess.run([sys.executable, os.path.join(HERE, "summarize.py")] + paths,
                            capture_output=True, text=True)
    return result.returncode, result.stdout.strip().splitlines()


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, status, out, want in CASES:
            path = os.path.join(tmp, "t", "junit.xml")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(report([(name, status, out)]))
            code, lines = run([path])
            line = f"{want[0]} passed, {want[1]} failed, {want[2]} skipped"
            ok = lines and lines[-1] == line and code == (1 if want[1] else 0)
            if want[2] and ok:
                ok = any("skipped in: " + name in l for l in lines)
            print(("ok: " if ok else "FAILED: ") + name + ("" if ok else f": got {lines[-1:]}, exit {code}"))
            failures += not ok
        # Two trees add up; a missing report is a failure.
        a, b = os.path.join(tmp, "a", "junit.xml"), os.path.join(tmp, "b", "junit.xml")
        for p, cases in ((a, [("x", "run", "[e2e] checks: 2 passed, 0 failed, 1 skipped", None)]),
                         (b, [("y", "run", "[doctest] test cases: 3 | 3 passed | 0 failed | 0 skipped", None)])):
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(report([c[:3] for c in cases]))
        code, lines = run([a, b])
        ok = code == 0 and lines[-1] == "5 passed, 0 failed, 1 skipped"
        print(("ok: " if ok else "FAILED: ") + "two trees add up")
        failures += not ok
        code, lines = run([a, os.path.join(tmp, "missing", "junit.xml")])
        ok = code == 1 and lines[-1] == "2 passed, 1 failed, 1 skipped"
        print(("ok: " if ok else "FAILED: ") + "a missing report fails")
        failures += not ok
    print(f"{len(CASES) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
