# The Wine harness: one prefix, one wineserver and one virtual X display per
# run, and helpers that drive Windows programs as a person would. Sourced by
# ./kvoe and by the end-to-end test scripts. See docs/testing.md.
#
# A run calls kvoe_harness_start PREFIX_DIR once and kvoe_harness_stop at the
# end; the exported variables below carry the state to child scripts.

KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
KVOE_WIN_BUILD=${KVOE_WIN_BUILD:-$KVOE_ROOT/build/win32}

export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="

kvoe_log() { printf '%s\n' "$*" >&2; }

# Picks a display number from $1 (default 90) on with no server: no socket
# file, no lock file, and no abstract socket (X servers of other mount
# namespaces, such as a chroot's neighbours, show only there).
kvoe_free_display() {
    local n abstract
    abstract=$(awk '{print $NF}' /proc/net/unix 2>/dev/null | grep -o '^@/tmp/.X11-unix/X[0-9]*' | sort -u)
    for n in $(seq "${1:-90}" 199); do
        if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ] &&
           ! printf '%s\n' "$abstract" | grep -qx "@/tmp/.X11-unix/X$n"; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

# Starts Xvfb on a free display; exports DISPLAY and KVOE_XVFB_PID.
kvoe_start_display() {
    local n tries from=90
    for tries in 1 2 3 4 5; do
        n=$(kvoe_free_display "$from") || return 1
        from=$((n + 1))
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -ac >/dev/null 2>&1 &
        KVOE_XVFB_PID=$!
        for _ in $(seq 1 50); do
            [ -e /tmp/.X11-unix/X$n ] && break
            kill -0 "$KVOE_XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$KVOE_XVFB_PID" 2>/dev/null && [ -e /tmp/.X11-unix/X$n ]; then
            export DISPLAY=":$n" KVOE_XVFB_PID
            return 0
        fi
    done
    kvoe_log "harness: could not start Xvfb"
    return 1
}

# Wine's windows are managed by the window manager unless the prefix says
# otherwise. The virtual display has none, and Wine then waits about 2 s
# whenever a managed window is hidden: there the windows are unmanaged
# (X11 Driver\Managed = N); on a person's display they stay managed, as
# Wine's default has it.

# kvoe_make_prefix DIR [MANAGED]: makes the prefix if it does not exist yet,
# with Wine's dialogs and sound off and the window management MANAGED (Y,
# the default, or N), in one registry import. An existing prefix gets the
# window management only when its user.reg says otherwise. Needs the
# wineserver of this prefix running or startable.
kvoe_make_prefix() {
    local dir=$1 managed=${2:-Y}
    if [ ! -f "$dir/system.reg" ]; then
        mkdir -p "$dir"
        kvoe_log "harness: making the Wine prefix $dir"
        timeout 300 wineboot -i >/dev/null 2>&1
        {
            printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\r\n"Audio"=""\r\n'
            printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
            [ "$managed" = N ] && printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
        } >"$dir/kvoe-settings.reg"
        timeout 60 wine reg import "$(winepath -w "$dir/kvoe-settings.reg" 2>/dev/null)" >/dev/null 2>&1
        rm -f "$dir/kvoe-settings.reg"
        return 0
    fi
    local have=Y
    awk '/^\[Software\\\\Wine\\\\X11 Driver\]/ { in_key = 1; next } /^\[/ { in_key = 0 }
         in_key && /^"Managed"="N"/ { found = 1 } END { exit !found }' "$dir/user.reg" 2>/dev/null && have=N
    [ "$have" = "$managed" ] && return 0
    if [ "$managed" = N ]; then
        timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    else
        timeout 60 wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1
    fi
}

