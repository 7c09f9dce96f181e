# Checks of the zaf tool's command line, shared by the host test
# (tools/zaf/zaf_cli_test.sh) and the Windows end-to-end test
# (tests/e2e/zaf_e2e.sh). The caller defines zaf (runs the tool with its
# arguments) and has the harness's kvoe_check helpers loaded; the checks run
# in a fresh directory given as $1 and use relative paths only.

zaf_cli_checks() {
    local work=$1 out rc
    rm -rf "$work" && mkdir -p "$work/src/sub/deeper" && cd "$work" || return 1
    printf 'hello\n' > src/a.txt
    seq 1 4000 > src/sub/numbers.txt
    head -c 9000 /dev/urandom > src/sub/deeper/noise.bin
    head -c 3000 /dev/urandom > single.bin

    zaf create pkg.zaf src single.bin; rc=$?
    kvoe_check_eq "create exits 0" "$rc" 0
    out=$(zaf list pkg.zaf)
    kvoe_check "list names directory files relative to the directory, with backslashes" \
        grep -q 'sub\\deeper\\noise.bin' <<<"$out"
    kvoe_check "list names a file by its own name" grep -q ' single.bin$' <<<"$out"
    kvoe_check "list shows the default flags (packed)" grep -q '80000200 sub\\numbers.txt' <<<"$out"
    out=$(zaf info pkg.zaf)
    kvoe_check "info shows the archive offset" grep -q 'archive offset *0$' <<<"$out"
    kvoe_check "info shows the hash table size (16 for 4 entries)" grep -q '16 entries' <<<"$out"

    zaf extract -C out pkg.zaf; rc=$?
    kvoe_check_eq "extract exits 0" "$rc" 0
    kvoe_check "extracted tree equals the source" diff -r src/sub out/sub
    kvoe_check "extracted single file equals the source" cmp -s single.bin out/single.bin
    zaf cat pkg.zaf 'sub\numbers.txt' > cat.out
    kvoe_check "cat writes the file to standard output" cmp -s src/sub/numbers.txt cat.out
    out=$(zaf test pkg.zaf); rc=$?
    kvoe_check_eq "test of a sound archive exits 0" "$rc" 0

    # Options after the paths; stored and enciphered with the adjusted key.
    zaf create plain.zaf src --compress none --adjust-key
    kvoe_check "options after the paths apply" grep -q '80030000 a.txt' <<<"$(zaf list plain.zaf)"
    zaf create --compress implode imp.zaf src
    kvoe_check "implode sets flag 0x100" grep -q '80000100 sub\\numbers.txt' <<<"$(zaf list imp.zaf)"
    zaf extract -C imp imp.zaf && kvoe_check "imploded files extract intact" diff -r src imp

    # Empty files are archived and extracted empty.
    mkdir -p empties && : > empties/placeholder.log && printf 'x' > empties/x.txt
    zaf create empty.zaf empties; rc=$?
    kvoe_check_eq "create with an empty file exits 0" "$rc" 0
    zaf extract -C empty-out empty.zaf && kvoe_check "the empty file extracts empty" diff -r empties empty-out

    # Begun behind a 600-byte stub: found at 1024, the stub untouched.
    head -c 600 /dev/urandom > stub.exe
    cp stub.exe stub.orig
    zaf create --behind stub.exe src; rc=$?
    kvoe_check_eq "create --behind exits 0" "$rc" 0
    kvoe_check "the archive behind the stub starts at 1024" grep -q 'archive offset *1024$' <<<"$(zaf info stub.exe)"
    kvoe_check "the stub's bytes are untouched" cmp -s stub.orig <(head -c 600 stub.exe)

    # add, remove, and the archive emptied.
    zaf add pkg.zaf 'docs\readme.txt=src/a.txt'
    kvoe_check "add NAME=FILE archives under the name" grep -q 'docs\\readme.txt' <<<"$(zaf list pkg.zaf)"
    zaf add pkg.zaf single.bin; rc=$?
    kvoe_check_eq "add replaces an existing file" "$rc" 0
    zaf remove pkg.zaf a.txt
    kvoe_check "remove drops the name from the listfile" bash -c "! grep -q ' a.txt$' <<<\"\$1\"" _ "$(zaf list pkg.zaf)"
    zaf create one.zaf single.bin
    zaf remove one.zaf single.bin 2>/dev/null
    kvoe_check "removing the last file deletes the archive" test ! -e one.zaf

    # Names that would leave the target directory are refused.
    zaf create evil.zaf single.bin
    zaf add evil.zaf '..\escape.txt=src/a.txt' '\rooted.txt=src/a.txt' 'C:drive.txt=src/a.txt' \
        'ok\..\..\up.txt=src/a.txt' 'fine\inside.txt=src/a.txt'
    mkdir -p target
    out=$(zaf extract -C target evil.zaf 2>&1); rc=$?
    kvoe_check_eq "extract with refused names exits 1" "$rc" 1
    kvoe_check "the refusal names the archived name" grep -q 'escape.txt: refused' <<<"$out"
    kvoe_check "nothing was written outside the target" test ! -e escape.txt -a ! -e up.txt -a ! -e ../up.txt
    kvoe_check "safe names are still extracted" test -f target/fine/inside.txt

    # Failures: one message naming the file, exit 1; usage errors exit 2.
    out=$(zaf list missing.zaf 2>&1); rc=$?
    kvoe_check_eq "a missing archive exits 1" "$rc" 1
    kvoe_check "the message names the file" grep -q 'missing.zaf' <<<"$out"
    out=$(zaf list single.bin 2>&1); rc=$?
    kvoe_check_eq "a file without archive exits 1" "$rc" 1
    kvoe_check "the message says why" grep -q 'single.bin: no archive' <<<"$out"
    out=$(zaf create small.zaf src single.bin --hash-size 2 2>&1); rc=$?
    kvoe_check_eq "a full hash table exits 1" "$rc" 1
    kvoe_check "the message names the cause" grep -q 'hash table is full' <<<"$out"
    zaf create nolist.zaf src --no-listfile
    out=$(zaf list nolist.zaf 2>&1); rc=$?
    kvoe_check "--no-listfile writes no listfile" grep -q 'has no listfile' <<<"$out"
    zaf frobnicate >/dev/null 2>&1; rc=$?
    kvoe_check_eq "an unknown command exits 2" "$rc" 2
    zaf create x.zaf --hash-size >/dev/null 2>&1; rc=$?
    kvoe_check_eq "an option without value exits 2" "$rc" 2
    zaf --compress zip create x.zaf src >/dev/null 2>&1; rc=$?
    kvoe_check_eq "a bad --compress exits 2" "$rc" 2

    # Like tar: help and version on standard output, names in their case,
    # totals in the list, -v naming each file, no device names out.
    out=$(zaf --help 2>/dev/null); rc=$?
    kvoe_check_eq "--help exits 0" "$rc" 0
    kvoe_check "--help writes the usage to standard output" grep -q '^usage: zaf' <<<"$out"
    out=$(zaf --version 2>/dev/null); rc=$?
    kvoe_check_eq "--version exits 0" "$rc" 0
    kvoe_check "--version names the tool" grep -q '^zaf ' <<<"$out"
    zaf add case.zaf 'Docs/ReadMe.TXT=src/a.txt' single.bin
    out=$(zaf list case.zaf)
    kvoe_check "a given name keeps its case and / becomes \\" grep -q ' Docs\\ReadMe.TXT$' <<<"$out"
    kvoe_check "list ends with the totals and the ratio" grep -qE '^ +3006 +[0-9]+ +[0-9.]+% 2 files$' <<<"$out"
    kvoe_check "list shows each file's method" grep -qE ' stored +80000000 single.bin$' <<<"$out"
    # A file that compression does not shrink is stored as it is: random
    # bytes, and a file too small for its sector table.
    kvoe_check "a file that does not shrink is stored" grep -qE '^ +3000 +3000 +100% stored +80000000 single.bin$' <<<"$out"
    kvoe_check "a small text is stored as it is" grep -qE '^ +6 +6 +100% stored +80000000 Docs\\ReadMe.TXT$' <<<"$out"
    kvoe_check "a text that shrinks is packed" grep -qE ' pack +80000200 sub\\numbers.txt$' <<<"$(zaf list pkg.zaf)"
    out=$(zaf cat case.zaf 'docs\readme.txt')
    kvoe_check "names are found without regard to case" test "$out" = hello
    out=$(zaf create -v verbose.zaf src)
    kvoe_check "-v names each file as it is archived" grep -qx 'sub\\deeper\\noise.bin' <<<"$out"
    zaf create devices.zaf single.bin
    zaf add devices.zaf 'nul=src/a.txt' 'sub\COM1.txt=src/a.txt' 'aux.log=src/a.txt' 'null.txt=src/a.txt'
    mkdir -p devout
    out=$(zaf extract -C devout devices.zaf 2>&1); rc=$?
    kvoe_check_eq "extract with device names exits 1" "$rc" 1
    kvoe_check "a device name with an extension is refused" grep -q 'COM1.txt: refused' <<<"$out"
    kvoe_check "a bare device name is refused" grep -q ': nul: refused' <<<"$out"
    kvoe_check "a name that only starts like a device is extracted" test -f devout/null.txt
    # The archive being made is never archived, even inside the tree.
    mkdir -p self && cp src/a.txt self/
    zaf create self/own.zaf self; rc=$?
    kvoe_check_eq "create into the tree it archives exits 0" "$rc" 0
    kvoe_check "the archive does not hold itself" bash -c "! grep -qi 'own.zaf' <<<\"\$1\"" _ "$(zaf list self/own.zaf)"
    kvoe_check "nor a temporary file" bash -c "! grep -qi 'zaf-' <<<\"\$1\"" _ "$(zaf list self/own.zaf)"
    # A failure in the middle of an update leaves the archive as it was and
    # no temporary file.
    zaf create full.zaf single.bin --hash-size 4
    cp full.zaf full.orig
    out=$(zaf add full.zaf src 2>&1); rc=$?
    kvoe_check_eq "an update that fails exits 1" "$rc" 1
    kvoe_check "the archive is as it was" cmp -s full.orig full.zaf
    kvoe_check "no temporary file is left" test -z "$(ls -A | grep 'zaf-')"

    # A damaged file is reported by test: the first file's sector offset
    # table (at archive offset 32) gets a flipped byte.
    zaf create dmg.zaf src/sub/numbers.txt src/a.txt --encrypt
    printf '\x55' | dd of=dmg.zaf bs=1 seek=37 conv=notrunc 2>/dev/null
    out=$(zaf test dmg.zaf); rc=$?
    kvoe_check_eq "test of a damaged archive exits 1" "$rc" 1
    kvoe_check "test names the damaged file" grep -q 'damaged: numbers.txt' <<<"$out"
    kvoe_check "test reads the others" grep -q '2 files, 1 damaged' <<<"$out"
    cd - >/dev/null
}
