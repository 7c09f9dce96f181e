#!/usr/bin/env bash
# The uninstaller under the Windows NT and Windows 95 versions of Wine:
# installations through the install probe (with the uninstaller statement)
# removed by the QuietUninstallString and by the dialogs. After the restart
# the snapshot of everything an installation touches equals the one from
# before it, but for what the user added; a file held open is removed at
# the restart and the summary says so; a reinstallation appended to the
# data file is removed once; a shared library stays until its second
# product goes; a damaged data file, Cancel at the confirmation and a
# running setup remove nothing (all of it under both versions).
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
holdopen=$KVOE_BUILD/tests/programs/holdopen.exe
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
shared_key='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
shots=${KVOE_UNINST_SHOTS:-$KVOE_BUILD/e2e-shots/uninstall}
plantdll=$KVOE_BUILD/tests/e2e/programs/plantdll.dll  # writes plant_marker when loaded
plant_marker='C:\kvoe-planted.txt'
mkdir -p "$shots"
uninst_cleanup() {
    install_cleanup
    timeout 60 wine reg delete "$list_key\\KvoeE2E A" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key\\KvoeE2E B" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$shared_key" /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
    rm -f "$(kvoe_unix_path 'C:\kvoe-uninst.log')"
}
work=$(mktemp -d)
trap 'uninst_cleanup; rm -rf "$work"; kvoe_set_version default' EXIT
mkdir -p "$work/setupdat"

# Product A: files, a created archive, a system file, a created entry, a
# key with killsub, a persistent key, shortcuts, the uninstaller.
cat >"$work/setupdat/a.iss" <<'ISS'
string dir = C:\KvoeE2E\a;
string group = $(progmenu)\"KvoeE2E a";
fileblock payload = $(dir) archived { Editor.exe }
fileblock payload\docs = $(dir)\docs archived { readme.txt (manual.txt persistent) }
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived { Harbor.kvm (Valley.kvm zafraw) }
fileblock payload = $(dir) archived system { kvoelib.dll }
fileblock payload = $(dir) created { editor.ini }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\a\Editor" killsub {
    string InstallDir = $(dir);
    dword Build = 2604;
    multistring Folders = docs maps;
}
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\kept" persistent { string Stays = yes; }
link $(group)\Editor = $(dir)\Editor.exe -open map;
link $(group)\"Read Me" = $(dir)\docs\readme.txt;
uninstaller "KvoeE2E A" { name = "KvoeE2E Product A"; publisher = "Pellmark Systems"; version = 1.0; }
uninstallfile $(dir)\uninstall.dat;
ISS
# Product B shares the library.
cat >"$work/setupdat/b.iss" <<'ISS'
fileblock payload = C:\KvoeE2E\b archived { Editor.exe }
fileblock payload = C:\KvoeE2E\b archived system { kvoelib.dll }
uninstaller "KvoeE2E B" { name = "KvoeE2E Product B"; }
uninstallfile C:\KvoeE2E\b\uninstall.dat;
ISS
make_archive "$work"

# What an installation may touch, the list of programs and the counts included.
usnapshot() {
    snapshot
    echo "== programs"
    timeout 60 wine reg query "$list_key" /s 2>/dev/null | tr -d '\r' | grep -A30 -i 'KvoeE2E' || true
    echo "== shared"
    timeout 60 wine reg query "$shared_key" /v 'C:\windows\system32\kvoelib.dll' 2>/dev/null | tr -d '\r' | grep -i kvoelib || true
    echo "== library"
    ls "$(sysdir_unix)" | grep -i '^kvoelib.dll$' || true
}
restart() { timeout 120 wineboot -r >/dev/null 2>&1; }
install() {
    probe_and_wait "$work" "setupdat\\$1.iss"
}
root=$(install_root_unix)
temp_unix=$(kvoe_unix_path "$(kvoe_wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")
log_unix=$(kvoe_unix_path 'C:\kvoe-uninst.log')
quiet_command() { kvoe_reg_query "$list_key\\KvoeE2E $1" QuietUninstallString; }
# run_quiet A|B: the QuietUninstallString as a person types it, with a log.
run_quiet() {
    local cmd prog
    cmd=$(quiet_command "$1")
    prog=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$cmd")
    kvoe_wine "$(kvoe_unix_path "$prog")" /S '/LOG=C:\kvoe-uninst.log'
    local code=$?
    # The helper deletes the program once it has ended (not after a refusal).
    if [ "$code" = 0 ]; then
        kvoe_wait_gone "$(kvoe_unix_path "$prog")"
        helper_done
    fi
    return "$code"
}
# The helper has ended (and given back the uninstaller's event).
helper_done() { kvoe_wait_no_process 'KVU[0-9A-Fa-f]+\.tmp'; }
# The helper's copy in the temporary directory waits for the restart (it
# schedules itself last, a moment after the program it removed).
helper_pending() {
    local i
    for i in $(seq 1 20); do
        if [ "$1" = nt4 ]; then
            timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' |
                grep -qi 'temp\\KVU[0-9A-F]*\\KVU[0-9A-F]*\.tmp' && return 0
        else
            tr -d '\r' <"$(wininit_unix)" 2>/dev/null | grep -qi '^NUL=.*\\KVU[0-9A-F]*\.TMP$' && return 0
        fi
        sleep 0.5
    done
    return 1
}

