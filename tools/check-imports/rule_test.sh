#!/usr/bin/env bash
# rule_test.sh CHECK ALLOWED.txt PROGRAM.exe: the import check refuses a
# program that imports comctl32.dll statically (the fixture
# tests/e2e/programs/staticcomctl.cpp), naming the library.
out=$(bash "$1" "$2" "$3")
rc=$?
printf '%s\n' "$out" | grep '^!!'
[ "$rc" -ne 0 ] || { echo "FAIL: the check passed $3"; exit 1; }
printf '%s\n' "$out" | grep -A8 'imports statically libraries' | grep -qx '   comctl32.dll' ||
    { echo "FAIL: comctl32.dll not named"; exit 1; }
echo "refused as it should be"
