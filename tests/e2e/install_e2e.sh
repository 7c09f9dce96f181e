#!/usr/bin/env bash
# Whole installations through the install probe under the Windows NT and
# Windows 95 versions of Wine: files, the created archive, the system file's
# replacement at restart, registry values of each type, shortcuts and the
# decoded uninstall data file; a second installation appends, another
# header is replaced; system files that are not newer are not scheduled.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
install_cleanup
work=$(mktemp -d)
trap 'install_cleanup; rm -rf "$work"; kvoe_set_version default installprobe.exe' EXIT
mkdir -p "$work/setupdat"

cat >"$work/setupdat/full.iss" <<'ISS'
string dir = C:\KvoeE2E\full;
string group = $(progmenu)\"KvoeE2E full";
fileblock payload = $(dir) archived { Editor.exe }
fileblock payload\docs = $(dir)\docs archived { readme.txt (manual.txt persistent) }
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived { Harbor.kvm (Valley.kvm zafraw) }
fileblock payload = $(dir) archived system { kvoelib.dll }
fileblock payload = $(dir) created { editor.ini }
regblock HKEY_LOCAL_MACHINE "Software\KvoeE2E\full\Editor" killsub {
    string InstallDir = $(dir);
    dword Build = 2604;
    binary Sig = "4b 56 4f 45";
    binary Empty = "";
    multistring Folders = docs maps;
}
link $(group)\Editor = $(dir)\Editor.exe -open map;
link $(group)\Tool = $(dir)\tool.bat;
uninstallfile $(dir)\uninstall.dat;
ISS
cat >"$work/setupdat/second.iss" <<'ISS'
fileblock payload\docs = C:\KvoeE2E\full\extra archived { readme.txt }
uninstallfile C:\KvoeE2E\full\uninstall.dat;
ISS
cat >"$work/setupdat/nover.iss" <<'ISS'
fileblock payload\docs = C:\KvoeE2E\nover archived system { nover.dll }
fileblock payload = C:\KvoeE2E\nover archived system { kvoelib.dll }
uninstallfile C:\KvoeE2E\nover\uninstall.dat;
ISS
cat >"$work/setupdat/empty.iss" <<'ISS'
uninstallfile C:\KvoeE2E\empty.dat;
ISS
cp "$payload/docs/readme.txt" "$work/nover.dll"
make_archive "$work"
# A library without a version resource, in the payload's docs folder.
"$zaf" add "$work/archive.zaf" 'payload\docs\nover.dll='"$work/nover.dll" >/dev/null

