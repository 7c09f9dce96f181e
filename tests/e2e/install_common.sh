# Helpers of the installation's end-to-end scripts (sourced after the
# harness): an archive of the demo payload and a test's install scripts,
# the install probe, snapshots of what an installation can touch, and the
# clean-up of everything under the tests' prefix names.
#
# Every test installs below C:\KvoeE2E, into start-menu groups named
# "KvoeE2E ..." and registry keys below HKLM\Software\KvoeE2E; clean-up
# removes those, the system directory's kvoe*.new files, the pending
# replacements, the setup's journal pointers and a wininit.ini the tests made.
probe=$KVOE_BUILD/tests/programs/installprobe.exe
uninstdump=$KVOE_ROOT/build/host/tools/uninstdump/uninstdump
zaf=$KVOE_ROOT/build/host/tools/zaf/zaf
payload=$KVOE_ROOT/build/host/dist/demo/payload
uninstaller=$KVOE_BUILD/uninst/KVOEUninst.exe

install_root_unix() { kvoe_unix_path 'C:\KvoeE2E'; }
sysdir_unix() { kvoe_unix_path 'C:\windows\system32'; }
wininit_unix() { kvoe_unix_path 'C:\windows\wininit.ini'; }
programs_dir() {
    kvoe_reg_query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' Programs
}
programs_unix() { kvoe_unix_path "$(programs_dir)"; }
pending_key='HKLM\System\CurrentControlSet\Control\Session Manager'

install_cleanup() {
    rm -rf "$(install_root_unix)"
    local p
    p=$(programs_unix)
    rm -rf "$p"/KvoeE2E*
    rm -f "$(sysdir_unix)"/kvoel*.new "$(sysdir_unix)"/kvoelib.dll "$(sysdir_unix)"/nover*.new "$(sysdir_unix)"/nover.dll
    timeout 60 wine reg delete 'HKLM\Software\KvoeE2E' /f >/dev/null 2>&1
    timeout 60 wine reg delete 'HKLM\Software\KVOE Setup Journals' /f >/dev/null 2>&1
    timeout 60 wine reg delete "$pending_key" /v PendingFileRenameOperations /f >/dev/null 2>&1
    local lib
    for lib in kvoelib.dll nover.dll; do
        timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs' \
            /v 'C:\windows\system32\'"$lib" /f >/dev/null 2>&1
    done
    rm -f "$(wininit_unix)"
}

# make_archive DIR: DIR/archive.zaf from the payload, DIR/setupdat/* and
# the uninstaller.
make_archive() {
    local dir=$1
    mkdir -p "$dir/files/setupdat"
    cp -r "$payload" "$dir/files/payload"
    [ -d "$dir/setupdat" ] && cp "$dir"/setupdat/* "$dir/files/setupdat/"
    rm -f "$dir/archive.zaf"
    "$zaf" create "$dir/archive.zaf" "$dir/files" >/dev/null
    # The uninstaller, where ./kvoe pack puts it.
    "$zaf" add "$dir/archive.zaf" "KVOEUninst.exe=$uninstaller" >/dev/null
}

# run_probe DIR SCRIPT: runs the probe in the background (KVOE_BG_PID).
run_probe() {
    (cd "$1" && exec wine "$probe" archive.zaf "$2" >"$1/probe.out" 2>/dev/null) &
    KVOE_BG_PID=$!
}

# probe_and_wait DIR SCRIPT: runs the probe; answers the cancel box if one
# comes; the probe's exit code.
probe_and_wait() {
    run_probe "$1" "$2"
    local pid=$KVOE_BG_PID
    local box
    box=$(kvoe_find_window --title 'The installation was cancelled.' --timeout 2000) || true
    while [ -z "$box" ] && kill -0 "$pid" 2>/dev/null; do
        box=$(kvoe_find_window --title 'The installation was cancelled.' --timeout 1000) || true
    done
    [ -n "$box" ] && kvoe_press_button "$box" OK >/dev/null
    kvoe_wait "$pid" 120
}

# snapshot: everything an installation may change, as text.
snapshot() {
    local root prog
    root=$(install_root_unix)
    prog=$(programs_unix)
    {
        echo "== files"
        [ -d "$root" ] && (cd "$root" && find . -printf '%p %y\n' | sort && find . -type f -exec md5sum {} + | sort -k2)
        echo "== start menu"
        [ -d "$prog" ] && (cd "$prog" && find . -path './KvoeE2E*' -printf '%p %y\n' | sort &&
            find . -path './KvoeE2E*' -type f -exec md5sum {} + | sort -k2)
        echo "== registry"
        timeout 60 wine reg query 'HKLM\Software\KvoeE2E' /s 2>/dev/null | tr -d '\r'
        echo "== system"
        ls "$(sysdir_unix)" | grep -i -e '^kvoel' -e '^nover' || true
        timeout 60 wine reg query "$pending_key" /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | grep -i Pending || true
        [ -f "$(wininit_unix)" ] && cat "$(wininit_unix)"
    } 2>/dev/null
}
