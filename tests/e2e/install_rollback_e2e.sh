#!/usr/bin/env bash
# Rollback: for every step k of an installation of files, a created archive,
# keys, values and shortcuts, a failure of step k (the test seam of the
# install probe) leaves files, directories, registry and shortcuts exactly
# as they were, compared by snapshots; among them a file, an archive, a
# value and a shortcut that existed before and that the installation
# replaced. A failed write of the uninstall data file rolls back too.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
install_cleanup
work=$(mktemp -d)
trap 'install_cleanup; rm -rf "$work"' EXIT
mkdir -p "$work/setupdat"
cat >"$work/setupdat/roll.iss" <<'ISS'
string dir = C:\KvoeE2E\roll;
fileblock payload = $(dir) archived { Editor.exe }
fileblock payload\docs = $(dir)\docs archived { readme.txt manual.txt }
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived { Harbor.kvm Valley.kvm }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\roll\Editor" { string Path = $(dir); dword N = 5; }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\old" { string Keep = replaced; binary New = "01 02"; }
link $(progmenu)\"KvoeE2E roll"\Editor = $(dir)\Editor.exe;
link $(progmenu)\"KvoeE2E old"\Existing = $(dir)\Editor.exe;
uninstallfile $(dir)\uninstall.dat;
ISS
sed 's/^uninstallfile .*/uninstallfile C:\\KvoeE2E\\nowhere\\deeper\\uninstall.dat;/' \
    "$work/setupdat/roll.iss" >"$work/setupdat/nowrite.iss"
make_archive "$work"

# What was there before: a document, an archive, a value and a shortcut.
root=$(install_root_unix)
mkdir -p "$root/roll/docs" "$root/roll/maps" "$(programs_unix)/KvoeE2E old"
printf 'the old read-me\r\n' >"$root/roll/docs/readme.txt"
echo "an older map" >"$work/old.kvm"
"$zaf" create "$root/roll/maps/samples.zaf" "$work/old.kvm" >/dev/null
printf 'an older shortcut' >"$(programs_unix)/KvoeE2E old/Existing.lnk"
kvoe_reg_add 'HKLM\Software\KvoeE2E\old' Keep REG_SZ 'the old value'
before=$(snapshot)
kvoe_check "the snapshot sees the earlier state" grep -q 'the old value' <<<"$before"

run_probe "$work" 'setupdat\roll.iss'
box=$(kvoe_find_window --title 'The installation was cancelled.' --timeout 3000) || true
kvoe_wait "$KVOE_BG_PID" 120
kvoe_check_eq "without a failure the installation succeeds" "$?" 0
steps=$(awk '/^items/ { print $2 }' "$work/probe.out" | tr -d '\r')
kvoe_check "it has many steps ($steps)" test "${steps:-0}" -ge 15
kvoe_check "the document was replaced" cmp -s "$payload/docs/readme.txt" "$root/roll/docs/readme.txt"
kvoe_check "the value was replaced" test "$(kvoe_reg_query 'HKLM\Software\KvoeE2E\old' Keep)" = replaced
kvoe_check "no kept copies stay after success" test -z "$(find "$root" "$(programs_unix)/KvoeE2E old" -name '*.~k*')"

# Put the earlier state back for the failure runs.
install_cleanup
mkdir -p "$root/roll/docs" "$root/roll/maps" "$(programs_unix)/KvoeE2E old"
printf 'the old read-me\r\n' >"$root/roll/docs/readme.txt"
"$zaf" create "$root/roll/maps/samples.zaf" "$work/old.kvm" >/dev/null
printf 'an older shortcut' >"$(programs_unix)/KvoeE2E old/Existing.lnk"
kvoe_reg_add 'HKLM\Software\KvoeE2E\old' Keep REG_SZ 'the old value'
kvoe_check_eq "the earlier state is back" "$(snapshot)" "$before"

for k in $(seq 0 $((steps - 1))); do
    KVOE_FAIL_STEP=$k probe_and_wait "$work" 'setupdat\roll.iss'
    rc=$?
    after=$(snapshot)
    if [ "$rc" = 1 ] && [ "$after" = "$before" ]; then
        kvoe_check "step $k fails: the machine is as before" true
    else
        kvoe_check "step $k fails (exit $rc): the machine is as before" false
        diff <(echo "$before") <(echo "$after") | head -20
    fi
done
kvoe_check "the file that existed is there as before" grep -q 'the old read-me' "$root/roll/docs/readme.txt"
kvoe_check_eq "the value that existed is there as before" "$(kvoe_reg_query 'HKLM\Software\KvoeE2E\old' Keep)" 'the old value'
kvoe_check_eq "the shortcut that existed is there as before" "$(cat "$(programs_unix)/KvoeE2E old/Existing.lnk")" 'an older shortcut'
kvoe_check "the archive that existed holds its old file only" \
    test "$("$zaf" cat "$root/roll/maps/samples.zaf" old.kvm)" = "an older map"

# --- The uninstall data file cannot be written: everything is taken back.
run_probe "$work" 'setupdat\nowrite.iss'
pid=$KVOE_BG_PID
box=$(kvoe_find_window --title Error --contains 'The installation failed.' --timeout 60000) || true
[ -z "$box" ] && box=$(kvoe_find_window --title Error --timeout 1000)
kvoe_check "a failed uninstall data file shows the failure box" test -n "$box"
texts=$(kvoe_window_texts "$box")
kvoe_check "with string 804" grep -qF 'The installation failed.' <<<"$texts"
kvoe_press_button "$box" OK >/dev/null
kvoe_wait "$pid" 60
kvoe_check_eq "the installation fails" "$?" 1
kvoe_check_eq "and the machine is as before" "$(snapshot)" "$before"
kvoe_checks_done
