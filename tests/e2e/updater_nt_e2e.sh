#!/usr/bin/env bash
# The update wizard on Windows NT: the package key under HKEY_CURRENT_USER
# while the game's directory is still looked for under HKEY_LOCAL_MACHINE
# first; the old uninstall key with subkeys removed; and the folder browser
# when no game directory is registered (it cannot be left without a choice);
# a German user's wizard in German alone.
set -u
KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/lib/updater.sh"
upd_begin

begin_case() {
    upd_clean
    upd_prepare_run updater/KVOEUpd.exe
    kvoe_set_version nt4 KVOEUpd.exe
    UPD_SEEN=
}

# --- Package key under HKEY_CURRENT_USER, game directory from
# HKEY_LOCAL_MACHINE although HKEY_CURRENT_USER has one too.
begin_case
upd_write_ini '[KVOEInstallation]' 'Basis=ja' 'Alternativ=ja' '[KVOEAssistent]' 'Z-Funktion3=Tor' 'Z-Name3=Burg'
kvoe_reg_add "HKLM\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game-hklm'
kvoe_reg_add "HKCU\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game-hkcu'
kvoe_reg_add "$UPD_OLD_KEY" 'Inno Setup: User' REG_SZ 'Max'
kvoe_reg_add "$UPD_OLD_KEY\\Sub\\Deeper" Extra REG_SZ 'x'
upd_start_wizard
upd_click "$UPD_RECT_OK"
kvoe_check "NT: runs to the end" upd_wait_info "Update finished!" 40
kvoe_check_eq "NT: Update under HKEY_CURRENT_USER" "$(upd_value HKCU Update)" BA
kvoe_check_eq "NT: Z-Funktion3" "$(upd_value HKCU Z-Funktion3)" Tor
kvoe_check_eq "NT: Z-Name3" "$(upd_value HKCU Z-Name3)" Burg
kvoe_check_eq "NT: Nutzer" "$(upd_value HKCU Nutzer)" Max
kvoe_check_eq "NT: game directory from HKEY_LOCAL_MACHINE first" "$(upd_value HKCU KVVerzeichnis)" 'C:\kvoetest\game-hklm'
kvoe_check "NT: nothing under HKEY_LOCAL_MACHINE" upd_no_key "HKLM\\$UPD_PRODUCT_KEY"
upd_click "$UPD_RECT_OK"
kvoe_check "NT: final click ends the wizard" upd_ended
kvoe_check "NT: setup program started" upd_standin_ran
kvoe_check "NT: KVOEdit.ini deleted" upd_not_exists "$(upd_ini_unix)"
kvoe_check "NT: old uninstall key deleted with its subkeys" upd_no_key "$UPD_OLD_KEY"

# --- No game directory registered: message, then the folder browser rooted
# at the old editor directory; Cancel brings it back; the chosen folder is
# stored as InstallPath under the package root and as KVVerzeichnis.
begin_case
upd_write_ini '[KVOEInstallation]' 'Spezial=ja' 'Verzeichnis=C:\kvoetest\games'
upd_mkdir 'C:\kvoetest\games\korvanith'
upd_mkdir 'C:\kvoetest\games\other'
upd_start_wizard
upd_click "$UPD_RECT_OK"
box=$(upd_dialog "$UPD_CAPTION" 30000)
kvoe_check_eq "browser: message first" "$(upd_box_text "$box")" \
    "Your Korvanith directory could not be found. Please specify the Korvanith directory yourself:"
kvoe_press_button "$box" OK
browser=$(upd_dialog "Browse for Folder")
kvoe_check "browser: shown" test -n "$browser"
kvoe_check "browser: title text" grep -qF "Specify your Korvanith directory:" <<<"$(kvoe_window_texts "$browser")"
progress=$(kvoe_windriver progress "$UPD_WIN" $UPD_ID_STATUS)
kvoe_press_button "$browser" Cancel
kvoe_window_gone "$browser" 10000
browser=$(upd_dialog "Browse for Folder")
kvoe_check "browser: Cancel shows it again" test -n "$browser"
sleep 2
kvoe_check_eq "browser: no step runs while it is open" "$(kvoe_windriver progress "$UPD_WIN" $UPD_ID_STATUS)" "$progress"
kvoe_check "browser: the old editor directory is the top of the tree" \
    kvoe_windriver treeselect "$browser" 'games\korvanith'
