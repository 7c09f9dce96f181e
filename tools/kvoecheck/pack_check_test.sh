#!/usr/bin/env bash
# The packer's check against a table of broken distributions, the demo as
# the build lays it out, and the build's pruning of stale outputs.
#   pack_check_test.sh ZAF KVOECHECK DEMO_DIR WORK_DIR
# Each case copies a small sound distribution, breaks one thing, packs it
# as ./kvoe pack does (zaf create, then kvoecheck) and checks the exit
# status and the message with its file and line.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$ROOT/tools/harness/harness.sh"
ZAF=$1 CHECK=$2 DEMO=$3 WORK=$4
rm -rf "$WORK" && mkdir -p "$WORK" || exit 1

# The sound distribution: one screen with a button, a licence, an install
# script with an include, a second screen from a second visual script.
base=$WORK/base
mkdir -p "$base"/{setupdat,art,font,sound,video,payload/docs}
for f in art/bg.bmp art/b_n.bmp art/b_t.bmp art/b_p.bmp font/font32.fnt font/font16.fnt font/font10.fnt \
         sound/touch.wav video/intro.smk payload/Editor.exe payload/docs/readme.txt setupdat/license.txt; do
    printf 'data of %s\n' "$f" > "$base/$f"
done
cat > "$base/setupdat/setup.vis" <<'EOF'
// line 1
screen main {
    title = "Test";
    background = art\bg.bmp;
    item {
        touchsound = sound\touch.wav;
        presssound = nosound;
        button { normal = art\b_n.bmp; touched = art\b_t.bmp; pressed = art\b_p.bmp; location = 1, 2; }
        pressevent = license setupdat\license.txt;
        pressevent = install setupdat\setup.iss;
        pressevent = screen second;
    }
    item {
        condition = iscript setupdat\probe.iss;
        pressevent = playflic video\intro.smk;
        pressevent = vscript setupdat\more.vis;
        pressevent = quit;
    }
}
EOF
cat > "$base/setupdat/more.vis" <<'EOF'
screen second {
    background = art\bg.bmp;
    item { pressevent = back; }
}
EOF
cat > "$base/setupdat/setup.iss" <<'EOF'
prompt directory dir;
@setupdat\files.iss
uninstallfile $(dir)\uninstall.dat;
EOF
cat > "$base/setupdat/files.iss" <<'EOF'
fileblock payload = $(dir) archived {
    Editor.exe
}
fileblock payload\docs = $(dir)\docs archived {
    readme.txt
}
EOF
printf 'string probe = yes;\n' > "$base/setupdat/probe.iss"