root=$(install_root_unix)
for version in nt4 win95; do
    kvoe_set_version "$version" installprobe.exe
    install_cleanup
    probe_and_wait "$work" 'setupdat\full.iss'
    kvoe_check_eq "$version: the installation succeeds" "$?" 0
    kvoe_check "$version: the editor is installed byte for byte" cmp -s "$payload/Editor.exe" "$root/full/Editor.exe"
    kvoe_check "$version: the documents" cmp -s "$payload/docs/manual.txt" "$root/full/docs/manual.txt"
    kvoe_check "$version: the created archive holds the compressed map" \
        cmp -s <("$zaf" cat "$root/full/maps/samples.zaf" Harbor.kvm) "$payload/maps/Harbor.kvm"
    kvoe_check "$version: and the stored one (zafraw)" \
        cmp -s <("$zaf" cat "$root/full/maps/samples.zaf" Valley.kvm) "$payload/maps/Valley.kvm"
    kvoe_check "$version: the staging file is gone" test ! -e "$root/full/kvoelib.dll"
    kvoe_check "$version: the created entry is not made" test ! -e "$root/full/editor.ini"
    kvoe_check "$version: the new library waits in the system directory" \
        cmp -s "$payload/kvoelib.dll" "$(sysdir_unix)/kvoel000.new"
    if [ "$version" = nt4 ]; then
        pending=$(timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
        kvoe_check "nt4: one replacing move at restart" grep -qi 'kvoel000.new\\0!\?\\??\\C:\\windows\\system32\\kvoelib.dll' <<<"$pending"
        kvoe_check "nt4: no deletion scheduled apart from it" test "$(grep -o 'kvoelib.dll' <<<"$pending" | wc -l)" -eq 1
        kvoe_check "nt4: no wininit.ini" test ! -e "$(wininit_unix)"
        lnk=$(programs_unix)/"KvoeE2E full"
        kvoe_check "nt4: the shortcuts are .lnk files" test -f "$lnk/Editor.lnk" -a -f "$lnk/Tool.lnk"
        kvoe_check "nt4: the shortcut holds its arguments" grep -qa 'open map' <(tr -d '\0' <"$lnk/Editor.lnk")
    else
        ini=$(tr -d '\r' <"$(wininit_unix)")
        kvoe_check_eq "win95: the Rename lines" "$ini" "[Rename]
NUL=C:\\windows\\system32\\kvoelib.dll
C:\\windows\\system32\\kvoelib.dll=C:\\windows\\system32\\kvoel000.new"
        lnk=$(programs_unix)/"KvoeE2E full"
        kvoe_check "win95: a batch-file target gets a .pif" test -f "$lnk/Tool.pif" -a -f "$lnk/Editor.lnk"
    fi
    key='HKLM\Software\KvoeE2E\full\Editor'
    kvoe_check_eq "$version: the string value" "$(kvoe_reg_query "$key" InstallDir)" 'C:\KvoeE2E\full'
    kvoe_check_eq "$version: the dword value" "$(kvoe_reg_query "$key" Build)" 0xa2c
    kvoe_check_eq "$version: the binary value" "$(kvoe_reg_query "$key" Sig)" 4B564F45
    kvoe_check_eq "$version: the empty binary value" "$(kvoe_reg_type "$key" Empty)" REG_BINARY
    kvoe_check_eq "$version: the list value" "$(kvoe_reg_query "$key" Folders)" 'docs\0maps'
    dump=$("$uninstdump" "$root/full/uninstall.dat")
    ext=$([ "$version" = nt4 ] && echo lnk || echo pif)
    progs=$(programs_dir)
    # Each folder the installation made, once (the later blocks find them).
    want="2 dir C:\\KvoeE2E
2 dir C:\\KvoeE2E\\full
1 file C:\\KvoeE2E\\full\\Editor.exe
2 dir C:\\KvoeE2E\\full\\docs
1 file C:\\KvoeE2E\\full\\docs\\readme.txt
2 dir C:\\KvoeE2E\\full\\maps
1 file C:\\KvoeE2E\\full\\maps\\samples.zaf
1 file C:\\KvoeE2E\\full\\kvoelib.dll
1 file C:\\KvoeE2E\\full\\editor.ini
32 value HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs:C:\\windows\\system32\\kvoelib.dll dword 1 (0x00000001)
16 key HKEY_LOCAL_MACHINE\\Software\\KvoeE2E flags none
16 key HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full flags none
16 key HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor flags killsub
32 value HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor:InstallDir string \"C:\\\\KvoeE2E\\\\full\"
32 value HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor:Build dword 2604 (0x00000a2c)
32 value HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor:Sig binary (4 bytes) 4b 56 4f 45
32 value HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor:Empty binary (0 bytes)
32 value HKEY_LOCAL_MACHINE\\Software\\KvoeE2E\\full\\Editor:Folders multistring \"docs\" \"maps\""
    # The SharedDLLs key is recorded too when this prefix has none yet.
    kvoe_check_eq "$version: the uninstall data file's records" \
        "$(grep -v 'SharedDLLs flags none$' <<<"$dump" | head -18)" "$want"
    kvoe_check "$version: the shortcut records" grep -qF "3 link $progs\\KvoeE2E full\\Tool.$ext" <<<"$dump"
done

# --- A second installation appends; another header is replaced.
before=$(wc -l <<<"$dump")
probe_and_wait "$work" 'setupdat\second.iss'
kvoe_check_eq "a second installation succeeds" "$?" 0
dump2=$("$uninstdump" "$root/full/uninstall.dat")
kvoe_check_eq "its records follow the earlier ones" "$(head -$((before - 1)) <<<"$dump2")" "$(head -$((before - 1)) <<<"$dump")"
kvoe_check "and end with its file" grep -qF '1 file C:\KvoeE2E\full\extra\readme.txt' <<<"$(tail -2 <<<"$dump2")"
printf 'Korvanith Uninstall Data File\x1b\x00 something else' >"$root/full/uninstall.dat"
probe_and_wait "$work" 'setupdat\second.iss'
kvoe_check_eq "an installation over another header succeeds" "$?" 0
# Replaced: its one file (the folders were there already, so not recorded).
kvoe_check_eq "the file was replaced" "$("$uninstdump" "$root/full/uninstall.dat" | tail -2 | tr '\n' '|')" \
    '1 file C:\KvoeE2E\full\extra\readme.txt|1 records|'

# --- An installation without items: the dialog opens and closes at once.
mkdir -p "$root"
probe_and_wait "$work" 'setupdat\empty.iss'
kvoe_check_eq "an installation without items succeeds" "$?" 0
kvoe_check_eq "its uninstall data file holds the header alone" "$(stat -c %s "$root/empty.dat")" 31

# --- System files: not newer, and without a version resource (NT family).
kvoe_set_version nt4 installprobe.exe
install_cleanup
cp "$payload/kvoelib.dll" "$(sysdir_unix)/kvoelib.dll"
probe_and_wait "$work" 'setupdat\nover.iss'
kvoe_check_eq "system files install" "$?" 0
kvoe_check "a library of the same version is not scheduled" test ! -e "$(sysdir_unix)/kvoel000.new"
kvoe_check "one without a version resource is" test -f "$(sysdir_unix)/nover000.new"
pending=$(timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
kvoe_check "only that one is pending" test "$(grep -o -i 'nover000.new' <<<"$pending" | wc -l)$(grep -c -i 'kvoel' <<<"$pending")" = 10
kvoe_checks_done
