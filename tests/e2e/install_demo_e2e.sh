#!/usr/bin/env bash
# The demo's own install script (dist/demo/setupdat/setup.iss) with the demo
# payload, through the install probe: the chooser's proposal accepted, the
# editor installed and started, and the report of tools/harness/
# demo_report.sh. Cleans up the demo's directory, registry key and group.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
demo_dir_unix=$(kvoe_unix_path 'C:\Programme\Korvanith')
demo_cleanup() {
    install_cleanup
    rm -rf "$demo_dir_unix"
    rm -rf "$(programs_unix)/Korvanith Orlix Editor"
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor' /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
}
demo_cleanup
trap 'demo_cleanup; rm -rf "$work"' EXIT
mkdir -p "$work/setupdat"
cp "$KVOE_ROOT/dist/demo/setupdat/setup.iss" "$work/setupdat/"
make_archive "$work"

run_probe "$work" 'setupdat\setup.iss'
pid=$KVOE_BG_PID
chooser=$(kvoe_find_window --title 'Korvanith - choose install directory' --timeout 30000)
kvoe_check "the chooser appears" test -n "$chooser"
kvoe_press_button "$chooser" '&OK' >/dev/null
kvoe_wait "$pid" 120
kvoe_check_eq "the demo installs" "$?" 0
kvoe_check "the editor is in place" cmp -s "$payload/Editor.exe" "$demo_dir_unix/Editor.exe"
report=$(bash "$KVOE_ROOT/tools/harness/demo_report.sh")
echo "$report"
kvoe_check "the report lists the maps archive" grep -q '^maps/samples.zaf' <<<"$report"
kvoe_check "the report lists the registry values" grep -q 'Build    REG_DWORD    0xa2c' <<<"$report"
kvoe_check "the report lists the shortcuts" grep -q '^Korvanith Orlix Editor.lnk' <<<"$report"
kvoe_check "the report shows the library's pending replacement" grep -qi 'kvoel000.new' <<<"$report"
kvoe_check "the report decodes the uninstall data file" grep -q '^[0-9]* records$' <<<"$report"

# The installed editor starts and opens its window.
kvoe_wine_bg "$(kvoe_unix_path 'C:\Programme\Korvanith\Editor.exe')"
editor_pid=$KVOE_BG_PID
win=$(kvoe_find_window --title 'Korvanith Orlix Editor' --timeout 30000)
kvoe_check "the installed editor opens its window" test -n "$win"
[ -n "$win" ] && kvoe_windriver close "$win" >/dev/null
kvoe_wait "$editor_pid" 30
kvoe_checks_done
