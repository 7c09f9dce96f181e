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
kvoe_checks_done
