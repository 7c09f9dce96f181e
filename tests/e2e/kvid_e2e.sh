#!/usr/bin/env bash
# A video as the user sees it: kviddemo.exe (tests/e2e/programs) plays a
# 320 x 240 video made by vidmake on the 640 x 480 x 8 display (in a window:
# "Window Mode" on) with the setup's playflic flags, through smackw32.dll
# beside it. With the "Video Player" setting unset the video is doubled and
# smoothed: the last frame's box and background show at twice their place
# and size, in the palette's colors.
KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$KVOE_ROOT/tools/harness/harness.sh"
kvoe_e2e_begin

build=${KVOE_BUILD:-$KVOE_WIN_BUILD}
prog=$build/tests/e2e/programs/kviddemo.exe
vidmake=$KVOE_ROOT/build/host/tools/vidmake/vidmake
internal='HKLM\Software\Gravmoor Entertainment\Internal'
player='HKLM\Software\Gravmoor Entertainment\Video Player'
out=$(mktemp -d)

# Background index 10, a still box of index 200 at (100, 80), 40 x 30; the
# red ramp gives index i the red 255 (i - 1) / 253: 9 and 200.
cat > "$out/recipe.txt" <<'RECIPE'
size 320 240
frames 8
ms 40
background 10
palette 0 ramp 255 0 0
shape box 200 100 80 40 30 0 0
RECIPE
kvoe_check "vidmake writes the video" "$vidmake" recipe "$out/recipe.txt" "$out/box.vid"
winvideo="Z:${out//\//\\}\\box.vid"

kvoe_reg_add "$internal" "Window Mode" REG_DWORD 1
kvoe_reg_delete "$player" "Mode"
wine "$prog" "$winvideo" 60 >"$out/run.log" 2>&1 &
pid=$!
w=$(kvoe_find_window --title "Video Player" --timeout 30000)
kvoe_check "the display window appears" test -n "$w"
kvoe_wait_until 120 grep -q ready "$out/run.log"
kvoe_check "the video plays to its end ($(tr -d '\r' <"$out/run.log" | tr '\n' ' '))" grep -q ready "$out/run.log"
flags=$(tr -d '\r' <"$out/run.log" | awk '/^flags/ { print $2 }')
kvoe_check_eq "doubled, filled and smoothed" "$(( 0x$flags & 0x303 ))" $(( 0x203 ))
kvoe_check "frames were decoded" grep -qE '^played [1-9]' <(tr -d '\r' <"$out/run.log")
if [ -n "$w" ]; then
    # The last frame shows once the display has drawn it.
    box_shown() {
        kvoe_client_shot "$w" "$out/shot.png"
        [ "$(kvoe_pixel "$out/shot.png" 240 190)" = "200,0,0" ]
    }
    kvoe_wait_until 30 box_shown
    kvoe_check_eq "the box, doubled: inside at (240, 190)" "$(kvoe_pixel "$out/shot.png" 240 190)" "200,0,0"
    kvoe_check_eq "the box, doubled: its corner at (202, 162)" "$(kvoe_pixel "$out/shot.png" 202 162)" "200,0,0"
    kvoe_check_eq "the background left of it at (190, 190)" "$(kvoe_pixel "$out/shot.png" 190 190)" "9,0,0"
    kvoe_check_eq "the background below it at (240, 230)" "$(kvoe_pixel "$out/shot.png" 240 230)" "9,0,0"
    kvoe_check_eq "the background's far corner at (639, 479)" "$(kvoe_pixel "$out/shot.png" 639 479)" "9,0,0"
    kvoe_windriver close "$w" >/dev/null
fi
kvoe_wait "$pid" 30
kvoe_check_eq "closing the window ends the program" "$?" 0
kvoe_reg_delete "$internal" "Window Mode"
rm -rf "$out"
kvoe_checks_done
