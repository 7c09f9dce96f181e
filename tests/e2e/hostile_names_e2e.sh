#!/usr/bin/env bash
# A package whose install script names files that would leave their folder,
# packed past the packer's check as a tamperer would, with each named
# source present in the archive: the setup under /S refuses the script at
# the entry's line and installs nothing (no file outside the destination,
# not even the destination folder), exit code 1, the reason in its log.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
install_cleanup
work=$(mktemp -d)
log_unix=$(kvoe_unix_path 'C:\kvoe-names.log')
trap 'install_cleanup; rm -rf "$work" "$log_unix"' EXIT
demo=$KVOE_ROOT/build/host/dist/demo
if [ ! -d "$demo" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
root=$(install_root_unix)
drive=$(kvoe_unix_path 'C:\')
printf 'the attacker'"'"'s file\n' > "$work/evil.txt"
while IFS='%' read -r name reason; do
    rm -rf "$work/dist" "$work/pkg" "$log_unix"
    cp -r "$demo" "$work/dist" && mkdir -p "$work/pkg"
    cat > "$work/dist/setupdat/setup.iss" <<ISS
string dir = C:\\KvoeE2E\\names\\a;
fileblock payload = \$(dir) archived {
    "$name"
}
uninstallfile \$(dir)\\uninstall.dat;
ISS
    i686-w64-mingw32-strip -o "$work/pkg/KVOE26Setup.exe" "$KVOE_BUILD/setup/KVOE26Setup.exe"
    "$zaf" create --quiet --behind --digest --store '*.smk' "$work/pkg/KVOE26Setup.exe" "$work/dist" \
        "$uninstaller" >/dev/null
    "$zaf" add --quiet "$work/pkg/KVOE26Setup.exe" "payload\\$name=$work/evil.txt" >/dev/null
    before=$(cd "$drive" && find . -maxdepth 1 | sort)
    (cd "$work/pkg" && kvoe_wine "$work/pkg/KVOE26Setup.exe" /S '/LOG=C:\kvoe-names.log')
    kvoe_check_eq "$name: the setup exits 1" "$?" 1
    log=$(tr -d '\r' <"$log_unix" 2>/dev/null)
    kvoe_check "$name: its log names the line and the reason" \
        grep -qF "setupdat\\setup.iss, line 3: refused as a file name: $reason" <<<"$log" || printf '%s\n' "$log" >&2
    kvoe_check "$name: nothing is installed" test ! -e "$root/names"
    kvoe_check "$name: no file of the attacker's anywhere below C:\\KvoeE2E" \
        test -z "$(grep -rl "the attacker" "$root" 2>/dev/null)"
    kvoe_check_eq "$name: nothing new at the drive's root" "$(cd "$drive" && find . -maxdepth 1 | sort | grep -v kvoe-names.log)" \
        "$(grep -v kvoe-names.log <<<"$before")"
done <<'NAMES'
..\..\escape.txt%a '.' or '..' part.
..\..\..\escape.txt%a '.' or '..' part.
a.txt:ads%a drive or a stream (':').
C:escape.txt%a drive or a stream (':').
nul.txt%a device name.
CON%a device name.
x.%a part ending in a dot or a blank.
NAMES
kvoe_checks_done
