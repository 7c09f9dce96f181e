#!/usr/bin/env bash
# The update wizard on the Windows 95 family (package key under
# HKEY_LOCAL_MACHINE), driven through its window: a whole update with the
# final click, an update without the old installation's uninstall key,
# Cancel after step 4, the missing settings file, and a failed registry
# write.
set -u
KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/lib/updater.sh"
upd_begin
PROGRAMS=$(upd_programs)
kvoe_check "the shell reports a Programs folder" test -n "$PROGRAMS"

begin_case() {
    upd_clean
    upd_prepare_run updater/KVOEUpd.exe
    kvoe_set_version win95 KVOEUpd.exe
    UPD_SEEN=
}

# --- A whole update: component code "KS", empty INI values left out, the
# game directory from HKEY_LOCAL_MACHINE before HKEY_CURRENT_USER, the old
# user carried over; the final click starts the setup program and removes
# the settings file, the old uninstaller, its start-menu group and key.
begin_case
upd_write_ini '[KVOEInstallation]' 'Klassik=ja' 'P12=nein' 'Basis=Ja' 'Spezial=ja' \
    'Verzeichnis=C:\kvoetest\oldedit' \
    '[KVOEAssistent]' 'Z-Funktion1=Wand' 'Z-Name1=' 'Z-Funktion2=' 'Z-Name2=Turm'
upd_mkdir 'C:\kvoetest\oldedit'
upd_touch 'C:\kvoetest\oldedit\unins000.exe'
kvoe_reg_add "HKLM\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game'
kvoe_reg_add "HKCU\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\other'
kvoe_reg_add "$UPD_OLD_KEY" 'Inno Setup: User' REG_SZ 'Erika Muster'
kvoe_reg_add "$UPD_OLD_KEY" 'Inno Setup: Icon Group' REG_SZ 'KVOE Test Gruppe'
kvoe_reg_add "$UPD_OLD_KEY" UninstallString REG_SZ '"C:\kvoetest\oldedit\unins000.exe" /SILENT'
kvoe_reg_add "$UPD_OLD_KEY\\Sub" Extra REG_SZ 'x'
upd_touch "$PROGRAMS\\KVOE Test Gruppe\\Editor.lnk"
upd_touch "$PROGRAMS\\KVOE Test Nachbar\\Other.lnk"

upd_start_wizard
kvoe_check "the wizard's window appears" test -n "$UPD_WIN"
texts=$(kvoe_window_texts "$UPD_WIN")
kvoe_check_eq "form caption" "$(printf '%s\n' "$texts" | head -1)" "$UPD_CAPTION"
kvoe_check_eq "initial status text" "$(upd_info)" \
    "Welcome to the KVOE 2.6 Update Wizard. Press 'Update' to start updating or 'Cancel' to close this wizard."
kvoe_check_eq "controls and captions" "$(printf '%s\n' "$texts" | tail -n +2 | grep -v "^$UPD_ID_INFO	" | cut -f1,3 | tr '\t\n' '=;')" \
    "101=Update status:;102=;104=Old Version:;105=New Version:;106=2.5.0.28;107=2.6.3.1;108=C&ancel;109=&Update;"
kvoe_check_eq "client area 303 x 173" "$(kvoe_window_rect "$UPD_WIN" | cut -d' ' -f3,4)" "303 173"
kvoe_check_eq "progress bar empty" "$(kvoe_windriver progress "$UPD_WIN" $UPD_ID_STATUS)" 0

upd_click "$UPD_RECT_OK"
kvoe_check "the six steps run to the end" upd_wait_info "Update finished!" 40
kvoe_check "status texts of the steps in order" upd_seen_in_order \
    "Searching for INI file..." "File found: C:\\windows\\KVOEdit.ini  Reading INI file..." \
    "Creating registry entries..." "Searching Korvanith directory..." "Saving Korvanith directory..." \
    "Update finished!"
