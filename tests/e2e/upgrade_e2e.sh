#!/usr/bin/env bash
# A product's life under Wine: version 1.0 of a small test product
# (kvoehold.exe, which loads and holds its b.dll, a read-me, a file that
# 1.1 no longer ships, a shared library) installed with KVOE26Setup.exe /S,
# its program started, 1.1 installed over it with /S: exit code 3010, the
# log names the held files, they wait beside the old ones; after the restart
# (wineboot -r) every file is the new version and nothing stray is left;
# one entry in the list of installed programs with the new version; the
# uninstall removes every file of both versions. Under NT 4, Windows 95 and
# the prefix's default version. The same upgrade removed before the
# restart, the program still running: nothing comes back at the restart.
# Then, under NT 4: a downgrade refused under
# /S (exit 1, the question in the log) and allowed with /ALLOWDOWNGRADE, a
# reinstall of the same version; and a shared library that was there
# before without a count, which the uninstall leaves.
. "$KVOE_ROOT/tools/harness/harness.sh"
. "$KVOE_ROOT/tests/e2e/install_common.sh"
kvoe_e2e_begin
work=$(mktemp -d)
dir='C:\KvoeE2E\upgrade'
dir_unix=$(kvoe_unix_path "$dir")
list_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KvoeE2E Upgrade'
shared_key='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
shared_lib='C:\windows\system32\kvoelshr.dll'
shared_unix=$(kvoe_unix_path "$shared_lib")
setup_log=$(kvoe_unix_path 'C:\kvoe-upgrade.log')
holder=
upgrade_cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
    holder=
    install_cleanup
    rm -f "$shared_unix" "$setup_log"
    timeout 60 wine reg delete "$list_key" /f >/dev/null 2>&1
    timeout 60 wine reg delete "$shared_key" /v "$shared_lib" /f >/dev/null 2>&1
}
upgrade_cleanup
trap 'upgrade_cleanup; rm -rf "$work"; kvoe_set_version default' EXIT
if [ ! -f "$KVOE_ROOT/build/host/dist/demo/setupdat/setup.vis" ]; then
    echo "skip: the demo is not built"
    kvoe_checks_done
    exit
fi
restart() { timeout 120 wineboot -r >/dev/null 2>&1; }
programs=$KVOE_BUILD/tests/programs

# package VERSION: $work/pkgVERSION/KVOE26Setup.exe, the demo's screens with
# the test product's script and payload. Each file of a version ends with
# a line naming it (after the image for the programs, which the loader
# ignores), so that every file of 1.1 differs from its 1.0.
package() {
    local v=$1 d=$work/dist$1
    mkdir -p "$d"
    local part
    for part in art font sound video setupdat; do cp -r "$KVOE_ROOT/build/host/dist/demo/$part" "$d/"; done
    mkdir -p "$d/payload"
    { cat "$programs/kvoehold.exe"; printf '\nkvoehold %s\n' "$v"; } >"$d/payload/kvoehold.exe"
    { cat "$programs/b.dll"; printf '\nb.dll %s\n' "$v"; } >"$d/payload/b.dll"
    { cat "$programs/b.dll"; printf '\nkvoelshr.dll %s\n' "$v"; } >"$d/payload/kvoelshr.dll"
    echo "read-me of $v" >"$d/payload/readme.txt"
    local extra=
    if [ "$v" = 1.0 ]; then
        echo "a file that 1.1 no longer ships" >"$d/payload/old10.txt"
        extra=old10.txt
    fi
    cat >"$d/setupdat/setup.iss" <<EOF
prompt directory dir;
fileblock payload = \$(dir) archived {
    kvoehold.exe
    b.dll
    readme.txt
    $extra
}
fileblock payload = \$(dir) archived system {
    kvoelshr.dll
}
uninstaller "KvoeE2E Upgrade" {
    name = "KvoeE2E Upgrade Product";
    publisher = "Pellmark Systems";
    version = $v;
}
uninstallfile \$(dir)\\uninstall.dat;
EOF
    "$KVOE_ROOT/kvoe" pack --quiet --no-build "$d" "$work/pkg$v/KVOE26Setup.exe" >/dev/null
}
for v in 1.0 1.1; do
    package $v
    kvoe_check "the package of $v is made" test -f "$work/pkg$v/KVOE26Setup.exe" || { kvoe_checks_done; exit 1; }
