#!/usr/bin/env bash
# Libraries planted beside the download, as an attacker would: a folder
# holding KVOE26Setup.exe, KVOEUninst.exe, KVOEUpd.exe and kvoedirfix.exe
# next to version.dll, winmm.dll, comctl32.dll, ddraw.dll, dsound.dll and
# smackw32.dll that are all one small library (tests/e2e/programs/
# plantdll.cpp) which writes a marker file when any process loads it.
# Windows' own search order (the program's folder first) is what Wine does
# for libraries set to "native, then builtin" (WINEDLLOVERRIDES=name=n,b).
# Wine's own system libraries import some of these where Windows' do not
# (Wine's user32 imports version.dll, its comdlg32 and its folder browser
# comctl32.dll): each program runs with the override for the libraries
# that only its own code could load. The static imports are checked for
# every program by the import check (tests imports.shipped, imports.rule).
#
# The control: a program that loads a library by its bare name, and one
# that imports comctl32.dll statically, placed in that folder, do load the
# planted code (so the planting would be seen). Then each of the package's
# programs starts from the folder (also as Windows 95 and NT 4), the setup
# plays a video and sounds a button (ddraw, dsound, winmm, the video
# library), and the marker never appears; the planted smackw32.dll is
# passed over for the archive's copy, which is unpacked into a private
# folder with an unpredictable name; a copy equal to the archive's is used
# where it lies. The update wizard and kvoedirfix start the setup beside
# them, never one in the current directory (updater_nt_e2e.sh, dirfix_e2e.sh).
. "$KVOE_ROOT/tools/harness/harness.sh"
shared_harness=${KVOE_HARNESS:-}
kvoe_e2e_begin

setup=$KVOE_BUILD/setup/KVOE26Setup.exe
library=$KVOE_BUILD/setup/smackw32.dll
uninstaller=$KVOE_BUILD/uninst/KVOEUninst.exe
updater=$KVOE_BUILD/updater/KVOEUpd.exe
dirfix=$KVOE_BUILD/dirfix/kvoedirfix.exe
programs=$KVOE_BUILD/tests/e2e/programs
plant=$programs/plantdll.dll
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
vidmake=$KVOE_ROOT/build/host/tools/vidmake/vidmake
demo=$KVOE_ROOT/build/host/dist/demo
for f in "$setup" "$library" "$uninstaller" "$updater" "$dirfix" "$plant" "$programs/loadbyname.exe" \
    "$programs/staticcomctl.exe" "$zaf" "$vidmake" "$demo/art/main.bmp"; do
    [ -e "$f" ] || { kvoe_check "$f is built" false; kvoe_checks_done; exit; }
done

planted_names=(version.dll winmm.dll comctl32.dll ddraw.dll dsound.dll smackw32.dll)
base_overrides=${WINEDLLOVERRIDES:-}
overrides="$base_overrides;version,winmm,comctl32,ddraw,dsound,smackw32=n,b"
# What each program is tested against (see above).
setup_planted="winmm,ddraw,dsound,smackw32"
comctl_planted="comctl32,winmm,ddraw,dsound"   # the uninstaller, the update wizard
dirfix_planted="winmm,ddraw,dsound"
download_win='C:\kvoedl'
download=$(kvoe_unix_path "$download_win")
marker_win='C:\kvoe-planted.txt'
marker=$(kvoe_unix_path "$marker_win")
internal='HKLM\Software\Gravmoor Entertainment\Internal'
work=$(mktemp -d)
cleanup() {
    kvoe_focus_at 1 1
    kvoe_reg_delete "$internal" "Window Mode"
    for exe in KVOE26Setup.exe KVOEUninst.exe KVOEUpd.exe kvoedirfix.exe; do kvoe_set_version default "$exe"; done
    rm -rf "$work" "$download" "$marker"
    [ -n "$shared_harness" ] || kvoe_harness_stop
}
trap cleanup EXIT
kvoe_reg_add "$internal" "Window Mode" REG_DWORD 1
rm -rf "$download" "$marker"
mkdir -p "$download"
for name in "${planted_names[@]}"; do cp "$plant" "$download/$name"; done

