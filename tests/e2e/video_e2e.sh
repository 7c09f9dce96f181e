#!/usr/bin/env bash
# The video list player under Wine, through the real KVOE26Setup.exe: a
# packed distribution whose main screen plays a list of two videos (made by
# vidmake, stored in the setup archive) and a list of missing files; the
# video library smackw32.dll lies beside the setup, the same file as the
# archive's copy (a copy beside the setup is used only then). Escape skips to the next
# video; closing the display window (a close message, or Alt+F4, which
# destroys it) ends the whole list; a list of missing files opens and closes
# the display and succeeds; the picture on the display is the video's frame
# pixel for pixel; afterwards the setup's screen is back.
#
# The display runs windowed ("Window Mode" 1 under the runtime's "Internal"
# key): Xvfb has no 8-bit display mode, so a full-screen display cannot be
# opened there (tests/e2e/kdraw_e2e.sh shows both). The setting is removed again at the end.
. "$KVOE_ROOT/tools/harness/harness.sh"
shared_harness=${KVOE_HARNESS:-}
kvoe_e2e_begin

setup=$KVOE_BUILD/setup/KVOE26Setup.exe
library=$KVOE_BUILD/setup/smackw32.dll
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
vidmake=$KVOE_ROOT/build/host/tools/vidmake/vidmake
demo=$KVOE_ROOT/build/host/dist/demo
for f in "$setup" "$library" "$zaf" "$vidmake" "$demo/art/main.bmp"; do
    [ -e "$f" ] || { kvoe_check "$f is built" false; kvoe_checks_done; exit; }
done

internal='HKLM\Software\Gravmoor Entertainment\Internal'
work=$(mktemp -d)
# At the end the X input focus goes back to the root window (where it was at
# the start), so that it does not stay on a window that is gone for the next
# script's programs.
trap 'kvoe_focus_at 1 1; kvoe_reg_delete "$internal" "Window Mode"; rm -rf "$work"; [ -n "$shared_harness" ] || kvoe_harness_stop' EXIT
kvoe_reg_add "$internal" "Window Mode" REG_DWORD 1

# Two still videos of the display's size (shown as they are, not doubled):
# a background and a box in colors of a ramp palette. Index i of "ramp R G
# B" is (R, G, B) * (i - 1) / 253, rounded down.
mkdir -p "$work/files/video" "$work/files/setupdat"
cp -r "$demo/art" "$demo/font" "$demo/sound" "$work/files/"
cat >"$work/a.recipe" <<'R'
size 640 480
frames 90
ms 66
background 100
palette 0 ramp 200 100 50
shape box 200 100 100 200 150 0 0
R
cat >"$work/b.recipe" <<'R'
size 640 480
frames 45
ms 66
background 60
palette 0 ramp 50 200 120
shape box 180 300 200 120 90 0 0
R
"$vidmake" recipe "$work/a.recipe" "$work/files/video/a.smk" >/dev/null
"$vidmake" recipe "$work/b.recipe" "$work/files/video/b.smk" >/dev/null
ramp() {  # INDEX R G B -> rgb(...)
    awk -v i="$1" -v r="$2" -v g="$3" -v b="$4" \
        'BEGIN { t = (i - 1) / 253.0; printf "rgb(%d,%d,%d)", int(r * t), int(g * t), int(b * t) }'
}
frame() {  # OUT BACKGROUND BOX-COLOR X Y W H
    convert -size 640x480 "xc:$2" -fill "$3" -draw "rectangle $4,$5 $(( $4 + $6 - 1 )),$(( $5 + $7 - 1 ))" \
        -depth 8 "$1"
}
frame "$work/frame-a.png" "$(ramp 100 200 100 50)" "$(ramp 200 200 100 50)" 100 100 200 150
frame "$work/frame-b.png" "$(ramp 60 50 200 120)" "$(ramp 180 50 200 120)" 300 200 120 90

cat >"$work/files/setupdat/setup.vis" <<'VIS'
default {
    button { normal = art\small_normal.bmp; touched = art\small_touched.bmp; pressed = art\small_pressed.bmp; }
}
screen main {
    title = "Video Main";
    background = art\main.bmp;
    item { hotkey = v; button { location = 40, 140; }
           pressevent = playflic video\a.smk video\b.smk; pressevent = screen after; }
    item { hotkey = m; button { location = 40, 200; }
           pressevent = playflic video\gone1.smk video\gone2.smk; pressevent = screen after; }
    item { hotkey = w; button { location = 40, 260; } pressevent = playflic video\b.smk; }
    item { hotkey = q; button { location = 40, 320; } pressevent = quit; }
    item { hotkey = f; pressevent = screen broken; }
}
screen broken {
    title = "Video Broken";
    background = art\second.bmp;
    item { button { location = 10, 10; normal = art\main.bmp; } pressevent = back; }
}
screen after {
    title = "Video After";
    background = art\second.bmp;
    item { hotkey = b; button { location = 250, 394; } pressevent = back; }
}
VIS
package=$work/KVOE26Setup.exe
cp "$setup" "$package"
"$zaf" create --behind "$package" "$work/files" >/dev/null
# Videos are stored uncompressed, as ./kvoe pack stores them: the video
# library reads them straight from the archive's file.
for v in a b; do "$zaf" add --compress none "$package" "video\\$v.smk=$work/files/video/$v.smk" >/dev/null; done
cp "$package" "$work/bare.exe"  # without the library
"$zaf" add --compress none "$package" "$library" >/dev/null
cp "$library" "$work/"

