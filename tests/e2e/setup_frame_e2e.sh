#!/usr/bin/env bash
# The setup frame under Wine: the executable without an appended archive
# shows the "ERROR" box with IDS_PROGRAM_CORRUPT and ends with exit code 1; error
# dialogs show their text, the system's message and the module and line.
. "$KVOE_ROOT/tools/harness/harness.sh"
kvoe_e2e_begin

setup=$KVOE_BUILD/setup/KVOE26Setup.exe
probe=$KVOE_BUILD/tests/programs/setupprobe.exe

# --- No archive appended: fatal box with IDS_PROGRAM_CORRUPT, exit code 1.
kvoe_wine_bg "$setup"
pid=$KVOE_BG_PID
box=$(kvoe_find_window --title ERROR --timeout 20000)
kvoe_check "the ERROR box appears" test -n "$box"
texts=$(kvoe_window_texts "$box")
# (windriver shows line breaks of control texts as spaces)
kvoe_check "the box shows string 202" grep -qF "This program is corrupt or incomplete.  If you have \
downloaded this program, you may want to delete it and download a fresh copy." <<<"$texts"
kvoe_press_button "$box" OK >/dev/null
kvoe_wait "$pid" 30
kvoe_check_eq "exit code without an archive" "$?" 1

# --- An archive appended (512-byte aligned) but no visual script in it: the
# archive opens, start-up ends with exit code 1 and shows nothing.
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
if [ -x "$zaf" ]; then
    work=$(mktemp -d)
    echo "payload" >"$work/readme.txt"
    (cd "$work" && "$zaf" create payload.zaf readme.txt >/dev/null)
    cp "$setup" "$work/KVOE26Setup.exe"
    size=$(stat -c %s "$work/KVOE26Setup.exe")
    truncate -s $(( (size + 511) / 512 * 512 )) "$work/KVOE26Setup.exe"
    cat "$work/payload.zaf" >>"$work/KVOE26Setup.exe"
    # A box would hold the process until kvoe_wait gives up (124).
    kvoe_wine_bg "$work/KVOE26Setup.exe"
    kvoe_wait "$KVOE_BG_PID" 30
    kvoe_check_eq "exit code with an archive but no visual script, no box" "$?" 1

    # A package with a digest (as ./kvoe pack makes it) and one byte of its
    # archive changed: the box with IDS_PROGRAM_CORRUPT before anything else, exit 1.
    cp "$setup" "$work/digest.exe"
    "$zaf" create --quiet --behind --digest "$work/digest.exe" "$work/readme.txt" >/dev/null
    start=$(awk '/archive offset/ { print $3 }' <<<"$("$zaf" info "$work/digest.exe")")
    kvoe_check "the package digest matches before the change" \
        grep -q 'the package digest matches' <<<"$("$zaf" test "$work/digest.exe")"
    printf '\x5A' | dd of="$work/digest.exe" bs=1 seek=$((start + 40)) conv=notrunc 2>/dev/null
    kvoe_wine_bg "$work/digest.exe"
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --title ERROR --timeout 20000)
    kvoe_check "a changed byte of the archive shows the ERROR box" test -n "$box"
    kvoe_check "the box shows string 202" grep -qF "This program is corrupt or incomplete." <<<"$(kvoe_window_texts "$box")"
    kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "exit code of a damaged package" "$?" 1

    # Signed on this machine (zaf newkey, zaf --sign with Nettle), alone and
    # with a digest as ./kvoe pack --sign makes it: the setup checks the
    # signature at start-up with CryptVerifySignature and the public key in
    # the package. Accepted, it goes on to the visual script (none here:
    # exit 1 without a box, which would hold the process); one changed byte
    # of the archive is refused with string 202.
    "$zaf" newkey --quiet "$work/sign.key"
    for kind in alone digest; do
        options=(--sign "$work/sign.key")
        [ $kind = digest ] && options+=(--digest)
        cp "$setup" "$work/signed.exe"
        "$zaf" create --quiet --behind "${options[@]}" "$work/signed.exe" "$work/readme.txt" >/dev/null
        kvoe_check "signed ($kind): zaf test says the signature verifies" \
            grep -q 'the signature verifies' <<<"$("$zaf" test "$work/signed.exe")"
        kvoe_wine_bg "$work/signed.exe"
        kvoe_wait "$KVOE_BG_PID" 30
        kvoe_check_eq "signed ($kind): accepted, start-up goes on (exit 1 without a box)" "$?" 1
        start=$(awk '/archive offset/ { print $3 }' <<<"$("$zaf" info "$work/signed.exe")")
        printf '\x5A' | dd of="$work/signed.exe" bs=1 seek=$((start + 40)) conv=notrunc 2>/dev/null
        kvoe_wine_bg "$work/signed.exe"
        pid=$KVOE_BG_PID
        box=$(kvoe_find_window --title ERROR --timeout 20000)
        kvoe_check "signed ($kind): a changed byte shows the ERROR box" test -n "$box"
        kvoe_check "signed ($kind): string 202" grep -qF "This program is corrupt or incomplete." \
            <<<"$(kvoe_window_texts "$box")"
        kvoe_press_button "$box" OK >/dev/null
        kvoe_wait "$pid" 30
        kvoe_check_eq "signed ($kind): exit code 1" "$?" 1
    done

    # A big package (from 16 MB on) shows a progress window while it is
    # checked; damaged, it is refused all the same.
    head -c $((160 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
    cp "$setup" "$work/big.exe"
    "$zaf" create --quiet --behind --digest --sign "$work/sign.key" --store '*.bin' "$work/big.exe" \
        "$work/big.bin" "$work/readme.txt" >/dev/null
    rm -f "$work/big.bin"
    kvoe_wine_bg "$work/big.exe"
    pid=$KVOE_BG_PID
    # (It stands for well under a second: found, not read again.)
    bar=$(kvoe_find_window --class GravmoorSetupCheck --timeout 20000)
    kvoe_check "big package: the progress window appears" test -n "$bar"
    kvoe_wait "$pid" 60
    kvoe_check_eq "big package: accepted (exit 1 without a box)" "$?" 1
    start=$(awk '/archive offset/ { print $3 }' <<<"$("$zaf" info "$work/big.exe")")
    printf '\x5A' | dd of="$work/big.exe" bs=1 seek=$((start + 100 * 1024 * 1024)) conv=notrunc 2>/dev/null
    kvoe_wine_bg "$work/big.exe"
    pid=$KVOE_BG_PID
    box=$(kvoe_find_window --title ERROR --timeout 30000)
    kvoe_check "big package: a changed byte shows the ERROR box" test -n "$box"
    kvoe_check "big package: no progress window stays behind the box" \
        test -z "$(kvoe_find_window --class GravmoorSetupCheck --timeout 300)"
    kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "big package: exit code 1" "$?" 1
    rm -rf "$work"
else
    kvoe_check "the host zaf tool is built ($zaf)" false
fi

# --- An error dialog with a text and an error code.
kvoe_wine_bg "$probe" errordialog 1309 'C:\missing\file.dat' 2 'setup\install\DiskUndo' 123
pid=$KVOE_BG_PID
dialog=$(kvoe_find_window --title Error --class '#32770' --timeout 20000)
kvoe_check "the error dialog appears" test -n "$dialog"
texts=$(kvoe_window_texts "$dialog")
detail=$(awk -F'\t' '$1 == 2005 { print $3 }' <<<"$texts")
kvoe_check "the dialog's fixed text" grep -qP '^-?\d+\tStatic\tError:$' <<<"$texts"
kvoe_check "the detail names the file" grep -qF 'C:\missing\file.dat' <<<"$detail"
kvoe_check "the detail has the error line with the system's message" \
    grep -qE '^C:.missing.file\.dat Error 2:  [^ ].* at: ' <<<"$detail"
kvoe_check "the detail names module and line" grep -qE ' at: DiskUndo line 123$' <<<"$detail"
kvoe_press_button "$dialog" OK >/dev/null
kvoe_wait "$pid" 30
kvoe_check_eq "OK gives 1" "$?" 1

# --- The Data File Error dialog: Retry gives 1, Cancel 0.
for answer in 'Retry:1' 'Cancel:0'; do
    kvoe_wine_bg "$probe" retry 'D:\KVOE26Setup.exe'
    pid=$KVOE_BG_PID
    dialog=$(kvoe_find_window --title 'Data File Error' --timeout 20000)
    texts=$(kvoe_window_texts "$dialog")
    kvoe_check "dialog 1304 names the path (${answer%%:*})" grep -qF 'D:\KVOE26Setup.exe' <<<"$texts"
    kvoe_check "dialog 1304 names SafeKF (${answer%%:*})" grep -qE ' at: SafeKF line [0-9]+$' <<<"$texts"
    kvoe_press_button "$dialog" "${answer%%:*}" >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "${answer%%:*} gives ${answer##*:}" "$?" "${answer##*:}"
done

# --- The disk space warning, the licence and the DirectX question.
kvoe_wine_bg "$probe" diskspace D 5000 1000
pid=$KVOE_BG_PID
dialog=$(kvoe_find_window --title 'Out of Disk Space' --timeout 20000)
texts=$(kvoe_window_texts "$dialog")
kvoe_check "the disk space text" grep -qF 'Setup requires at least 4 megabytes of free disk space to complete the installation.  The D drive has only 1000 kilobytes of free space left.' <<<"$texts"
kvoe_check "the missing space" grep -qF 'or free 4000 kilobytes on your D drive and run setup again.' <<<"$texts"
kvoe_press_button "$dialog" OK >/dev/null
kvoe_wait "$pid" 30
kvoe_check_eq "the disk space dialog gives 1" "$?" 1

for answer in 'Agree:1' 'Disagree:0'; do
    kvoe_wine_bg "$probe" license 'You may use this editor.'
    pid=$KVOE_BG_PID
    dialog=$(kvoe_find_window --title 'License Agreement' --timeout 20000)
    texts=$(kvoe_window_texts "$dialog")
    kvoe_check "the licence text is in the edit box (${answer%%:*})" grep -qP '^2008\tEdit\tYou may use this editor\.$' <<<"$texts"
    kvoe_check "the licence text is shown from the top, nothing selected (${answer%%:*})" \
        test "$(kvoe_windriver selection "$dialog" 2008 | tr -d '\r')" = "0 0 0"
    kvoe_press_button "$dialog" "${answer%%:*}" >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "${answer%%:*} gives ${answer##*:}" "$?" "${answer##*:}"
done

kvoe_wine_bg "$probe" directx
pid=$KVOE_BG_PID
dialog=$(kvoe_find_window --title 'Download DirectX 5?' --timeout 20000)
kvoe_press_button "$dialog" 'No, But Continue Installation' >/dev/null
kvoe_wait "$pid" 30
kvoe_check_eq "No, But Continue Installation gives 7" "$?" 7

kvoe_checks_done
