#!/usr/bin/env bash
# demo_tour.sh PACKAGE OUTDIR [TOUR [ARG...]]: runs a packed setup (with the
# command-line arguments ARG) under the running harness and follows a tour
# (default, or TOUR empty: dist/demo/tour.txt), one step a line:
#   shot NAME        the main window's client area into OUTDIR/NAME.png
#   screen NAME      the whole display into OUTDIR/NAME.png (dialogs too)
#   move X Y         the mouse to X, Y of the client area
#   key KEY...       keys as xdotool names them (a hotkey: its letter)
#   dialog BUTTON    presses a button of the dialog in front of the setup
#   window CLASS     waits (10 s at most) for a window of that class
#   gone CLASS SECS  waits for the windows of that class to go
#   sleep SECONDS
# '#' starts a comment. At the end the setup is closed (if it still runs)
# and the exit code is reported.
set -u
package=$1 outdir=$2 tour=${3:-$KVOE_ROOT/dist/demo/tour.txt}
shift $(( $# < 3 ? $# : 3 ))
. "$KVOE_ROOT/tools/harness/harness.sh"
mkdir -p "$outdir"
rm -f "$outdir"/*.png
cd "$(dirname "$package")" || exit 1
# The video display runs windowed on the harness's own virtual display,
# which has no 8-bit mode for a full-screen one (tests/e2e/kdraw_e2e.sh).
internal='HKLM\Software\Gravmoor Entertainment\Internal'
if [ -n "${KVOE_XVFB_PID:-}" ]; then kvoe_reg_add "$internal" "Window Mode" REG_DWORD 1; fi
kvoe_wine_bg "$package" "$@"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000) || {
    echo "demo: the setup shows no window" >&2
    kvoe_wait "$pid" 10
    exit 1
}
read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
sleep 1
rc=0
while read -r word a b; do
    case $word in
        ''|'#'*) continue ;;
        shot) sleep 0.5; kvoe_client_shot "$win" "$outdir/$a.png" && echo "demo: $outdir/$a.png ($(kvoe_window_title "$win"))" ;;
        screen) sleep 0.5; kvoe_screenshot "$outdir/$a.png" && echo "demo: $outdir/$a.png (whole display)" ;;
        move) kvoe_mouse_move $(( cx + a )) $(( cy + b )) ;;
        key) kvoe_key $a $b; sleep 1 ;;
        dialog) d=$(kvoe_find_window --class "#32770" --timeout 10000) && kvoe_press_button "$d" "$a" >/dev/null && kvoe_window_gone "$d" 10000 || echo "demo: no dialog with a button $a" >&2 ;;
        window) kvoe_find_window --class "$a" --timeout 10000 >/dev/null || echo "demo: no $a window" >&2 ;;
        gone) for _ in $(seq 1 $(( b * 5 ))); do
                  [ -z "$(kvoe_find_window --class "$a" --timeout 0)" ] && break
                  sleep 0.2
              done ;;
        sleep) sleep "$a" ;;
        *) echo "demo: unknown tour step '$word'" >&2; rc=1 ;;
    esac
done <"$tour"
if kill -0 "$pid" 2>/dev/null; then kvoe_windriver close "$win" >/dev/null; fi
kvoe_wait "$pid" 30
code=$?
if [ -n "${KVOE_XVFB_PID:-}" ]; then kvoe_reg_delete "$internal" "Window Mode"; fi
echo "demo: exit code $code; screenshots in $outdir"
[ $rc = 0 ] && exit $code
exit $rc
