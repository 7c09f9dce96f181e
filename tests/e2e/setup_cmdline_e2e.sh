#!/usr/bin/env bash
# The setup's command line and its log as an administrator uses them, on the
# demo as ./kvoe pack makes it: /D= before and after the other switches,
# with blanks, quoted whole; the log of every folder, file, value, shortcut
# and shared count the installation made; a failed installation in the
# English and the German user's language; relative, over-long and ".."
# directories refused (exit 2 and a message); /? and /HELP; a /LOG= onto a
# planted link (a file link, a folder link, a hard link) refused by the
# setup and the uninstaller; and, through the install probe, a product of
# another name in the chooser's caption, the default directory and the
# progress dialog, and a German user's progress dialog.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
shared_key='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
log_win='C:\KvoeE2E-setup.log'
log_unix=$(kvoe_unix_path "$log_win")
victim=$(sysdir_unix)/kvoe-victim.txt
demo_cleanup() {
    install_cleanup
    rm -rf "$(programs_unix)/Korvanith Orlix Editor"
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$shared_key" /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
}
demo_cleanup
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; demo_cleanup; rm -rf "$work"; rm -f "$log_unix" "$victim" "$(sysdir_unix)/kvoe-new.log"' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null
rawstart=$KVOE_BUILD/tests/programs/rawstart.exe
setup_win=$(winepath -w "$work/pkg/KVOE26Setup.exe" 2>/dev/null)
# raw ARGUMENTS: the setup started with exactly this command line after its
# name (as typed: no argument list in between); its exit code; what it
# printed in $work/out.txt.
raw() {
    printf '"%s" %s\r\n' "$setup_win" "$1" >"$work/line.txt"
    (cd "$work/pkg" && timeout 300 wine "$rawstart" "$(winepath -w "$work/line.txt" 2>/dev/null)" \
        >"$work/out.txt" 2>/dev/null)
}
read_log() { iconv -f CP1252 -t UTF-8 <"$log_unix" | tr -d '\r'; }
has_line() { grep -qxF "$1" <<<"$2"; }

# --- /D= in every place of the line; the log of what was installed.
first=1
while IFS='|' read -r what line dir; do
    demo_cleanup
    rm -f "$log_unix"
    raw "$line"
    kvoe_check_eq "$what: installed (exit 0; $(head -c 200 "$work/out.txt"))" "$?" 0
    log=$(read_log)
    kvoe_check "$what: the directory is $dir" has_line "directory: $dir" "$log"
    kvoe_check "$what: the editor is there" test -f "$(kvoe_unix_path "$dir\\Editor.exe")"
    if [ -n "$first" ]; then
        first=
        size=$(stat -c %s "$(kvoe_unix_path "$dir\\Editor.exe")")
        kvoe_check "log: the folder made" has_line "folder: $dir" "$log"
        kvoe_check "log: the editor with its size ($size)" has_line "file: $dir\\Editor.exe ($size bytes)" "$log"
        kvoe_check "log: the editor's registry values" \
            grep -q '^value: HKEY_LOCAL_MACHINE\\Software\\Pellmark Systems\\Korvanith Orlix Editor\\' <<<"$log"
        kvoe_check "log: the entry's DisplayName" grep -qF "value: HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvanith Orlix Editor\\DisplayName" <<<"$log"
        kvoe_check "log: the shortcut and its target" grep -qF "\\Korvanith Orlix Editor.lnk -> $dir\\Editor.exe" <<<"$log"
        kvoe_check "log: the editor's key made" \
            has_line 'key: HKEY_LOCAL_MACHINE\Software\Pellmark Systems\Korvanith Orlix Editor' "$log"
        kvoe_check "log: the shared library's replacement at the restart" \
            grep -qi '^at restart: C:\\windows\\system32\\kvoel[0-9]*\.new -> C:\\windows\\system32\\kvoelib.dll$' <<<"$log"
        kvoe_check "log: the shared library's count" grep -qi '^shared count: C:\\windows\\system32\\kvoelib.dll = 1$' <<<"$log"
        kvoe_check "log: the uninstall data file" has_line "uninstall data: $dir\\uninstall.dat" "$log"
        kvoe_check "log: nothing failed or was taken back" test -z "$(grep -E '^(failed|taken back):' <<<"$log")"
        kvoe_check "log: the exit code last" test "$(tail -1 <<<"$log")" = 'exit code: 0'
    fi
done <<LINES
the usage line's order|/S /D=C:\\KvoeE2E\\usage order /LOG=$log_win|C:\\KvoeE2E\\usage order
/D= first|/D=C:\\KvoeE2E\\first /S /LOG=$log_win|C:\\KvoeE2E\\first
/D= last, with blanks|/S /LOG=$log_win /D=C:\\KvoeE2E\\last one|C:\\KvoeE2E\\last one
quoted whole|"/D=C:\\KvoeE2E\\quoted dir" /S "/LOG=$log_win"|C:\\KvoeE2E\\quoted dir
LINES
demo_cleanup

