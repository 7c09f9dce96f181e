#!/usr/bin/env bash
# The display as a user meets it: kdrawdemo.exe (tests/e2e/programs) opens a
# 640 x 480 x 8 display with a known picture; Print Screen offers the "Save
# Screen Capture" dialog, a name ending in .bmp writes a bitmap file, and the
# file holds the picture and the palette. Once in a window ("Window Mode" on,
# on the plain virtual screen) and full screen inside a Wine virtual desktop,
# where the 8-bit display mode exists, with and without a back buffer. Full screen on the plain
# virtual screen, whose mode cannot change, fails and the program ends.
KVOE_ROOT=${KVOE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$KVOE_ROOT/tools/harness/harness.sh"
kvoe_e2e_begin

build=${KVOE_BUILD:-$KVOE_WIN_BUILD}
prog=$build/tests/e2e/programs/kdrawdemo.exe
internal='HKLM\Software\Gravmoor Entertainment\Internal'
out=$(mktemp -d)

# capture KIND CMD...: starts the display, presses Print Screen, answers the
# dialog with a .bmp name and checks the written file.
capture() {
    local kind=$1; shift
    local file="$out/$kind.bmp" winfile
    winfile="Z:${file//\//\\}"
    "$@" >"$out/$kind.log" 2>&1 &
    local pid=$!
    local w
    w=$(kvoe_find_window --title "KDraw Demo" --timeout 30000)
    kvoe_check "$kind: the display window appears" test -n "$w"
    kvoe_wait_until 60 grep -q ready "$out/$kind.log"
    kvoe_check "$kind: the picture is drawn" grep -q ready "$out/$kind.log"
    if [ "$kind" = window ]; then
        kvoe_check_eq "$kind: the window is the display's size" "$(kvoe_window_rect "$w" | awk '{print $3 "x" $4}')" 640x480
    fi
    # Print Screen goes to the window with the X input focus. An earlier
    # program that ended may have left the focus nowhere, so the plain window
    # is given it; a Wine virtual desktop takes the focus when it opens (and
    # holds the pointer, so it is not moved there).
    if [ "$kind" = window ]; then
        local x y width height
        read -r x y width height <<<"$(kvoe_window_rect "$w")"
        [ -n "$height" ] && kvoe_focus_at $((x + width / 2)) $((y + height / 2))
    fi
    kvoe_key Print
    local dlg
    dlg=$(kvoe_find_window --title "Save Screen Capture" --class '#32770' --timeout 20000)
    kvoe_check "$kind: Print Screen offers the Save Screen Capture dialog" test -n "$dlg"
    if [ -n "$dlg" ]; then
        local texts
        texts=$(kvoe_window_texts "$dlg")
        kvoe_check "$kind: the first filter is PC Paintbrush" grep -q "PC Paintbrush (\*.pcx)" <<<"$texts"
        kvoe_windriver settext "$dlg" 1148 "$winfile"
        kvoe_press_button "$dlg" Save
        kvoe_wait_until 60 test -s "$file"
    fi
    kvoe_check "$kind: the capture is written" test -s "$file"
    kvoe_check_eq "$kind: the capture is a bitmap file" "$(head -c 2 "$file" 2>/dev/null)" BM
    if [ -s "$file" ]; then
        kvoe_wine "$prog" check "$winfile" >"$out/$kind.check" 2>&1
        kvoe_check_eq "$kind: the capture holds the picture and the palette ($(tail -1 "$out/$kind.check" | tr -d '\r'))" "$?" 0
    fi
    [ -n "$w" ] && kvoe_windriver close "$w" >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "$kind: closing the window ends the program" "$?" 0
}

kvoe_reg_add "$internal" "Window Mode" REG_DWORD 1
capture window wine "$prog" 60

kvoe_reg_delete "$internal" "Window Mode"
kvoe_wine "$prog" 5 >"$out/plain.log" 2>&1
rc=$?
kvoe_check_eq "full screen on the plain virtual screen fails cleanly" "$rc" 2
kvoe_check "and reports the mode change's error" grep -q "create failed 80004001" "$out/plain.log"

# Without DirectDraw: the message box, owned by the display window and
# captioned with the title; after OK the program ends without a window left.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;ddraw=d" wine "$prog" 5 >"$out/noddraw.log" 2>&1 &
pid=$!
box=$(kvoe_find_window --title "KDraw Demo" --class '#32770' --timeout 30000)
kvoe_check "no DirectDraw: a message box captioned with the title" test -n "$box"
if [ -n "$box" ]; then
    kvoe_check "no DirectDraw: the message" grep -q "DirectDraw services are not available.  You must install Microsoft DirectX version 2.0 or higher." <<<"$(kvoe_window_texts "$box")"
    kvoe_press_button "$box" OK
fi
kvoe_wait "$pid" 30
kvoe_check_eq "no DirectDraw: KDrawCreate fails" "$?" 2
kvoe_check "no DirectDraw: no display window is left" eval '! kvoe_find_window --class KDRAWDEMO --timeout 500 >/dev/null'

# The demo and windriver in one virtual desktop, so that windriver sees the
# demo's windows.
desktops='HKCU\Software\Wine\Explorer\Desktops'
kvoe_reg_add "$desktops" kdraw REG_SZ 1024x768
for exe in kdrawdemo.exe windriver.exe; do
    kvoe_reg_add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\Explorer" Desktop REG_SZ kdraw
done
capture fullscreen wine "$prog" 60
# With a back buffer: the picture drawn at the back and flipped to the front;
# the capture shows the GDI surface first, keeping the picture.
capture fullscreen-flip wine "$prog" 60 2
for exe in kdrawdemo.exe windriver.exe; do
    kvoe_reg_delete "HKCU\\Software\\Wine\\AppDefaults\\$exe\\Explorer"
done

kvoe_reg_delete "$internal" "Window Mode"
rm -rf "$out"
kvoe_checks_done