kvoe_check_eq "progress bar full" "$(kvoe_windriver progress "$UPD_WIN" $UPD_ID_STATUS)" 60
kvoe_check_eq "Cancel hidden" "$(kvoe_windriver state "$UPD_WIN" $UPD_ID_ENDE | cut -d' ' -f1)" 0
kvoe_check_eq "OK shown again" "$(kvoe_windriver state "$UPD_WIN" $UPD_ID_OK | cut -d' ' -f1)" 1
kvoe_check_eq "OK reads Close Updater" "$(upd_child_text "$UPD_WIN" $UPD_ID_OK)" "Close Updater"

kvoe_check_eq "Update = KS" "$(upd_value HKLM Update)" KS
kvoe_check_eq "Z-Funktion1" "$(upd_value HKLM Z-Funktion1)" Wand
kvoe_check_eq "Z-Name2" "$(upd_value HKLM Z-Name2)" Turm
for v in Z-Name1 Z-Funktion2 Z-Funktion3 Z-Name3; do
    kvoe_check "empty or missing $v not written" upd_lacks_value HKLM "$v"
done
kvoe_check_eq "Verzeichnis" "$(upd_value HKLM Verzeichnis)" 'C:\kvoetest\oldedit'
kvoe_check_eq "Nutzer from the old uninstall key" "$(upd_value HKLM Nutzer)" 'Erika Muster'
kvoe_check_eq "KVVerzeichnis from HKEY_LOCAL_MACHINE first" "$(upd_value HKLM KVVerzeichnis)" 'C:\kvoetest\game'
kvoe_check "nothing under HKEY_CURRENT_USER" upd_no_key "HKCU\\$UPD_PRODUCT_KEY"
kvoe_check_eq "found game directory not rewritten" "$(upd_game_dir HKLM)" 'C:\kvoetest\game'

upd_click "$UPD_RECT_OK"
kvoe_check "the final click ends the wizard" upd_ended
kvoe_check "the setup program was started" upd_standin_ran
kvoe_check "... with no arguments, in the wizard's directory" \
    grep -qx 'current directory: C:\\kvoetest\\run' <(upd_standin_record)
kvoe_check "KVOEdit.ini deleted" upd_not_exists "$(upd_ini_unix)"
kvoe_check "old uninstaller deleted" upd_not_exists "$(upd_u 'C:\kvoetest\oldedit\unins000.exe')"
kvoe_check "its folder kept" test -d "$(upd_u 'C:\kvoetest\oldedit')"
kvoe_check "old start-menu group deleted" upd_not_exists "$(upd_u "$PROGRAMS")/KVOE Test Gruppe"
kvoe_check "other start-menu groups kept" test -e "$(upd_u "$PROGRAMS")/KVOE Test Nachbar/Other.lnk"
kvoe_check "old uninstall key deleted with its subkey" upd_no_key "$UPD_OLD_KEY"
kvoe_check_eq "package values stay" "$(upd_value HKLM Update)" KS

# --- Empty component code and no old uninstall key; the game directory is
# registered only under HKEY_CURRENT_USER and found without asking.
begin_case
upd_write_ini '[KVOEInstallation]' 'Klassik=nein' 'Verzeichnis=' '[KVOEAssistent]' 'Z-Funktion1=' 'Z-Name3='
kvoe_reg_add "HKCU\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\hkcu-game'
upd_touch "$PROGRAMS\\KVOE Test Gruppe\\Editor.lnk"
upd_start_wizard
upd_click "$UPD_RECT_OK"
kvoe_check "runs to the end without asking" upd_wait_info "Update finished!" 40
kvoe_check_eq "Update written as an empty string" "$(kvoe_reg_type "HKLM\\$UPD_PRODUCT_KEY" Update)" REG_SZ
kvoe_check_eq "... and empty" "$(upd_value HKLM Update)" ""
for v in Z-Funktion1 Z-Funktion2 Z-Funktion3 Z-Name1 Z-Name2 Z-Name3 Verzeichnis Nutzer; do
    kvoe_check "$v not written" upd_lacks_value HKLM "$v"
done
kvoe_check_eq "KVVerzeichnis from HKEY_CURRENT_USER" "$(upd_value HKLM KVVerzeichnis)" 'C:\kvoetest\hkcu-game'
kvoe_check "no InstallPath written" upd_no_game_dir HKLM
upd_click "$UPD_RECT_OK"
kvoe_check "final click ends the wizard" upd_ended
kvoe_check "setup program started" upd_standin_ran
kvoe_check "KVOEdit.ini deleted" upd_not_exists "$(upd_ini_unix)"
kvoe_check "start menu untouched" test -e "$(upd_u "$PROGRAMS")/KVOE Test Gruppe/Editor.lnk"