for version in nt4 win95; do
    kvoe_set_version "$version"
    uninst_cleanup
    restart
    before=$(usnapshot)
    install a
    kvoe_check_eq "$version: product A installs" "$?" 0
    restart  # the library takes its place
    kvoe_check "$version: the uninstaller lies beside the data file" \
        cmp -s "$uninstaller" "$root/a/KVOEUninst.exe"
    kvoe_check_eq "$version: DisplayName" "$(kvoe_reg_query "$list_key\\KvoeE2E A" DisplayName)" 'KvoeE2E Product A'
    kvoe_check_eq "$version: Publisher" "$(kvoe_reg_query "$list_key\\KvoeE2E A" Publisher)" 'Pellmark Systems'
    kvoe_check_eq "$version: UninstallString" "$(kvoe_reg_query "$list_key\\KvoeE2E A" UninstallString)" \
        '"C:\KvoeE2E\a\KVOEUninst.exe"'
    kvoe_check_eq "$version: QuietUninstallString" "$(quiet_command A)" '"C:\KvoeE2E\a\KVOEUninst.exe" /S'
    kvoe_check_eq "$version: NoModify" "$(kvoe_reg_query "$list_key\\KvoeE2E A" NoModify)" 0x1
    kvoe_check "$version: EstimatedSize" test -n "$(kvoe_reg_query "$list_key\\KvoeE2E A" EstimatedSize)"
    kvoe_check_eq "$version: the library is counted" "$(kvoe_reg_query "$shared_key" 'C:\windows\system32\kvoelib.dll')" 0x1
    kvoe_check "$version: the library is in place" test -f "$(sysdir_unix)/kvoelib.dll"

    run_quiet A
    kvoe_check_eq "$version: the quiet uninstall succeeds" "$?" 0
    log=$(tr -d '\r' <"$log_unix")
    kvoe_check "$version: the log holds the summary box" grep -q '^box: Uninstall: KvoeE2E Product A has been removed from your computer.' <<<"$log"
    kvoe_check "$version: and the exit code" grep -q '^exit code: 0' <<<"$log"
    kvoe_check "$version: no failure is logged" test -z "$(grep '^failed:' <<<"$log")"
    kvoe_check "$version: the data file is gone" test ! -e "$root/a/uninstall.dat"
    kvoe_check "$version: the persistent document stays" test -f "$root/a/docs/manual.txt"
    kvoe_check "$version: its helper has deleted the uninstaller" test ! -e "$root/a/KVOEUninst.exe"
    kvoe_check "$version: and waits for the restart itself" helper_pending "$version"
    kvoe_check "$version: the log leaves the program to the helper" \
        grep -qix 'after exit: C:\\KvoeE2E\\a\\KVOEUninst.exe' <<<"$log"
    restart
    rm -f "$log_unix"
    # What stays: the persistent document with its folders, the persistent key.
    after=$(usnapshot)
    remains=$(diff <(echo "$before") <(echo "$after") | grep '^[<>]' || true)
    want_remains="> . d
> ./a d
> ./a/docs d
> ./a/docs/manual.txt f"
    kvoe_check_eq "$version: only the persistent file remains on disk" \
        "$(grep -v -e '[0-9a-f]\{32\}' -e 'HKEY' -e '^. reg:' -e '^> *$' <<<"$remains")" "$want_remains"
    kvoe_check "$version: the persistent key remains" kvoe_reg_key_exists 'HKLM\Software\KvoeE2E\kept'
    kvoe_check "$version: the editor's key is gone" test -z "$(grep -i 'KvoeE2E\\a' <<<"$after")"
    kvoe_check "$version: the library is gone" test -z "$(sed -n '/== library/,$p' <<<"$after" | grep -i kvoelib)"
    kvoe_check "$version: the list of programs no longer has it" test -z "$(sed -n '/== programs/,/== shared/p' <<<"$after" | grep -i KvoeE2E)"
done

