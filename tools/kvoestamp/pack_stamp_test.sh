#!/usr/bin/env bash
# What ./kvoe pack writes into the programs, read back with outside tools
# (python3-pefile, osslsigncode, openssl):
#   pack_stamp_test.sh ZAF DEMO_DIR WORK_DIR
# - the same distribution packed twice gives the same bytes; SOURCE_DATE_EPOCH
#   is the time stamp, otherwise the newest input's time;
# - the PE checksum of the setup and of the uninstaller in its archive is
#   what pefile computes;
# - the version resources name the distribution's product (a product of its
#   own, not the demo's), the demo's name the demo's;
# - the manifest asks for administrator rights, names Windows 10, is DPI aware;
# - --sign stamps the key into the setup; --authenticode signs the finished
#   file: osslsigncode verifies it, zaf finds and checks the archive, and a
#   byte changed after signing is refused by both.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$ROOT/tools/harness/harness.sh"
ZAF=$1 DEMO=$2 WORK=$3
PY=/usr/bin/python3   # the system's Python, which has python3-pefile
rm -rf "$WORK" && mkdir -p "$WORK" || exit 1
if [ ! -f "$ROOT/build/win32/setup/KVOE26Setup.exe" ]; then
    echo "skip: no build/win32/setup/KVOE26Setup.exe for ./kvoe pack"
    exit 0
fi