# --- A failed installation: the failure, what the rollback took back, in
# the user's language (English, then German).
mkdir -p "$(install_root_unix)"
echo file >"$(install_root_unix)/blocked"
for lang in en de; do
    rm -f "$log_unix"
    if [ "$lang" = de ]; then
        LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 raw "/S /LOG=$log_win /D=C:\\KvoeE2E\\blocked\\editor"
    else
        raw "/S /LOG=$log_win /D=C:\\KvoeE2E\\blocked\\editor"
    fi
    kvoe_check_eq "$lang: the failed installation ends with 1" "$?" 1
    log=$(read_log)
    kvoe_check "$lang: the step that failed is named" grep -q '^failed: folder: C:\\KvoeE2E\\blocked' <<<"$log"
    kvoe_check "$lang: the exit code last" test "$(tail -1 <<<"$log")" = 'exit code: 1'
    if [ "$lang" = de ]; then
        kvoe_check "de: the dialog in German" grep -q '^box: dialog 1309: Das Verzeichnis C:\\KvoeE2E\\blocked.* kann nicht angelegt werden' <<<"$log"
        kvoe_check "de: the cancel message in German" has_line 'box: Die Installations wurde abgebrochen.: Vorgang abgebrochen' "$log"
        kvoe_check "de: no English text" test -z "$(grep -E 'Unable to|cancelled' <<<"$log")"
    else
        kvoe_check "en: the dialog in English" grep -q '^box: dialog 1309: Unable to create directory C:\\KvoeE2E\\blocked' <<<"$log"
        kvoe_check "en: the cancel message in English" has_line 'box: The installation was cancelled.: Operation cancelled' "$log"
        kvoe_check "en: no German text" test -z "$(grep -E 'Installations wurde|Vorgang|Verzeichnis' <<<"$log")"
    fi
done
kvoe_check "the failed runs left nothing" test -z "$(ls "$(install_root_unix)" | grep -v '^blocked$')"
rm -f "$(install_root_unix)/blocked"

# --- Directories that are refused: exit 2, the reason on standard output
# and in the log, nothing installed.
long='C:\KvoeE2E\'$(printf 'x%.0s' $(seq 1 260))
while IFS='|' read -r what dir reason; do
    rm -f "$log_unix"
    raw "/S /LOG=$log_win /D=$dir"
    kvoe_check_eq "$what: refused with 2" "$?" 2
    kvoe_check "$what: the reason printed" grep -qF "$reason" "$work/out.txt"
    kvoe_check "$what: the reason in the log" grep -qF "$reason" <<<"$(read_log)"
    kvoe_check "$what: nothing installed" test -z "$(find "$(install_root_unix)" -name Editor.exe)" -a ! -e "$work/pkg/KvoeE2E"
done <<DIRS
a relative directory|KvoeE2E\\rel|is not a full path
a directory longer than a path|$long|longer than a path can be
a directory with ..|C:\\KvoeE2E\\a\\..\\..\\windows\\kvoe|holds ".."
DIRS

# --- /? and /HELP: the switches, printed under /S, in a box with screens.
raw '/S /?'
kvoe_check_eq "/S /?: exit 0" "$?" 0
kvoe_check "/S /?: the switches printed" grep -qF 'Usage: KVOE26Setup.exe [/S] [/D=DIR] [/LOG=file]' "$work/out.txt"
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 raw '/S /HELP'
kvoe_check_eq "/S /HELP for a German user: exit 0" "$?" 0
kvoe_check "/S /HELP: in German" grep -qF 'Aufruf: KVOE26Setup.exe [/S] [/D=VERZEICHNIS] [/LOG=Datei]' "$work/out.txt"
cd "$work/pkg"
kvoe_wine_bg "$work/pkg/KVOE26Setup.exe" /HELP
pid=$KVOE_BG_PID
cd - >/dev/null
box=$(kvoe_find_window --title 'Korvanith Setup' --class '#32770' --timeout 30000)
kvoe_check "/HELP with screens: a box of the switches" grep -qF '/LOG=file' <<<"$(kvoe_window_texts "$box")"
[ -n "$box" ] && kvoe_press_button "$box" OK >/dev/null
kvoe_wait "$pid" 60
kvoe_check_eq "/HELP with screens: exit 0" "$?" 0

# --- /LOG= onto a planted link: refused before anything is written, by the
# setup and by the uninstaller. (Wine shows Unix links as the files they
# point to, without the reparse attribute: the check that the opened file
# is the one asked for refuses them here; NT refuses the reparse point.)
mkdir -p "$(install_root_unix)"
printf 'a system file' >"$victim"
ln -sf "$victim" "$(install_root_unix)/planted.log"
ln -sfn "$(sysdir_unix)" "$(install_root_unix)/sys"
while IFS='|' read -r what logname; do
    raw "/S /LOG=C:\\KvoeE2E\\$logname /D=C:\\KvoeE2E\\linked"
    kvoe_check_eq "$what: the setup refuses it (exit 2)" "$?" 2
    kvoe_check "$what: and says so" grep -qF 'cannot be written' "$work/out.txt"
    kvoe_check_eq "$what: the system file is untouched" "$(cat "$victim")" 'a system file'
    kvoe_check "$what: nothing new in the system folder" test ! -e "$(sysdir_unix)/kvoe-new.log"
    kvoe_check "$what: nothing installed" test ! -e "$(install_root_unix)/linked"
    (cd "$work" && kvoe_wine "$uninstaller" /S "/LOG=C:\\KvoeE2E\\$logname" >"$work/out.txt" 2>/dev/null)
    kvoe_check_eq "$what: the uninstaller refuses it (exit 2)" "$?" 2
    kvoe_check_eq "$what: the system file is still untouched" "$(cat "$victim")" 'a system file'