done
# setup VERSION [SWITCH...]: the package of VERSION with /S and the log;
# its whole exit code in $code (through exitcode.exe: a Unix parent sees
# only the low byte), and the low byte as the function's status.
setup() {
    local v=$1 out
    shift
    out=$(cd "$work/pkg$v" && kvoe_wine "$programs/exitcode.exe" "$(winepath -w "$work/pkg$v/KVOE26Setup.exe" 2>/dev/null)" \
        /S "$@" '/LOG=C:\kvoe-upgrade.log' "/D=$dir" 2>/dev/null | tr -d '\r')
    code=$(sed -n 's/^exit code //p' <<<"$out")
    return $((${code:-255} & 255))
}
log() { tr -d '\r' <"$setup_log" 2>/dev/null; }
# The version line a file of the payload ends with.
version_of() { tail -n 1 "$dir_unix/$1" 2>/dev/null; }
# What of the product is on the machine, without the files' contents.
leftovers() {
    {
        [ -d "$dir_unix" ] && (cd "$dir_unix" && find . | sort)
        ls "$(sysdir_unix)" | grep -i '^kvoel' || true
        timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' |
            grep -i -e kvoe || true
        [ -f "$(wininit_unix)" ] && grep -i kvoe "$(wininit_unix)"
    } 2>/dev/null
}
uninstall() {
    local command prog
    command=$(kvoe_reg_query "$list_key" QuietUninstallString)
    prog=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$command")
    kvoe_wine "$(kvoe_unix_path "$prog")" /S
}

