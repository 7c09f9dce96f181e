#!/bin/bash
# Package size and LZMA decoding speed on an editor-like payload.
#
#   bench/lzma_bench.sh [WORKDIR] [TEXT_MB BIN_MB SOUND_MB]   (default out/lzma-bench 14 20 6)
#
# Builds the corpus the same way every time: text files from /usr/share/doc
# and /usr/include (no compressed ones), i386 binaries (Wine's i386 DLLs and
# /usr/lib/i386-linux-gnu libraries), and generated sound (16-bit WAVs from a
# fixed formula); each kind taken from a sorted list until its share is
# reached, copied under flat names. Then it compares the package the packer
# makes (zaf create --compress best, as ./kvoe pack) and --compress pack with
# `tar --sort=name | xz -9e` and `gzip -9` of the same files, and runs
# lzma_bench (KLZMA against liblzma) on the corpus, without and with the
# preset dictionary. Needs ./kvoe build. The kinds' figures count their
# files' stored bytes only; the package's total also holds the preset
# dictionary "(lzma dictionary)" and the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-out/lzma-bench}
text_mb=${2:-14} bin_mb=${3:-20} sound_mb=${4:-6}
zaf=build/host/tools/zaf/zaf
cmake --build build/host --target lzma_bench zaf -j "${KVOE_JOBS:-4}" >/dev/null
rm -rf "$work/corpus"
mkdir -p "$work/corpus/text" "$work/corpus/bin" "$work/corpus/sound"

# take DIR LIMIT_MB: copies the listed files (standard input) until LIMIT.
take() {
    local dir=$1 limit=$(( $2 * 1024 * 1024 )) sum=0 f size
    while IFS= read -r f; do
        size=$(stat -c %s "$f")
        [ "$size" -gt 0 ] && [ "$size" -le $((4 * 1024 * 1024)) ] || continue
        [ $((sum + size)) -le "$limit" ] || continue
        cp "$f" "$dir/$(echo "${f#/}" | tr '/ ' '__')"
        sum=$((sum + size))
    done
}
find /usr/share/doc /usr/include -type f ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' ! -name '*.png' \
    ! -name '*.jpg' ! -name '*.gif' ! -name '*.pdf' ! -name '*.zip' | LC_ALL=C sort | take "$work/corpus/text" "$text_mb"
{ find /usr/lib/i386-linux-gnu/wine -type f -name '*.dll' | LC_ALL=C sort
  find /usr/lib/i386-linux-gnu -maxdepth 1 -type f -name '*.so*' | LC_ALL=C sort; } | take "$work/corpus/bin" "$bin_mb"
python3 - "$work/corpus/sound" "$sound_mb" <<'PY'
import math, struct, sys
out, mb = sys.argv[1], int(sys.argv[2])
rate, x, n, total = 22050, 1, 0, 0
while total < mb * 1024 * 1024:
    secs = 2 + n % 7
    f1, f2 = 110 * (1 + n % 5), 160 + 37 * (n % 11)
    frames = bytearray()
    for i in range(rate * secs):
        t = i / rate
        env = min(1.0, t * 8) * math.exp(-t * (0.5 + n % 3))
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        v = env * (9000 * math.sin(2 * math.pi * f1 * t) + 5000 * math.sin(2 * math.pi * f2 * t + math.sin(t * 3)))
        v += ((x >> 16) % 601) - 300
        frames += struct.pack("<h", max(-32768, min(32767, int(v))))
    hdr = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    with open("%s/sound%03d.wav" % (out, n), "wb") as f:
        f.write(hdr + b"data" + struct.pack("<I", len(frames)) + frames)
    total += 44 + len(frames)
    n += 1
PY

files=$(find "$work/corpus" -type f | wc -l)
raw=$(du -sb "$work/corpus" | cut -f1)
echo "corpus: $files files, $raw bytes; load: $(cut -d' ' -f1-3 /proc/loadavg)"
t0=$(date +%s.%N)
xz_size=$(tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$work/corpus" -cf - . | xz -9e -T1 | wc -c)
t1=$(date +%s.%N)
gz_size=$(tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$work/corpus" -cf - . | gzip -9 | wc -c)
rm -f "$work/best.zaf" "$work/pack.zaf"
t2=$(date +%s.%N)
"$zaf" create --quiet --digest --compress best "$work/best.zaf" "$work/corpus"
t3=$(date +%s.%N)
"$zaf" create --quiet --digest "$work/pack.zaf" "$work/corpus"
"$zaf" test "$work/best.zaf" >/dev/null
best=$(stat -c %s "$work/best.zaf") pack=$(stat -c %s "$work/pack.zaf")
echo "tar | xz -9e: $xz_size bytes ($(echo "$t1 - $t0" | bc) s); tar | gzip -9: $gz_size bytes"
echo "zaf --compress best: $best bytes ($(echo "$t3 - $t2" | bc) s), / xz: $(echo "scale=3; $best / $xz_size" | bc), / gzip: $(echo "scale=3; $best / $gz_size" | bc)"
echo "zaf --compress pack: $pack bytes, / xz: $(echo "scale=3; $pack / $xz_size" | bc)"
"$zaf" list "$work/best.zaf" | awk 'NR > 1 && NF >= 6 { n[$4]++; s[$4] += $1; st[$4] += $2; if ($5 ~ /^8[23]/) p++ }
    END { for (m in n) printf "  method %-8s %5d files, %11d bytes -> %11d\n", m, n[m], s[m], st[m]
          printf "  from the preset dictionary: %d files\n", p }'
# Each kind apart: its files' stored bytes in the package against
# tar | xz -9e of that kind alone.
for kind in text bin sound; do
    k_xz=$(tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$work/corpus/$kind" -cf - . | xz -9e -T1 | wc -c)
    k_zaf=$("$zaf" list "$work/best.zaf" | awk -v k="$kind" 'index($NF, k "\\") == 1 { s += $2 } END { print s }')
    echo "  $kind: zaf $k_zaf bytes, tar | xz -9e $k_xz, ratio $(echo "scale=3; $k_zaf / $k_xz" | bc)"
done
find "$work/corpus" -type f | LC_ALL=C sort | build/host/bench/lzma_bench 5
find "$work/corpus" -type f | LC_ALL=C sort | build/host/bench/lzma_bench 5 preset