# --- By the dialogs: confirmation, progress, summary; a file of the user's
# and a file held open, in both versions.
for version in nt4 win95; do
    kvoe_set_version "$version"
    sfx=; [ "$version" = win95 ] && sfx=-win95  # the screenshots' names
    uninst_cleanup
    restart
    install a
    mkdir -p "$root/a/maps"
    echo "my map" >"$root/a/maps/mine.kvm"
    kvoe_check "$version: a program holds a file open" \
        kvoe_wine_ready "$work/holder.out" holding "$holdopen" 60 'C:\KvoeE2E\a\docs\readme.txt'
    holder=$KVOE_BG_PID
    # A comctl32.dll planted in the temporary directory, which the helper
    # starts in (and where its copy lies on Windows 95), taken first when
    # looked for by name: it must never run.
    cp "$plantdll" "$temp_unix/comctl32.dll"
    rm -f "$(kvoe_unix_path "$plant_marker")"
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};comctl32=n,b" KVOE_PLANT_MARKER=$plant_marker \
        kvoe_wine_bg "$(kvoe_unix_path 'C:\KvoeE2E\a\KVOEUninst.exe')"
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --title Uninstall --class '#32770' --timeout 30000)
    kvoe_check "$version: the confirmation appears" test -n "$box"
    texts=$(kvoe_window_texts "$box")
    kvoe_check "$version: it asks about the product" grep -qF 'Do you want to remove KvoeE2E Product A and all of its components?' <<<"$texts"
    kvoe_screenshot "$shots/confirm$sfx.png"
    kvoe_press_button "$box" '&Yes' >/dev/null
    # The progress dialog has the same caption: the summary is the box that
    # says the product has been removed.
    summary= stexts=
    for _ in $(seq 1 60); do
        summary=$(kvoe_find_window --title Uninstall --class '#32770' --timeout 1000) || summary=
        if [ -n "$summary" ]; then
            stexts=$(kvoe_window_texts "$summary")
            grep -q 'has been removed' <<<"$stexts" && break
        fi
        summary=
        sleep 0.5
    done
    kvoe_check "$version: the summary appears" test -n "$summary"
    echo "$stexts"
    kvoe_check "$version: the summary tells of the restart" grep -qF 'A restart completes the removal.' <<<"$stexts"
    # The folders named: the user's map's and the persistent document's,
    # not their parent (which holds only those and the uninstaller).
    kept=$(sed -n 's/.*and they remain: //p' <<<"$stexts" | tr ' ' '\n' | sort | tr '\n' ' ')
    kvoe_check_eq "$version: it names the folders that keep files, and only those" \
        "$kept" 'C:\KvoeE2E\a\docs C:\KvoeE2E\a\maps '
    kvoe_screenshot "$shots/summary$sfx.png"
    # Meanwhile the helper's copy waits (in a private folder of its own on
    # NT), held open: another program can neither replace nor delete it, and
    # it is the uninstaller's file.
    if [ "$version" = nt4 ]; then
        copy=$(ls -t "$temp_unix"/KVU*/KVU*.tmp 2>/dev/null | head -1)
    else
        copy=$(ls -t "$temp_unix"/KVU*.tmp 2>/dev/null | head -1)
    fi
    kvoe_check "$version: the helper's copy waits" test -n "$copy"
    if [ -n "$copy" ]; then
        copy_win=$(kvoe_wine winepath -w "$copy" 2>/dev/null | tr -d '\r')
        kvoe_wine cmd /c copy /y 'C:\windows\system32\notepad.exe' "$copy_win" >/dev/null 2>&1
        kvoe_wine cmd /c del /f "$copy_win" >/dev/null 2>&1
        kvoe_check "$version: the copy cannot be replaced or deleted" cmp -s "$uninstaller" "$copy"
    fi
    kvoe_press_button "$summary" OK >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "$version: the uninstaller ends with 0" "$?" 0
    kvoe_check "$version: its helper deletes it" kvoe_wait_gone "$root/a/KVOEUninst.exe"
    kvoe_check "$version: and ends" helper_done
    kvoe_check "$version: leaving itself for the restart" helper_pending "$version"
    kvoe_check "$version: the planted comctl32.dll never ran" test ! -s "$(kvoe_unix_path "$plant_marker")"
    rm -f "$temp_unix/comctl32.dll" "$(kvoe_unix_path "$plant_marker")"
    kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
    kvoe_check "$version: the user's file survives with its folder" test -f "$root/a/maps/mine.kvm"
    if [ "$version" = nt4 ]; then
        pending=$(timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
        kvoe_check "$version: the file held open is deleted at the restart" grep -qi 'a\\docs\\readme.txt' <<<"$pending"
    else
        pending=$(tr -d '\r' <"$(wininit_unix)")
        kvoe_check "$version: the file held open is deleted at the restart ($pending)" grep -qi '^NUL=.*\\DOCS\\README.TXT$' <<<"$pending"
    fi
    kvoe_check "$version: the editor is gone now" test ! -e "$root/a/Editor.exe"
    restart
    kvoe_check "$version: after the restart the held file is gone" test ! -e "$root/a/docs/readme.txt"
    kvoe_check_eq "$version: what stays is the user's file and the persistent one" \
        "$(cd "$root/a" && find . -type f | sort | tr '\n' ' ')" './docs/manual.txt ./maps/mine.kvm '
done
# --- Under both versions: Cancel at the confirmation, a damaged data
# file, a running setup; a reinstallation; a library of two products.
for version in nt4 win95; do
    kvoe_set_version "$version"
    restart
    uninst_cleanup
    install a
    installed=$(usnapshot)
    kvoe_wine_bg "$(kvoe_unix_path 'C:\KvoeE2E\a\KVOEUninst.exe')"
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --title Uninstall --class '#32770' --timeout 30000)
    kvoe_press_button "$box" '&No' >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "$version: Cancel ends with 1" "$?" 1
    kvoe_check_eq "$version: Cancel removes nothing" "$(usnapshot)" "$installed"
    cp "$root/a/uninstall.dat" "$work/good.dat"
    head -c 100 "$work/good.dat" >"$root/a/uninstall.dat"
    printf '\x09\x00\x00\x00' >>"$root/a/uninstall.dat"
    run_quiet A
    kvoe_check_eq "$version: a damaged data file ends with 1" "$?" 1
    kvoe_check "$version: and says so in the log" grep -q 'is damaged or belongs to another program. Nothing has been removed.' "$log_unix"
    kvoe_check_eq "$version: it removes nothing" "$(usnapshot | grep -v -e uninstall.dat -e '[0-9a-f]\{32\}')" \
        "$(grep -v -e uninstall.dat -e '[0-9a-f]\{32\}' <<<"$installed")"
    cp "$work/good.dat" "$root/a/uninstall.dat"
    kvoe_check "$version: the setup's event is held" \
        kvoe_wine_ready "$work/holder.out" holding "$holdopen" 60 -event KorvanithSetupEvent
    holder=$KVOE_BG_PID
    run_quiet A
    kvoe_check_eq "$version: while the setup runs: exit code 1" "$?" 1
    kvoe_check "$version: with the message" grep -q 'The setup program is running. Close it before removing KvoeE2E Product A.' "$log_unix"
    # A German user gets the German texts.
    LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 run_quiet A
    german=$(iconv -f CP1252 -t UTF-8 <"$log_unix")
    kvoe_check "$version: in German ($german)" grep -q '^box: Deinstallation: Das Setup-Programm läuft. Schließen Sie es, bevor Sie KvoeE2E Product A entfernen.' <<<"$german"
    kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
    kvoe_check_eq "$version: and nothing removed" "$(usnapshot)" "$installed"

    # --- A reinstallation appends the same records: removed once, no error.
    install a
    kvoe_check "$version: the data file now holds two installations" \
        test "$("$uninstdump" "$root/a/uninstall.dat" | grep -c 'file C:\\KvoeE2E\\a\\Editor.exe')" -eq 2
    run_quiet A
    kvoe_check_eq "$version: the twice-installed product is removed" "$?" 0
    kvoe_check "$version: without failures" test -z "$(grep '^failed:' "$log_unix")"
    kvoe_check "$version: its files are gone" test ! -e "$root/a/Editor.exe"
    kvoe_check_eq "$version: the library's count was two and is gone" \
        "$(kvoe_reg_query "$shared_key" 'C:\windows\system32\kvoelib.dll' || echo none)" none
    restart

    # --- A shared library used by two products stays until the second goes.
    uninst_cleanup
    install a
    install b
    restart
    kvoe_check_eq "$version: two products count the library" "$(kvoe_reg_query "$shared_key" 'C:\windows\system32\kvoelib.dll')" 0x2
    run_quiet B
    kvoe_check_eq "$version: product B is removed" "$?" 0
    kvoe_check "$version: with its directory" test ! -e "$root/b"
    kvoe_check "$version: the library stays for A" test -f "$(sysdir_unix)/kvoelib.dll"
    kvoe_check_eq "$version: counted once now" "$(kvoe_reg_query "$shared_key" 'C:\windows\system32\kvoelib.dll')" 0x1
    kvoe_check "$version: the log says why" grep -q '^shared, still used: C:\\windows\\system32\\kvoelib.dll' "$log_unix"
    run_quiet A
    kvoe_check_eq "$version: product A is removed" "$?" 0
    kvoe_check "$version: the library went with the last product" test ! -e "$(sysdir_unix)/kvoelib.dll"
    restart
done
kvoe_checks_done
