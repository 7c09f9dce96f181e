#!/usr/bin/env bash
# Failing platform calls under Wine, on the Windows 95 and the NT version:
# an installation that replaces files, a kill-on-reboot file, an archive, a
# created key that exists, values of every type (one above 64 KB) and a
# shortcut, stages a system file and appends to an uninstall data file runs
# with call k failing (KVOE_FAIL_CALL of the install probe) for a spread of
# k over the whole run; the machine must be as before, or completely
# installed when the run succeeds. Then a nearly full drive, where the
# copy of the file that is replaced does not fit, and Cancel at several
# points of a large copy that replaces a file.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
install_cleanup
work=$(mktemp -d)
small=$work/small-drive
cleanup() {
    install_cleanup
    kvoe_set_version default installprobe.exe
    rm -f "$WINEPREFIX/dosdevices/s:"
    mountpoint -q "$small" 2>/dev/null && umount "$small"
    rm -rf "$work"
}
trap cleanup EXIT
# Where the setup finds the journal of an interrupted installation.
pointer_key='HKLM\Software\KVOE Setup Journals'
mkdir -p "$work/setupdat"
cat >"$work/setupdat/faults.iss" <<'ISS'
string dir = C:\KvoeE2E\faults;
fileblock payload = $(dir) archived { Editor.exe }
fileblock payload\docs = $(dir)\docs archived { readme.txt (manual.txt killonreboot) }
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived { Harbor.kvm (Valley.kvm zafraw) }
fileblock payload = C:\KvoeE2E\stage archived system { kvoelib.dll }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\game" created killsub { }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\old" { string Keep = replaced; dword N = 7; binary Big = 05; multistring M = a b; }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\new\sub" killsub { string Path = $(dir); }
link $(progmenu)\"KvoeE2E faults"\Editor = $(dir)\Editor.exe;
link $(progmenu)\"KvoeE2E old"\Existing = $(dir)\Editor.exe;
uninstallfile $(dir)\uninstall.dat;
ISS
cat >"$work/setupdat/full.iss" <<'ISS'
fileblock C:\KvoeE2E\source = S:\KvoeE2E { data.bin }
uninstallfile S:\KvoeE2E\uninstall.dat;
ISS
cat >"$work/setupdat/cancel.iss" <<'ISS'
fileblock payload\docs = C:\KvoeE2E\big archived { readme.txt }
fileblock C:\KvoeE2E\source = C:\KvoeE2E\big { huge.bin }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\big" { string V = x; }
uninstallfile C:\KvoeE2E\big\uninstall.dat;
ISS
make_archive "$work"
root=$(install_root_unix)

