#!/usr/bin/env bash
# Host test of vidmake: vidmake_test.sh PATH_TO_VIDMAKE WORK_DIR
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$ROOT/tools/harness/harness.sh"
VIDMAKE=$(readlink -f "$1")
WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK"

cat > "$WORK/good.txt" <<'RECIPE'
# two palettes, two shapes
size 64 48
frames 12
ms 100
background gradient
palette 0 ramp 255 0 0
palette 6 rainbow
palette 40 rainbow        # past the end: ignored
shape box 200 1 1 10 10 4 2
shape disc 100 30 20 8 8 -3 1
RECIPE
"$VIDMAKE" recipe "$WORK/good.txt" "$WORK/good.vid"
kvoe_check_eq "a recipe makes a video" "$?" 0
out=$("$VIDMAKE" info "$WORK/good.vid" | head -4)
kvoe_check_eq "its size, frames, timing and palettes" "$out" "size 64 48
frames 12
ms 100
palettes 2"

"$VIDMAKE" demo "$WORK/demo.vid"
kvoe_check_eq "the demo with its defaults" "$("$VIDMAKE" info "$WORK/demo.vid" | head -4)" "size 320 240
frames 60
ms 66
palettes 2"
"$VIDMAKE" demo "$WORK/small.vid" 160 120 10 40
kvoe_check_eq "the demo at another size" "$("$VIDMAKE" info "$WORK/small.vid" | head -3)" "size 160 120
frames 10
ms 40"

# A picture and views: a bitmap of 64 x 48 (rows stored bottom-up, index
# (x + 3y) mod 256, a palette of its own); frame 0 shows it whole, pixel for
# pixel, with its palette; from frame 4 on the right half, doubled.
python3 - "$WORK/picture.bmp" <<'PY'
import struct, sys
w, h = 64, 48
palette = b''.join(bytes([i // 2, 255 - i, i, 0]) for i in range(256))
rows = [bytes((x + 3 * y) % 256 for x in range(w)) for y in range(h)]
data = b''.join(reversed(rows))
off = 14 + 40 + 1024
open(sys.argv[1], 'wb').write(b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) +
    struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(data), 0, 0, 256, 0) + palette + data)
PY
cat > "$WORK/views.txt" <<'RECIPE'
size 64 48
frames 6
ms 50
picture picture.bmp
view 0 0 0 64
view 2 0 0 64
view 4 32 0 32
RECIPE
(cd "$WORK" && "$VIDMAKE" recipe views.txt views.vid)
kvoe_check_eq "a recipe with a picture and views makes a video" "$?" 0
"$VIDMAKE" frame "$WORK/views.vid" 0 "$WORK/frame0.bmp" && "$VIDMAKE" frame "$WORK/views.vid" 5 "$WORK/frame5.bmp"
kvoe_check_eq "frames are written as bitmaps" "$?" 0
compare() {  # the frames against the picture: FRAME0-SAME PALETTE-SAME FRAME5-ZOOMED
    python3 - "$WORK/picture.bmp" "$WORK/frame0.bmp" "$WORK/frame5.bmp" <<'PY'
import struct, sys
def load(name):
    d = open(name, 'rb').read()
    off, = struct.unpack('<I', d[10:14]); w, h = struct.unpack('<ii', d[18:26]); pitch = (w + 3) & ~3
    rows = [d[off + pitch * (abs(h) - 1 - y if h > 0 else y):][:w] for y in range(abs(h))]
    return rows, d[54:54 + 1024]
src, palette = load(sys.argv[1]); f0, p0 = load(sys.argv[2]); f5, _ = load(sys.argv[3])
zoomed = all(f5[y][x] == src[y // 2][32 + x // 2] for y in range(48) for x in range(64))
print(f0 == src, p0 == palette, zoomed)
PY
}
kvoe_check_eq "frame 0 is the picture with its palette; frame 5 its right half doubled" "$(compare)" "True True True"
"$VIDMAKE" frame "$WORK/views.vid" 6 "$WORK/frame6.bmp" 2>/dev/null
kvoe_check_eq "a frame past the end is refused" "$?" 1
printf 'picture missing.bmp\n' > "$WORK/nopicture.txt"
"$VIDMAKE" recipe "$WORK/nopicture.txt" "$WORK/nopicture.vid" 2>/dev/null
kvoe_check_eq "a missing picture is refused" "$?" 1

bad() {  # bad NAME LINE-NUMBER TEXT...
    local name=$1 line=$2; shift 2
    printf '%s\n' "$@" > "$WORK/$name.txt"
    local err rc
    err=$("$VIDMAKE" recipe "$WORK/$name.txt" "$WORK/$name.vid" 2>&1 >/dev/null); rc=$?
    kvoe_check_eq "recipe refused: $name" "$rc" 1
    kvoe_check "the message names line $line ($name)" grep -q "line $line:" <<<"$err"
    kvoe_check "no file written ($name)" test ! -e "$WORK/$name.vid"
}
bad unknown 2 'size 10 10' 'sparkle 3'
bad colour 1 'shape box 300 0 0 2 2 1 1'
bad shape 1 'shape star 3 0 0 2 2 1 1'
bad ramp 3 'size 10 10' 'frames 2' 'palette 0 ramp 1 2'
bad order 3 'size 10 10' 'view 5 0 0 10' 'view 5 1 1 10'
"$VIDMAKE" recipe /dev/null "$WORK/zero.vid" >/dev/null 2>&1
kvoe_check "an empty recipe gives the defaults" test -s "$WORK/zero.vid"
printf 'size 5000 10\n' > "$WORK/huge.txt"
"$VIDMAKE" recipe "$WORK/huge.txt" "$WORK/huge.vid" 2>/dev/null
kvoe_check_eq "a size past 4096 is refused" "$?" 1

head -c 100 "$WORK/good.vid" > "$WORK/cut.vid"
"$VIDMAKE" info "$WORK/cut.vid" >/dev/null 2>&1
kvoe_check_eq "info refuses a cut file" "$?" 1
"$VIDMAKE" frobnicate x >/dev/null 2>&1
kvoe_check_eq "an unknown command shows the usage" "$?" 2
kvoe_checks_done
