#!/usr/bin/env python3
"""Sums up CTest's JUnit reports of both trees.

A test binary counts its doctest test cases, an end-to-end script its
checks (and the checks it skipped); any other test counts as one. A
test that CTest skipped (its "Not Run"/skipped status) counts as skipped. A
test that CTest saw fail but whose
own summary shows no failure (a crash after the summary, a timeout) counts
one more failure. For each failed test a short excerpt of its output (the
first failure it reports, or its last lines) comes before the sums, so that a
log that keeps only its end still says what failed. The last line is
"N passed, N failed, N skipped"."""
import re
import sys
import xml.etree.ElementTree as ET

DOCTEST = re.compile(r"\[doctest\] test cases:\s*(\d+)\s*\|\s*(\d+) passed\s*\|\s*(\d+) failed(?:\s*\|\s*(\d+) skipped)?")
E2E = re.compile(r"\[e2e\] checks: (\d+) passed, (\d+) failed(?:, (\d+) skipped)?")
FAILURE = re.compile(r"ERROR:|FATAL ERROR|FAILED:|FAIL:|Assertion|Sanitizer|runtime error")
EXCERPT_LINES = 12


def excerpt(out):
    """The lines around the first reported failure, else the last lines."""
    lines = [l for l in out.splitlines() if l.strip() and not l.startswith("=====")]
    for i, line in enumerate(lines):
        if FAILURE.search(line):
            start = i
            # doctest names the test case a line or two before its first error
            for j in range(i - 1, max(i - 4, -1), -1):
                if "TEST CASE:" in lines[j]:
                    start = j
                    break
            return lines[start:start + EXCERPT_LINES]
    return lines[-EXCERPT_LINES:]


def count(path):
    passed = failed = skipped = 0
    failures = []
    skips = []
    excerpts = []
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"summary: no report {path}: {e}")
        return 0, 1, 0, [path], [], []
    for case in root.iter("testcase"):
        name = case.get("name")
        out = "".join(e.text or "" for e in case.iter("system-out"))
        ctest_failed = case.find("failure") is not None or case.get("status") == "fail"
        ctest_skipped = case.find("skipped") is not None or case.get("status") in ("notrun", "disabled")
        p = f = s = 0
        m = DOCTEST.findall(out)
        e = E2E.findall(out)
        if m:
            # doctest's own "skipped" counts the cases a binary leaves out by
            # design (the child-process cases run only in a child): not a skip.
            p, f = int(m[-1][1]), int(m[-1][2])
        elif e:
            p, f, s = int(e[-1][0]), int(e[-1][1]), int(e[-1][2] or 0)
        elif ctest_skipped and not ctest_failed:
            s = 1
        else:
            p, f = (0, 1) if ctest_failed else (1, 0)
        if ctest_failed and f == 0:
            f = 1
        if f:
            failures.append(name)
            excerpts.append((name, excerpt(out)))
        if s:
            skips.append(name)
        passed += p
        failed += f
        skipped += s
    return passed, failed, skipped, failures, excerpts, skips


def main():
    total_p = total_f = total_s = 0
    lines = []
    for path in sys.argv[1:]:
        p, f, s, names, excerpts, skips = count(path)
        tree = path.split("/")[-2] if "/" in path else path
        for name, text in excerpts[:4]:
            print(f"failed in {tree}: {name}")
            for line in text:
                print(f"  | {line[:200]}")
        line = f"{tree}: {p} passed, {f} failed, {s} skipped"
        if names:
            line += f" (failed: {', '.join(names)})"
        if skips:
            line += f" (skipped in: {', '.join(skips)})"
        lines.append(line)
        total_p += p
        total_f += f
        total_s += s
    for line in lines:
        print(line)
    print(f"{total_p} passed, {total_f} failed, {total_s} skipped")
    return 1 if total_f else 0


if __name__ == "__main__":
    sys.exit(main())