# kvoe_harness_start PREFIX_DIR [fresh]: display, prefix and a persistent
# wineserver for this run.
kvoe_harness_start() {
    local dir=$1 fresh=${2:-}
    export WINEPREFIX=$dir
    if [ "$fresh" = fresh ] && [ -d "$dir" ]; then
        rm -rf "$dir"
    fi
    mkdir -p "$dir"
    # KVOE_USE_DISPLAY with DISPLAY set: the person's display instead of a
    # virtual one.
    local managed=Y
    if [ -z "${KVOE_XVFB_PID:-}" ] && { [ -z "${KVOE_USE_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; }; then
        kvoe_start_display || return 1
        managed=N
    fi
    # The server runs in the foreground of its own process so that its pid is
    # ours to end; -p keeps it alive between programs.
    wineserver -f -p >/dev/null 2>&1 &
    export KVOE_WINESERVER_PID=$!
    kvoe_make_prefix "$dir" "$managed"
    export KVOE_HARNESS=1
}

# kvoe_lanes_start N: N lanes for the end-to-end scripts beside the run's
# own harness, each a display, a fresh prefix (build/wine/e2e-lane-I) and a
# wineserver of its own, so that N scripts run side by side without seeing
# each other's windows, registry or drive C:. The unit tests keep the run's
# prefix. CTest hands each script a lane (resource "e2e_lane", written to
# the file $2, which ./kvoe test hands to CTest); kvoe_e2e_begin takes it up.
kvoe_lanes_start() {
    local count=$1 listing=$2 i
    local main_display=$DISPLAY main_prefix=$WINEPREFIX main_xvfb=${KVOE_XVFB_PID:-}
    local main_server=${KVOE_WINESERVER_PID:-} lanes=
    for i in $(seq 1 "$count"); do
        unset KVOE_XVFB_PID KVOE_WINESERVER_PID
        kvoe_harness_start "$KVOE_ROOT/build/wine/e2e-lane-$i" fresh || return 1
        export "KVOE_LANE_${i}_DISPLAY=$DISPLAY" "KVOE_LANE_${i}_PREFIX=$WINEPREFIX" \
            "KVOE_LANE_${i}_XVFB=$KVOE_XVFB_PID" "KVOE_LANE_${i}_SERVER=$KVOE_WINESERVER_PID"
        lanes+="${lanes:+,}{\"id\": \"$i\", \"slots\": 1}"
    done
    export KVOE_LANES=$count DISPLAY=$main_display WINEPREFIX=$main_prefix
    export KVOE_XVFB_PID=$main_xvfb KVOE_WINESERVER_PID=$main_server
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"e2e_lane": [%s]}]}\n' "$lanes" >"$listing"
}

