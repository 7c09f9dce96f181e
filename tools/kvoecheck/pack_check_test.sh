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
unattended setupdat\setup.iss;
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
check "a missing ';' in the visual script is reported at the statement's line" 1 \
    "^setupdat/setup.vis:3: error: missing ';' at the end of the statement \(found 'background' on line 4\)$" "sed -i 's/title = \"Test\";/title = \"Test\"/' setupdat/setup.vis"
check "an unknown install statement" 1 \
    "^setupdat/files.iss:2: error: found 'Editor.exe'|^setupdat/files.iss:1: error: found 'filebloc', expected a statement" \
    "sed -i 's/^fileblock payload = /filebloc payload = /' setupdat/files.iss"
check "a payload file the install script names is missing" 1 \
    '^setupdat/files.iss:5: error: no file payload/docs/readme.txt in the distribution \(file-block source\)$' \
    "rm payload/docs/readme.txt"
check "a missing background is reported at its statement" 1 '^setupdat/setup.vis:4: error: no file art/bg.bmp in the distribution \(background\)$' \
    "rm art/bg.bmp"
# Each of a button's three images is checked on its own.
for image in b_n b_t b_p; do
    check "a missing button image ($image)" 1 \
        "^setupdat/setup.vis:8: error: no file art/$image.bmp in the distribution \\(button image\\)\$" "rm art/$image.bmp"
done
check "a missing sound is reported at its statement" 1 '^setupdat/setup.vis:6: error: no file sound/touch.wav in the distribution \(touch sound\)$' \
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

# File-block names that would leave the block's folder, name a drive, a
# stream or a device: refused at the entry's line.
while IFS='%' read -r name reason; do
    check "the file name $name is refused" 1 "^setupdat/files.iss:2: error: found '.*': refused as a file name: $reason\$" \
        "printf 'fileblock payload = \$(dir) archived {\n    \"%s\"\n}\n' '$name' > setupdat/files.iss"
done <<'NAMES'
..\..\x%a '.' or '..' part
docs\..\..\x%a '.' or '..' part
a.txt:ads%a drive or a stream \(':'\)
C:x%a drive or a stream \(':'\)
\Windows\x.dll%a rooted path
x.%a part ending in a dot or a blank
x %a part ending in a dot or a blank
CON%a device name
nul.txt%a device name
docs\COM1%a device name
LPT1.log%a device name
AUX%a device name
prn.dat%a device name
a|b%a character Windows does not allow in file names
NAMES

# What would fail or mislead on the user's machine.
check "an installation without uninstallfile is an error" 1 \
    '^setupdat/setup.iss: error: no uninstallfile statement: the installation fails on every machine \(installed by setupdat/setup.vis:10\)$' \
    "sed -i '/uninstallfile/d' setupdat/setup.iss"
check "a script that a fail statement ends is not told to lack one" 0 '^check: 0 errors, 0 warnings$' \
    "sed -i 's/^uninstallfile.*/fail;\\nuninstallfile x;/' setupdat/setup.iss"
check "an iscript condition's script needs no uninstallfile" 0 '^check: 0 errors, 0 warnings$' \
    "printf 'string probe = yes;\nfileblock payload = C:\\\\x archived { Editor.exe }\n' > setupdat/probe.iss"
check "no unattended statement is a warning" 0 \
    '^setupdat/setup.vis: warning: no unattended statement: KVOE26Setup /S installs nothing and exits 1' \
    "sed -i '/^unattended/d' setupdat/setup.vis"
check "the unattended script is checked as an installation" 1 '^setupdat/other.iss: error: no uninstallfile statement' \
    "sed -i 's/^unattended .*/unattended setupdat\\\\other.iss;/' setupdat/setup.vis; printf 'prompt directory dir;\n' > setupdat/other.iss"
check "a file installed twice is a warning" 0 \
    '^setupdat/files.iss:8: warning: .*\\Editor.exe is installed twice \(also at setupdat/files.iss:2\)' \
    "printf 'fileblock payload = \$(dir) archived {\n    Editor.exe\n}\n' >> setupdat/files.iss"
check "'..' in a destination is a warning" 0 \
    "^setupdat/files.iss:4: warning: the destination .*\\\\\\.\\.\\\\docs has a '..' part" \
    "sed -i 's/= \$(dir)\\\\docs/= \$(dir)\\\\..\\\\docs/' setupdat/files.iss"