# The facts a check needs, from pefile: checksum stored and computed, time
# stamp, the version strings, the manifest.
pe_facts() {
    "$PY" - "$1" <<'PYEOF'
import sys, pefile
pe = pefile.PE(sys.argv[1])
print("checksum", hex(pe.OPTIONAL_HEADER.CheckSum), hex(pe.generate_checksum()))
print("time", pe.FILE_HEADER.TimeDateStamp)
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            for k, v in table.entries.items():
                print("version", k.decode(), "=", v.decode("cp1252"))
fixed = pe.VS_FIXEDFILEINFO[0]
print("fixed", fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if rtype.id == 24:
        data = rtype.directory.entries[0].directory.entries[0].data.struct
        print("manifest", pe.get_data(data.OffsetToData, data.Size).decode().replace("\n", " "))
PYEOF
}

# A product of its own: the demo's distribution with another uninstaller
# statement.
atlas=$WORK/atlas
cp -r "$DEMO" "$atlas"
sed -i 's/^uninstaller "Korvanith Orlix Editor" {/uninstaller "Thornfield Atlas" {/;
        s/name = "Korvanith Orlix Editor 2.6";/name = "Thornfield Atlas 1.0";/;
        s/publisher = "Pellmark Systems";/publisher = "Brisk Hollow";/;
        s/version = 2.6.3.1;/version = 1.0.4.2;/' "$atlas/setupdat/setup.iss"
kvoe_check "the product's statement is in place" grep -q '"Thornfield Atlas"' "$atlas/setupdat/setup.iss"

"$ROOT/kvoe" pack --quiet --no-build "$atlas" "$WORK/a1.exe" 2>"$WORK/pack.log"
kvoe_check_eq "pack exits 0" "$?" 0
sleep 1.1   # a second pack a second later: no time of the run may get into the package
"$ROOT/kvoe" pack --quiet --no-build "$atlas" "$WORK/a2.exe" 2>>"$WORK/pack.log"
kvoe_check "packed twice: the same bytes" cmp "$WORK/a1.exe" "$WORK/a2.exe"

facts=$(pe_facts "$WORK/a1.exe")
read -r _ stored computed < <(grep '^checksum' <<<"$facts")
kvoe_check_eq "the setup's PE checksum is pefile's" "$stored" "$computed"
kvoe_check "the checksum is not left 0" test "$stored" != 0x0
newest=$(find -L "$atlas" "$ROOT/build/win32/setup/KVOE26Setup.exe" "$ROOT/build/win32/uninst/KVOEUninst.exe" \
    "$ROOT/build/win32/setup/smackw32.dll" -type f -printf '%T@\n' | cut -d. -f1 | sort -n | tail -1)
kvoe_check_eq "the time stamp is the newest input's" "$(sed -n 's/^time //p' <<<"$facts")" "$newest"
for want in "CompanyName = Brisk Hollow" "ProductName = Thornfield Atlas" "FileVersion = 1.0.4.2" \
            "ProductVersion = 1.0.4.2" "FileDescription = Thornfield Atlas Setup" "OriginalFilename = KVOE26Setup.exe"; do
    kvoe_check "the setup's version resource: $want" grep -qx "version $want" <<<"$facts"
done
kvoe_check "the fixed version is 1.0.4.2" grep -qx 'fixed 1 0 4 2' <<<"$facts"
kvoe_check "no version string names the demo's product or publisher" \
    bash -c "! grep -E '^version .*(Gravmoor|Pellmark|Korvanith)' <<<\"\$1\"" _ "$facts"
kvoe_check "the build's own version data is gone (zeroed)" \
    bash -c "! grep -qaP 'G\\x00r\\x00a\\x00v\\x00m\\x00o\\x00o\\x00r\\x00 \\x00E\\x00n\\x00t' '$WORK/a1.exe'"
manifest=$(sed -n 's/^manifest //p' <<<"$facts")
kvoe_check "the manifest asks for administrator rights" grep -q 'level="requireAdministrator"' <<<"$manifest"
kvoe_check "the manifest names Windows 10 and 11" grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' <<<"$manifest"
kvoe_check "the manifest says DPI aware" grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest"

"$ZAF" extract --quiet -C "$WORK/x" "$WORK/a1.exe" KVOEUninst.exe >/dev/null
facts=$(pe_facts "$WORK/x/KVOEUninst.exe")
read -r _ stored computed < <(grep '^checksum' <<<"$facts")
kvoe_check_eq "the uninstaller's PE checksum is pefile's" "$stored" "$computed"
kvoe_check "the uninstaller's version resource names the product" \
    grep -qx 'version FileDescription = Thornfield Atlas Uninstaller' <<<"$facts"
kvoe_check "and its publisher" grep -qx 'version CompanyName = Brisk Hollow' <<<"$facts"
kvoe_check "the uninstaller has the manifest too" grep -q 'requireAdministrator' <<<"$facts"

SOURCE_DATE_EPOCH=1700000000 "$ROOT/kvoe" pack --quiet --no-build "$atlas" "$WORK/e.exe" 2>>"$WORK/pack.log"
kvoe_check_eq "SOURCE_DATE_EPOCH is the time stamp" "$(pe_facts "$WORK/e.exe" | sed -n 's/^time //p')" 1700000000

# The demo names its own product.
"$ROOT/kvoe" pack --quiet --no-build "$DEMO" "$WORK/demo.exe" 2>>"$WORK/pack.log"
facts=$(pe_facts "$WORK/demo.exe")
kvoe_check "the demo's setup names the demo's product" grep -qx 'version ProductName = Korvanith Orlix Editor' <<<"$facts"
kvoe_check "and the demo's publisher" grep -qx 'version CompanyName = Pellmark Systems' <<<"$facts"

# Signed both ways.
"$ZAF" newkey --quiet "$WORK/package.key"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/ac.key" -out "$WORK/ac.pem" -days 30 \
    -subj "/CN=Brisk Hollow Test Signing" >/dev/null 2>&1
kvoe_check "a test certificate is made" test -s "$WORK/ac.pem"
"$ROOT/kvoe" pack --quiet --no-build --sign "$WORK/package.key" --authenticode "$WORK/ac.pem" "$WORK/ac.key" \
    "$atlas" "$WORK/signed.exe" 2>>"$WORK/pack.log"
kvoe_check_eq "pack --sign --authenticode exits 0" "$?" 0
kvoe_check "osslsigncode verifies the package" osslsigncode verify -CAfile "$WORK/ac.pem" -in "$WORK/signed.exe"
out=$("$ZAF" test "$WORK/signed.exe")
kvoe_check "zaf finds the archive in front of the certificate table" grep -q '^the package digest matches$' <<<"$out"
kvoe_check "the signature verifies with the key in the setup" \
    grep -q "^the signature verifies with the setup program's key$" <<<"$out"
read -r _ stored computed < <(pe_facts "$WORK/signed.exe" | grep '^checksum')
kvoe_check_eq "the signed package's checksum is pefile's" "$stored" "$computed"
"$ROOT/kvoe" pack --quiet --no-build --sign "$WORK/package.key" --authenticode "$WORK/ac.pem" "$WORK/ac.key" \
    "$atlas" "$WORK/signed2.exe" 2>>"$WORK/pack.log"
kvoe_check "signed twice: the same bytes" cmp "$WORK/signed.exe" "$WORK/signed2.exe"
size=$(stat -c %s "$WORK/signed.exe")
cp "$WORK/signed.exe" "$WORK/changed.exe"
printf '\x5a' | dd of="$WORK/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
kvoe_check "a byte changed after signing: zaf says damaged" \
    bash -c "! '$ZAF' test '$WORK/changed.exe' >/dev/null"
kvoe_check "and osslsigncode refuses it" bash -c "! osslsigncode verify -CAfile '$WORK/ac.pem' -in '$WORK/changed.exe' >/dev/null 2>&1"
out=$("$ZAF" add "$WORK/signed.exe" "$WORK/pack.log" 2>&1)
kvoe_check "zaf refuses to change a signed package" grep -q 'Authenticode-signed' <<<"$out"
kvoe_check "and leaves it as it was" cmp "$WORK/signed.exe" "$WORK/signed2.exe"
kvoe_checks_done
