#!/usr/bin/env bash
# Host test of the zaf tool: zaf_cli_test.sh PATH_TO_ZAF WORK_DIR
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$ROOT/tools/harness/harness.sh"
. "$ROOT/tools/zaf/zaf_cli_checks.sh"
ZAF=$1
zaf() { "$ZAF" "$@"; }
zaf_cli_checks "$2"

# What only the build machine has: symbolic links, UTF-8 names, a small
# file system to fill.
work=$2/host
rm -rf "$work" && mkdir -p "$work/tree/docs" && cd "$work" || exit 1
printf 'target text\n' > outside.txt
printf 'inside\n' > tree/docs/real.txt
ln -s ../../outside.txt tree/docs/link.txt
ln -s missing.txt tree/dangling.txt
ln -s .. tree/up
printf 'ä\n' > 'tree/docs/Größe €.txt'
# A link that leads out of the tree is refused by default: a tree from
# elsewhere must not pack the machine's own files.
out=$(zaf create links.zaf tree 2>&1); rc=$?
kvoe_check_eq "a link out of the tree exits 1" "$rc" 1
kvoe_check "the message names the link and says why" \
    grep -q 'tree/docs/link.txt: a symbolic link that leads out of tree (to .*/outside.txt)' <<<"$out"
kvoe_check "no archive is written" test ! -e links.zaf
printf 'secret\n' > tree/secret-target.txt
mkdir -p tree2/sub && printf 'inner\n' > tree2/inner.txt && ln -s ../inner.txt tree2/sub/alias.txt
ln -s "$work/tree/secret-target.txt" tree2/sub/absolute.txt
out=$(zaf create abs.zaf tree2 2>&1); rc=$?
kvoe_check_eq "an absolute link out of the tree exits 1 too" "$rc" 1
rm tree2/sub/absolute.txt tree/secret-target.txt
zaf create inner.zaf tree2; rc=$?
kvoe_check_eq "a link inside the tree is packed" "$rc" 0
kvoe_check "with its target's contents" test "$(zaf cat inner.zaf 'sub\alias.txt')" = inner
out=$(zaf create --outside-links links.zaf tree 2>&1); rc=$?
kvoe_check_eq "create with --outside-links exits 0" "$rc" 0
kvoe_check "a dangling link is a warning" grep -q 'warning: .*dangling.txt: a dangling symbolic link' <<<"$out"
kvoe_check "a link to a directory is a warning, not followed" grep -q 'warning: .*tree/up: a symbolic link to a directory' <<<"$out"
list=$(zaf list links.zaf)
kvoe_check "a file link is stored under its own name" grep -q ' docs\\link.txt$' <<<"$list"
kvoe_check "never under its target's path" bash -c "! grep -q 'outside' <<<\"\$1\"" _ "$list"
kvoe_check "with its target's contents" test "$(zaf cat links.zaf 'docs\link.txt')" = 'target text'
kvoe_check "a UTF-8 name is listed as it was given" grep -q ' docs\\Größe €.txt$' <<<"$list"
zaf extract -C back links.zaf 2>/dev/null
kvoe_check "it extracts under its UTF-8 name" cmp -s 'tree/docs/Größe €.txt' 'back/docs/Größe €.txt'
printf 'x' > 'tree/日本.txt'
out=$(zaf create bad.zaf tree 2>&1); rc=$?
kvoe_check_eq "a name Windows-1252 cannot hold exits 1" "$rc" 1
kvoe_check "the message names the file" grep -q '日本.txt: the name has characters that Windows-1252' <<<"$out"
kvoe_check "no archive is left" test ! -e bad.zaf
rm 'tree/日本.txt'