# --- An upgrade while the product runs, from start to restart.
for version in nt4 win95 default; do
    upgrade_cleanup
    kvoe_set_version "$version"
    restart
    setup 1.0
    kvoe_check_eq "$version: 1.0 installs" "$code" 0
    kvoe_check_eq "$version: its entry says 1.0" "$(kvoe_reg_query "$list_key" DisplayVersion)" 1.0
    size10=$(kvoe_reg_query "$list_key" EstimatedSize)
    restart
    kvoe_check_eq "$version: 1.0's library is in place after the restart" \
        "$(tail -n 1 "$shared_unix" 2>/dev/null)" "kvoelshr.dll 1.0"
    # The product runs: its program holds b.dll (and its own image).
    (cd "$dir_unix" && exec wine kvoehold.exe 600 >"$work/hold.out" 2>/dev/null) &
    holder=$!
    for i in $(seq 1 300); do grep -q holding "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
    kvoe_check "$version: the product's program holds b.dll" grep -q holding "$work/hold.out"
    setup 1.1
    kvoe_check_eq "$version: 1.1 over the running product ends with 3010" "$code" 3010
    out=$(log)
    echo "$out"
    # The install log's lines of the scheduled steps: a move of the staged
    # copy onto each file in use and onto the shared system library (which
    # a system file's installation replaces at the restart) on the NT
    # family, or wininit.ini's two lines for each (the Windows 95 family,
    # short names).
    if [ "$version" = win95 ]; then
        kvoe_check "$version: the log names b.dll for the restart" \
            grep -qiE '^at restart: wininit\.ini \[Rename\] .*\\B\.DLL=.*\\B[0-9]*\.NEW$' <<<"$out"
        kvoe_check "$version: and the running program" \
            grep -qiE '^at restart: wininit\.ini \[Rename\] .*\\KVOEHOLD\.EXE=.*\.NEW$' <<<"$out"
        kvoe_check "$version: and the shared library" \
            grep -qiE '^at restart: wininit\.ini \[Rename\] .*\\KVOELSHR\.DLL=.*\.NEW$' <<<"$out"
        kvoe_check "$version: and nothing else" test "$(grep -c '^at restart:' <<<"$out")" -eq 6
    else
        kvoe_check "$version: the log names b.dll for the restart" \
            grep -qiE "^at restart: .*\\\\b[0-9]*\\.new -> .*\\\\b\\.dll\$" <<<"$out"
        kvoe_check "$version: and the running program" \
            grep -qiE "^at restart: .*\\.new -> .*\\\\kvoehold\\.exe\$" <<<"$out"
        kvoe_check "$version: and the shared library" \
            grep -qiE "^at restart: .*\\.new -> .*\\\\kvoelshr\\.dll\$" <<<"$out"
        kvoe_check "$version: and nothing else" test "$(grep -c '^at restart:' <<<"$out")" -eq 3
    fi
    kvoe_check "$version: the box says a restart completes it" \
        grep -q '^box: Setup: Some files were in use; they are replaced when Windows restarts.' <<<"$out"
    kvoe_check "$version: and the log ends with 3010" grep -qx 'exit code: 3010' <<<"$(tail -n 1 <<<"$out")"
    kvoe_check_eq "$version: the held b.dll is still 1.0" "$(version_of b.dll)" "b.dll 1.0"
    kvoe_check_eq "$version: the read-me is 1.1 at once" "$(cat "$dir_unix/readme.txt")" "read-me of 1.1"
    kvoe_check "$version: the new b.dll waits beside it" \
        test "$(tail -n 1 "$dir_unix"/b000.new 2>/dev/null)" = "b.dll 1.1"
    kvoe_check "$version: and the new program ($(cd "$dir_unix" && ls | tr '\n' ' '))" \
        test "$(tail -n 1 "$dir_unix"/kvoeh000.new 2>/dev/null)" = "kvoehold 1.1"
    kvoe_check "$version: no kept copy is left" test -d "$dir_unix" -a -z "$(find "$dir_unix" -name '*.~k*')"
    kvoe_check_eq "$version: one entry, the new version" "$(kvoe_reg_query "$list_key" DisplayVersion)" 1.1
    size=$(kvoe_reg_query "$list_key" EstimatedSize)
    # 1.0 had a file more (a cluster of 4 KB): the entry is written anew.
    kvoe_check "$version: the new size ($size10 before, $size now)" test -n "$size" -a "$size" != "$size10"
    [ "$version" = nt4 ] && upgraded_size=$size
    # The restart ends the program and carries out the replacements.
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=
    restart
    for f in kvoehold.exe b.dll; do
        kvoe_check_eq "$version: after the restart $f is 1.1" "$(version_of "$f")" "${f%.exe} 1.1"
    done
    kvoe_check_eq "$version: the shared library is 1.1" "$(tail -n 1 "$shared_unix" 2>/dev/null)" "kvoelshr.dll 1.1"
    kvoe_check_eq "$version: nothing stray is left" "$(cd "$dir_unix" && ls | sort | tr '\n' ' ')" \
        "KVOEUninst.exe b.dll kvoehold.exe old10.txt readme.txt uninstall.dat "
    kvoe_check "$version: no replacement waits any more" test -z "$(leftovers | grep -v -e '^\.' -e '^kvoelshr.dll$')"
    kvoe_check_eq "$version: the library counted once per installation" \
        "$(kvoe_reg_query "$shared_key" "$shared_lib")" 0x2
    # The program of 1.1 runs with its library.
    (cd "$dir_unix" && kvoe_wine kvoehold.exe 0 >"$work/hold.out" 2>/dev/null)
    kvoe_check "$version: the upgraded program runs" grep -q holding "$work/hold.out"
    uninstall
    kvoe_check_eq "$version: the uninstall ends with 0" "$?" 0
    kvoe_check "$version: it removes every file of both versions" kvoe_wait_gone "$dir_unix"
    restart
    kvoe_check_eq "$version: after the restart nothing of the product is left" "$(leftovers)" ""
    kvoe_check "$version: nor its entry" test -z "$(kvoe_reg_query "$list_key" DisplayVersion)"