# The registry as it was: one regedit import that also removes what a run
# left (the tests' key, the pending moves, the library's shared count, which
# each complete run raises and records).
python3 - "$work/before.reg" <<'PY'
import sys
big = ",".join("%02x" % ((i * 7 + i // 251) & 255) for i in range(70000))
text = ("REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\KvoeE2E]\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\KVOE Setup Journals]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\r\n"
        "\"PendingFileRenameOperations\"=-\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
        "\"C:\\\\windows\\\\system32\\\\kvoelib.dll\"=-\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\game]\r\n\"InstallPath\"=\"C:\\\\Game\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\game\\maps]\r\n\"Count\"=dword:00000003\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\old]\r\n\"Keep\"=\"the old value\"\r\n"
        "\"N\"=dword:0000002a\r\n\"M\"=hex(7):78,00,79,00,00\r\n\"Big\"=hex:" + big + "\r\n\r\n")
open(sys.argv[1], "w", newline="").write(text)
PY
# The files as install_cleanup removes them; the registry goes with the
# import below (one Wine call instead of three).
prepare() {
    rm -rf "$root" "$(programs_unix)"/KvoeE2E* "$(wininit_unix)"
    rm -f "$(sysdir_unix)"/kvoel*.new "$(sysdir_unix)"/kvoelib.dll
    mkdir -p "$root/faults/docs" "$root/faults/maps" "$root/stage" "$(programs_unix)/KvoeE2E old"
    printf 'the old read-me\r\n' >"$root/faults/docs/readme.txt"
    printf "the user's own manual\r\n" >"$root/faults/docs/manual.txt"
    echo "an older map" >"$work/old.kvm"
    "$zaf" create "$root/faults/maps/samples.zaf" "$work/old.kvm" >/dev/null
    printf 'Korvanith Uninstall Data File\x1a\x00\x01\x00\x00\x00\x07\x00\x00\x00C:\\old\x00' \
        >"$root/faults/uninstall.dat"
    printf 'an older shortcut' >"$(programs_unix)/KvoeE2E old/Existing.lnk"
    printf '[Rename]\r\nNUL=C:\\OTHER.DLL\r\n' >"$(wininit_unix)"
    timeout 60 wine regedit /s "$(winepath -w "$work/before.reg" 2>/dev/null)" >/dev/null 2>&1
}

# A complete installation compared with another: shortcut files hold the
# times of their targets, so only their presence counts; a kept copy whose
# deletion failed after the success is left and loses nothing.
# A killonreboot file whose open fails as in use (the failing open's error
# is a sharing violation) is only scheduled for deletion, as in the complete
# run: it keeps what it held, and the restart removes it either way.
completed_as() {
    local drop='^[0-9a-f]{32}  .*\.lnk$'
    case "$2" in delete*'.~k'*) drop="$drop|\.~k[0-9]+( f)?$" ;; esac
    case "$2" in
        'open C:\KvoeE2E\faults\docs\manual.txt')
            local held
            held=$(grep -E '  \./faults/docs/manual\.txt$' <<<"$before")
            [ -n "$held" ] && grep -qxF "$held" <<<"$3" || { echo "manual.txt lost what it held"; return 1; }
            drop="$drop|  \./faults/docs/manual\.txt$"
            ;;
    esac
    diff <(grep -Ev "$drop" <<<"$1") <(grep -Ev "$drop" <<<"$3") >"$work/diff" && return 0
    head -20 "$work/diff"
    return 1
}

# probe_fault K: the probe with call K failing (0: none); its exit code,
# the calls it counted in $calls and what failed in $failed.
probe_fault() {
    (cd "$work" && KVOE_FAIL_CALL=$1 timeout 300 wine "$probe" archive.zaf 'setupdat\faults.iss' \
        >"$work/probe.out" 2>/dev/null)
    local rc=$?
    calls=$(awk '/^calls/ { print $2 }' "$work/probe.out" | tr -d '\r')
    failed=$(sed -n 's/^failed //p' "$work/probe.out" | tr -d '\r')
    return $rc
}

for version in nt4 win95; do
    kvoe_set_version "$version" installprobe.exe
    prepare
    before=$(snapshot)
    kvoe_check "$version: the snapshot sees the earlier state" grep -q 'the old value' <<<"$before"
    probe_fault 0
    kvoe_check_eq "$version: without a failure the installation succeeds" "$?" 0
    complete=$(snapshot)
    total=${calls:-0}
    echo "$version: a whole run makes $total calls"
    kvoe_check "$version: the run makes many calls ($total)" test "$total" -ge 200
    kvoe_check "$version: the system file waits for the restart" grep -qi 'kvoel000.new' <<<"$complete"
    # A spread over the whole run: the first call, six between, the last.
    ks="1"
    for i in 1 2 3 4 5 6; do ks="$ks $((total * i / 7 + i))"; done
    ks="$ks $total"
    tried=""
    for k in $ks; do
        prepare
        probe_fault "$k"
        rc=$?
        after=$(snapshot)
        tried="$tried $k"
        # The journal is left only when its own deletion (or its pointer's)
        # was the failing call; the next start must then clear it.
        if grep -q 'uninstall.dat.jnl' <<<"$after" || kvoe_reg_key_exists "$pointer_key"; then
            case "$failed" in
                *'.jnl'* | *'KVOE Setup Journals'* | *'KorvanithSetupEvent'*)
                    (cd "$work" && KVOE_FAIL_CALL=0 timeout 120 wine "$probe" --recover >"$work/recover.out" 2>/dev/null)
                    kvoe_check_eq "$version: call $k ($failed) fails: the next start clears the journal" "$?" 0
                    after=$(snapshot)
                    kvoe_check "$version: call $k: no journal after the next start" \
                        bash -c "! grep -q 'uninstall.dat.jnl' <<<\"\$1\" && ! timeout 60 wine reg query '$pointer_key' >/dev/null 2>&1" _ "$after"
                    ;;
                *) kvoe_check "$version: call $k ($failed) fails: no journal is left" false ;;
            esac
        fi
        if [ "$rc" = 1 ] && [ "$after" = "$before" ]; then
            kvoe_check "$version: call $k ($failed) fails: the machine is as before" true
        elif [ "$rc" = 0 ]; then
            kvoe_check "$version: call $k ($failed) fails: the installation is complete" \
                completed_as "$complete" "$failed" "$after"
        else
            kvoe_check "$version: call $k ($failed) fails (exit $rc): as before or complete" false
            diff <(echo "$before") <(echo "$after") | head -20
        fi
    done
    echo "$version: k tried:$tried"