# "-": standard output for create, standard input for the readers.
zaf create - tree2 > piped.zaf; rc=$?
kvoe_check_eq "create - writes the archive to standard output" "$rc" 0
kvoe_check "and leaves no file behind" test -z "$(ls -A | grep -E '^-$|zaf-')"
kvoe_check "list - reads it from standard input" grep -q ' inner.txt$' <<<"$(zaf list - < piped.zaf)"
kvoe_check "cat - NAME writes the file" test "$(zaf cat - inner.txt < piped.zaf)" = inner
kvoe_check "test - reads every file" grep -q '0 damaged' <<<"$(zaf test - < piped.zaf)"
kvoe_check "a pipe works as tar's does" test "$(zaf create - tree2 | zaf cat - inner.txt)" = inner
mkdir -p from-pipe && zaf extract -C from-pipe - < piped.zaf
kvoe_check "extract - unpacks" cmp -s tree2/inner.txt from-pipe/inner.txt
out=$(zaf list - < /dev/null 2>&1); rc=$?
kvoe_check_eq "an empty standard input exits 1" "$rc" 1
kvoe_check "naming standard input" grep -q '^zaf: standard input: no archive' <<<"$out"
out=$(zaf add - tree 2>&1 < piped.zaf); rc=$?
kvoe_check_eq "add - is a usage error" "$rc" 2
kvoe_check "saying why" grep -q 'standard input cannot be updated' <<<"$out"

# A file that does not shrink is stored: 5 MB of random bytes and 9 bytes.
head -c 5000000 /dev/urandom > random.bin
printf 'ninebytes' > nine.txt
list=$(zaf create - random.bin nine.txt | zaf list -)
kvoe_check "5 MB of random bytes are stored as they are" grep -qE '^ +5000000 +5000000 +100% stored .* random.bin$' <<<"$list"
kvoe_check "9 bytes take 9 bytes" grep -qE '^ +9 +9 +100% stored .* nine.txt$' <<<"$list"
rm random.bin

# The system's wording for errors on disk (as root, tried as nobody).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    mkdir -p locked && chmod 755 locked && cp piped.zaf locked/closed.zaf && chmod 000 locked/closed.zaf
    chmod o+x "$work" "$(dirname "$work")" 2>/dev/null
    out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$ZAF" list locked/closed.zaf 2>&1); rc=$?
    kvoe_check_eq "an unreadable archive exits 1" "$rc" 1
    kvoe_check "in the build machine's words" grep -qx 'zaf: locked/closed.zaf: Permission denied' <<<"$out"
else
    echo "skip: not root or no setpriv (the wording check runs as another user)"
fi

# The package digest: any changed byte is noticed, an update renews it.
head -c 600 /dev/urandom > stub.exe
seq 1 3000 > big.txt
zaf create --behind --digest stub.exe tree/docs/real.txt big.txt
out=$(zaf test stub.exe); rc=$?
kvoe_check_eq "test of a package with its digest exits 0" "$rc" 0
kvoe_check "test says the digest matches" grep -q 'the package digest matches' <<<"$out"
list=$(zaf list stub.exe)
kvoe_check "the digest is not in the listfile" bash -c "! grep -q '(digest)' <<<\"\$1\"" _ "$list"
kvoe_check "the names keep their case beside a digest" grep -q ' big.txt$' <<<"$list"
size=$(stat -c %s stub.exe)
for pos in 0 599 $((1024 + 40)) $((size / 2)) $((size - 1)); do
    cp stub.exe flipped.exe
    byte=$(od -An -tu1 -j "$pos" -N1 flipped.exe | tr -d ' ')
    printf "\\x$(printf %02x $(( (byte + 1) % 256 )))" | dd of=flipped.exe bs=1 seek="$pos" conv=notrunc 2>/dev/null
    out=$(zaf test flipped.exe 2>&1); rc=$?
    kvoe_check_eq "a changed byte at $pos of $size fails the test" "$rc" 1
done
cp stub.exe flipped.exe
printf 'X' | dd of=flipped.exe bs=1 seek=100 conv=notrunc 2>/dev/null
kvoe_check "a change in the stub is named as a digest mismatch" \
    grep -q 'damaged: the package digest does not match' <<<"$(zaf test flipped.exe)"