# --- Cancel after step 4: the written values go, "Nutzer" stays and with it
# the key; nothing of the old installation is touched.
begin_case
upd_write_ini '[KVOEInstallation]' 'Klassik=ja' 'Verzeichnis=C:\kvoetest\oldedit' '[KVOEAssistent]' 'Z-Name1=N'
kvoe_reg_add "HKLM\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game'
kvoe_reg_add "$UPD_OLD_KEY" 'Inno Setup: User' REG_SZ 'Erika Muster'
upd_start_wizard
upd_click "$UPD_RECT_OK"
kvoe_check "step 4 reached" upd_wait_info "Searching Korvanith directory..." 30
upd_click "$UPD_RECT_ENDE"
kvoe_check "Cancel ends the wizard" upd_ended
kvoe_check_eq "Nutzer kept" "$(upd_value HKLM Nutzer)" 'Erika Muster'
for v in Update Z-Name1 Verzeichnis KVVerzeichnis; do
    kvoe_check "$v removed" upd_lacks_value HKLM "$v"
done
kvoe_check "KVOEdit.ini kept" test -e "$(upd_ini_unix)"
kvoe_check "old uninstall key kept" kvoe_reg_key_exists "$UPD_OLD_KEY"
kvoe_check "setup program not started" upd_standin_not_run

# --- No KVOEdit.ini: the message, then the abort removes the wizard's
# values (here left by an earlier run) and deletes the key once it is empty.
for other in none Nutzer; do
    begin_case
    kvoe_reg_add "HKLM\\$UPD_PRODUCT_KEY" Update REG_SZ KS
    kvoe_reg_add "HKLM\\$UPD_PRODUCT_KEY" KVVerzeichnis REG_SZ 'C:\kvoetest\game'
    [ "$other" != none ] && kvoe_reg_add "HKLM\\$UPD_PRODUCT_KEY" "$other" REG_SZ 'x'
    upd_start_wizard
    upd_click "$UPD_RECT_OK"
    box=$(upd_dialog "$UPD_CAPTION")
    kvoe_check_eq "missing INI ($other): message" "$(upd_box_text "$box")" "INI file could not be found!"
    kvoe_press_button "$box" OK
    kvoe_check "missing INI ($other): the wizard ends" upd_ended
    kvoe_check "missing INI ($other): Update removed" upd_lacks_value HKLM Update
    kvoe_check "missing INI ($other): KVVerzeichnis removed" upd_lacks_value HKLM KVVerzeichnis
    if [ "$other" = none ]; then
        kvoe_check "missing INI: empty key deleted" upd_no_key "HKLM\\$UPD_PRODUCT_KEY"
    else
        kvoe_check "missing INI: key with $other kept" upd_has_value HKLM "$other"
    fi
    kvoe_check "missing INI ($other): setup program not started" upd_standin_not_run
done

# --- The package key cannot be created (its parent is volatile): the
# message names the key, then the wizard ends as Cancel does.
begin_case
upd_write_ini '[KVOEInstallation]' 'Klassik=ja'
kvoe_windriver volatilekey HKLM 'Software\Pellmark Systems'
upd_start_wizard
upd_click "$UPD_RECT_OK"
box=$(upd_dialog "$UPD_CAPTION" 30000)
kvoe_check "failed write: message names the key" \
    grep -qF "HKEY_LOCAL_MACHINE\\$UPD_PRODUCT_KEY" <<<"$(upd_box_text "$box")"
kvoe_press_button "$box" OK
kvoe_check "failed write: the wizard ends" upd_ended
kvoe_check "failed write: no package key" upd_no_key "HKLM\\$UPD_PRODUCT_KEY"
kvoe_check "failed write: KVOEdit.ini kept" test -e "$(upd_ini_unix)"
kvoe_check "failed write: setup program not started" upd_standin_not_run

kvoe_checks_done
