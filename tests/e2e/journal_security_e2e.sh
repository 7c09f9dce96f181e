#!/usr/bin/env bash
# A journal planted by an attacker who can write the install folder (a
# folder created before the installation, as C:\T7 was) is never acted on,
# by the setup (/S) nor by the uninstaller beside it. The forged journals
# copy a file of the attacker's over a library in the system directory,
# delete another there and add a value under HKLM\...\Run: once in the
# former journal format (its FNV-1a hashes anyone can recompute), once in
# the current one sealed with a key of the attacker's (he cannot read the
# key of the setup's pointer). After each run the system directory's files,
# the Run key and the planted journal are what they were, and the log
# holds the refusal in the user's language (English, or German for a German
# user). A genuine installation into
# another folder is then removed as usual once the planted journal is gone.
# Under the NT 4 and the Windows 95 version (no registry security there:
# the refusal rests on the missing pointer alone).
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
pointer_key='HKLM\Software\KVOE Setup Journals'
t7='C:\KvoeE2E\T7'
t8='C:\KvoeE2E\T8'
sys=$(sysdir_unix)
absent() { ! kvoe_reg_key_exists "$1"; }
security_cleanup() {
    install_cleanup
    rm -f "$sys/kvoesec1.dll" "$sys/kvoesec2.dll"
    timeout 60 wine reg delete "$run_key" /v Evil /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$pointer_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' \
        /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
    rm -rf "$(programs_unix)/Korvanith Orlix Editor"
    kvoe_set_version default KVOE26Setup.exe
    kvoe_set_version default KVOEUninst.exe
}
security_cleanup
trap 'security_cleanup; rm -rf "$work"' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$KVOE_ROOT/kvoe" pack --quiet --no-build "$KVOE_ROOT/build/host/dist/demo" "$work/pkg/KVOE26Setup.exe" >/dev/null

# forge VERSION DATAFILE OUT: the attacker's journal for the data file.
forge() {
    python3 - "$1" "$2" "$3" <<'PY'
import hashlib, hmac, os, struct, sys
version, data_file, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
folder = data_file.rsplit("\\", 1)[0]
run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
def body(kind, root=0, flags=0, type_=0, path="", other="", name="", data=b""):
    b = struct.pack("<4I", kind, root, flags, type_)
    for s in (path.encode("latin-1"), other.encode("latin-1"), name.encode("latin-1"), data):
        b += struct.pack("<I", len(s)) + s
    return b
# BEGIN claims everything; the KEPT record restores "its copy" over a
# system library, NEW_FILE deletes another, VALUE "puts back" a Run entry.
records = [
    body(1, path=data_file, data=b"F\tC:\\\nK\t2147483650\tSoftware\n"),
    body(4, path="C:\\windows\\system32\\kvoesec1.dll", other=folder + "\\evil.~k0"),
    body(2, path="C:\\windows\\system32\\kvoesec2.dll"),
    body(7, root=0x80000002, flags=1, type_=1, path=run, name="Evil", data=folder.encode() + b"\\evil.exe\0"),
]
header = b"KVOEJRNL" + struct.pack("<I", version)
out_bytes = header
if version == 1:
    for b in records:
        h = 2166136261
        for c in b:
            h = ((h ^ c) * 16777619) & 0xFFFFFFFF
        out_bytes += struct.pack("<I", len(b)) + b + struct.pack("<I", h)
else:
    key = os.urandom(32)
    chain = hmac.new(key, header, hashlib.sha256).digest()
    for b in records:
        length = struct.pack("<I", len(b))
        chain = hmac.new(key, chain + length + b, hashlib.sha256).digest()
        out_bytes += length + b + chain
open(out, "wb").write(out_bytes)
PY
}

# The machine an attacker wants changed.
victims() {
    md5sum "$sys/kvoesec1.dll" "$sys/kvoesec2.dll" 2>&1 | sed "s|$sys/||"
    echo "== Run"
    timeout 60 wine reg query "$run_key" 2>/dev/null | tr -d '\r' | grep -v '^$' || true
}
printf 'the system library\r\n' >"$sys/kvoesec1.dll"
printf 'another system library\r\n' >"$sys/kvoesec2.dll"
setup_log=$(kvoe_unix_path 'C:\kvoe-security.log')
t7_unix=$(kvoe_unix_path "$t7")

