# Shared helpers of the end-to-end tests of KVOEUpd and kvoedirfix: a work
# folder C:\kvoetest in the prefix with the programs and a stand-in
# "KVOE26Setup.exe", the old settings file, the registry keys the programs
# read and write, and driving the wizard's window. Sourced after harness.sh.
# Everything a test creates is removed again by upd_clean.

UPD_PRODUCT_KEY='Software\Pellmark Systems\Korvanith Orlix Editor'
UPD_GAME_KEY='Software\Gravmoor Entertainment\Korvanith'
UPD_OLD_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor (Profi-Ausgabe)_is1'
UPD_CAPTION='Korvanith Orlix Editor Updater'
UPD_WORK='C:\kvoetest'
UPD_RUN='C:\kvoetest\run'
UPD_TEST_GROUPS=("KVOE Test Gruppe" "KVOE Test Nachbar")

# Control ids and client rectangles (x y w h) of the wizard's form.
UPD_ID_STATUS=102 UPD_ID_INFO=103 UPD_ID_ENDE=108 UPD_ID_OK=109
UPD_RECT_ENDE="112 144 81 25"
UPD_RECT_OK="200 144 97 25"

upd_u() { kvoe_unix_path "$1"; }
upd_ini_unix() { printf '%s/KVOEdit.ini\n' "$(upd_u 'C:\windows')"; }

# The Programs folder of the start menu, as the shell reports it.
upd_programs() {
    kvoe_reg_query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' Programs
}

# Removes everything the tests create: files, folders, keys, versions.
upd_clean() {
    rm -rf "$(upd_u "$UPD_WORK")"
    rm -f "$(upd_ini_unix)"
    local root g programs
    for root in HKLM HKCU; do
        kvoe_reg_delete "$root\\Software\\Pellmark Systems"
        kvoe_reg_delete "$root\\$UPD_GAME_KEY"
    done
    kvoe_reg_delete "$UPD_OLD_KEY"
    programs=$(upd_programs)
    if [ -n "$programs" ]; then
        for g in "${UPD_TEST_GROUPS[@]}"; do rm -rf "$(upd_u "$programs")/$g"; done
        rm -rf "$(upd_u "$programs")/../KVOE Test Outside"
    fi
    kvoe_set_version default KVOEUpd.exe
    kvoe_set_version default kvoedirfix.exe
}

# The work folder with the program (KVOEUpd.exe or kvoedirfix.exe) and the
# stand-in setup program beside it.
upd_prepare_run() {
    local prog=$1 run
    run=$(upd_u "$UPD_RUN")
    mkdir -p "$run"
    cp "$KVOE_WIN_BUILD/$prog" "$run/"
    cp "$KVOE_WIN_BUILD/tools/setup-standin/setupstandin.exe" "$run/KVOE26Setup.exe"
    rm -f "$run/standin.txt"
}

# upd_write_ini LINE...: the old settings file, CR LF line ends.
upd_write_ini() {
    local line
    for line in "$@"; do printf '%s\r\n' "$line"; done > "$(upd_ini_unix)"
}

# upd_mkdir 'C:\...'; upd_touch 'C:\...': folders and files in the prefix.
upd_mkdir() { mkdir -p "$(upd_u "$1")"; }
upd_touch() { mkdir -p "$(dirname "$(upd_u "$1")")"; printf 'x' > "$(upd_u "$1")"; }

# Starts a program of the work folder; its window (for the wizard) in
# UPD_WIN, the wine loader's pid in UPD_PID. The current directory is the
# work folder, or the Windows folder given second (the program is then
# started by its full path).
upd_start() {
    local prog=$1 cwd=${2:-$UPD_RUN}
    [ "$cwd" = "$UPD_RUN" ] || prog="$UPD_RUN\\$prog"
    (cd "$(upd_u "$cwd")" && exec wine "$prog" 2>/dev/null) &
    UPD_PID=$!
    UPD_WIN=
}
upd_start_wizard() {
    upd_start KVOEUpd.exe "${1:-$UPD_RUN}"
    UPD_WIN=$(kvoe_find_window --class TKVOEUpdMain --timeout 20000)
}