done

# --- Removed before the restart, the program still running: the copies
# that wait for the restart are recorded, so the uninstall takes them too,
# and the restart brings nothing back.
for version in nt4 win95; do
    upgrade_cleanup
    kvoe_set_version "$version"
    restart
    setup 1.0
    kvoe_check_eq "$version: 1.0 installs again" "$code" 0
    (cd "$dir_unix" && exec wine kvoehold.exe 600 >"$work/hold.out" 2>/dev/null) &
    holder=$!
    for i in $(seq 1 300); do grep -q holding "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
    setup 1.1
    kvoe_check_eq "$version: 1.1 over the running product ends with 3010 again" "$code" 3010
    uninstall
    kvoe_check_eq "$version: removed before the restart, the program running: exit code 0" "$?" 0
    kvoe_check "$version: the waiting copies are gone at once" \
        test ! -e "$dir_unix/b000.new" -a ! -e "$dir_unix/kvoeh000.new"
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=
    restart
    kvoe_check_eq "$version: after the restart no file of the product is left" \
        "$( [ -d "$dir_unix" ] && find "$dir_unix" -type f)" ""
    kvoe_check_eq "$version: and nothing waits" "$(leftovers | grep -v '^\.$')" ""
done

# --- A downgrade: refused under /S, allowed with /ALLOWDOWNGRADE; the same
# version again goes on.
upgrade_cleanup
kvoe_set_version nt4
restart
setup 1.1
kvoe_check_eq "1.1 installs" "$code" 0
kvoe_check_eq "a fresh 1.1 has the size the upgrade wrote" "$(kvoe_reg_query "$list_key" EstimatedSize)" "$upgraded_size"
kvoe_check "one entry of the product" test "$(timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | grep -c 'KvoeE2E')" -eq 1
setup 1.0
kvoe_check_eq "1.0 over 1.1 under /S is refused with 1" "$code" 1
out=$(log)
echo "$out"
kvoe_check "the refusal is in the log" grep -qF \
    'box: Setup: KvoeE2E Upgrade Product 1.1 is installed, a newer version than the 1.0 that this setup installs.' <<<"$out"
kvoe_check_eq "the entry still says 1.1" "$(kvoe_reg_query "$list_key" DisplayVersion)" 1.1
kvoe_check_eq "the files are still 1.1" "$(cat "$dir_unix/readme.txt")" "read-me of 1.1"
kvoe_check "and 1.0's own file is not there" test ! -e "$dir_unix/old10.txt"
setup 1.0 /ALLOWDOWNGRADE
kvoe_check_eq "with /ALLOWDOWNGRADE 1.0 installs" "$code" 0
kvoe_check_eq "its entry says 1.0" "$(kvoe_reg_query "$list_key" DisplayVersion)" 1.0
kvoe_check_eq "its read-me" "$(cat "$dir_unix/readme.txt")" "read-me of 1.0"
setup 1.0
kvoe_check_eq "the same version again installs without a question" "$code" 0
kvoe_check "no box in its log" test -z "$(log | grep '^box:')"
uninstall
kvoe_check "the uninstall removes it" kvoe_wait_gone "$dir_unix"
restart
kvoe_check_eq "nothing is left" "$(leftovers)" ""

# --- A shared library that was there before, another product's, without a
# count: it counts 1 for its owner before ours, so removing ours leaves it.
upgrade_cleanup
echo "another product's library" >"$shared_unix"
setup 1.0
kvoe_check_eq "1.0 installs over the other product's library" "$code" 0
kvoe_check_eq "the count is 2: its owner and ours" "$(kvoe_reg_query "$shared_key" "$shared_lib")" 0x2
restart
uninstall
kvoe_check_eq "the uninstall ends with 0" "$?" 0
kvoe_wait_gone "$dir_unix"
restart
kvoe_check "the library stays for its owner" test -f "$shared_unix"
kvoe_check_eq "counted 1 again" "$(kvoe_reg_query "$shared_key" "$shared_lib")" 0x1
kvoe_checks_done