check "a shortcut straight into \$(progmenu) is a warning" 0 \
    '^setupdat/setup.iss:4: warning: the shortcut Editor lies straight in \$\(progmenu\)' \
    "printf 'link \$(progmenu)\\\\Editor = \$(dir)\\\\Editor.exe;\n' >> setupdat/setup.iss"
check "a shortcut in a folder of its own there is fine" 0 '^check: 0 errors, 0 warnings$' \
    "printf 'link \$(progmenu)\\\\Product\\\\Editor = \$(dir)\\\\Editor.exe;\n' >> setupdat/setup.iss"
check "an unterminated string is named" 1 \
    "^setupdat/probe.iss:1: error: unterminated string: a quote on line 1 is not closed before the end of its line \(found 'dword' next\)$" \
    "printf 'string probe = \"yes;\ndword n = 1;\n' > setupdat/probe.iss"
check "a missing ';' at the end of a file" 1 "^setupdat/probe.iss:1: error: missing ';' at the end of the statement" \
    "printf 'string probe = yes\n' > setupdat/probe.iss"
check "a script saved as UTF-8 with a byte-order mark" 1 \
    '^setupdat/probe.iss:1: error: found the byte 0xEF: the file is saved as UTF-8 \(it begins with a byte-order mark\)' \
    "printf '\xef\xbb\xbfstring probe = yes;\n' > setupdat/probe.iss"
check "a script with UTF-8 letters is a warning" 0 \
    '^setupdat/more.vis:2: warning: the file is saved as UTF-8 \(UTF-8 sequences from line 2 on\)' \
    "printf 'screen second {\n    title = \"Gr\xc3\xb6\xc3\x9fe\";\n    background = art\\\\bg.bmp;\n    item { pressevent = back; }\n}\n' > setupdat/more.vis"
check "an uninstaller statement without name" 1 "^setupdat/setup.iss:4: error: found '}': the uninstaller statement needs a name" \
    "printf 'uninstaller Product {\n    publisher = P;\n    version = 1;\n}\n' >> setupdat/setup.iss"
check "a symbolic link out of the distribution is refused" 1 'payload/secret.txt: a symbolic link that leads out of' \
    "printf 'private\n' > ../secret.txt; ln -s ../../secret.txt payload/secret.txt"
check "a symbolic link inside the distribution is packed" 0 '^check: 0 errors, 0 warnings$' \
    "mv payload/Editor.exe payload/real.exe; ln -s real.exe payload/Editor.exe; printf 'fileblock payload = \$(dir) archived { real.exe }\n' >> setupdat/files.iss"

