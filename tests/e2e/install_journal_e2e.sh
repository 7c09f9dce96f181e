#!/usr/bin/env bash
# An installation ended by kill -9 is taken back at the next start, on the
# NT 4 and the Windows 95 version: an installation that replaces files, a
# kill-on-reboot file, an archive, a created key that exists, values (one
# above 64 KB) and a shortcut, stages a system file and appends to an
# uninstall data file is stopped after its k-th journal write (the probe
# waits there) and its Wine process killed with kill -9, for a spread of k
# over the whole run. The next start (the probe's --recover, which does
# what the setup does first) shows the box, in English and German, naming
# the installation's folder; after it the machine equals the snapshot from
# before the first start (after the last write, DONE, the complete
# installation without its kept copies). On NT 4 a normal installation
# after a recovery completes, and the setup program itself (/S, the box in
# its log) takes an interrupted installation back at its start; a damaged
# journal it refuses with a box in the user's language alone (its reason
# too). The uninstaller finds a journal beside its data file and takes the
# installation back the same way.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
# not_in TEXT STRING: STRING does not hold TEXT.
not_in() { ! grep -qF "$1" <<<"$2"; }
install_cleanup
work=$(mktemp -d)
pointer_key='HKLM\Software\KVOE Setup Journals'
cleanup() {
    install_cleanup
    timeout 60 wine reg delete "$pointer_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\KVOE Uninstall Data' /v 'C:\KvoeE2E\journal\uninstall.dat' /f >/dev/null 2>&1
    kvoe_set_version default installprobe.exe
    kvoe_set_version default KVOEUninst.exe
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/setupdat"
cat >"$work/setupdat/journal.iss" <<'ISS'
string dir = C:\KvoeE2E\journal;
fileblock payload = $(dir) archived { Editor.exe }
fileblock payload\docs = $(dir)\docs archived { readme.txt (manual.txt killonreboot) }
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived { Harbor.kvm (Valley.kvm zafraw) }
fileblock payload = C:\KvoeE2E\stage archived system { kvoelib.dll }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\game" created killsub { }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\old" { string Keep = replaced; dword N = 7; binary Big = 05; multistring M = a b; }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\new\sub" killsub { string Path = $(dir); }
link $(progmenu)\"KvoeE2E journal"\Editor = $(dir)\Editor.exe;
link $(progmenu)\"KvoeE2E old"\Existing = $(dir)\Editor.exe;
uninstaller "KvoeE2E journal" { name = "KvoeE2E Journal Test"; }
uninstallfile $(dir)\uninstall.dat;
ISS
make_archive "$work"
root=$(install_root_unix)
journal="$root/journal/uninstall.dat.jnl"

python3 - "$work/before.reg" <<'PY'
import hashlib, sys
# The earlier installation's data file (prepare writes it) and the check
# its setup kept of it.
earlier = b"Korvanith Uninstall Data File\x1a\x00\x01\x00\x00\x00\x07\x00\x00\x00C:\\old\x00"
big = ",".join("%02x" % ((i * 7 + i // 251) & 255) for i in range(70000))
text = ("REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\KvoeE2E]\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\KVOE Setup Journals]\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\KVOE Uninstall Data]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KVOE Uninstall Data]\r\n"
        "\"C:\\\\KvoeE2E\\\\journal\\\\uninstall.dat\"=\"" + hashlib.sha256(earlier).hexdigest() + "\"\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KvoeE2E journal]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\r\n"
        "\"PendingFileRenameOperations\"=-\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
        "\"C:\\\\windows\\\\system32\\\\kvoelib.dll\"=-\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\game]\r\n\"InstallPath\"=\"C:\\\\Game\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\old]\r\n\"Keep\"=\"the old value\"\r\n"
        "\"N\"=dword:0000002a\r\n\"M\"=hex(7):78,00,79,00,00\r\n\"Big\"=hex:" + big + "\r\n\r\n")
open(sys.argv[1], "w", newline="").write(text)
PY
prepare() {
    rm -rf "$root" "$(programs_unix)"/KvoeE2E* "$(wininit_unix)"
    rm -f "$(sysdir_unix)"/kvoel*.new "$(sysdir_unix)"/kvoelib.dll
    mkdir -p "$root/journal/docs" "$root/journal/maps" "$root/stage" "$(programs_unix)/KvoeE2E old"
    printf 'the old read-me\r\n' >"$root/journal/docs/readme.txt"
    printf "the user's own manual\r\n" >"$root/journal/docs/manual.txt"
    echo "an older map" >"$work/old.kvm"
    "$zaf" create "$root/journal/maps/samples.zaf" "$work/old.kvm" >/dev/null
    printf 'Korvanith Uninstall Data File\x1a\x00\x01\x00\x00\x00\x07\x00\x00\x00C:\\old\x00' \
        >"$root/journal/uninstall.dat"
    printf 'an older shortcut' >"$(programs_unix)/KvoeE2E old/Existing.lnk"
    printf '[Rename]\r\nNUL=C:\\OTHER.DLL\r\n' >"$(wininit_unix)"
    timeout 60 wine regedit /s "$(winepath -w "$work/before.reg" 2>/dev/null)" >/dev/null 2>&1
}
# The machine and the setup's pointer to its journal.
machine() {
    snapshot
    echo "== uninstall entry"
    timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KvoeE2E journal' 2>/dev/null |
        tr -d '\r' | grep -v '^$' || true
    echo "== data file check"
    kvoe_reg_query 'HKLM\Software\KVOE Uninstall Data' 'C:\KvoeE2E\journal\uninstall.dat' || true
    echo "== journal pointer"
    timeout 60 wine reg query "$pointer_key" 2>/dev/null | tr -d '\r' | grep -v '^$' || true
}
# Shortcut files hold the times of their targets: only their presence counts.
same_as() {
    diff <(grep -Ev '^[0-9a-f]{32}  .*\.lnk$' <<<"$1") <(grep -Ev '^[0-9a-f]{32}  .*\.lnk$' <<<"$2") >"$work/diff" &&
        return 0
    head -20 "$work/diff"
    return 1
}

# killed_after K: the probe stopped after journal write K and killed -9;
# false when it never got there.
killed_after() {
    : >"$work/probe.out"
    (cd "$work" && KVOE_PAUSE_AFTER_WRITE=$1 exec wine "$probe" archive.zaf 'setupdat\journal.iss' \
        >"$work/probe.out" 2>/dev/null) &
    local pid=$! i
    for i in $(seq 1 1200); do
        grep -q "^paused $1" "$work/probe.out" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "^paused $1" "$work/probe.out" || { kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; return 1; }
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    # The process is gone for Wine too before anything looks at its files.
    kvoe_wait_no_process 'installprobe.exe archive.zaf' 60
    return 0
}

# next_start: the probe's start, its box read and answered; its exit code.
# The box's texts in $box_text.
next_start() {
    (cd "$work" && exec wine "$probe" --recover >"$work/recover.out" 2>/dev/null) &
    local pid=$! box
    box=$(kvoe_find_window --title 'Setup' --timeout 60000) || true
    box_text=""
    if [ -n "$box" ]; then
        box_text=$(kvoe_window_texts "$box" | tr -d '\r')
        kvoe_press_button "$box" OK >/dev/null
    fi
    kvoe_wait "$pid" 120
}

for version in nt4 win95; do
    kvoe_set_version "$version" installprobe.exe
    prepare
    before=$(machine)
    kvoe_check "$version: the snapshot sees the earlier state" grep -q 'the old value' <<<"$before"
    (cd "$work" && timeout 300 wine "$probe" archive.zaf 'setupdat\journal.iss' >"$work/probe.out" 2>/dev/null)
    kvoe_check_eq "$version: without an end the installation succeeds" "$?" 0
    complete=$(machine)
    writes=$(awk '/^writes/ { print $2 }' "$work/probe.out" | tr -d '\r')
    writes=${writes:-0}
    echo "$version: a whole run makes $writes journal writes"
    kvoe_check "$version: the run writes its journal often ($writes)" test "$writes" -ge 20
    kvoe_check "$version: a complete installation leaves no journal" test ! -e "$journal"
    kvoe_check "$version: nor its pointer" bash -c "! grep -q 'KVOE Setup Journals' <<<\"\$1\"" _ "$complete"
    # A spread over the whole run: the first write, five between, the one
    # before DONE and DONE.
    ks="1"
    for i in 1 2 3 4 5; do ks="$ks $((writes * i / 6))"; done
    ks="$ks $((writes - 1)) $writes"
    tried=""
    for k in $ks; do
        prepare
        if ! killed_after "$k"; then
            kvoe_check "$version: the run reaches journal write $k" false
            continue
        fi
        tried="$tried $k"
        kvoe_check "$version: killed after write $k: the journal is left" test -f "$journal"
        next_start
        rc=$?
        kvoe_check_eq "$version: killed after write $k: the next start recovers" "$rc" 0
        kvoe_check "$version: killed after write $k: the box names the folder in English" \
            grep -q 'The last installation into C:\\KvoeE2E\\journal was interrupted' <<<"$box_text"
        kvoe_check "$version: killed after write $k: in the English user's language alone" \
            not_in 'Die letzte Installation' "$box_text"
        after=$(machine)
        if [ "$k" = "$writes" ]; then
            kvoe_check "$version: killed after DONE: the installation stands, its copies gone" \
                same_as "$complete" "$after"
        else
            kvoe_check "$version: killed after write $k: the machine is as before" same_as "$before" "$after"
        fi
    done
    echo "$version: journal writes tried:$tried"
    if [ "$version" = nt4 ]; then
        # After a recovery, the next installation runs to its end.
        prepare
        killed_after $((writes / 2)) && next_start >/dev/null
        (cd "$work" && timeout 300 wine "$probe" archive.zaf 'setupdat\journal.iss' >"$work/probe.out" 2>/dev/null)
        kvoe_check_eq "nt4: after a recovery an installation completes" "$?" 0
        kvoe_check "nt4: as complete as the first" same_as "$complete" "$(machine)"
    fi
done
kvoe_set_version default installprobe.exe

# --- The setup program itself at its start, in /S mode (the box goes to
# the log): the interrupted installation is taken back before anything
# else; the setup's own installation then fails at a directory that cannot
# be made, and is taken back as well.
if [ -d "$KVOE_ROOT/build/host/dist/demo" ]; then
    mkdir -p "$work/pkg"
    "$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null
    kvoe_set_version nt4 installprobe.exe
    kvoe_set_version nt4 KVOE26Setup.exe
    prepare
    echo file >"$root/blocked"
    before=$(machine)
    killed_after 12 || kvoe_check "setup: the run reaches journal write 12" false
    setup_log=$(kvoe_unix_path 'C:\kvoe-journal.log')
    rm -f "$setup_log"
    (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-journal.log' '/D=C:\KvoeE2E\blocked\editor')
    kvoe_check_eq "setup: its own installation fails as before" "$?" 1
    log=$(tr -d '\r' <"$setup_log")
    kvoe_check "setup: the log tells of the interrupted installation" \
        grep -q '^box: Setup: The last installation into C:\\KvoeE2E\\journal was interrupted' <<<"$log"
    kvoe_check "setup: in the English user's language alone" not_in 'Die letzte Installation' "$log"
    first=$(grep -n '^box:' <<<"$log" | head -1)
    kvoe_check "setup: before anything else ($first)" grep -q 'box: Setup: The last installation' <<<"$first"
    kvoe_check "setup: the machine is as before" same_as "$before" "$(machine)"
    # A journal whose first record fails its check is refused as damaged
    # (the setup then goes on with its own installation, whose journal
    # takes the pointer's place): the box and its reason in the user's
    # language alone (English, then German, each on a journal of its own),
    # the journal left as it is.
    jnl='C:\KvoeE2E\journal\uninstall.dat.jnl'
    for lang in en de; do
        prepare
        echo file >"$root/blocked"
        killed_after 12 || kvoe_check "setup, $lang: the run reaches journal write 12" false
        python3 - "$journal" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
n = struct.unpack_from("<I", data, 12)[0]
data[12 + 4 + n + 31] ^= 0xff  # the last byte of the first record's check
open(sys.argv[1], "wb").write(data)
PY
        damaged=$(md5sum <"$journal")
        rm -f "$setup_log"
        (
            cd "$work/pkg" || exit 99
            [ "$lang" = de ] && export LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8
            kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-journal.log' '/D=C:\KvoeE2E\blocked\editor'
        )
        kvoe_check_eq "setup, $lang: its own installation fails as before" "$?" 1
        log=$(iconv -f CP1252 -t UTF-8 <"$setup_log" | tr -d '\r')
        echo "$log" | grep '^box:'
        if [ "$lang" = en ]; then
            kvoe_check "setup, en: the box names the journal and why" grep -qxF \
                "box: Setup: The record of an interrupted installation, $jnl (a record whose check fails (damaged, or not written by this setup)), is damaged. Nothing has been changed." <<<"$log"
            kvoe_check "setup, en: no German text" test -z "$(grep -E 'Aufzeichnung|Eintrag|wurde' <<<"$log")"
        else
            kvoe_check "setup, de: the box names the journal and why, in German" grep -qxF \
                "box: Setup: Die Aufzeichnung einer unterbrochenen Installation, $jnl (ein Eintrag, dessen Prüfung fehlschlägt (beschädigt oder nicht von diesem Setup geschrieben)), ist beschädigt. Es wurde nichts verändert." <<<"$log"
            kvoe_check "setup, de: the box that found it in German" \
                grep -q '^box: Setup: Die letzte Installation nach C:\\KvoeE2E\\journal wurde unterbrochen' <<<"$log"
            kvoe_check "setup, de: no English text in a box" \
                test -z "$(grep '^box:' <<<"$log" | grep -E 'record|interrupted|damaged|changed')"
        fi
        # The journal's two boxes alone tell of it (found, then damaged):
        # the one error dialog that follows is the blocked folder's.
        kvoe_check_eq "setup, $lang: two boxes of the journal, then the folder's" \
            "$(grep '^box:' <<<"$log" | grep -c '^box: Setup: ')" 2
        kvoe_check "setup, $lang: no error dialog names the journal" \
            test -z "$(grep '^box: dialog' <<<"$log" | grep -F 'uninstall.dat.jnl')"
        kvoe_check_eq "setup, $lang: the damaged journal stays as it was" "$(md5sum <"$journal")" "$damaged"
    done
    rm -f "$setup_log"
    kvoe_set_version default KVOE26Setup.exe
    kvoe_set_version default installprobe.exe
else
    echo "skip: the setup at its start (the demo is not built)"
fi

# --- The uninstaller finds the journal beside its data file: an
# installation killed after its uninstaller was copied is taken back, the
# user's earlier records stay, and then the earlier installation is
# removed as usual.
for version in nt4 win95; do
    kvoe_set_version "$version" installprobe.exe
    kvoe_set_version "$version" KVOEUninst.exe
    prepare
    before=$(machine)
    (cd "$work" && timeout 300 wine "$probe" archive.zaf 'setupdat\journal.iss' >"$work/probe.out" 2>/dev/null)
    writes=$(awk '/^writes/ { print $2 }' "$work/probe.out" | tr -d '\r')
    prepare
    killed_after $((${writes:-2} - 2)) || kvoe_check "$version: the run reaches the end of its copies" false
    kvoe_check "$version: the uninstaller was copied" test -f "$root/journal/KVOEUninst.exe"
    cp "$root/journal/KVOEUninst.exe" "$work/KVOEUninst.exe"
    timeout 300 wine "$work/KVOEUninst.exe" /S "/LOG=$(winepath -w "$work/uninst.log" 2>/dev/null)" \
        'C:\KvoeE2E\journal\uninstall.dat' >/dev/null 2>&1
    rc=$?
    log=$(tr -d '\r' <"$work/uninst.log")
    kvoe_check "$version: the uninstaller tells of the interrupted installation" \
        grep -q 'The last installation into C:\\KvoeE2E\\journal was interrupted' <<<"$log"
    kvoe_check "$version: and takes it back" grep -q '^journal: recovered' <<<"$log"
    kvoe_check_eq "$version: the uninstaller ends well" "$rc" 0
    kvoe_check "$version: no journal is left" test ! -e "$journal"
    kvoe_check "$version: nor its pointer" bash -c "! timeout 60 wine reg query '$pointer_key' >/dev/null 2>&1"
    kvoe_check "$version: the installation's registry changes are gone" \
        bash -c "! timeout 60 wine reg query 'HKLM\\Software\\KvoeE2E\\new' >/dev/null 2>&1"
    kvoe_check "$version: the user's read-me is back" \
        grep -q 'the old read-me' "$root/journal/docs/readme.txt"
done
kvoe_set_version default KVOEUninst.exe
kvoe_checks_done
