#!/usr/bin/env bash
# The demo as ./kvoe pack makes it, installed by its screens (the tour of
# ./kvoe demo) and removed again through its entry in the list of installed
# programs, by the uninstaller's dialogs (tools/harness/demo_uninstall.sh):
# after the restart nothing of it is left on the machine.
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
demo_cleanup
trap 'demo_cleanup; rm -rf "$work"' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$KVOE_ROOT/kvoe" pack --no-build "$KVOE_ROOT/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null
kvoe_check "the package carries the uninstaller" \
    cmp -s <("$zaf" cat "$work/pkg/KVOE26Setup.exe" KVOEUninst.exe) "$uninstaller"
timeout 120 wineboot -r >/dev/null 2>&1
before=$(snapshot; kvoe_reg_key_exists "$list_key" && echo listed)
bash "$KVOE_ROOT/tools/harness/demo_tour.sh" "$work/pkg/KVOE26Setup.exe" "$work/shots" >"$work/tour.log" 2>&1
kvoe_check "the demo installs by its screens" test -f "$demo_unix/Editor.exe"
kvoe_check_eq "it is in the list of installed programs" "$(kvoe_reg_query "$list_key" DisplayName)" \
    'Korvanith Orlix Editor 2.6'
kvoe_check_eq "by its publisher" "$(kvoe_reg_query "$list_key" Publisher)" 'Pellmark Systems'
kvoe_check_eq "with the uninstaller beside the data file" "$(kvoe_reg_query "$list_key" UninstallString)" \
    "\"$demo_dir\\KVOEUninst.exe\""
bash "$KVOE_ROOT/tools/harness/demo_uninstall.sh" "$work/shots"
kvoe_check_eq "the uninstaller's dialogs remove it" "$?" 0
kvoe_check "a screenshot of the confirmation" test -s "$work/shots/uninstall-confirm.png"
kvoe_check "a screenshot of the summary" test -s "$work/shots/uninstall-summary.png"
kvoe_check "the editor's key is gone" absent 'HKLM\Software\Pellmark Systems\Korvanith Orlix Editor'
kvoe_check "the entry is gone" absent "$list_key"
kvoe_check "the shortcuts are gone" test ! -e "$(programs_unix)/Korvanith Orlix Editor"
timeout 120 wineboot -r >/dev/null 2>&1
kvoe_check "after the restart the installation directory is gone" test ! -e "$demo_unix"
kvoe_check_eq "the machine is as before" "$(snapshot; kvoe_reg_key_exists "$list_key" && echo listed)" "$before"

# --- The same package without any window: /S /D= /LOG=.
setup_log=$(kvoe_unix_path 'C:\kvoe-setup.log')
silent_dir='C:\KvoeE2E\silent'
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log" "/D=$silent_dir")
kvoe_check_eq "the silent installation ends with 0" "$?" 0
log=$(tr -d '\r' <"$setup_log")
echo "$log"
kvoe_check "it installs into /D=" cmp -s "$payload/Editor.exe" "$(kvoe_unix_path "$silent_dir\Editor.exe")"
kvoe_check "the log names the script and the directory" \
    test -n "$(grep -x 'install script: setupdat\\setup.iss' <<<"$log")" -a -n "$(grep -xF "directory: $silent_dir" <<<"$log")"
kvoe_check "and ends with the exit code" grep -qx 'exit code: 0' <<<"$log"
kvoe_check_eq "it is listed with its directory" "$(kvoe_reg_query "$list_key" InstallLocation)" "$silent_dir"
command=$(kvoe_reg_query "$list_key" QuietUninstallString)
kvoe_wine "$(kvoe_unix_path "$silent_dir\KVOEUninst.exe")" /S
kvoe_check_eq "the QuietUninstallString removes it ($command)" "$?" 0
kvoe_check "its files are gone" test ! -e "$(kvoe_unix_path "$silent_dir\Editor.exe")"
timeout 120 wineboot -r >/dev/null 2>&1
kvoe_check_eq "the machine is as before again" "$(snapshot; kvoe_reg_key_exists "$list_key" && echo listed)" "$before"
# A directory that cannot be made: the box goes to the log, everything is
# taken back, exit code 1.
mkdir -p "$(install_root_unix)"
echo file >"$(install_root_unix)/blocked"
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S "/LOG=C:\kvoe-setup.log" '/D=C:\KvoeE2Elocked\editor')
kvoe_check_eq "a failing silent installation ends with 1" "$?" 1
log=$(tr -d '\r' <"$setup_log")
kvoe_check "its message is in the log ($(grep '^box: dialog' <<<"$log"))" \
    grep -q '^box: dialog 1309: Unable to create directory C:\\KvoeE2E' <<<"$log"
kvoe_check "so is the cancel message" grep -q '^box: Die Installations wurde abgebrochen.: Vorgang abgebrochen' <<<"$log"
kvoe_check "nothing stays" absent "$list_key"
kvoe_check "not the editor's key either" absent 'HKLM\Software\Pellmark Systems\Korvanith Orlix Editor'
(cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S /X)
kvoe_check_eq "a bad command line ends with 2" "$?" 2
rm -f "$setup_log"
kvoe_checks_done