# check NAME EXPECTED_STATUS PATTERN [SHELL TEXT THAT BREAKS THE COPY]
check() {
    local name=$1 status=$2 pattern=$3 change=${4:-} dir=$WORK/case out rc
    rm -rf "$dir" "$WORK/pkg.zaf" && cp -r "$base" "$dir" || return 1
    (cd "$dir" && eval "$change")
    out=$("$ZAF" create --quiet "$WORK/pkg.zaf" "$dir" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && { out=$("$CHECK" "$WORK/pkg.zaf" "$dir" 2>&1); rc=$?; }
    kvoe_check_eq "$name: exit status" "$rc" "$status"
    kvoe_check "$name: says $pattern" grep -qE -- "$pattern" <<<"$out" || printf '%s\n' "$out" >&2
}

check "a sound distribution" 0 '^check: 0 errors, 0 warnings$'
check "a missing ';' in the visual script" 1 \
    "^setupdat/setup.vis:4: error: found 'background', expected ';'$" "sed -i 's/title = \"Test\";/title = \"Test\"/' setupdat/setup.vis"
check "an unknown install statement" 1 \
    "^setupdat/files.iss:2: error: found 'Editor.exe'|^setupdat/files.iss:1: error: found 'filebloc', expected a statement" \
    "sed -i 's/^fileblock payload = /filebloc payload = /' setupdat/files.iss"
check "a payload file the install script names is missing" 1 \
    '^setupdat/files.iss:5: error: no file payload/docs/readme.txt in the distribution \(file-block source\)$' \
    "rm payload/docs/readme.txt"
check "a missing background" 1 '^setupdat/setup.vis:2: error: no file art/bg.bmp in the distribution \(background\)$' \
    "rm art/bg.bmp"
# Each of a button's three images is checked on its own.
for image in b_n b_t b_p; do
    check "a missing button image ($image)" 1 \
        "^setupdat/setup.vis:8: error: no file art/$image.bmp in the distribution \\(button image\\)\$" "rm art/$image.bmp"
done
check "a missing sound" 1 '^setupdat/setup.vis:5: error: no file sound/touch.wav in the distribution \(touch sound\)$' \
    "rm sound/touch.wav"
check "a missing licence text" 1 '^setupdat/setup.vis:9: error: no file setupdat/license.txt in the distribution \(licence text\)$' \
    "rm setupdat/license.txt"
check "a missing video" 1 '^setupdat/setup.vis:15: error: no file video/intro.smk in the distribution \(video\)$' \
    "rm video/intro.smk"
check "a missing default font" 1 '^setupdat/setup.vis: error: no file font/font16.fnt in the distribution' \
    "rm font/font16.fnt"
check "a screen no script defines" 1 '^setupdat/setup.vis:11: error: no screen second is defined$' \
    "rm setupdat/more.vis; printf 'screen other { background = art\\\\bg.bmp; }\n' > setupdat/more.vis"
check "a screen named in another case" 1 '^setupdat/setup.vis:11: error: no screen Second is defined \(screen names are kept in lower case: second\)$' \
    "sed -i 's/pressevent = screen second;/pressevent = screen Second;/' setupdat/setup.vis"
check "a missing install script" 1 '^setupdat/setup.vis:10: error: no file setupdat/setup.iss in the distribution \(install script\)$' \
    "rm setupdat/setup.iss"
check "a missing include" 1 '^setupdat/setup.iss: error: no file setupdat/files.iss in the distribution' \
    "rm setupdat/files.iss"
check "an error in the script of an iscript condition" 1 "^setupdat/probe.iss:1: error: found 'yes', expected '='$" \
    "printf 'string probe yes;\n' > setupdat/probe.iss"
check "an error in a second visual script" 1 "^setupdat/more.vis:2: error: found 'backdrop', expected a statement|^setupdat/more.vis:2: error: found 'backdrop'" \
    "sed -i 's/background/backdrop/' setupdat/more.vis"
check "a file no script refers to is a warning" 0 '^payload/notes.txt: warning: no script refers to this file$' \
    "printf x > payload/notes.txt"
check "a name in Windows-1252 is found" 0 '^check: 0 errors, 0 warnings$' \
    "printf 'x' > payload/docs/Größe.txt; printf 'fileblock payload\\\\docs = \$(dir) archived {\n    \"Gr\\xf6\\xdfe.txt\"\n}\n' >> setupdat/files.iss"
check "a name Windows-1252 cannot hold is refused" 1 'cannot hold' "printf 'x' > payload/docs/日本.txt"

# ./kvoe pack on a distribution in a directory of its own (needs the
# Windows tree's setup program).
if [ -f "$ROOT/build/win32/setup/KVOE26Setup.exe" ]; then
    mkdir -p "$WORK/out" "$WORK/elsewhere"
    cp -r "$base" "$WORK/elsewhere/demo"
    out=$("$ROOT/kvoe" pack --no-build "$WORK/elsewhere/demo" "$WORK/out/Setup.exe" 2>&1); rc=$?
    kvoe_check_eq "pack of a directory anywhere exits 0" "$rc" 0
    kvoe_check "the report has a line for each file with size, stored size and method" \
        grep -qE '^ +[0-9]+ +[0-9]+ +[0-9]+% +pack +[0-9A-F]{8} payload\\Editor.exe$' <<<"$out"
    kvoe_check "the report ends with the totals and the time" grep -qE '^pack: .*Setup.exe: [0-9]+ bytes .* in [0-9]+\.[0-9]{3} s$' <<<"$out"
    kvoe_check "the archive holds that directory's files, names in their case" \
        grep -q 'payload\\Editor.exe' <<<"$("$ZAF" list "$WORK/out/Setup.exe")"
    kvoe_check "and the video library: the package is one file" \
        grep -q ' smackw32.dll$' <<<"$("$ZAF" list "$WORK/out/Setup.exe")"
    kvoe_check "nothing is written beside it" test "$(ls -A "$WORK/out")" = Setup.exe
    setup_size=$(stat -c %s "$ROOT/build/win32/setup/KVOE26Setup.exe")
    i686-w64-mingw32-strip -o "$WORK/stripped.exe" "$ROOT/build/win32/setup/KVOE26Setup.exe"
    # (the packer stamps the PE header's time and checksum, and its
    # version resource and key reserve into .rsrc: other bytes stay)
    read -r rsrc_size rsrc_at < <(i686-w64-mingw32-objdump -h "$WORK/stripped.exe" | awk '$2 == ".rsrc" { print $3, $6 }')
    diffs=$(cmp -l "$WORK/stripped.exe" <(head -c "$(stat -c %s "$WORK/stripped.exe")" "$WORK/out/Setup.exe") |
        awk -v a=$((16#$rsrc_at)) -v n=$((16#$rsrc_size)) '$1 > 512 && ($1 <= a || $1 > a + n)' | wc -l)
    kvoe_check_eq "the setup in the package is the stripped one" "$diffs" 0
    kvoe_check "the stripped setup keeps its resources (the version among them)" \
        grep -q '\.rsrc' <<<"$(i686-w64-mingw32-objdump -h "$WORK/stripped.exe")"
    kvoe_check "stripping drops the debug information" test "$(stat -c %s "$WORK/stripped.exe")" -lt "$setup_size"
    cp "$WORK/out/Setup.exe" "$WORK/before.exe"
    rm "$WORK/elsewhere/demo/art/bg.bmp"
    out=$("$ROOT/kvoe" pack --quiet --no-build "$WORK/elsewhere/demo" "$WORK/out/Setup.exe" 2>&1); rc=$?
    kvoe_check_eq "pack of a broken distribution exits 1" "$rc" 1
    kvoe_check "it names file and line" grep -q '^setupdat/setup.vis:2: error: no file art/bg.bmp' <<<"$out"
    kvoe_check "the earlier package is left as it was" cmp -s "$WORK/before.exe" "$WORK/out/Setup.exe"
    kvoe_check "no temporary file is left" test -z "$(ls -A "$WORK/out" | grep -v '^Setup.exe$')"
    rm -f "$WORK/out/Setup.exe"
    "$ROOT/kvoe" pack --quiet --no-build "$WORK/elsewhere/demo" "$WORK/out/Setup.exe" >/dev/null 2>&1
    kvoe_check "a broken distribution writes no package" test ! -e "$WORK/out/Setup.exe"
else
    echo "skip: no build/win32/setup/KVOE26Setup.exe for ./kvoe pack"
fi

# The demo as the build lays it out ships without an error or a warning.
"$ZAF" create --quiet --store '*.smk' "$WORK/demo.zaf" "$DEMO"
out=$("$CHECK" "$WORK/demo.zaf" "$DEMO" 2>&1); rc=$?
kvoe_check_eq "the demo checks without errors" "$rc" 0
kvoe_check "the demo has no warnings either" grep -qx 'check: 0 errors, 0 warnings' <<<"$out" || printf '%s\n' "$out" >&2

# The build's pruning: files that no rule makes leave the directory.
mkdir -p "$WORK/prune/sub/old"
touch "$WORK/prune/keep.txt" "$WORK/prune/stale.txt" "$WORK/prune/sub/old/x.bmp"
printf '%s\n' "$WORK/prune/keep.txt" > "$WORK/prune.list"
cmake -DDIR="$WORK/prune" -DLIST="$WORK/prune.list" -P "$ROOT/dist/prune.cmake" >/dev/null
kvoe_check "pruning keeps the files the build makes" test -f "$WORK/prune/keep.txt"
kvoe_check "pruning removes stale files and the directories they leave empty" \
    test ! -e "$WORK/prune/stale.txt" -a ! -e "$WORK/prune/sub"
kvoe_checks_done