zaf add stub.exe outside.txt
kvoe_check "an update makes the digest anew" grep -q 'the package digest matches' <<<"$(zaf test stub.exe)"
zaf remove stub.exe outside.txt
kvoe_check "so does a removal" grep -q 'the package digest matches' <<<"$(zaf test stub.exe)"
# Signing here: a new key (never over an old one), a package signed with
# the digest too, and a change of the archive found by both.
zaf newkey --quiet sign.key
kvoe_check "newkey writes a key readable by its owner only" test "$(stat -c %a sign.key)" = 600
out=$(zaf newkey sign.key 2>&1); rc=$?
kvoe_check_eq "newkey never writes over a key" "$rc" 1
kvoe_check "and says so" grep -q 'sign.key: exists' <<<"$out"
head -c 600 /dev/urandom > signed.exe
zaf create --quiet --behind --digest --sign sign.key signed.exe outside.txt
out=$(zaf test signed.exe)
kvoe_check "a signed package: the digest matches" grep -q 'the package digest matches' <<<"$out"
kvoe_check "a signed package: the signature verifies" grep -q 'the signature verifies' <<<"$out"
start=$(awk '/archive offset/ { print $3 }' <<<"$(zaf info signed.exe)")
printf 'X' | dd of=signed.exe bs=1 seek=$((start + 40)) conv=notrunc 2>/dev/null
out=$(zaf test signed.exe); rc=$?
kvoe_check_eq "a changed signed package fails the test" "$rc" 1
kvoe_check "the signature does not verify" grep -q 'damaged: the signature does not verify' <<<"$out"
out=$(zaf create --sign no-such.key x.zaf outside.txt 2>&1); rc=$?
kvoe_check_eq "a missing key file fails" "$rc" 1
kvoe_check "no archive is left" test ! -e x.zaf

# Damage that claims a size of almost 4 GiB: a message and exit 1, no abort.
seq 1 3000 > big.txt
for method in none pack; do
    zaf create --no-listfile --compress $method claim.zaf big.txt
    python3 "$ROOT/tools/zaf/zaf_claim_size.py" claim.zaf 0 0xF0000000
    for command in cat test; do
        if [ $command = test ]; then out=$(zaf extract -C claimed claim.zaf big.txt 2>&1); else out=$(zaf cat claim.zaf big.txt 2>&1 >/dev/null); fi
        rc=$?
        kvoe_check_eq "a claimed size of 0xF0000000 ($method, $command) exits 1" "$rc" 1
        kvoe_check "it says the archive is damaged ($method, $command)" grep -q 'big.txt: the archive is damaged' <<<"$out"
    done
done

# LZMA: --compress lzma and best write whole-file streams (method lzma),
# keep what does not shrink stored, and read back exactly; add keeps them.
mkdir -p lz/src
cp "$ROOT/docs/zaf-format.md" lz/src/format.md
head -c 30000 /dev/urandom > lz/src/noise.bin
printf 'ab' > lz/src/two.txt
zaf create --quiet --compress lzma --encrypt lz/a.zaf lz/src
listed=$(zaf list lz/a.zaf)
kvoe_check "a compressible file is an LZMA stream" grep -qE ' lzma +[0-9A-F]{8} format.md( |$)' <<<"$listed"
kvoe_check "noise stays stored" grep -qE ' stored +[0-9A-F]{8} noise.bin( |$)' <<<"$listed"
zaf add --quiet --compress best lz/a.zaf "more.md=$ROOT/docs/zaf-tool.md"
kvoe_check "add --compress best picks LZMA for text" grep -qE ' lzma +[0-9A-F]{8} more.md( |$)' <<<"$(zaf list lz/a.zaf)"
out=$(zaf test lz/a.zaf 2>&1); rc=$?
kvoe_check_eq "the archive tests sound" "$rc" 0
zaf extract -C lz/out lz/a.zaf
for f in format.md noise.bin two.txt; do
    kvoe_check "$f comes back as it was" cmp -s lz/src/$f lz/out/$f
