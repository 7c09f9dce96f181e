#!/usr/bin/env bash
# The demo as ./kvoe pack makes it, under the Windows 95 and NT 4 versions
# of Wine: installed by its screens (the tour of ./kvoe demo, with /LOG=)
# and silently, under both, removed again through its entry
# in the list of installed programs, by the uninstaller's dialogs
# (tools/harness/demo_uninstall.sh) and by the QuietUninstallString: the
# installation directory is gone at once, and after the restart nothing of
# it is left on the machine.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
demo_dir='C:\Programme\Korvanith'
demo_unix=$(kvoe_unix_path "$demo_dir")
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
shared_key='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
demo_cleanup() {
    install_cleanup
    rm -rf "$demo_unix" "$(programs_unix)/Korvanith Orlix Editor"
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$shared_key" /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
}
absent() { ! kvoe_reg_key_exists "$1"; }
has_line() { grep -qxF "$1" <<<"$2"; }
demo_cleanup
trap 'demo_cleanup; rm -rf "$work"; kvoe_set_version default' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null
i686-w64-mingw32-strip -o "$work/KVOEUninst.exe" "$uninstaller"
# (the packer stamps its header's time and checksum and its version
# resource into .rsrc: other bytes are the stripped program's)
read -r rsrc_size rsrc_at < <(i686-w64-mingw32-objdump -h "$work/KVOEUninst.exe" | awk '$2 == ".rsrc" { print $3, $6 }')
"$zaf" cat "$work/pkg/KVOE26Setup.exe" KVOEUninst.exe >"$work/packed-uninst.exe"
kvoe_check_eq "the package carries the uninstaller, stripped" "$(cmp -l "$work/KVOEUninst.exe" "$work/packed-uninst.exe" |
    awk -v a=$((16#$rsrc_at)) -v n=$((16#$rsrc_size)) '$1 > 512 && ($1 <= a || $1 > a + n)' | wc -l)" 0
kvoe_check_eq "of the same size ($(stat -c %s "$work/packed-uninst.exe" "$work/KVOEUninst.exe" | tr '\n' ' ')bytes)" \
    "$(stat -c %s "$work/packed-uninst.exe")" "$(stat -c %s "$work/KVOEUninst.exe")"
restart() { timeout 120 wineboot -r >/dev/null 2>&1; }
machine() { snapshot; kvoe_reg_key_exists "$list_key" && echo listed; }
setup_log=$(kvoe_unix_path 'C:\kvoe-setup.log')
# remove_by VERSION dialogs|quiet DIR: the installation in DIR removed
# through its entry; after the restart the machine is as before.
remove_by() {
    local version=$1 how=$2 dir=$3
    if [ "$how" = dialogs ]; then
        bash "$KVOE_ROOT/tools/harness/demo_uninstall.sh" "$work/shots-$version"
        kvoe_check_eq "$version: the uninstaller's dialogs remove it" "$?" 0
        kvoe_check "$version: a screenshot of the confirmation" test -s "$work/shots-$version/uninstall-confirm.png"
        kvoe_check "$version: a screenshot of the summary" test -s "$work/shots-$version/uninstall-summary.png"
    else
        local command prog
        command=$(kvoe_reg_query "$list_key" QuietUninstallString)
        prog=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$command")
        kvoe_check_eq "$version: the QuietUninstallString names the uninstaller with /S" "$command" \
            "\"$dir\\KVOEUninst.exe\" /S"
        kvoe_wine "$(kvoe_unix_path "$prog")" /S
        kvoe_check_eq "$version: the QuietUninstallString removes it" "$?" 0
    fi
    kvoe_check "$version: its files are gone" test ! -e "$(kvoe_unix_path "$dir\Editor.exe")"
    kvoe_check "$version: the editor's key is gone" absent 'HKLM\Software\Pellmark Systems\Korvanith Orlix Editor'
    kvoe_check "$version: the entry is gone" absent "$list_key"
    kvoe_check "$version: the shortcuts are gone" test ! -e "$(programs_unix)/Korvanith Orlix Editor"
    local unix
    unix=$(kvoe_unix_path "$dir")
    # The uninstaller's helper has taken the program and the emptied folders.
    kvoe_check "$version: the installation directory is gone" kvoe_wait_gone "$unix"
    restart
    kvoe_check "$version: and stays gone after the restart" test ! -e "$unix"
    kvoe_check_eq "$version: the machine is as before" "$(machine)" "$before"
}
# By its screens (the tour, with /LOG=) under both versions: removed by the
# dialogs under Windows 95 and by the QuietUninstallString under NT 4.
mkdir -p "$work/shots-win95" "$work/shots-nt4"
for version in win95 nt4; do
    kvoe_set_version "$version"
    restart
    before=$(machine)
    bash "$KVOE_ROOT/tools/harness/demo_tour.sh" "$work/pkg/KVOE26Setup.exe" "$work/shots-tour-$version" "" \
        '/LOG=C:\kvoe-setup.log' >"$work/tour.log" 2>&1
    kvoe_check "$version: the demo installs by its screens" test -f "$demo_unix/Editor.exe"
    kvoe_check_eq "$version: it is in the list of installed programs" "$(kvoe_reg_query "$list_key" DisplayName)" \
        'Korvanith Orlix Editor 2.6'
    kvoe_check_eq "$version: by its publisher" "$(kvoe_reg_query "$list_key" Publisher)" 'Pellmark Systems'
    kvoe_check_eq "$version: with the uninstaller beside the data file" "$(kvoe_reg_query "$list_key" UninstallString)" \
        "\"$demo_dir\\KVOEUninst.exe\""
    # /LOG= with screens: the boxes the tour answered are in the log.
    log=$(tr -d '\r' <"$setup_log" 2>/dev/null)
    echo "$log"
    kvoe_check "$version: the screens' log: no box was shown" test -z "$(grep '^box:' <<<"$log")"
    kvoe_check "$version: the screens' log: what was installed" has_line "folder: $demo_dir" "$log"
    kvoe_check "$version: the screens' log: the editor" grep -qF "file: $demo_dir\Editor.exe (" <<<"$log"
    kvoe_check_eq "$version: the screens' log: the exit code last" "$(tail -1 <<<"$log")" 'exit code: 0'
    kvoe_check_eq "$version: the screens' log begins without /S" "$(head -n 1 <<<"$log")" KVOE26Setup
    # A box the screens show goes to the log as well: the package with one byte
    # of its archive changed.
    cp "$work/pkg/KVOE26Setup.exe" "$work/damaged.exe"
    start=$(awk '/archive offset/ { print $3 }' <<<"$("$zaf" info "$work/damaged.exe")")
    printf '\x5A' | dd of="$work/damaged.exe" bs=1 seek=$((start + 40)) conv=notrunc 2>/dev/null
    kvoe_wine_bg "$work/damaged.exe" '/LOG=C:\kvoe-setup.log'
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --title ERROR --timeout 20000)
    kvoe_check "$version: with screens the damaged package shows its box" test -n "$box"
    kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "$version: and ends with 1" "$?" 1
    log=$(tr -d '\r' <"$setup_log" 2>/dev/null)
    echo "$log"
    kvoe_check "$version: the box it showed is in the log" grep -q '^box: ERROR: This program is corrupt or incomplete.' <<<"$log"
    kvoe_check "$version: after the exit code" grep -qx 'exit code: 1' <<<"$(tail -n 1 <<<"$log")"
    if [ "$version" = win95 ]; then remove_by "$version" dialogs "$demo_dir"
    else remove_by "$version" quiet "$demo_dir"; fi
done

# --- The same package without any window: /S /D= /LOG=, removed by the
# dialogs under NT 4 and by the QuietUninstallString under Windows 95.
silent_dir='C:\KvoeE2E\silent'
for version in nt4 win95; do
    kvoe_set_version "$version"
    restart
    (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log" "/D=$silent_dir")
    kvoe_check_eq "$version: the silent installation ends with 0" "$?" 0
    log=$(tr -d '\r' <"$setup_log")
    echo "$log"
    kvoe_check "$version: it installs into /D=" cmp -s "$payload/Editor.exe" "$(kvoe_unix_path "$silent_dir\Editor.exe")"
    kvoe_check "$version: the log names the script and the directory" \
        test -n "$(grep -x 'install script: setupdat\\setup.iss' <<<"$log")" -a -n "$(grep -xF "directory: $silent_dir" <<<"$log")"
    kvoe_check "$version: and ends with the exit code" grep -qx 'exit code: 0' <<<"$log"
    kvoe_check "$version: no box in a successful silent run" test -z "$(grep '^box:' <<<"$log")"
    kvoe_check_eq "$version: it is listed with its directory" "$(kvoe_reg_query "$list_key" InstallLocation)" "$silent_dir"
    if [ "$version" = nt4 ]; then remove_by "$version" dialogs "$silent_dir"
    else remove_by "$version" quiet "$silent_dir"; fi
done
# A directory that cannot be made: the box goes to the log, everything is
# taken back, exit code 1.
mkdir -p "$(install_root_unix)"
echo file >"$(install_root_unix)/blocked"
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log" '/D=C:\KvoeE2E\blocked\editor')
kvoe_check_eq "a failing silent installation ends with 1" "$?" 1
log=$(tr -d '\r' <"$setup_log")
kvoe_check "its message is in the log ($(grep '^box: dialog' <<<"$log"))" \
    grep -q '^box: dialog 1309: Unable to create directory C:\\KvoeE2E\\blocked\.' <<<"$log"
kvoe_check "so is the cancel message" grep -q '^box: The installation was cancelled.: Operation cancelled' <<<"$log"
kvoe_check "nothing stays" absent "$list_key"
kvoe_check "not the editor's key either" absent 'HKLM\Software\Pellmark Systems\Korvanith Orlix Editor'
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S /X)
kvoe_check_eq "a bad command line ends with 2" "$?" 2
# While the product's uninstaller runs the setup refuses: with /S exit code
# 1 and the box in the log (in the user's language), with screens the box.
kvoe_check "the uninstaller's event is held" \
    kvoe_wine_ready "$work/holder.out" holding "$KVOE_BUILD/tests/programs/holdopen.exe" 90 -event KorvanithUninstallEvent
holder=$KVOE_BG_PID
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log" "/D=$silent_dir")
kvoe_check_eq "while the uninstaller runs the silent setup ends with 1" "$?" 1
log=$(tr -d '\r' <"$setup_log")
kvoe_check "with the reason in the log ($log)" \
    grep -qx 'box: Korvanith Setup: The uninstaller of Korvanith Orlix Editor is running. Start the setup again once it has finished.' <<<"$log"
kvoe_check "and installs nothing" test ! -e "$(kvoe_unix_path "$silent_dir")"
(cd "$work/pkg" && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log")
kvoe_check_eq "in German too: exit code 1" "$?" 1
german=$(iconv -f CP1252 -t UTF-8 <"$setup_log" | tr -d '\r')
kvoe_check "with the German text ($german)" \
    grep -qx 'box: Korvanith Setup: Die Deinstallation von Korvanith Orlix Editor läuft. Starten Sie das Setup erneut, wenn sie beendet ist.' <<<"$german"
kvoe_wine_bg "$work/pkg/KVOE26Setup.exe"
pid=$KVOE_BG_PID
box=$(kvoe_find_window --title 'Korvanith Setup' --class '#32770' --timeout 20000)
kvoe_check "with screens the setup shows the box" test -n "$box"
kvoe_check "which tells why" grep -qF 'The uninstaller of Korvanith Orlix Editor is running.' <<<"$(kvoe_window_texts "$box")"
kvoe_press_button "$box" OK >/dev/null
kvoe_wait "$pid" 30
kvoe_check_eq "and ends once it is closed" "$?" 0
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
kvoe_check "nothing is listed" absent "$list_key"
rm -f "$setup_log"
kvoe_checks_done