kvoe_press_button "$browser" OK
kvoe_check "browser: runs to the end" upd_wait_info "Update finished!" 40
kvoe_check_eq "browser: InstallPath under the package root" "$(upd_game_dir HKCU)" 'C:\kvoetest\games\korvanith'
kvoe_check "browser: nothing under HKEY_LOCAL_MACHINE" upd_no_key "HKLM\\$UPD_GAME_KEY"
kvoe_check_eq "browser: KVVerzeichnis" "$(upd_value HKCU KVVerzeichnis)" 'C:\kvoetest\games\korvanith'
kvoe_check_eq "browser: Verzeichnis" "$(upd_value HKCU Verzeichnis)" 'C:\kvoetest\games'
upd_click "$UPD_RECT_OK"
kvoe_check "browser: final click ends the wizard" upd_ended
kvoe_check "browser: setup program started" upd_standin_ran

# --- A German user: every text of the wizard, from its start to its end,
# comes from the German set (base 200), none from the English one.
begin_case
upd_write_ini '[KVOEInstallation]' 'Basis=ja'
kvoe_reg_add "HKLM\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game-hklm'
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 upd_start_wizard
texts=$(kvoe_window_texts "$UPD_WIN" | tr -d '\r')
echo "$texts"
for t in 'Update-Status:' 'Alte Version:' 'Neue Version:' '&Abbrechen' '&Update starten' \
    "Willkommen zum KVOE 2.6 Update Assistenten. Klicken Sie 'Update starten', um mit dem Update zu beginnen, oder 'Abbrechen', um das Programm zu beenden."; do
    kvoe_check "German: the form shows \"$t\"" grep -qF -- "$t" <<<"$texts"
done
kvoe_check "German: no English text on the form" test -z "$(grep -E 'Old Version|New Version|C&ancel|Welcome|&Update$|Update status' <<<"$texts")"
upd_click "$UPD_RECT_OK"
kvoe_check "German: runs to the end" upd_wait_info "Update abgeschlossen!" 40
kvoe_check "German: the steps in German" upd_seen_in_order 'INI-Datei wird ermittelt...' \
    'INI-Datei wird ausgelesen...' 'Korvanith-Verzeichnis wird ermittelt...' 'Update abgeschlossen!'
kvoe_check "German: no English step" test -z "$(grep -E 'Searching|Reading|Creating|Saving|finished' <<<"$UPD_SEEN")"
kvoe_check_eq "German: the last button" "$(upd_child_text "$UPD_WIN" "$UPD_ID_OK")" 'Updater beenden'
upd_click "$UPD_RECT_OK"
kvoe_check "German: final click ends the wizard" upd_ended
kvoe_check "German: setup program started" upd_standin_ran

# --- Started from another current directory that holds a program named
# like the setup: the wizard starts the setup beside itself by its full
# path, and never the one in the current directory, also when none lies
# beside it.
decoy='C:\kvoetest\decoy'
for beside in yes no; do
    begin_case
    upd_mkdir "$decoy"
    cp "$KVOE_WIN_BUILD/tools/setup-standin/setupstandin.exe" "$(upd_u "$decoy")/KVOE26Setup.exe"
    [ "$beside" = no ] && rm -f "$(upd_u "$UPD_RUN")/KVOE26Setup.exe"
    upd_write_ini '[KVOEInstallation]' 'Basis=ja'
    kvoe_reg_add "HKLM\\$UPD_GAME_KEY" InstallPath REG_SZ 'C:\kvoetest\game-hklm'
    upd_start_wizard "$decoy"
    upd_click "$UPD_RECT_OK"
    kvoe_check "elsewhere, setup beside: $beside: runs to the end" upd_wait_info "Update finished!" 40
    upd_click "$UPD_RECT_OK"
    kvoe_check "elsewhere, setup beside: $beside: the wizard ends" upd_ended
    if [ "$beside" = yes ]; then
        kvoe_check "elsewhere: the setup beside the wizard was started" upd_standin_ran
    else
        kvoe_check "elsewhere, none beside: nothing was started" upd_standin_not_run
    fi
    kvoe_check "elsewhere, setup beside: $beside: not the one in the current directory" \
        test ! -e "$(upd_u "$decoy")/standin.txt"
done

kvoe_checks_done