done
kvoe_check "the added one too" cmp -s "$ROOT/docs/zaf-tool.md" lz/out/more.md
# Many small files: create writes the preset dictionary and streams from
# it (flag 0x02000000), which read back; add writes no stream from it.
mkdir -p lz/many
i=0
for f in "$ROOT"/docs/*.md "$ROOT"/kelda/core/*.h; do
    size=$(stat -c %s "$f")
    [ "$size" -ge 2000 ] && [ "$size" -le 60000 ] || continue
    i=$((i + 1))
    cp "$f" "lz/many/f$i.txt"
    [ "$i" -ge 40 ] && break
done
zaf create --quiet --compress best lz/p.zaf lz/many
listed=$(zaf list lz/p.zaf)
kvoe_check "files of many small ones start from the preset dictionary" grep -qE ' lzma +8[23]0[0-9A-F]{5} f[0-9]+.txt' <<<"$listed"
kvoe_check "the dictionary is not listed" test -z "$(grep 'lzma dictionary' <<<"$listed")"
zaf add --quiet --compress best lz/p.zaf "late.md=$ROOT/docs/zaf-tool.md"
kvoe_check "add writes no stream from the dictionary" grep -qE ' lzma +81000000 late.md' <<<"$(zaf list lz/p.zaf)"
out=$(zaf test lz/p.zaf 2>&1); rc=$?
kvoe_check_eq "the preset archive tests sound" "$rc" 0
zaf extract -C lz/pout lz/p.zaf
kvoe_check "the added one comes back" cmp -s "$ROOT/docs/zaf-tool.md" lz/pout/late.md
rm -f lz/pout/late.md
kvoe_check "every file comes back as it was" diff -r lz/many lz/pout
# Enciphered: the dictionary holds some files whole, so it is enciphered too.
zaf create --quiet --compress best --encrypt lz/pe.zaf lz/many
kvoe_check "the enciphered archive's dictionary reads as the plain one's" \
    test "$(zaf cat lz/pe.zaf "(lzma dictionary)" | wc -c) $(zaf cat lz/pe.zaf "(lzma dictionary)" | md5sum)" = \
         "$(zaf cat lz/p.zaf "(lzma dictionary)" | wc -c) $(zaf cat lz/p.zaf "(lzma dictionary)" | md5sum)"
kvoe_check "and is not empty" test "$(zaf cat lz/pe.zaf "(lzma dictionary)" | wc -c)" -gt 1000
# It is the first file behind the 32-byte header: its LZMA stream there
# plain in one archive, enciphered in the other.
plainhead=$(od -An -tx1 -j32 -N24 lz/p.zaf | tr -d ' \n') cipherhead=$(od -An -tx1 -j32 -N24 lz/pe.zaf | tr -d ' \n')
kvoe_check "the plain dictionary's stream starts behind the header" grep -q '^5d' <<<"$plainhead"
kvoe_check "the enciphered one's bytes differ" test "$plainhead" != "$cipherhead"
zaf extract -C lz/peout lz/pe.zaf
kvoe_check "enciphered preset files come back as they were" diff -r lz/many lz/peout
out=$(zaf create --compress lzmaa lz/b.zaf lz/src 2>&1); rc=$?
kvoe_check_eq "an unknown method is a usage error" "$rc" 2

# A full disk: a 256 KB file system cannot take a 400 KB archive.
mkdir -p small
if mount -t tmpfs -o size=256k tmpfs small 2>/dev/null; then
    head -c 400000 /dev/urandom > noise.bin
    printf 'old\n' > old.txt
    zaf create small/pkg.zaf old.txt
    cp small/pkg.zaf pkg.orig
    out=$(zaf add small/pkg.zaf noise.bin 2>&1); rc=$?
    kvoe_check_eq "an update on a full disk exits 1" "$rc" 1
    kvoe_check "the message gives the system's cause" grep -q 'No space left on device' <<<"$out"
    kvoe_check "the old archive is as it was" cmp -s pkg.orig small/pkg.zaf
    rm small/pkg.zaf
    out=$(zaf create small/new.zaf noise.bin 2>&1); rc=$?
    kvoe_check_eq "a create on a full disk exits 1" "$rc" 1
    kvoe_check "it leaves nothing behind" test -z "$(ls -A small)"
    umount small
else
    echo "skip: no tmpfs can be mounted here (the full-disk checks need one)"
fi
kvoe_checks_done