for winver in nt4 win95; do
    kvoe_set_version "$winver" KVOE26Setup.exe
    kvoe_set_version "$winver" KVOEUninst.exe
    # --- The setup: /S into the folder with the planted journal.
    for version in 1 2; do
        rm -rf "$t7_unix"
        mkdir -p "$t7_unix"
        printf 'MZ the attacker'"'"'s program' >"$t7_unix/evil.~k0"
        forge "$version" "$t7\\uninstall.dat" "$t7_unix/uninstall.dat.jnl"
        planted=$(md5sum <"$t7_unix/uninstall.dat.jnl")
        before=$(victims)
        rm -f "$setup_log"
        (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-security.log' "/D=$t7")
        rc=$?
        log=$(tr -d '\r' <"$setup_log" 2>/dev/null)
        echo "$log"
        kvoe_check_eq "$winver setup, format $version: the installation is refused" "$rc" 1
        kvoe_check "$winver setup, format $version: the log tells why" \
            grep -qF "C:\\KvoeE2E\\T7\\uninstall.dat.jnl was not written by an interrupted installation of this setup" <<<"$log"
        kvoe_check "$winver setup, format $version: in the English user's language alone" \
            bash -c '! grep -qF "Die Datei" <<<"$1"' _ "$log"
        # Its own box tells it all: no error dialog ("Function failed")
        # after it.
        kvoe_check_eq "$winver setup, format $version: one box alone" "$(grep -c '^box:' <<<"$log")" 1
        kvoe_check "$winver setup, format $version: no error dialog" bash -c '! grep -q "^box: dialog" <<<"$1"' _ "$log"
        # A German user is told in German.
        rm -f "$setup_log"
        (cd "$work/pkg" && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 kvoe_wine "$work/pkg/KVOE26Setup.exe" /S \
            '/LOG=C:\kvoe-security.log' "/D=$t7") 2>/dev/null
        german=$(iconv -f CP1252 -t UTF-8 <"$setup_log" 2>/dev/null | tr -d '\r')
        kvoe_check "$winver setup, format $version: a German user reads it in German" \
            grep -qF "Die Datei C:\\KvoeE2E\\T7\\uninstall.dat.jnl wurde nicht von einer unterbrochenen Installation" <<<"$german"
        kvoe_check_eq "$winver setup, format $version: one box alone for the German user too" \
            "$(grep -c '^box:' <<<"$german")" 1
        kvoe_check "$winver setup, format $version: nothing of it was taken back" \
            bash -c '! grep -q "The last installation into" <<<"$1"' _ "$log"
        kvoe_check_eq "$winver setup, format $version: the system directory and the Run key are unchanged" "$(victims)" "$before"
        kvoe_check_eq "$winver setup, format $version: the planted journal stays as it was" \
            "$(md5sum <"$t7_unix/uninstall.dat.jnl")" "$planted"
        kvoe_check "$winver setup, format $version: nothing was installed" test ! -e "$t7_unix/Editor.exe"
        kvoe_check "$winver setup, format $version: no entry in the list of programs" absent "$list_key"
    done
    rm -rf "$t7_unix"

    # --- The uninstaller: a genuine installation, a journal planted beside its
    # data file afterwards.
    t8_unix=$(kvoe_unix_path "$t8")
    (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-security.log' "/D=$t8")
    kvoe_check_eq "$winver uninstaller: the genuine installation succeeds" "$?" 0
    kvoe_check "$winver uninstaller: with its uninstaller beside the data file" test -f "$t8_unix/KVOEUninst.exe"
    for version in 1 2; do
        printf 'MZ the attacker'"'"'s program' >"$t8_unix/evil.~k0"
        forge "$version" "$t8\\uninstall.dat" "$t8_unix/uninstall.dat.jnl"
        planted=$(md5sum <"$t8_unix/uninstall.dat.jnl")
        before=$(victims)
        installed=$(ls "$t8_unix")
        kvoe_wine "$t8_unix/KVOEUninst.exe" /S "/LOG=$(winepath -w "$work/uninst.log" 2>/dev/null)"
        rc=$?
        log=$(tr -d '\r' <"$work/uninst.log" 2>/dev/null)
        echo "$log"
        kvoe_check_eq "$winver uninstaller, format $version: it refuses and ends with 1" "$rc" 1
        kvoe_check "$winver uninstaller, format $version: the refusal is in the log" grep -q '^journal refused: ' <<<"$log"
        kvoe_check "$winver uninstaller, format $version: the journal is named as not written by the setup" \
            grep -qF "C:\\KvoeE2E\\T8\\uninstall.dat.jnl was not written by an installation of this product" <<<"$log"
        kvoe_check "$winver uninstaller, format $version: the log says why" \
            grep -qx 'journal refused: no key of this setup names the journal' <<<"$log"
        # A German user reads the box and the reason in German alone.
        LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 kvoe_wine "$t8_unix/KVOEUninst.exe" /S \
            "/LOG=$(winepath -w "$work/uninst.log" 2>/dev/null)"
        kvoe_check_eq "$winver uninstaller, format $version: for a German user it refuses too" "$?" 1
        german=$(iconv -f CP1252 -t UTF-8 <"$work/uninst.log" | tr -d '\r')
        kvoe_check "$winver uninstaller, format $version: the reason in German" \
            grep -qx 'journal refused: kein Schlüssel dieses Setups nennt die Aufzeichnung' <<<"$german"
        kvoe_check "$winver uninstaller, format $version: the box in German" \
            grep -qF "box: Deinstallation: Die Datei C:\\KvoeE2E\\T8\\uninstall.dat.jnl wurde nicht von einer Installation dieses Produkts geschrieben" <<<"$german"
        kvoe_check "$winver uninstaller, format $version: no English text in the box or the reason" \
            test -z "$(grep -E '^(box|journal refused):' <<<"$german" | grep -E 'Uninstall|written|removed|names the journal')"
        kvoe_check_eq "$winver uninstaller, format $version: the system directory and the Run key are unchanged" \
            "$(victims)" "$before"
        kvoe_check_eq "$winver uninstaller, format $version: the planted journal stays" \
            "$(md5sum <"$t8_unix/uninstall.dat.jnl")" "$planted"
        kvoe_check_eq "$winver uninstaller, format $version: nothing of the installation was removed" "$(ls "$t8_unix")" "$installed"
    done
    # Without the planted journal the installation is removed as usual.
    rm -f "$t8_unix/uninstall.dat.jnl" "$t8_unix/evil.~k0"
    kvoe_wine "$t8_unix/KVOEUninst.exe" /S
    kvoe_check_eq "$winver uninstaller: the genuine installation is then removed" "$?" 0
    kvoe_check "$winver uninstaller: its entry is gone" absent "$list_key"
    kvoe_check "$winver uninstaller: its files are gone" kvoe_wait_gone "$t8_unix/Editor.exe"
    kvoe_wait_no_process 'KVU.*\.tmp' 30
    rm -rf "$t8_unix"
done
kvoe_checks_done