art=$work/files/art
convert "$art/main.bmp" "$art/small_normal.bmp" -geometry +40+140 -composite "$art/small_normal.bmp" \
    -geometry +40+200 -composite "$art/small_normal.bmp" -geometry +40+260 -composite \
    "$art/small_normal.bmp" -geometry +40+320 -composite "$work/main.png"
convert "$art/second.bmp" "$art/small_normal.bmp" -geometry +250+394 -composite "$work/after.png"

wait_title() {
    local i
    for i in $(seq 1 "${2:-50}"); do
        [ "$(kvoe_window_title "$win")" = "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
# HWND EXPECTED -> differing pixels of the client area, once it shows
# EXPECTED or after 30 s (the wait ends as soon as it shows).
client_diff() {
    local i n
    for i in $(seq 1 120); do
        kvoe_client_shot "$1" "$work/shot.png"
        n=$(kvoe_image_diff "$work/shot.png" "$2")
        [ "$n" = 0 ] && break
        sleep 0.25
    done
    echo "$n"
}
# Keys go to the window that has the X input focus (a program that ran before
# may have left it nowhere): the focus to the window under a spot without
# items.
focus_main() { kvoe_focus_at $(( cx + 5 )) $(( cy + 470 )); sleep 0.3; }
# In window mode the display lies over the middle of the setup's picture
# (here exactly on it: both are 640 x 480), so the point under the mouse
# does not tell the two apart: the display gets the focus by its title.
focus_video() {
    local x
    x=$(xdotool search --name '^Video Player$' 2>/dev/null | head -1)
    [ -n "$x" ] && xdotool windowfocus "$x" 2>/dev/null
    sleep 0.3
}
# Back to the main screen by the after screen's hotkey.
back_to_main() {
    focus_main
    kvoe_key b
    wait_title "Video Main"
}

cd "$work"
kvoe_wine_bg "$package"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
kvoe_check "the main window appears" test -n "$win"
read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
focus_main
kvoe_check_eq "the main screen" "$(client_diff "$win" "$work/main.png")" 0

# Two videos: the first shows its frame; Escape skips to the second; the
# list ends with the second's last frame and the events after playflic run.
kvoe_key v
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check "playflic opens the display window" test -n "$video"
kvoe_check_eq "its title" "$(kvoe_window_title "$video")" "Video Player"
kvoe_check_eq "a 640 x 480 window centred on the setup's picture (window mode)" "$(kvoe_window_rect "$video")" \
    "$cx $cy 640 480"
kvoe_check_eq "the first video's frame, pixel for pixel" "$(client_diff "$video" "$work/frame-a.png")" 0
kvoe_check_eq "the events after playflic wait for the list" "$(kvoe_window_title "$win")" "Video Main"
focus_video
kvoe_key Escape
kvoe_check_eq "Escape: the second video's frame" "$(client_diff "$video" "$work/frame-b.png")" 0
kvoe_check "the same display plays on" kvoe_windriver texts "$video" >/dev/null
kvoe_check "after the second video the display closes" kvoe_window_gone "$video" 10000
kvoe_check "playflic succeeded: the next event changes the screen" wait_title "Video After"
kvoe_check_eq "the setup's screen is back" "$(client_diff "$win" "$work/after.png")" 0

# A close message to the display ends the whole list (the first video runs
# six seconds, the second never starts).
back_to_main
kvoe_key v
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check_eq "the first video plays" "$(client_diff "$video" "$work/frame-a.png")" 0
kvoe_windriver close "$video" >/dev/null
# At once: well before the first video's six seconds are over.
kvoe_check "closing the display window closes it at once" kvoe_window_gone "$video" 4000
kvoe_check "the list ends: no second video" wait_title "Video After" 10
kvoe_check "and no display window comes back" test -z "$(kvoe_find_window --class VIDEOCLASS --timeout 500)"

# Alt+F4 destroys the display window through the system: the destroy hook
# ends the list, and the setup goes on (its message loop is not ended).
back_to_main
kvoe_key v
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check_eq "the first video plays again" "$(client_diff "$video" "$work/frame-a.png")" 0
focus_video
kvoe_key alt+F4
kvoe_check "Alt+F4 destroys the display window" kvoe_window_gone "$video" 4000
kvoe_check "the list ends after the destroyed window" wait_title "Video After" 10
kvoe_check "the setup still runs" kill -0 "$pid"

# Files that are all missing: the display opens and closes, and playflic
# succeeds.
back_to_main
kvoe_key m
kvoe_check "a list of missing files succeeds" wait_title "Video After" 25
kvoe_check "no display window stays" test -z "$(kvoe_find_window --class VIDEOCLASS --timeout 500)"
kvoe_check_eq "the setup's screen is back" "$(client_diff "$win" "$work/after.png")" 0

# A list without a screen change after it: the part of the screen that the
# display covered is drawn again.
back_to_main
kvoe_key w
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check "a single video plays" test -n "$video"
kvoe_check "and ends" kvoe_window_gone "$video" 10000
kvoe_check_eq "the same screen is drawn again where the display was" "$(client_diff "$win" "$work/main.png")" 0
kvoe_key q
kvoe_wait "$pid" 30
kvoe_check_eq "quit ends with exit code 0" "$?" 0

# One file: the library in the archive and no copy beside the setup. It is
# written into a folder of its own under the temporary directory, the video
# plays, and the folder is gone when the setup has ended.
mkdir -p "$work/single"
cp "$package" "$work/single/KVOE26Setup.exe"
temp=$(kvoe_wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp_unix=$(kvoe_wine winepath -u "$temp" 2>/dev/null | tr -d '\r')
before=$(ls -d "$temp_unix"/KVOE* 2>/dev/null | wc -l)
cd "$work/single"
kvoe_wine_bg "$work/single/KVOE26Setup.exe"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
focus_main
kvoe_key w
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check "one file: the video plays from the library in the archive" test -n "$video"
kvoe_check "the library was written to a private folder" test "$(ls -d "$temp_unix"/KVOE* 2>/dev/null | wc -l)" -gt "$before"
kvoe_check "one file: the video ends" kvoe_window_gone "$video" 10000
kvoe_check_eq "one file: the screen is drawn again" "$(client_diff "$win" "$work/main.png")" 0
focus_main
kvoe_key q
kvoe_wait "$pid" 30
kvoe_check_eq "one file: quit ends with exit code 0" "$?" 0
kvoe_check "the private folder is removed at the end" test "$(ls -d "$temp_unix"/KVOE* 2>/dev/null | wc -l)" -eq "$before"

# A fatal end after the library was unpacked (a screen whose button images
# differ in size): the ERROR box, exit code 1, and the folder is removed all
# the same.
kvoe_wine_bg "$work/single/KVOE26Setup.exe"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
focus_main
kvoe_key w
video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
kvoe_check "fatal end: the video plays from the unpacked library" test -n "$video"
kvoe_window_gone "$video" 10000
kvoe_check "fatal end: the private folder is there while the setup runs" \
    test "$(ls -d "$temp_unix"/KVOE* 2>/dev/null | wc -l)" -gt "$before"
kvoe_check_eq "fatal end: the screen is drawn again" "$(client_diff "$win" "$work/main.png")" 0
focus_main
kvoe_key f
box=$(kvoe_find_window --title ERROR --timeout 10000)
kvoe_check "fatal end: the ERROR box" test -n "$box"
[ -n "$box" ] && kvoe_press_button "$box" OK
kvoe_wait "$pid" 30
kvoe_check_eq "fatal end: exit code 1" "$?" 1
kvoe_check "fatal end: the private folder is removed" \
    test "$(ls -d "$temp_unix"/KVOE* 2>/dev/null | wc -l)" -eq "$before"

# No video library in the archive: the video button says so in a box, and
# the setup goes on; also when a copy lies beside the setup (there is
# nothing to check it against, so it is not loaded).
mkdir -p "$work/none"
cp "$work/bare.exe" "$work/none/KVOE26Setup.exe"
for case in "no library" "only beside"; do
[ "$case" = "only beside" ] && cp "$library" "$work/none/"
cd "$work/none"
kvoe_wine_bg "$work/none/KVOE26Setup.exe"
pid=$KVOE_BG_PID
win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
focus_main
kvoe_key w
box=$(kvoe_find_window --title Error --timeout 10000)
kvoe_check "$case: a box" test -n "$box"
texts=$(kvoe_window_texts "$box")
kvoe_check "$case: the box names it" grep -qF "The video library smackw32.dll is missing or cannot be loaded" <<<"$texts"
kvoe_check "$case: in the English user's language alone" test -z "$(grep -F 'Videobibliothek' <<<"$texts")"
[ -n "$box" ] && kvoe_press_button "$box" OK
kvoe_check "$case: no display window stays" test -z "$(kvoe_find_window --class VIDEOCLASS --timeout 500)"
kvoe_check_eq "$case: the setup's screen stays" "$(kvoe_window_title "$win")" "Video Main"
focus_main
kvoe_key q
kvoe_wait "$pid" 30
kvoe_check_eq "$case: quit ends with exit code 0" "$?" 0
done
cd "$work"
kvoe_checks_done