# A real mouse click on the centre of a control given by its client
# rectangle in the form.
upd_click() {
    local rx ry rw rh ox oy
    read -r rx ry rw rh <<<"$1"
    read -r ox oy _ _ < <(kvoe_window_rect "$UPD_WIN")
    kvoe_click $((ox + rx + rw / 2)) $((oy + ry + rh / 2))
}

# The text of a child control (by id) of a window.
upd_child_text() {
    kvoe_window_texts "$1" | awk -F '\t' -v id="$2" '$1 == id { print $3; exit }'
}
upd_info() { upd_child_text "$UPD_WIN" "$UPD_ID_INFO"; }

# upd_wait_info TEXT [SECONDS]: polls the status text until it is TEXT;
# every distinct text seen on the way is appended to UPD_SEEN (one a line).
upd_wait_info() {
    local want=$1 secs=${2:-40} start now text last=
    start=$(date +%s)
    UPD_SEEN=${UPD_SEEN:-}
    while :; do
        text=$(upd_info)
        if [ -n "$text" ] && [ "$text" != "$last" ]; then
            UPD_SEEN+="$text"$'\n'
            last=$text
        fi
        [ "$text" = "$want" ] && return 0
        now=$(date +%s)
        [ $((now - start)) -ge "$secs" ] && return 1
        kill -0 "$UPD_PID" 2>/dev/null || return 1
        sleep 0.1
    done
}

# upd_seen_in_order TEXT...: the texts occur in UPD_SEEN in this order.
upd_seen_in_order() {
    local rest=$UPD_SEEN t
    for t in "$@"; do
        case "$rest" in
            *"$t"*) rest=${rest#*"$t"} ;;
            *) return 1 ;;
        esac
    done
}

# A message box or other dialog of the programs by its caption; its handle.
upd_dialog() { kvoe_find_window --class '#32770' --title "$1" --timeout "${2:-20000}"; }
# The message text of a message box.
upd_box_text() { upd_child_text "$1" 65535; }

# upd_value ROOT 'VALUE': the package key's value (exit 1 when missing).
upd_value() { kvoe_reg_query "$1\\$UPD_PRODUCT_KEY" "$2"; }
upd_has_value() { kvoe_reg_type "$1\\$UPD_PRODUCT_KEY" "$2" >/dev/null; }
upd_lacks_value() { ! upd_has_value "$@"; }
upd_game_dir() { kvoe_reg_query "$1\\$UPD_GAME_KEY" InstallPath; }
upd_no_game_dir() { ! kvoe_reg_type "$1\\$UPD_GAME_KEY" InstallPath >/dev/null; }

# The stand-in setup program ran (waits for it a while); its record.
upd_standin_ran() {
    local f i
    f="$(upd_u "$UPD_RUN")/standin.txt"
    for i in $(seq 1 100); do
        grep -q '^ran' "$f" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
upd_standin_not_run() { sleep 1; [ ! -e "$(upd_u "$UPD_RUN")/standin.txt" ]; }
upd_standin_record() { tr -d '\r' < "$(upd_u "$UPD_RUN")/standin.txt"; }

# The program ended (its loader exited) with exit code 0.
upd_ended() { kvoe_wait "$UPD_PID" "${1:-20}"; }
upd_not_exists() { [ ! -e "$1" ]; }
upd_no_key() { ! kvoe_reg_key_exists "$1"; }

# Starts the harness when the script runs on its own (not under ./kvoe test)
# and arranges the clean-up at exit; the harness is stopped only when this
# script started it.
upd_begin() {
    local own=
    [ -z "${KVOE_HARNESS:-}" ] && own=1
    kvoe_e2e_begin
    if [ -n "$own" ]; then
        trap 'upd_clean; kvoe_harness_stop' EXIT
    else
        trap 'upd_clean' EXIT
    fi
    upd_clean
}
