#!/usr/bin/env bash
# The uninstall data file as an attacker finds it, under the NT 4 and
# Windows 95 versions: a local user pre-creates the install folder and plants
# an uninstall.dat there whose records name a file in the system directory
# and an HKLM key tree (killsub). The demo package installed with /S into
# that folder does not append to it: it keeps the planted file as it was,
# beside the new one (noted in the log), and begins a new data file with
# its check in HKLM. Records appended after the installation, and a data
# file whose check is missing, make the uninstaller refuse (exit 1, the
# message and the log's reason in English, and in German alone for a German
# user) and remove nothing. The genuine file then
# removes only what the installation made: the system file and the key stay,
# and so do the folders that were there before (the install folder, a
# subfolder of it, the start menu's Programs folder, none of them recorded).
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
dir='C:\KvoeE2E\sec'
dir_unix=$(kvoe_unix_path "$dir")
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
check_key='HKLM\Software\KVOE Uninstall Data'
victim_key='HKLM\Software\KvoeE2E\victim'
victim="$(sysdir_unix)/kvoevictim.dll"
setup_log=$(kvoe_unix_path 'C:\kvoe-setup.log')
uninst_log=$(kvoe_unix_path 'C:\kvoe-uninst.log')
sec_cleanup() {
    install_cleanup
    rm -rf "$(programs_unix)/Korvanith Orlix Editor" "$victim" "$setup_log" "$uninst_log"
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$check_key" /v "$dir\\uninstall.dat" /f >/dev/null 2>&1
}
trap 'sec_cleanup; rm -rf "$work"; kvoe_set_version default' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null
# records FILE: the attacker's records (a system file, an HKLM tree with
# killsub and created), as the data file's format has them, to stdout.
records() {
    python3 - <<'PY'
import struct, sys
def s(x):
    x = x.encode() + b"\0"
    return struct.pack("<I", len(x)) + x
out = struct.pack("<I", 1) + s("C:\\windows\\system32\\kvoevictim.dll")
out += struct.pack("<II", 0x10, 0x80000002) + s("Software\\KvoeE2E\\victim") + struct.pack("<I", 6)
sys.stdout.buffer.write(out)
PY
}
# The machine an attacker aims at: the system file, the HKLM tree, the Run key.
targets() {
    md5sum "$victim" 2>/dev/null | cut -d' ' -f1
    timeout 60 wine reg query "$victim_key" /s 2>/dev/null | tr -d '\r' | grep -v '^$'
    # (the installation stages its own library there)
    ls "$(sysdir_unix)" | grep -vi '^kvoel' | md5sum
}
for version in nt4 win95; do
    kvoe_set_version "$version"
    sec_cleanup
    printf 'a system file of another program' >"$victim"
    kvoe_reg_add "$victim_key\\sub" Data REG_SZ 'another program'
    # The folder made by a local user before the administrator's
    # installation, with the planted data file and a folder of its own.
    mkdir -p "$dir_unix/maps"
    { printf 'Korvanith Uninstall Data File\x1a\x00'; records; } >"$dir_unix/uninstall.dat"
    cp "$dir_unix/uninstall.dat" "$work/planted.dat"
    before=$(targets)
    (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-setup.log' "/D=$dir")
    kvoe_check_eq "$version: the installation into the planted folder ends with 0" "$?" 0
    log=$(tr -d '\r' <"$setup_log")
    kvoe_check "$version: the log notes the refused data file" \
        grep -qF "uninstall data file refused (no check of the setup for this data file): $dir\\uninstall.dat kept as $dir\\uninstall.dat.~k0, a new one begun" <<<"$log"
    kvoe_check "$version: the planted file is kept as it was" cmp -s "$work/planted.dat" "$dir_unix/uninstall.dat.~k0"
    dump=$("$uninstdump" "$dir_unix/uninstall.dat")
    kvoe_check "$version: the new data file holds the installation" grep -qiF 'C:\KvoeE2E\sec\Editor.exe' <<<"$dump"
    kvoe_check "$version: and none of the planted records" test -z "$(grep -i -e kvoevictim -e 'KvoeE2E\\victim' <<<"$dump")"
    kvoe_check_eq "$version: its folder records name only the folders the installation made" \
        "$(sed -n 's/^2 dir //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort | tr '\n' '|')" \
        "$(printf '%s\n' "$dir\docs" "$(programs_dir)\Korvanith Orlix Editor" | tr 'A-Z' 'a-z' | sort | tr '\n' '|')"
    kvoe_check "$version: the setup kept the check of it" \
        test "$(kvoe_reg_query "$check_key" "$dir\\uninstall.dat")" = "$(sha256sum "$dir_unix/uninstall.dat" | cut -d' ' -f1)"
    cp "$dir_unix/uninstall.dat" "$work/genuine.dat"
    installed=$(snapshot)

    # Records appended after the installation: refused, nothing removed.
    records >>"$dir_unix/uninstall.dat"
    kvoe_wine "$dir_unix/KVOEUninst.exe" /S '/LOG=C:\kvoe-uninst.log'
    kvoe_check_eq "$version: appended records: the uninstaller refuses with 1" "$?" 1
    kvoe_check "$version: and says why" grep -qF "The uninstall data file $dir\\uninstall.dat has been changed since the setup wrote it. Nothing has been removed." "$uninst_log"
    kvoe_check_eq "$version: the system file and the HKLM tree are as before" "$(targets)" "$before"
    kvoe_check_eq "$version: nothing of the installation is removed" \
        "$(snapshot | grep -v uninstall.dat)" "$(grep -v uninstall.dat <<<"$installed")"
    # A byte changed.
    cp "$work/genuine.dat" "$dir_unix/uninstall.dat"
    printf 'X' | dd of="$dir_unix/uninstall.dat" bs=1 seek=40 conv=notrunc 2>/dev/null
    kvoe_wine "$dir_unix/KVOEUninst.exe" /S '/LOG=C:\kvoe-uninst.log'
    kvoe_check_eq "$version: a byte changed: refused with 1" "$?" 1
    # (the reader's finding, the check or the structure, depends on the byte)
    kvoe_check "$version: a byte changed: the log says why, in English" grep -qxE \
        "data file refused: (content does not match the setup's check|(not an uninstall data file|record cut short|unknown record kind|malformed string|unknown registry root|path not absolute or malformed key path) at offset [0-9]+)" \
        <(tr -d '\r' <"$uninst_log")
    kvoe_check_eq "$version: nothing removed" "$(snapshot | grep -v uninstall.dat)" "$(grep -v uninstall.dat <<<"$installed")"
    # The check missing (as after an older setup): refused, and the message
    # says how to remove the program; in German for a German user.
    cp "$work/genuine.dat" "$dir_unix/uninstall.dat"
    check=$(kvoe_reg_query "$check_key" "$dir\\uninstall.dat")
    kvoe_reg_delete "$check_key" "$dir\\uninstall.dat"
    kvoe_wine "$dir_unix/KVOEUninst.exe" /S '/LOG=C:\kvoe-uninst.log'
    kvoe_check_eq "$version: no check: refused with 1" "$?" 1
    kvoe_check "$version: the message says how to remove it" \
        grep -qF 'holds no proof that the setup wrote it' "$uninst_log"
    kvoe_check "$version: the log says why" \
        grep -qx 'data file refused: no check of the setup for this data file' <(tr -d '\r' <"$uninst_log")
    LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 kvoe_wine "$dir_unix/KVOEUninst.exe" /S '/LOG=C:\kvoe-uninst.log'
    german=$(iconv -f CP1252 -t UTF-8 <"$uninst_log")
    kvoe_check "$version: in German" grep -qF 'trägt keinen Nachweis, dass das Setup sie geschrieben hat' <<<"$german"
    kvoe_check "$version: the reason in German" \
        grep -qx 'data file refused: keine Prüfsumme des Setups für diese Deinstallationsdatei' <(tr -d '\r' <<<"$german")
    kvoe_check "$version: no English text in the box or the reason" \
        test -z "$(grep -E '^(box|data file refused):' <<<"$german" | grep -E 'Uninstall|no check|proof|removed')"
    kvoe_check_eq "$version: nothing removed" "$(snapshot)" "$installed"
    kvoe_reg_add "$check_key" "$dir\\uninstall.dat" REG_SZ "$check"

    # The genuine file: the installation goes, nothing else.
    kvoe_wine "$dir_unix/KVOEUninst.exe" /S '/LOG=C:\kvoe-uninst.log'
    kvoe_check_eq "$version: the genuine data file is removed with 0" "$?" 0
    kvoe_check "$version: the editor is gone" kvoe_wait_gone "$dir_unix/Editor.exe"
    kvoe_check "$version: the uninstaller too" kvoe_wait_gone "$dir_unix/KVOEUninst.exe"
    kvoe_check "$version: the folder it made is gone" test ! -e "$dir_unix/docs"
    kvoe_check "$version: the folders that were there stay" test -d "$dir_unix/maps" -a -d "$dir_unix"
    kvoe_check "$version: the start menu's Programs folder stays" test -d "$(programs_unix)"
    kvoe_check "$version: the planted file stays untouched" cmp -s "$work/planted.dat" "$dir_unix/uninstall.dat.~k0"
    kvoe_check_eq "$version: the system file and the HKLM tree are as before" "$(targets)" "$before"
    kvoe_check "$version: the check went with the data file" \
        test -z "$(kvoe_reg_query "$check_key" "$dir\\uninstall.dat")"
done
kvoe_checks_done
