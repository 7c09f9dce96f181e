#!/usr/bin/env bash
# The demo packed as a publisher ships it: ./kvoe pack --sign (the package
# signature, its key stamped into the setup) --authenticode (a test
# certificate made here with openssl). Installed under Wine with /S and by
# its screens, removed again; a byte changed after signing, and the package
# signature taken out, are refused with string 202 (a box; exit 1 under
# /S), also under the Windows 95 and NT 4 versions, which ignore the
# manifest the programs carry.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
demo_dir='C:\Programme\Korvanith'
demo_unix=$(kvoe_unix_path "$demo_dir")
silent_dir='C:\KvoeE2E\signed'
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
demo_cleanup() {
    install_cleanup
    rm -rf "$demo_unix" "$(programs_unix)/Korvanith Orlix Editor"
    timeout 60 wine reg delete 'HKLM\Software\Pellmark Systems' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' \
        /v 'C:\windows\system32\kvoelib.dll' /f >/dev/null 2>&1
}
demo_cleanup
trap 'demo_cleanup; rm -rf "$work"; kvoe_set_version default KVOE26Setup.exe' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
"$zaf" newkey --quiet "$work/package.key"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ac.key" -out "$work/ac.pem" -days 30 \
    -subj "/CN=Pellmark Systems Test Signing" >/dev/null 2>&1
mkdir -p "$work/pkg"
package=$work/pkg/KVOE26Setup.exe
"$KVOE_ROOT/kvoe" pack --quiet --no-build --sign "$work/package.key" --authenticode "$work/ac.pem" "$work/ac.key" \
    "$KVOE_ROOT/build/host/dist/demo" "$package" >/dev/null 2>"$work/pack.log"
kvoe_check_eq "the demo is packed and signed" "$?" 0
kvoe_check "osslsigncode verifies it" osslsigncode verify -CAfile "$work/ac.pem" -in "$package"
setup_log=$(kvoe_unix_path 'C:\kvoe-setup.log')

# remove DIR: through the QuietUninstallString; the files and the entry go.
remove() {
    local command prog
    command=$(kvoe_reg_query "$list_key" QuietUninstallString)
    prog=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$command")
    kvoe_wine "$(kvoe_unix_path "$prog")" /S
    kvoe_check_eq "$1: removed by its uninstaller" "$?" 0
    kvoe_check "$1: the entry is gone" bash -c "! timeout 60 wine reg query '$list_key' >/dev/null 2>&1"
}

# --- Silently, under the default version and under NT 4.
for version in default nt4; do
    kvoe_set_version "$version" KVOE26Setup.exe
    (cd "$work/pkg" && kvoe_wine "$package" /S "/LOG=C:\kvoe-setup.log" "/D=$silent_dir")
    kvoe_check_eq "$version: the signed package installs with /S" "$?" 0
    kvoe_check "$version: the editor is in place" cmp -s "$payload/Editor.exe" "$(kvoe_unix_path "$silent_dir\Editor.exe")"
    kvoe_check "$version: the log ends with exit code 0" grep -qx 'exit code: 0' <<<"$(tr -d '\r' <"$setup_log")"
    remove "$version"
done
kvoe_set_version default KVOE26Setup.exe

# --- By its screens (the demo's tour).
bash "$KVOE_ROOT/tools/harness/demo_tour.sh" "$package" "$work/shots" >"$work/tour.log" 2>&1
kvoe_check "the signed package installs by its screens" test -f "$demo_unix/Editor.exe"
kvoe_check "its first screen was shown" test -s "$work/shots/$(sed -n 's/^shot \([^ ]*\).*/\1/p' "$KVOE_ROOT/dist/demo/tour.txt" | head -1).png"
remove screens

# refused NAME FILE VERSION: /S exits 1 and installs nothing; with screens
# the box with string 202 comes first, OK ends it with exit code 1.
refused() {
    local name=$1 file=$2 version=$3
    kvoe_set_version "$version" "$(basename "$file")"
    rm -f "$setup_log"
    (cd "$(dirname "$file")" && kvoe_wine "$file" /S "/LOG=C:\kvoe-setup.log" "/D=$silent_dir")
    kvoe_check_eq "$name ($version): /S exits 1" "$?" 1
    kvoe_check "$name ($version): nothing is installed" test ! -e "$(kvoe_unix_path "$silent_dir")"
    kvoe_check "$name ($version): the log has string 202" grep -q 'This program is corrupt or incomplete' "$setup_log"
    kvoe_wine_bg "$file"
    local pid=$KVOE_BG_PID box
    box=$(kvoe_find_window --title ERROR --timeout 30000)
    kvoe_check "$name ($version): the ERROR box" test -n "$box"
    kvoe_check "$name ($version): string 202" grep -qF "This program is corrupt or incomplete." \
        <<<"$(kvoe_window_texts "$box")"
    kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 30
    kvoe_check_eq "$name ($version): exit code 1" "$?" 1
    kvoe_set_version default "$(basename "$file")"
}

# A byte of the payload changed after signing.
mkdir -p "$work/changed"
cp "$package" "$work/changed/KVOE26Setup.exe"
size=$(stat -c %s "$package")
printf '\x5A' | dd of="$work/changed/KVOE26Setup.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
refused "a byte changed after signing" "$work/changed/KVOE26Setup.exe" default
refused "a byte changed after signing" "$work/changed/KVOE26Setup.exe" win95

# The package signature taken out (and the digest made anew), from the
# package before its Authenticode signature: the key in the setup program
# still asks for it.
mkdir -p "$work/stripped"
"$KVOE_ROOT/kvoe" pack --quiet --no-build --sign "$work/package.key" "$KVOE_ROOT/build/host/dist/demo" \
    "$work/stripped/KVOE26Setup.exe" >/dev/null 2>>"$work/pack.log"
"$zaf" remove --quiet "$work/stripped/KVOE26Setup.exe" '(publickey)' >/dev/null
kvoe_check "zaf sees no signature any more" \
    bash -c "! grep -q 'signature verifies' <<<\"\$('$zaf' test '$work/stripped/KVOE26Setup.exe')\""
refused "the signature taken out" "$work/stripped/KVOE26Setup.exe" default
refused "the signature taken out" "$work/stripped/KVOE26Setup.exe" nt4
kvoe_checks_done