# ./kvoe pack on a distribution in a directory of its own (needs the
# Windows tree's setup program).
if [ -f "$ROOT/build/win32/setup/KVOE26Setup.exe" ]; then
    mkdir -p "$WORK/out" "$WORK/elsewhere"
    cp -r "$base" "$WORK/elsewhere/demo"
    out=$("$ROOT/kvoe" pack --no-build "$WORK/elsewhere/demo" "$WORK/out/Setup.exe" 2>&1); rc=$?
    kvoe_check_eq "pack of a directory anywhere exits 0" "$rc" 0
    kvoe_check "the report has a line for each file with size, stored size and method" \
        grep -qE '^ +[0-9]+ +[0-9]+ +[0-9]+% +(stored|implode|pack|lzma) +[0-9A-F]{8} payload\\Editor.exe$' <<<"$out"
    kvoe_check "the report ends with the totals and the time" grep -qE '^pack: .*Setup.exe: [0-9]+ bytes .* in [0-9]+\.[0-9]{3} s$' <<<"$out"
    kvoe_check "the archive holds that directory's files, names in their case" \
        grep -q 'payload\\Editor.exe' <<<"$("$ZAF" list "$WORK/out/Setup.exe")"
    kvoe_check "and the video library: the package is one file" \
        grep -q ' smackw32.dll$' <<<"$("$ZAF" list "$WORK/out/Setup.exe")"
    kvoe_check "nothing is written beside it" test "$(ls -A "$WORK/out")" = Setup.exe
    kvoe_check "the uninstaller the packer adds is no warning" grep -qx 'check: 0 errors, 0 warnings' <<<"$out"
    kvoe_check "the archive holds the uninstaller" grep -q ' KVOEUninst.exe$' <<<"$("$ZAF" list "$WORK/out/Setup.exe")"
    # The output inside the distribution, or a directory: refused, nothing written.
    for round in 1 2; do
        out=$("$ROOT/kvoe" pack --quiet --no-build "$WORK/elsewhere/demo" "$WORK/elsewhere/demo/setup.exe" 2>&1); rc=$?
        kvoe_check_eq "an output inside the distribution exits 2 (round $round)" "$rc" 2
        kvoe_check "it says why (round $round)" grep -q 'lies inside the distribution' <<<"$out"
    done
    kvoe_check "and writes nothing there" test -z "$(cd "$WORK/elsewhere/demo" && ls -A | grep -vxE 'art|font|payload|setupdat|sound|video')"
    mkdir -p "$WORK/outdir"
    out=$("$ROOT/kvoe" pack --quiet --no-build "$WORK/elsewhere/demo" "$WORK/outdir" 2>&1); rc=$?
    kvoe_check_eq "an output that is a directory exits 2" "$rc" 2
    kvoe_check "it says so" grep -q 'is a directory' <<<"$out"
    kvoe_check "and leaves nothing in it" test -z "$(ls -A "$WORK/outdir")"
    # The demo, as ./kvoe pack packs it, prints no warning.
    out=$("$ROOT/kvoe" pack --quiet --no-build "$DEMO" "$WORK/demo-setup.exe" 2>&1); rc=$?
    kvoe_check_eq "./kvoe pack of the demo exits 0" "$rc" 0
    kvoe_check "and prints no warning" test -z "$out" || printf '%s\n' "$out" >&2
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
    kvoe_check "it names file and line" grep -q '^setupdat/setup.vis:4: error: no file art/bg.bmp' <<<"$out"
    kvoe_check "the earlier package is left as it was" cmp -s "$WORK/before.exe" "$WORK/out/Setup.exe"
    kvoe_check "no temporary file is left" test -z "$(ls -A "$WORK/out" | grep -v '^Setup.exe$')"
    rm -f "$WORK/out/Setup.exe"
    "$ROOT/kvoe" pack --quiet --no-build "$WORK/elsewhere/demo" "$WORK/out/Setup.exe" >/dev/null 2>&1
    kvoe_check "a broken distribution writes no package" test ! -e "$WORK/out/Setup.exe"
else
    echo "skip: no build/win32/setup/KVOE26Setup.exe for ./kvoe pack"
fi

# The driver's command line: what is missing, said plainly, exit 2.
while IFS='%' read -r args status pattern; do
    out=$(eval "\"$ROOT/kvoe\" $args" 2>&1 </dev/null); rc=$?
    kvoe_check_eq "./kvoe $args exits $status" "$rc" "$status"
    kvoe_check "./kvoe $args says $pattern" grep -qE -- "$pattern" <<<"$out" || printf '%s\n' "$out" >&2
    [ "$status" = 2 ] && kvoe_check "./kvoe $args prints its command's usage only" bash -c "! grep -q '^  deps' <<<\"\$1\"" _ "$out"
done <<'ARGS'
--version%0%^kvoe, the driver of
run --version%2%^kvoe run: --version needs win95, nt4 or default$
run --version xp a.exe%2%^kvoe run: --version takes win95, nt4 or default, not xp$
run%2%^kvoe run: missing PROGRAM.exe
pack%2%^kvoe pack: missing DIST_DIR and OUT.exe$
pack --quiet somewhere%2%^kvoe pack: missing OUT.exe
pack --sign%2%^kvoe pack: --sign needs a KEYFILE$
pack --frob a b%2%^kvoe pack: unknown option --frob$
pack a b c%2%^kvoe pack: too many arguments from c on$
test -R%2%^kvoe test: -R needs a REGEX$
fuzz all 10 more%2%^kvoe fuzz: too many arguments from more on$
fuzz all ten%2%^kvoe fuzz: SECONDS must be a number, not ten$
frobnicate%2%^kvoe: unknown command frobnicate \(./kvoe help lists the commands\)$
ARGS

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
