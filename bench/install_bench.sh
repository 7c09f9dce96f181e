#!/usr/bin/env bash
# Installation against plain copying, under Wine: a distribution of
# KVOE_BENCH_FILES files (2,000) holding KVOE_BENCH_MB megabytes (200) in 20
# directories is packed into a setup archive (stored, and with --compress pack
# unless KVOE_BENCH_PACKED=0), installed with the test install program
# (installprobe.exe, the install action's code behind the progress dialog),
# and the same files are copied with Wine's xcopy. Rounds are interleaved
# (KVOE_BENCH_ROUNDS, 3): install stored, install packed, xcopy; each result
# is the median of its rounds. Page cache warm (one unmeasured copy first).
#
#   ./kvoe build && bash bench/install_bench.sh
#
# KVOE_BENCH_PROBE=FILE.exe measures another build of the install program
# (an older one, for a figure before a change).
#
# KVOE_BENCH_SETUP=1 also measures the real setup program: the demo's
# distribution with the same files added as its payload (its install script
# replaced by the same 20 blocks below /D=), packed with ./kvoe pack, and
# installed with KVOE26Setup.exe /S /D=C:\KvoeBench\inst in every round.
#
# KVOE_BENCH_EXT=smk names the files *.smk, which ./kvoe pack stores (its
# --store '*.smk'): for one file of a GiB (KVOE_BENCH_FILES=1
# KVOE_BENCH_MB=1024 KVOE_BENCH_PACKED=0), which the 32-bit zaf cannot hold
# together with an LZMA stream of it and the encoder.
#
# Runs in its own prefix (build/wine/bench-prefix) and display; everything
# it writes is below C:\KvoeBench there and in a temporary directory.
set -u
KVOE_ROOT=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
. "$KVOE_ROOT/tools/harness/harness.sh"
files=${KVOE_BENCH_FILES:-2000}
megabytes=${KVOE_BENCH_MB:-200}
rounds=${KVOE_BENCH_ROUNDS:-3}
packed=${KVOE_BENCH_PACKED:-1}
ext=${KVOE_BENCH_EXT:-bin}
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
probe=${KVOE_BENCH_PROBE:-$KVOE_WIN_BUILD/tests/programs/installprobe.exe}
for f in "$zaf" "$probe"; do
    [ -x "$f" ] || { echo "install_bench: $f missing (./kvoe build first)" >&2; exit 1; }
done

kvoe_harness_start "$KVOE_ROOT/build/wine/bench-prefix" || exit 1
work=$(mktemp -d)
# KVOE_BENCH_KEEP=1 keeps C:\KvoeBench (archives, sources) for profiling.
cleanup() {
    rm -rf "$work"
    [ "${KVOE_BENCH_KEEP:-0}" = 1 ] || rm -rf "$(kvoe_unix_path 'C:\KvoeBench')"
    kvoe_harness_stop
}
trap cleanup EXIT
# Xvfb has no window manager: Wine waits 2 s for one to withdraw every
# managed window that is hidden (the progress dialog at its end), a delay no
# desktop has. Unmanaged windows are hidden at once (KVOE_BENCH_MANAGED=1
# keeps Wine's default).
if [ "${KVOE_BENCH_MANAGED:-0}" = 1 ]; then
    kvoe_reg_delete 'HKCU\Software\Wine\X11 Driver' Managed
else
    kvoe_reg_add 'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N
fi
base=$(kvoe_unix_path 'C:\KvoeBench')
rm -rf "$base"
mkdir -p "$base"