# Runs a program of the download folder with the planted libraries preferred.
run_planted() { WINEDLLOVERRIDES=$overrides KVOE_PLANT_MARKER=$marker_win timeout 120 wine "$@"; }
# start_planted LIBRARIES PROGRAM [ARGS...]: in the background, the
# libraries given (comma-separated) taken from the program's folder first.
start_planted() {
    local libraries=$1
    shift
    WINEDLLOVERRIDES="$base_overrides;$libraries=n,b" KVOE_PLANT_MARKER=$marker_win wine "$@" &
    KVOE_BG_PID=$!
}
no_marker() {
    [ ! -s "$marker" ] && return 0
    tr -d '\r' <"$marker" | sed 's/^/    planted code ran: /' >&2
    return 1
}
temp=$(kvoe_wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp_unix=$(kvoe_unix_path "$temp")
video_folders() { ls -d "$temp_unix"/KVOE* 2>/dev/null; }

# --- The control: planted code is loaded by a program that trusts the
# search order, and by a static import of comctl32.
cp "$programs/loadbyname.exe" "$programs/staticcomctl.exe" "$download/"
run_planted "$download_win\\loadbyname.exe" version.dll
kvoe_check_eq "control: a load by bare name finds the planted library" "$?" 0
kvoe_check "control: ... and the planted code ran" grep -qi 'kvoedl\\version.dll' "$marker"
rm -f "$marker"
run_planted "$download_win\\staticcomctl.exe"
kvoe_check "control: a static import of comctl32 runs the planted code" grep -qi 'kvoedl\\comctl32.dll' "$marker"
rm -f "$marker" "$download/loadbyname.exe" "$download/staticcomctl.exe"

# --- The setup: a package with a video and the video library in its archive.
mkdir -p "$work/files/video" "$work/files/setupdat"
cp -r "$demo/art" "$demo/font" "$demo/sound" "$work/files/"
cat >"$work/v.recipe" <<'R'
size 640 480
frames 30
ms 66
background 60
palette 0 ramp 50 200 120
shape box 180 300 200 120 90 0 0
R
"$vidmake" recipe "$work/v.recipe" "$work/files/video/v.smk" >/dev/null
cat >"$work/files/setupdat/setup.vis" <<'VIS'
default {
    item { presssound = sound\press.wav; }
    button { normal = art\small_normal.bmp; touched = art\small_touched.bmp; pressed = art\small_pressed.bmp; }
}
screen main {
    title = "Planted Main";
    background = art\main.bmp;
    item { hotkey = w; button { location = 40, 260; } pressevent = playflic video\v.smk; }
    item { hotkey = q; button { location = 40, 320; } pressevent = quit; }
}
VIS
package=$download/KVOE26Setup.exe
cp "$setup" "$package"
"$zaf" create --behind "$package" "$work/files" >/dev/null
"$zaf" add --compress none "$package" "video\\v.smk=$work/files/video/v.smk" >/dev/null
"$zaf" add --compress none "$package" "$library" >/dev/null

# One run of the setup: the main window, a video (with the button's sound),
# quit. PLAY_FOLDERS: the number of video library folders while it ran.
play_once() {
    local name=$1 win pid video cx cy during
    start_planted "$setup_planted" "$package"
    pid=$KVOE_BG_PID
    win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
    kvoe_check "$name: the setup starts" test -n "$win"
    read -r cx cy _ _ <<<"$(kvoe_window_rect "$win")"
    kvoe_focus_at $(( cx + 5 )) $(( cy + 470 ))
    kvoe_key w
    video=$(kvoe_find_window --class VIDEOCLASS --timeout 10000)
    kvoe_check "$name: the video plays" test -n "$video"
    # The display opens before the library is prepared; the library's
    # folder stays until the setup ends: counted once the video has ended.
    [ -n "$video" ] && kvoe_window_gone "$video" 10000
    during=$(video_folders | wc -l)
    kvoe_focus_at $(( cx + 5 )) $(( cy + 470 ))
    kvoe_key q
    kvoe_wait "$pid" 30
    kvoe_check_eq "$name: quit ends with exit code 0" "$?" 0
    PLAY_FOLDERS=$during
}

before=$(video_folders | wc -l)
play_once "planted smackw32.dll"
kvoe_check "planted smackw32.dll: the archive's copy was unpacked into a folder of its own" \
    test "$PLAY_FOLDERS" -gt "$before"
kvoe_check "planted: no planted code ran in the setup" no_marker
kvoe_check "planted: the video library folder is gone at the end" test "$(video_folders | wc -l)" -eq "$before"

# A copy beside the setup equal to the archive's (a CD layout) is used where it lies.
cp "$library" "$download/smackw32.dll"
play_once "an equal smackw32.dll beside the setup"
kvoe_check "equal copy: loaded where it lies, nothing unpacked" test "$PLAY_FOLDERS" -eq "$before"
kvoe_check "equal copy: no planted code ran" no_marker
cp "$plant" "$download/smackw32.dll"

# --- Every program of the package starts from the folder, also as Windows
# 95 and NT 4, without loading a planted library.
cp "$uninstaller" "$updater" "$dirfix" "$download/"
for version in default win95 nt4; do
    for exe in KVOE26Setup.exe KVOEUninst.exe KVOEUpd.exe kvoedirfix.exe; do kvoe_set_version "$version" "$exe"; done
    # The setup's first window, then closed.
    start_planted "$setup_planted" "$package"
    pid=$KVOE_BG_PID
    win=$(kvoe_find_window --class GravmoorSetup --timeout 30000)
    kvoe_check "$version: the setup starts" test -n "$win"
    [ -n "$win" ] && kvoe_windriver close "$win" >/dev/null
    kvoe_wait "$pid" 30 >/dev/null
    # The uninstaller without a data file: its box, then exit code 1.
    start_planted "$comctl_planted" "$download_win\\KVOEUninst.exe"
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --class '#32770' --timeout 20000)
    kvoe_check "$version: the uninstaller starts (its box)" test -n "$box"
    [ -n "$box" ] && kvoe_press_button "$box" OK
    kvoe_wait "$pid" 30
    kvoe_check_eq "$version: the uninstaller ends with exit code 1" "$?" 1
    # The update wizard's window, then closed.
    start_planted "$comctl_planted" "$download_win\\KVOEUpd.exe"
    pid=$KVOE_BG_PID
    win=$(kvoe_find_window --class TKVOEUpdMain --timeout 20000)
    kvoe_check "$version: the update wizard starts" test -n "$win"
    [ -n "$win" ] && kvoe_windriver close "$win" >/dev/null
    kvoe_wait "$pid" 30 >/dev/null
    # kvoedirfix's folder browser, then cancelled.
    start_planted "$dirfix_planted" "$download_win\\kvoedirfix.exe"
    pid=$KVOE_BG_PID
    b=$(kvoe_find_window --class '#32770' --title "Browse for Folder" --timeout 20000)
    kvoe_check "$version: kvoedirfix starts (its browser)" test -n "$b"
    [ -n "$b" ] && kvoe_press_button "$b" Cancel
    kvoe_wait "$pid" 30 >/dev/null
    kvoe_check "$version: no planted code ran in any of them" no_marker
done
cd /
kvoe_checks_done