# Ends every process the harness started, by its own pid.
kvoe_harness_stop() {
    local i server xvfb prefix
    for i in $(seq 1 "${KVOE_LANES:-0}"); do
        eval "prefix=\${KVOE_LANE_${i}_PREFIX:-} server=\${KVOE_LANE_${i}_SERVER:-} xvfb=\${KVOE_LANE_${i}_XVFB:-}"
        [ -n "$prefix" ] && WINEPREFIX=$prefix timeout 20 wineserver -k >/dev/null 2>&1
        [ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
        [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
    done
    unset KVOE_LANES
    if [ -n "${KVOE_WINESERVER_PID:-}" ]; then
        WINEPREFIX=$WINEPREFIX timeout 20 wineserver -k >/dev/null 2>&1
        kill "$KVOE_WINESERVER_PID" 2>/dev/null
        wait "$KVOE_WINESERVER_PID" 2>/dev/null
        unset KVOE_WINESERVER_PID
    fi
    if [ -n "${KVOE_XVFB_PID:-}" ]; then
        kill "$KVOE_XVFB_PID" 2>/dev/null
        wait "$KVOE_XVFB_PID" 2>/dev/null
        unset KVOE_XVFB_PID
    fi
}

# Unix path of a path inside the prefix: kvoe_unix_path 'C:\windows\x'.
kvoe_unix_path() {
    local p=$1 drive rest
    drive=$(printf '%s' "${p:0:1}" | tr 'A-Z' 'a-z')
    rest=${p:2}
    rest=${rest//\\//}
    printf '%s/dosdevices/%s:%s\n' "$WINEPREFIX" "$drive" "$rest"
}

# Runs a program and returns its exit code (KVOE_TIMEOUT seconds at most).
kvoe_wine() {
    timeout "${KVOE_TIMEOUT:-120}" wine "$@"
}

# Starts a program in the background; its pid (of the wine loader) in
# KVOE_BG_PID.
kvoe_wine_bg() {
    wine "$@" &
    KVOE_BG_PID=$!
}

# kvoe_wine_ready LOG TEXT PROG ARGS: starts a program in the background
# (KVOE_BG_PID) with its output in LOG and waits until the output holds TEXT
# (the program says it is ready: holdopen's "holding"); 1 when it ended or
# did not say so within a minute.
kvoe_wine_ready() {
    local log=$1 text=$2
    shift 2
    : >"$log"
    wine "$@" >"$log" 2>/dev/null &
    KVOE_BG_PID=$!
    kvoe_wait_until 60 grep -qF "$text" "$log"
}

# Waits for a background program and returns its exit code.
kvoe_wait() {
    local pid=$1 secs=${2:-60} i
    for i in $(seq 1 $((secs * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 124
    fi
    wait "$pid"
}

# kvoe_wait_no_process REGEX [SECS]: waits until no process of this run's
# Wine prefix has a command line matching REGEX (default 20 seconds); 1
# when one is still there. Only looks, never ends anything.
kvoe_wait_no_process() {
    local regex=$1 secs=${2:-20} i pid found
    for i in $(seq 1 $((secs * 10))); do
        found=
        for pid in $(pgrep -f -- "$regex"); do
            tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && found=1
        done
        [ -z "$found" ] && return 0
        sleep 0.1
    done
    return 1
}

# kvoe_wait_until SECS CMD...: runs CMD every tenth of a second until it
# succeeds; 1 when it still fails after SECS. For a check that must wait
# for a state (a bar that moved, a file that appeared), never for a time.
kvoe_wait_until() {
    local secs=$1 i
    shift
    for i in $(seq 1 $((secs * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

# kvoe_process_running REGEX: true when a process of this run's Wine prefix
# has a command line matching REGEX (only looks).
kvoe_process_running() {
    local pid
    for pid in $(pgrep -f -- "$1"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

# kvoe_wait_gone UNIX_PATH [SECS]: waits until the file or directory is
# gone (a program's helper deleting it after the program ended); 1 when it
# is still there after SECS (default 20).
kvoe_wait_gone() {
    local path=$1 secs=${2:-20} i
    for i in $(seq 1 $((secs * 10))); do
        [ -e "$path" ] || return 0
        sleep 0.1
    done
    [ ! -e "$path" ]
}

# kvoe_set_version win95|win98|nt4|default [EXE]: the Windows version Wine
# reports, for the whole prefix or for one program.
kvoe_set_version() {
    local v=$1 exe=${2:-} key='HKCU\Software\Wine'
    [ -n "$exe" ] && key="HKCU\\Software\\Wine\\AppDefaults\\$exe"
    case "$v" in
        win95) v=win95 ;; win98) v=win98 ;; nt4|nt40) v=nt40 ;;
        default) timeout 60 wine reg delete "$key" /v Version /f >/dev/null 2>&1; return 0 ;;
        *) kvoe_log "harness: unknown Windows version $v"; return 2 ;;
    esac
    timeout 60 wine reg add "$key" /v Version /d "$v" /f >/dev/null 2>&1
}

# kvoe_reg_query KEY VALUE: prints the value's data (nothing, exit 1, when
# missing). kvoe_reg_type KEY VALUE: prints its type (REG_SZ, ...).
kvoe_reg_query() {
    local out
    out=$(timeout 60 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || return 1
    printf '%s\n' "$out" | awk -v name="$2" '
        { line=$0; sub(/^    /, "", line) }
        index(line, name "    ") == 1 {
            rest = substr(line, length(name) + 5)
            sub(/^REG_[A-Z_]+    /, "", rest)
            print rest; found=1; exit }
        END { exit found ? 0 : 1 }'
}
kvoe_reg_type() {
    timeout 60 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" '{ line=$0; sub(/^    /, "", line) }
            index(line, name "    ") == 1 { split(substr(line, length(name) + 5), a, "    "); print a[1]; f=1 }
            END { exit f ? 0 : 1 }'
}
kvoe_reg_key_exists() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }
# kvoe_reg_add KEY VALUE TYPE DATA (TYPE as for reg: REG_SZ, REG_DWORD, ...)
kvoe_reg_add() { timeout 60 wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1; }
kvoe_reg_add_key() { timeout 60 wine reg add "$1" /f >/dev/null 2>&1; }
kvoe_reg_delete() {
    if [ $# -ge 2 ]; then timeout 60 wine reg delete "$1" /v "$2" /f >/dev/null 2>&1
    else timeout 60 wine reg delete "$1" /f >/dev/null 2>&1; fi
}

# Screenshots and input through the X display.
kvoe_screenshot() { import -display "$DISPLAY" -window root "$1"; }
# kvoe_pixel FILE X Y: the pixel as "R,G,B".
kvoe_pixel() {
    convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:
}
kvoe_mouse_move() { xdotool mousemove --sync "$1" "$2" 2>/dev/null || xdotool mousemove "$1" "$2"; }
kvoe_click() { kvoe_mouse_move "$1" "$2"; xdotool click 1; }
kvoe_mouse_down() { xdotool mousedown 1; }
kvoe_mouse_up() { xdotool mouseup 1; }
kvoe_key() { xdotool key "$@"; }
# kvoe_focus_at X Y: gives the X input focus to the window under X, Y. There
# is no window manager: a program that ended (or a Wine desktop that closed)
# can leave the focus nowhere, and a click alone does not move it.
kvoe_focus_at() {
    local WINDOW=
    kvoe_mouse_move "$1" "$2"
    eval "$(xdotool getmouselocation --shell 2>/dev/null)"
    [ -n "$WINDOW" ] && xdotool windowfocus "$WINDOW" 2>/dev/null
}

# Windows inside the prefix, through windriver.exe.
kvoe_windriver() {
    timeout "${KVOE_TIMEOUT:-120}" wine "$KVOE_WIN_BUILD/tools/windriver/windriver.exe" "$@" 2>/dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# kvoe_find_window [--title T] [--class C] [--contains T] [--timeout MS]
kvoe_find_window() { kvoe_windriver find "$@"; }
kvoe_window_texts() { kvoe_windriver texts "$1"; }
kvoe_press_button() { kvoe_windriver click "$1" "$2"; }
kvoe_window_rect() { kvoe_windriver rect "$1"; }
kvoe_window_gone() { kvoe_windriver gone "$@"; }
kvoe_foreground_window() { kvoe_windriver foreground; }
# kvoe_window_title HWND: the window's own text.
kvoe_window_title() { kvoe_windriver texts "$1" | head -1; }
# kvoe_client_shot HWND FILE: a screenshot of the window's client area.
kvoe_client_shot() {
    local rect x y w h
    rect=$(kvoe_window_rect "$1") || return 1
    read -r x y w h <<<"$rect"
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
# kvoe_image_diff A B: the number of pixels in which two images differ
# (both the same size), or a message and exit 1.
kvoe_image_diff() {
    compare -metric AE "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
}

# Test reporting for the end-to-end scripts: each check prints one line and
# the script's exit code is the number of failed checks (0 on success).
KVOE_CHECKS_FAILED=0
KVOE_CHECKS_PASSED=0
kvoe_check() {
    local what=$1; shift
    if "$@"; then
        KVOE_CHECKS_PASSED=$((KVOE_CHECKS_PASSED + 1))
        printf 'ok: %s\n' "$what"
    else
        KVOE_CHECKS_FAILED=$((KVOE_CHECKS_FAILED + 1))
        printf 'FAILED: %s\n' "$what"
    fi
}
kvoe_check_eq() {
    local what=$1 got=$2 want=$3
    if [ "$got" = "$want" ]; then
        KVOE_CHECKS_PASSED=$((KVOE_CHECKS_PASSED + 1))
        printf 'ok: %s\n' "$what"
    else
        KVOE_CHECKS_FAILED=$((KVOE_CHECKS_FAILED + 1))
        printf 'FAILED: %s: got [%s], want [%s]\n' "$what" "$got" "$want"
    fi
}
# kvoe_skip WHAT WHY: a check that cannot run on this machine. It shows in
# the closing line and in the suite's summary; as root (where CI runs) a
# part that can only be skipped for want of rights is a failure instead
# (kvoe_skip_unless_root).
KVOE_CHECKS_SKIPPED=0
kvoe_skip() {
    KVOE_CHECKS_SKIPPED=$((KVOE_CHECKS_SKIPPED + 1))
    printf 'skipped: %s (%s)\n' "$1" "$2"
}
kvoe_skip_unless_root() {
    if [ "$(id -u)" = 0 ]; then
        KVOE_CHECKS_FAILED=$((KVOE_CHECKS_FAILED + 1))
        printf 'FAILED: %s: %s, though running as root\n' "$1" "$2"
    else
        kvoe_skip "$1" "$2"
    fi
}
kvoe_checks_done() {
    printf '[e2e] checks: %d passed, %d failed, %d skipped\n' \
        "$KVOE_CHECKS_PASSED" "$KVOE_CHECKS_FAILED" "$KVOE_CHECKS_SKIPPED"
    [ "$KVOE_CHECKS_FAILED" -eq 0 ]
}

# An end-to-end script that runs on its own (not under ./kvoe test) starts
# its own harness.
kvoe_e2e_begin() {
    # Under ./kvoe test CTest gives the script a lane: its display and prefix.
    local lane=${CTEST_RESOURCE_GROUP_0_E2E_LANE:-}
    if [ -n "$lane" ] && [ -n "${KVOE_HARNESS:-}" ]; then
        lane=${lane#id:}
        lane=${lane%%,*}
        eval "export DISPLAY=\${KVOE_LANE_${lane}_DISPLAY:?no lane $lane} WINEPREFIX=\${KVOE_LANE_${lane}_PREFIX:?no lane $lane}"
        unset KVOE_XVFB_PID KVOE_WINESERVER_PID KVOE_LANES
        return 0
    fi
    if [ -z "${KVOE_HARNESS:-}" ]; then
        # Scripts started by hand or by a plain ctest share one prefix: one
        # at a time.
        mkdir -p "$KVOE_ROOT/build/wine"
        exec 9>"$KVOE_ROOT/build/wine/e2e-prefix.lock"
        flock 9
        kvoe_harness_start "$KVOE_ROOT/build/wine/e2e-prefix" || exit 1
        trap kvoe_harness_stop EXIT
    fi
}
