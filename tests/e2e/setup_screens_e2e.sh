#!/usr/bin/env bash
# The setup's screens under Wine: a packed distribution of our own (the
# demo's art and fonts, a visual script written here) shows its main screen
# at the background's size, centred, pixel for pixel; the mouse and the
# hotkeys touch, press and release buttons and run their events; "screen"
# and "back" change screen and title; "execwait" holds input until the
# program ends; a second start brings the first copy (or its dialog)
# forward; the refresh message re-evaluates the items; "quit" ends with 0. Then the packed demo itself starts, shows
# its main screen and quits by its hotkey.
. "$KVOE_ROOT/tools/harness/harness.sh"
shared_harness=${KVOE_HARNESS:-}
kvoe_e2e_begin

setup=$KVOE_BUILD/setup/KVOE26Setup.exe
probe=$KVOE_BUILD/tests/programs/setupprobe.exe
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
demo=$KVOE_ROOT/build/host/dist/demo
for f in "$setup" "$probe" "$zaf" "$demo/art/main.bmp"; do
    [ -e "$f" ] || { kvoe_check "$f is built" false; kvoe_checks_done; exit; }
done

work=$(mktemp -d)
# The harness of ./kvoe test is shared with the other scripts: only one
# started here is stopped here.
trap 'rm -rf "$work"; [ -n "$shared_harness" ] || kvoe_harness_stop' EXIT
mkdir -p "$work/files/setupdat"
cp -r "$demo/art" "$demo/font" "$demo/sound" "$work/files/"
cp "$demo/setupdat/license.txt" "$work/files/setupdat/"
cat >"$work/files/setupdat/setup.vis" <<'VIS'
default {
    button { normal = art\small_normal.bmp; touched = art\small_touched.bmp; pressed = art\small_pressed.bmp; }
}
screen main {
    title = "Fixture Main";
    background = art\main.bmp;
    item { hotkey = s; touchsound = sound\touch.wav; presssound = sound\press.wav;
           button { location = 40, 140; } pressevent = screen second; }
    item { hotkey = x; button { location = 40, 200; } pressevent = execwait . waiter.exe waitfile done.flag; }
    item { hotkey = l; button { location = 40, 260; } pressevent = license setupdat\license.txt; }
    item { hotkey = q; button { location = 40, 320; } pressevent = quit; }
    item { condition = exists file shown.flag; button { location = 460, 140; } }
}
screen second {
    title = "Fixture Second";
    background = art\second.bmp;
    item { hotkey = b; button { location = 250, 394; } pressevent = back; }
}
VIS
package=$work/KVOE26Setup.exe
cp "$setup" "$package"
"$zaf" create --behind "$package" "$work/files" >/dev/null
cp "$probe" "$work/waiter.exe"