done
kvoe_set_version default installprobe.exe
install_cleanup

# --- A nearly full drive: the copy of the file that is replaced does not
# fit, so nothing is done and the file is there as before.
mkdir -p "$small"
if mount -t tmpfs -o size=64k tmpfs "$small" 2>/dev/null; then
    ln -sfn "$small" "$WINEPREFIX/dosdevices/s:"
    mkdir -p "$small/KvoeE2E" "$root/source"
    head -c 40960 /dev/urandom >"$small/KvoeE2E/data.bin"
    cp "$small/KvoeE2E/data.bin" "$work/data.before"
    head -c 10240 /dev/urandom >"$root/source/data.bin"
    (cd "$work" && KVOE_FAIL_CALL=0 timeout 300 wine "$probe" archive.zaf 'setupdat\full.iss' >"$work/probe.out" 2>/dev/null)
    kvoe_check_eq "a nearly full drive fails the installation" "$?" 1
    kvoe_check "with the disk-space dialog" grep -q '^dialog 1305' <(tr -d '\r' <"$work/probe.out")
    kvoe_check "the file that was there is kept" cmp -s "$small/KvoeE2E/data.bin" "$work/data.before"
    kvoe_check_eq "nothing else is left on the drive" "$(ls "$small/KvoeE2E")" data.bin
    rm -f "$WINEPREFIX/dosdevices/s:"
    umount "$small"
else
    kvoe_skip_unless_root "the nearly full drive" "no tmpfs can be mounted here"
fi
rm -rf "$root/source"

# --- Cancel at several points of a large copy that replaces a file (nearly
# 4 GB, so that the copy is far from its end when Cancel arrives however
# fast it runs).
for wait_mb in 0 200 700; do
    install_cleanup
    mkdir -p "$root/source" "$root/big"
    truncate -s 3900M "$root/source/huge.bin"
    printf 'the old huge file' >"$root/big/huge.bin"
    before=$(snapshot | grep -v 'source')
    run_probe "$work" 'setupdat\cancel.iss'
    pid=$KVOE_BG_PID
    dialog=$(kvoe_find_window --class '#32770' --title '' --timeout 30000)
    # However slowly the copy runs, Cancel comes after wait_mb MB of it.
    copied_past() {
        size=$(stat -c %s "$root/big/huge.bin" 2>/dev/null || echo 0)
        [ "$size" -gt $((wait_mb * 1048576)) ] && [ "$size" -ne 17 ]
    }
    kvoe_check "the copy passes ${wait_mb} MB" kvoe_wait_until 300 copied_past
    kvoe_press_button "$dialog" '&Cancel' >/dev/null
    box=$(kvoe_find_window --title 'The installation was cancelled.' --timeout 60000)
    [ -n "$box" ] && kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 60
    kvoe_check_eq "Cancel after ${wait_mb} MB: the installation fails" "$?" 1
    kvoe_check_eq "Cancel after ${wait_mb} MB: the file it replaced is back" "$(cat "$root/big/huge.bin")" 'the old huge file'
    kvoe_check_eq "Cancel after ${wait_mb} MB: the machine is as before" "$(snapshot | grep -v 'source')" "$before"
done
kvoe_checks_done
