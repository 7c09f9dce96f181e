#!/usr/bin/env bash
# demo_uninstall.sh OUTDIR: removes the demo's installation again through
# its entry in the list of installed programs, as a person would: the
# UninstallString started, the confirmation answered with Yes, the summary
# closed; screenshots of both dialogs (and of the progress dialog when it
# is caught) in OUTDIR. Exit code: the uninstaller's.
set -u
. "$KVOE_ROOT/tools/harness/harness.sh"
outdir=$1
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvanith Orlix Editor'
command=$(kvoe_reg_query "$entry" UninstallString) || {
    echo "demo: the editor is not in the list of installed programs" >&2
    exit 1
}
program=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$command")
kvoe_wine_bg "$(kvoe_unix_path "$program")"
pid=$KVOE_BG_PID
box=$(kvoe_find_window --title Uninstall --class '#32770' --timeout 30000) || {
    echo "demo: the uninstaller asks nothing" >&2
    kvoe_wait "$pid" 10
    exit 1
}
sleep 0.5
kvoe_screenshot "$outdir/uninstall-confirm.png" && echo "demo: $outdir/uninstall-confirm.png (the confirmation)"
kvoe_press_button "$box" '&Yes' >/dev/null
summary=
for _ in $(seq 1 120); do
    d=$(kvoe_find_window --title Uninstall --class '#32770' --timeout 0) || d=
    if [ -n "$d" ]; then
        if kvoe_window_texts "$d" | grep -q 'has been removed'; then
            summary=$d
            break
        fi
        [ -e "$outdir/uninstall-progress.png" ] || { kvoe_screenshot "$outdir/uninstall-progress.png" &&
            echo "demo: $outdir/uninstall-progress.png (the progress dialog)"; }
    fi
    sleep 0.25
done
if [ -z "$summary" ]; then
    echo "demo: the uninstaller shows no summary" >&2
    kvoe_wait "$pid" 10
    exit 1
fi
sleep 0.5
kvoe_screenshot "$outdir/uninstall-summary.png" && echo "demo: $outdir/uninstall-summary.png (the summary)"
kvoe_window_texts "$summary" | sed -n '2,$p' | sed 's/^/demo: summary: /'
kvoe_press_button "$summary" OK >/dev/null
kvoe_wait "$pid" 30
code=$?
echo "demo: the uninstaller ended with $code"
# Its helper deletes it once it has ended.
kvoe_wait_gone "$(kvoe_unix_path "$program")" || echo "demo: the uninstaller is still there" >&2
kvoe_wait_no_process 'KVU[0-9A-Fa-f]+\.tmp' || echo "demo: the uninstaller's helper is still running" >&2
exit $code