# What a screen must show: the background with the buttons in the given
# images, through the palette (the first background's, which all art shares).
art=$work/files/art
expect() {  # OUT BACKGROUND [IMAGE X Y]...
    local out=$1 args=("$art/$2.bmp"); shift 2
    while [ $# -ge 3 ]; do args+=("$art/$1.bmp" -geometry "+$2+$3" -composite); shift 3; done
    convert "${args[@]}" "$out"
}
main_with() {  # OUT STATE-OF-FIRST-BUTTON
    expect "$1" main "small_$2" 40 140 small_normal 40 200 small_normal 40 260 small_normal 40 320
}
# EXPECTED -> number of differing pixels of the client area, once it shows
# EXPECTED or after 30 s (for a picture that is to appear: on a loaded
# machine it may take long to come, and the wait ends as soon as it shows).
shot_diff() {
    local i n
    for i in $(seq 1 120); do
        kvoe_client_shot "$win" "$work/shot.png"
        n=$(kvoe_image_diff "$work/shot.png" "$1")
        [ "$n" = 0 ] && break
        sleep 0.25
    done
    echo "$n"
}
# The same after a second without a look (for a picture that is to stay).
settled_shot_diff() {
    sleep 1
    kvoe_client_shot "$win" "$work/shot.png"
    kvoe_image_diff "$work/shot.png" "$1"
}
wait_title() {  # TITLE: until the window has it (30 s at most)
    local i
    for i in $(seq 1 150); do
        [ "$(kvoe_window_title "$win")" = "$1" ] && return 0
        sleep 0.2
    done
    return 1
}

cd "$work"
kvoe_wine_bg "$package"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
kvoe_check "the main window appears" test -n "$win"
read -r cx cy cw ch <<<"$(kvoe_window_rect "$win")"
read -r sw sh <<<"$(xdotool getdisplaygeometry)"
kvoe_check_eq "client size = background size" "${cw}x${ch}" "640x480"
kvoe_check_eq "centred on the screen" "$cx,$cy" "$(( sw / 2 - 320 )),$(( sh / 2 - 240 ))"
kvoe_check_eq "the main screen's title" "$(kvoe_window_title "$win")" "Fixture Main"
main_with "$work/normal.png" normal
main_with "$work/touched.png" touched
main_with "$work/pressed.png" pressed
kvoe_check_eq "the main screen, pixel for pixel" "$(shot_diff "$work/normal.png")" 0

# The mouse: over the button, down, up.
kvoe_mouse_move $(( cx + 100 )) $(( cy + 150 ))
kvoe_check_eq "the touched image under the mouse" "$(shot_diff "$work/touched.png")" 0
kvoe_mouse_down
kvoe_check_eq "the pressed image while the button is held" "$(shot_diff "$work/pressed.png")" 0
kvoe_mouse_up
kvoe_check "releasing runs the press event (screen second)" wait_title "Fixture Second"
expect "$work/second.png" second small_normal 250 394
kvoe_check_eq "the second screen, pixel for pixel" "$(shot_diff "$work/second.png")" 0

# A hotkey: "back" returns; the main screen is drawn afresh. Keys go to the
# X input focus, which a program that ended earlier may have left nowhere:
# the window under a free spot of the client area is given it first.
focus_setup() { kvoe_focus_at $(( cx + 5 )) $(( cy + 470 )); }
focus_setup
kvoe_key b
kvoe_check "the hotkey of back returns to main" wait_title "Fixture Main"
kvoe_check_eq "main again, all buttons normal" "$(shot_diff "$work/normal.png")" 0
xdotool keydown s
kvoe_check_eq "a hotkey held shows the pressed image" "$(shot_diff "$work/pressed.png")" 0
xdotool keyup s
kvoe_check "releasing the hotkey runs the press event" wait_title "Fixture Second"
kvoe_key b
wait_title "Fixture Main"

# execwait: input is ignored until the program ends, then the screen is
# rebuilt and drawn.
rm -f "$work/done.flag"
kvoe_key x
kvoe_check "the program runs" kvoe_wait_until 60 kvoe_process_running 'waiter\.exe'
kvoe_key s
# What is ignored cannot be waited for: a second for the key to arrive.
sleep 1
kvoe_check_eq "input is ignored while the program runs" "$(kvoe_window_title "$win")" "Fixture Main"
kvoe_mouse_move $(( cx + 100 )) $(( cy + 150 ))
kvoe_check_eq "a button is not touched while the program runs" "$(settled_shot_diff "$work/normal.png")" 0
kvoe_mouse_move $(( cx + 5 )) $(( cy + 470 ))
: >"$work/done.flag"
kvoe_check "the program ends" kvoe_wait_no_process 'waiter\.exe' 60
kvoe_check_eq "after the program, main is drawn" "$(shot_diff "$work/normal.png")" 0
kvoe_check_eq "and stays" "$(settled_shot_diff "$work/normal.png")" 0
focus_setup
kvoe_key s
kvoe_check "after the program ended, input counts again" wait_title "Fixture Second"
kvoe_key b
wait_title "Fixture Main"

# The refresh message from another process: the conditions are evaluated
# again and the screen is drawn when an item changed.
: >"$work/shown.flag"
kvoe_check_eq "nothing changes before the refresh message" "$(settled_shot_diff "$work/normal.png")" 0
kvoe_windriver post "$win" GRAVMOOR_INSTALLER_REFRESH
expect "$work/refreshed.png" main small_normal 40 140 small_normal 40 200 small_normal 40 260 \
    small_normal 40 320 small_normal 460 140
kvoe_check_eq "after the refresh message the new item shows" "$(shot_diff "$work/refreshed.png")" 0
rm -f "$work/shown.flag"
kvoe_windriver post "$win" GRAVMOOR_INSTALLER_REFRESH
kvoe_check_eq "and goes again with its condition" "$(shot_diff "$work/normal.png")" 0

# A second start brings the first copy forward and ends with 0.
kvoe_wine "$package"
kvoe_check_eq "a second start ends with 0" "$?" 0
kvoe_check_eq "the first copy's window is in front" "$(kvoe_foreground_window)" "$win"
focus_setup
kvoe_key l
dialog=$(kvoe_find_window --class '#32770' --timeout 20000)
kvoe_check "the licence dialog opens" test -n "$dialog"
kvoe_wine "$package"
kvoe_check_eq "a second start with a dialog open ends with 0" "$?" 0
kvoe_check_eq "the open dialog is in front" "$(kvoe_foreground_window)" "$dialog"
kvoe_press_button "$dialog" Disagree >/dev/null
kvoe_window_gone "$dialog" 10000
kvoe_check "Disagree closes the licence dialog" kvoe_window_gone "$dialog" 1000
kvoe_check_eq "the main screen is drawn again where the dialog was" "$(shot_diff "$work/normal.png")" 0

# quit.
focus_setup
kvoe_key q
kvoe_wait "$pid" 30
kvoe_check_eq "quit ends with exit code 0" "$?" 0

# The demo as ./kvoe pack makes it (once the demo has its visual script).
if [ ! -f "$KVOE_ROOT/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo has no visual script yet (dist/demo/setupdat/setup.vis)"
elif [ -f "$demo/setupdat/setup.vis" ]; then
    "$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/demo/KVOE26Setup.exe" >/dev/null
    kvoe_check "./kvoe pack makes the demo package" test -f "$work/demo/KVOE26Setup.exe"
    cd "$work/demo"
    kvoe_wine_bg "$work/demo/KVOE26Setup.exe"
    pid=$KVOE_BG_PID
    win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
    read -r cx cy cw ch <<<"$(kvoe_window_rect "$win")"
    kvoe_check_eq "the demo's window has its background's size" "${cw}x${ch}" \
        "$(identify -format '%wx%h' "$demo/art/main.bmp")"
    # The title band of the art carries no items: it shows the background
    # (as soon as the first screen is drawn).
    convert "$demo/art/main.bmp" -crop 640x120+0+0 +repage "$work/main-band.png"
    band_shows() {
        kvoe_client_shot "$win" "$work/demo.png"
        convert "$work/demo.png" -crop 640x120+0+0 +repage "$work/demo-band.png"
        [ "$(kvoe_image_diff "$work/demo-band.png" "$work/main-band.png")" = 0 ]
    }
    kvoe_wait_until 30 band_shows
    kvoe_check_eq "the demo's background shows through the palette" \
        "$(kvoe_image_diff "$work/demo-band.png" "$work/main-band.png")" 0
    focus_setup
    kvoe_key q
    kvoe_wait "$pid" 30
    kvoe_check_eq "the demo quits by its hotkey with 0" "$?" 0
else
    kvoe_check "the demo's visual script is built ($demo/setupdat/setup.vis)" false
fi
kvoe_checks_done