done <<LINKS
a link to a system file|planted.log
a new log in a linked folder|sys\\kvoe-new.log
LINKS
rm -f "$(install_root_unix)/planted.log" "$(install_root_unix)/sys"
ln -f "$victim" "$(install_root_unix)/hard.log"
raw "/S /LOG=C:\\KvoeE2E\\hard.log /D=C:\\KvoeE2E\\linked"
kvoe_check_eq "a hard link to a system file: refused (exit 2)" "$?" 2
kvoe_check_eq "a hard link to a system file: untouched" "$(cat "$victim")" 'a system file'
rm -f "$(install_root_unix)/hard.log" "$victim"
demo_cleanup

# --- Screens through the install probe: a product of another name, and a
# German user. A large copy keeps the progress dialog up until Cancel.
mkdir -p "$work/probe/setupdat" "$(install_root_unix)/source"
truncate -s 3900M "$(install_root_unix)/source/huge.bin"
cat >"$work/probe/setupdat/thorn.iss" <<'ISS'
uninstaller "KvoeE2E Thornfield Atlas" { name = "Thornfield Atlas 1.0"; }
prompt directory dir;
fileblock C:\KvoeE2E\source = $(dir) { huge.bin }
ISS
cat >"$work/probe/setupdat/german.iss" <<'ISS'
fileblock C:\KvoeE2E\source = C:\KvoeE2E\german { huge.bin }
ISS
make_archive "$work/probe"
# cancel_copy DIALOG BUTTON CAPTION: Cancel once the copy is under way;
# the cancel box with CAPTION is answered.
cancel_copy() {
    local i box
    for i in $(seq 1 100); do
        [ -n "$(find "$(install_root_unix)" -path '*source*' -prune -o -name huge.bin -size +0 -print)" ] && break
        sleep 0.1
    done
    kvoe_press_button "$1" "$2" >/dev/null
    box=$(kvoe_find_window --title "$3" --timeout 60000)
    kvoe_check "the cancel box: $3" test -n "$box"
    [ -n "$box" ] && kvoe_press_button "$box" OK >/dev/null
}
run_probe "$work/probe" 'setupdat\thorn.iss'
pid=$KVOE_BG_PID
chooser=$(kvoe_find_window --title 'Thornfield Atlas 1.0 - choose install directory' --timeout 30000)
kvoe_check "another product: the chooser's caption names it" test -n "$chooser"
edit=$(awk -F'\t' '$1 == 2000 { print $3 }' <<<"$(kvoe_window_texts "$chooser")")
programs=$(kvoe_reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion' ProgramFilesDir)
kvoe_check_eq "another product: its default directory is under Program Files" "$edit" \
    "$programs\\KvoeE2E Thornfield Atlas"
kvoe_windriver settext "$chooser" 2000 'C:\KvoeE2E\thorn' >/dev/null
kvoe_press_button "$chooser" '&OK' >/dev/null
dialog=$(kvoe_find_window --class '#32770' --title '' --timeout 30000)
kvoe_check "another product: the progress dialog names it" \
    grep -qF 'Installing Thornfield Atlas 1.0...' <<<"$(kvoe_window_texts "$dialog")"
cancel_copy "$dialog" '&Cancel' 'The installation was cancelled.'
kvoe_wait "$pid" 60
kvoe_check_eq "another product: cancelled, exit 1" "$?" 1

(cd "$work/probe" && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 exec wine "$probe" archive.zaf 'setupdat\german.iss' \
    >"$work/probe/probe.out" 2>/dev/null) &
pid=$!
dialog=$(kvoe_find_window --class '#32770' --title '' --timeout 30000)
texts=$(kvoe_window_texts "$dialog")
kvoe_check "German user: the progress dialog in German" grep -qF 'Korvanith Orlix Editor wird installiert...' <<<"$texts"
kvoe_check "German user: its button in German" grep -qF '&Abbrechen' <<<"$texts"
kvoe_check "German user: no English text" test -z "$(grep -F 'Installing' <<<"$texts")"
cancel_copy "$dialog" '&Abbrechen' 'Die Installations wurde abgebrochen.'
kvoe_wait "$pid" 60
kvoe_check_eq "German user: cancelled, exit 1" "$?" 1
kvoe_check "nothing stays of the copies" test -z "$(find "$(install_root_unix)" -path '*source*' -prune -o -name huge.bin -print)"
rm -rf "$(install_root_unix)/source"
kvoe_checks_done