# The distribution: file sizes from 1 KiB up, spread over a wide range
# (many small files, some large), scaled to the total; half of the files
# text-like (compressible), half noise. Same seed every run.
python3 - "$work/files/payload" "$files" "$megabytes" "$ext" <<'PY'
import os, random, sys
root, count, mb, ext = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rnd = random.Random(1217)
weights = [rnd.paretovariate(1.2) for _ in range(count)]
total = mb * 1024 * 1024
scale = (total - 1024 * count) / sum(weights)
words = b"the of and map editor tile layer object script value korvanith orlix ".split()
text = b" ".join(rnd.choice(words) for _ in range(300000))
for i in range(count):
    d = os.path.join(root, "d%02d" % (i % 20))
    os.makedirs(d, exist_ok=True)
    n = 1024 + int(weights[i] * scale)
    if i % 2:
        data = rnd.randbytes(n)
    else:
        data = (text * (n // len(text) + 1))[rnd.randrange(len(text)):][:n]
        data = (data + text)[:n]
    with open(os.path.join(d, "f%04d.%s" % (i, ext)), "wb") as f:
        f.write(data)
PY
mkdir -p "$work/files/setupdat"
{
    for d in "$work"/files/payload/d*; do
        name=${d##*/}
        printf 'fileblock payload\\%s = C:\\KvoeBench\\inst\\%s archived {' "$name" "$name"
        (cd "$d" && ls) | tr '\n' ' '
        printf '}\n'
    done
    printf 'uninstallfile C:\\KvoeBench\\inst\\uninstall.dat;\n'
} >"$work/files/setupdat/bench.iss"
setup=${KVOE_BENCH_SETUP:-0}
if [ "$setup" = 1 ]; then
    demo=$KVOE_ROOT/build/host/dist/demo
    [ -f "$demo/setupdat/setup.vis" ] || { echo "install_bench: the demo is not built" >&2; exit 1; }
    mkdir -p "$work/setupdist"
    cp -r "$demo"/. "$work/setupdist/"
    cp -r "$work/files/payload"/d* "$work/setupdist/payload/"
    {
        printf 'prompt directory dir;\n'
        for d in "$work"/files/payload/d*; do
            name=${d##*/}
            printf 'fileblock payload\\%s = $(dir)\\%s archived {' "$name" "$name"
            (cd "$d" && ls) | tr '\n' ' '
            printf '}\n'
        done
        printf 'uninstallfile $(dir)\\uninstall.dat;\n'
    } >"$work/setupdist/setupdat/setup.iss"
    "$KVOE_ROOT/kvoe" pack --quiet --no-build "$work/setupdist" "$base/KVOE26Setup.exe" >/dev/null ||
        { echo "install_bench: packing the setup failed" >&2; exit 1; }
    # What the packer chose for the payload.
    "$zaf" list "$base/KVOE26Setup.exe" | awk 'NR > 1 && NF >= 6 && $NF ~ /^payload/ {
            n[$4]++; s[$4] += $1; st[$4] += $2; if ($5 ~ /^8[23]/) p++ }
        END { for (m in n) printf "setup package: %-8s %5d files, %11d bytes -> %11d\n", m, n[m], s[m], st[m]
              printf "setup package: %d files from the preset dictionary\n", p }'
fi
"$zaf" create --compress none "$base/stored.zaf" "$work/files" >/dev/null || exit 1
[ "$packed" = 1 ] && { "$zaf" create "$base/packed.zaf" "$work/files" >/dev/null || exit 1; }
cp -r "$work/files/payload" "$base/src"
bytes=$(du -sb "$base/src" | cut -f1)

now() { date +%s.%N; }
# install ARCHIVE: seconds of one installation into C:\KvoeBench\inst.
install_once() {
    rm -rf "$base/inst"
    local t0 t1 rc
    t0=$(now)
    (cd "$base" && timeout 1200 wine "$probe" "$1" 'setupdat\bench.iss' >/dev/null 2>&1)
    rc=$?
    t1=$(now)
    [ "$rc" = 0 ] || { echo "install_bench: installation from $1 failed ($rc)" >&2; exit 1; }
    cmp -s "$base/src/d00/f0000.$ext" "$base/inst/d00/f0000.$ext" || { echo "install_bench: wrong copy" >&2; exit 1; }
    echo "$t1 - $t0" | bc
}
# The real setup program, silently, into C:\KvoeBench\inst.
setup_once() {
    rm -rf "$base/inst"
    local t0 t1 rc
    t0=$(now)
    (cd "$base" && timeout 1200 wine "$base/KVOE26Setup.exe" /S '/D=C:\KvoeBench\inst' >/dev/null 2>&1)
    rc=$?
    t1=$(now)
    [ "$rc" = 0 ] || { echo "install_bench: the setup failed ($rc)" >&2; exit 1; }
    cmp -s "$base/src/d00/f0000.$ext" "$base/inst/d00/f0000.$ext" || { echo "install_bench: wrong copy" >&2; exit 1; }
    # Its uninstall entry goes again (the next round installs anew).
    timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor' /f \
        >/dev/null 2>&1
    echo "$t1 - $t0" | bc
}
xcopy_once() {
    rm -rf "$base/copy"
    local t0 t1
    t0=$(now)
    timeout 1200 wine xcopy 'C:\KvoeBench\src' 'C:\KvoeBench\copy' /E /I /Q /Y >/dev/null 2>&1 ||
        { echo "install_bench: xcopy failed" >&2; exit 1; }
    t1=$(now)
    echo "$t1 - $t0" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "install_bench: $files files, $bytes bytes, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
xcopy_once >/dev/null  # warms the cache and Wine
: >"$work/stored"; : >"$work/packed"; : >"$work/xcopy"; : >"$work/setup"
for r in $(seq 1 "$rounds"); do
    s=$(install_once stored.zaf); echo "$s" >>"$work/stored"
    p=-
    if [ "$packed" = 1 ]; then
        p=$(install_once packed.zaf)
        echo "$p" >>"$work/packed"
        p=$(printf '%.2f' "$p")
    fi
    x=$(xcopy_once); echo "$x" >>"$work/xcopy"
    printf 'round %d: install stored %.2f s, install packed %s s, xcopy %.2f s' "$r" "$s" "$p" "$x"
    if [ "$setup" = 1 ]; then
        k=$(setup_once); echo "$k" >>"$work/setup"
        printf ', setup /S %.2f s' "$k"
    fi
    echo
done
ms=$(median <"$work/stored"); mx=$(median <"$work/xcopy")
printf 'median: install stored %.2f s, xcopy %.2f s, xcopy/install %.3f\n' "$ms" "$mx" "$(echo "$mx / $ms" | bc -l)"
if [ "$packed" = 1 ]; then
    mp=$(median <"$work/packed")
    printf 'median: install packed %.2f s, xcopy/install %.3f\n' "$mp" "$(echo "$mx / $mp" | bc -l)"
fi
if [ "$setup" = 1 ]; then
    mk=$(median <"$work/setup")
    printf 'median: setup /S %.2f s, xcopy/setup %.3f\n' "$mk" "$(echo "$mx / $mk" | bc -l)"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
