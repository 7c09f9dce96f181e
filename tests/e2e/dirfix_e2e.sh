#!/usr/bin/env bash
# kvoedirfix: asks for the game's directory until the chosen one holds
# "quildat.zaf", stores it as InstallPath of the game's key (under
# HKEY_LOCAL_MACHINE, or HKEY_CURRENT_USER on Windows NT) and starts the
# setup program; Cancel in the browser ends it without any change. A German
# user reads the browser's title and the boxes in German alone.
set -u
KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/lib/updater.sh"
upd_begin

BROWSER="Browse for Folder"
begin_case() {
    upd_clean
    upd_prepare_run dirfix/kvoedirfix.exe
    kvoe_set_version "$1" kvoedirfix.exe
    upd_mkdir 'C:\kvoetest\nogame'
    upd_touch 'C:\kvoetest\nogame\quilmarch.zaf'   # the game without the expansion
    upd_touch 'C:\kvoetest\game\quildat.zaf'
}

# name | version | root the value goes to | the other root
for entry in 'Windows 95|win95|HKLM|HKCU' 'Windows NT|nt4|HKCU|HKLM'; do
    IFS='|' read -r name version root other <<<"$entry"
    begin_case "$version"
    upd_start kvoedirfix.exe
    b=$(upd_dialog "$BROWSER")
    kvoe_check "$name: the browser is shown" test -n "$b"
    kvoe_check "$name: browser title" grep -qF "Please specify your Korvanith directory:" <<<"$(kvoe_window_texts "$b")"
    kvoe_check "$name: a folder without the archive selected" kvoe_windriver browse "$b" 'C:\kvoetest\nogame'
    kvoe_press_button "$b" OK
    box=$(upd_dialog kvoedirfix)
    kvoe_check_eq "$name: refused with its message" "$(upd_box_text "$box")" \
        "The chosen directory does not contain a complete version of Quilmarch!"
    kvoe_press_button "$box" OK
    kvoe_check "$name: nothing stored after the refusal" upd_no_game_dir "$root"
    b=$(upd_dialog "$BROWSER")
    kvoe_check "$name: the browser is shown again" test -n "$b"
    kvoe_check "$name: the game's folder selected" kvoe_windriver browse "$b" 'C:\kvoetest\game'
    kvoe_press_button "$b" OK
    box=$(upd_dialog kvoedirfix)
    kvoe_check_eq "$name: stored message" "$(upd_box_text "$box")" \
        "The Korvanith directory has been stored in the registry."
    kvoe_check_eq "$name: InstallPath stored" "$(upd_game_dir "$root")" 'C:\kvoetest\game'
    kvoe_check "$name: nothing under the other root" upd_no_game_dir "$other"
    kvoe_press_button "$box" OK
    kvoe_check "$name: the tool ends" upd_ended
    kvoe_check "$name: the setup program was started" upd_standin_ran
    kvoe_check "$name: ... in the tool's directory" \
        grep -qx 'current directory: C:\\kvoetest\\run' <(upd_standin_record)
done

# Started from another current directory that holds a program named like
# the setup: the tool starts the setup beside itself by its full path, and
# never the one in the current directory, also when none lies beside it.
decoy='C:\kvoetest\decoy'
for beside in yes no; do
    begin_case nt4
    upd_mkdir "$decoy"
    cp "$KVOE_WIN_BUILD/tools/setup-standin/setupstandin.exe" "$(upd_u "$decoy")/KVOE26Setup.exe"
    [ "$beside" = no ] && rm -f "$(upd_u "$UPD_RUN")/KVOE26Setup.exe"
    upd_start kvoedirfix.exe "$decoy"
    # A selection made while the browser is still filling its tree may be
    # lost (it then asks again, as after any wrong folder): chosen until the
    # tool says it stored the folder, at most three times.
    stored=
    for _ in 1 2 3; do
        b=$(upd_dialog "$BROWSER")
        [ -n "$b" ] || break
        kvoe_windriver browse "$b" 'C:\kvoetest\game' >/dev/null
        kvoe_press_button "$b" OK
        box=$(upd_dialog kvoedirfix)
        text=$(upd_box_text "$box")
        kvoe_press_button "$box" OK
        if [ "$text" = "The Korvanith directory has been stored in the registry." ]; then stored=1; break; fi
    done
    kvoe_check "elsewhere, setup beside: $beside: the folder is stored" test -n "$stored"
    kvoe_check "elsewhere, setup beside: $beside: the tool ends" upd_ended
    if [ "$beside" = yes ]; then
        kvoe_check "elsewhere: the setup beside the tool was started" upd_standin_ran
    else
        kvoe_check "elsewhere, none beside: nothing was started" upd_standin_not_run
    fi
    kvoe_check "elsewhere, setup beside: $beside: not the one in the current directory" \
        test ! -e "$(upd_u "$decoy")/standin.txt"
done

# A German user: the browser's title and the boxes in German alone. The
# browser's caption and buttons are the system's (Wine's, in German here):
# it is found as the tool's first dialog.
begin_case nt4
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 upd_start kvoedirfix.exe
b=$(kvoe_find_window --class '#32770' --timeout 20000)
kvoe_check "German: the browser is shown" test -n "$b"
title=$(kvoe_window_texts "$b" | tr -d '\r')
echo "$title"
kvoe_check "German: browser title" grep -qF "Bitte geben Sie Ihr Korvanith-Verzeichnis an:" <<<"$title"
kvoe_check "German: no English title" test -z "$(grep -F 'Please specify' <<<"$title")"
kvoe_windriver browse "$b" 'C:\kvoetest\nogame' >/dev/null
kvoe_press_button "$b" OK
box=$(upd_dialog kvoedirfix)
kvoe_check_eq "German: refused with its message" "$(upd_box_text "$box" | iconv -f CP1252 -t UTF-8)" \
    "Das gewählte Verzeichnis enthält keine vollständige Version von Quilmarch!"
kvoe_press_button "$box" OK
kvoe_window_gone "$box" 10000
b=$(kvoe_find_window --class '#32770' --timeout 20000)
kvoe_press_button "$b" Abbrechen >/dev/null 2>&1 || kvoe_press_button "$b" Cancel
kvoe_check "German: the tool ends" upd_ended
kvoe_check "German: nothing stored" upd_no_game_dir HKCU

# Cancel in the browser ends the tool without any change.
begin_case win95
upd_start kvoedirfix.exe
b=$(upd_dialog "$BROWSER")
kvoe_press_button "$b" Cancel
kvoe_check "cancel: the tool ends" upd_ended
kvoe_check "cancel: nothing stored" upd_no_key "HKLM\\$UPD_GAME_KEY"
kvoe_check "cancel: setup program not started" upd_standin_not_run

kvoe_checks_done
