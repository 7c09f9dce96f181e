#!/usr/bin/env bash
# The installation's dialogs: Cancel in the progress dialog during a large
# copy; a missing source at the pre-check (Retry, then Cancel); too little
# space on a drive; the directory chooser's rejections and a path typed
# with a trailing backslash.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
install_cleanup
work=$(mktemp -d)
small=$work/small-drive
cleanup() {
    install_cleanup
    rm -f "$WINEPREFIX/dosdevices/s:"
    mountpoint -q "$small" 2>/dev/null && umount "$small"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/setupdat"
root=$(install_root_unix)

cat >"$work/setupdat/big.iss" <<'ISS'
fileblock payload\docs = C:\KvoeE2E\big archived { readme.txt }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\big" { string V = x; }
fileblock C:\KvoeE2E\source = C:\KvoeE2E\big { huge.bin }
uninstallfile C:\KvoeE2E\big\uninstall.dat;
ISS
cat >"$work/setupdat/missing.iss" <<'ISS'
fileblock payload\docs = C:\KvoeE2E\miss archived { readme.txt }
fileblock C:\KvoeE2E\source = C:\KvoeE2E\miss { gone.txt }
uninstallfile C:\KvoeE2E\miss\uninstall.dat;
ISS
cat >"$work/setupdat/space.iss" <<'ISS'
fileblock C:\KvoeE2E\source = S:\KvoeE2E { big.bin }
uninstallfile S:\KvoeE2E\uninstall.dat;
ISS
cat >"$work/setupdat/choose.iss" <<'ISS'
string chosen = C:\KvoeE2E\initial;
prompt directory chosen;
fileblock payload\docs = $(chosen) archived { readme.txt }
uninstallfile $(chosen)\uninstall.dat;
ISS
make_archive "$work"

# --- Cancel during a large copy: nearly 4 GB, so that the copy is far from
# its end when Cancel is pressed however fast it runs.
mkdir -p "$root/source"
truncate -s 3900M "$root/source/huge.bin"
before=$(snapshot | grep -v 'source')
run_probe "$work" 'setupdat\big.iss'
pid=$KVOE_BG_PID
dialog=$(kvoe_find_window --class '#32770' --title '' --timeout 30000)
kvoe_check "the progress dialog appears" test -n "$dialog"
texts=$(kvoe_window_texts "$dialog")
kvoe_check "with its text, in the English user's language" grep -qF 'Installing Korvanith Orlix Editor...' <<<"$texts"
# Cancel is pressed once both bars have moved: the state the checks below
# need, waited for however slowly the copy starts on a loaded machine (the
# progress timer may leave the bars at 0 for a while after the copy began).
bars_moved() {
    overall=$(kvoe_windriver progress "$dialog" 2002)
    perfile=$(kvoe_windriver progress "$dialog" 2003)
    [ "${overall:-0}" -ge 1 ] && [ "${perfile:-0}" -ge 1 ]
}
kvoe_wait_until 300 bars_moved
kvoe_press_button "$dialog" '&Cancel' >/dev/null
kvoe_check "both bars had moved, within 64 ticks ($overall, $perfile)" \
    test "${overall:-0}" -ge 1 -a "${overall:-99}" -le 64 -a "${perfile:-0}" -ge 1 -a "${perfile:-99}" -le 64
kvoe_check "the large copy was under way" test -s "$root/big/huge.bin"
kvoe_check "the current task names it" grep -qF 'huge.bin' <<<"$(kvoe_window_texts "$dialog")"
box=$(kvoe_find_window --title 'The installation was cancelled.' --timeout 60000)
kvoe_check "the cancel message appears" test -n "$box"
# The bars show where the run stopped: the copy ended between two pieces,
# long before the file's end.
stopped=$(kvoe_windriver progress "$dialog" 2003)
kvoe_check "the copy stopped before its end ($stopped of 64 ticks)" test "${stopped:-64}" -lt 64
kvoe_check "with its text" grep -qF 'Operation cancelled' <<<"$(kvoe_window_texts "$box")"
kvoe_press_button "$box" OK >/dev/null
kvoe_wait "$pid" 60
kvoe_check_eq "the installation fails" "$?" 1
kvoe_check "the partly written file is deleted" test ! -e "$root/big/huge.bin"
kvoe_check_eq "every step is undone" "$(snapshot | grep -v 'source')" "$before"
rm -rf "$root/source"

# --- A missing source: Retry asks again, Cancel installs nothing.
before=$(snapshot)
run_probe "$work" 'setupdat\missing.iss'
pid=$KVOE_BG_PID
dialog=$(kvoe_find_window --title 'Data File Error' --timeout 30000)
kvoe_check "the missing source is reported" test -n "$dialog"
kvoe_check "naming it" grep -qF 'C:\KvoeE2E\source\gone.txt' <<<"$(kvoe_window_texts "$dialog")"
kvoe_press_button "$dialog" '&Retry' >/dev/null
kvoe_window_gone "$dialog" 10000
again=$(kvoe_find_window --title 'Data File Error' --timeout 30000)
kvoe_check "Retry asks again" test -n "$again"
kvoe_press_button "$again" '&Cancel' >/dev/null
kvoe_wait "$pid" 60
kvoe_check_eq "Cancel fails the installation" "$?" 1
kvoe_check_eq "nothing is installed" "$(snapshot)" "$before"

# --- Too little space: a small drive S:.
mkdir -p "$small"
if mount -t tmpfs -o size=256k tmpfs "$small" 2>/dev/null; then
    ln -sfn "$small" "$WINEPREFIX/dosdevices/s:"
    mkdir -p "$root/source"
    truncate -s 2M "$root/source/big.bin"
    run_probe "$work" 'setupdat\space.iss'
    pid=$KVOE_BG_PID
    dialog=$(kvoe_find_window --title 'Out of Disk Space' --timeout 30000)
    kvoe_check "the disk-space dialog appears" test -n "$dialog"
    texts=$(kvoe_window_texts "$dialog")
    kvoe_check "naming the drive and the sizes" grep -q "2061 kilobytes.*The S drive has only 256 kilobytes" <<<"$texts"
    kvoe_press_button "$dialog" OK >/dev/null
    kvoe_wait "$pid" 60
    kvoe_check_eq "the installation fails" "$?" 1
    kvoe_check "nothing is installed on the drive" test -z "$(ls -A "$small")"
    rm -f "$WINEPREFIX/dosdevices/s:"
    umount "$small"
    rm -rf "$root/source"
else
    kvoe_skip_unless_root "too little space on a small drive" "no tmpfs can be mounted here"
fi

# --- The directory chooser.
mkdir -p "$root/existing" "$root/installed"
echo x >"$root/afile"
echo x >"$root/installed/korvanith.exe"
run_probe "$work" 'setupdat\choose.iss'
pid=$KVOE_BG_PID
chooser=$(kvoe_find_window --title 'Korvanith - choose install directory' --timeout 30000)
kvoe_check "the chooser appears" test -n "$chooser"
edit_text() { awk -F'\t' '$1 == 2000 { print $3 }' <<<"$(kvoe_window_texts "$chooser")"; }
kvoe_check_eq "it offers the symbol's directory" "$(edit_text)" 'C:\KvoeE2E\initial'
tree_count=$(kvoe_windriver texts "$chooser" | awk -F'\t' '$1 == 2001 { print $2 }')
kvoe_check_eq "it has the folder tree" "$tree_count" SysTreeView32
reject() {  # what typed dialog-title
    kvoe_windriver settext "$chooser" 2000 "$2" >/dev/null
    kvoe_press_button "$chooser" '&OK' >/dev/null
    local d
    d=$(kvoe_find_window --title "$3" --timeout 20000)
    kvoe_check "$1 is refused ($3)" test -n "$d"
    [ -n "$d" ] && kvoe_press_button "$d" OK >/dev/null && kvoe_window_gone "$d" 10000
}
reject "8 levels" 'C:\KvoeE2E\a\b\c\d\e\f\g' 'Setup error'
kvoe_check_eq "the edit box shows the initial path again" "$(edit_text)" 'C:\KvoeE2E\initial'
kvoe_check "the rejected path left no directory behind" test ! -e "$root/a"
reject "an existing file" 'C:\KvoeE2E\afile' 'Setup error'
reject "a path without a drive" 'KvoeE2E\rel' 'Setup error'
reject "an existing installation" 'C:\KvoeE2E\installed' 'Error'
chooser_open() { kvoe_windriver texts "$chooser" >/dev/null; }
kvoe_check "the chooser is still open" chooser_open
kvoe_windriver settext "$chooser" 2000 'C:\KvoeE2E\typed\' >/dev/null
kvoe_press_button "$chooser" '&OK' >/dev/null
kvoe_wait "$pid" 60
kvoe_check_eq "a typed path is accepted and installed to" "$?" 0
kvoe_check "into the directory without the trailing backslash" test -f "$root/typed/readme.txt"
kvoe_check "recorded without the trailing backslash" \
    grep -qxF '2 dir C:\KvoeE2E\typed' <<<"$("$uninstdump" "$root/typed/uninstall.dat")"
kvoe_checks_done
