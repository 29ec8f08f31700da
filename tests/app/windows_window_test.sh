#!/usr/bin/env bash
# The installer's window on Windows, under Wine on a private Xvfb display
# (zh_CN locale and a CJK font, so the Chinese texts render; Wine's windows
# unmanaged, so closing one does not wait on a window manager).
#   windows_window_test.sh render WINE_RUN SCREENSHOT_EXE HOST_BIN
#     Both windows at 100 % and at 200 % display scaling, read back from the
#     screen, compared with the headless back end's rendering of the same
#     layouts (HOST_BIN/pelora_ui_screenshot): the same control boxes and
#     texts, the pixels within window_render_compare.py's tolerance.
#   windows_window_test.sh install WINE_RUN INSTALLER_EXE SETUP_EXE DRIVER_EXE HOST_BIN PKI_DIR INSTALL_ROOT
#     The window against the release service on the host: a second instance
#     brings the minimised window forward and exits 0 without a report; a
#     click on 开始安装 at its layout position runs the install to the setup
#     start, after which the window closes and the installer exits 0.
# Each run has a Wine prefix of its own (a copy of the run's), whose
# wineserver starts on the private display.
set -euo pipefail

mode="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "FAIL: $*" >&2
  for log in installer.log second.log service.log render.log; do
    [ -f "${work:-}/$log" ] && tail -n 30 "$work/$log" | sed "s/^/  $log: /" >&2
  done
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/pelora-win-window.XXXXXX")"
prefix="$work/wine"
server_pid=""
installer_pid=""
install_dir=""
cleanup() {
  if [ -n "$installer_pid" ]; then kill -KILL "$installer_pid" 2>/dev/null || true; fi
  if [ -d "$prefix" ]; then PELORA_WINEPREFIX="$prefix" "$wine_run" --stop || true; fi
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -z "${PELORA_KEEP_WORK:-}" ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
  if [ -n "$install_dir" ]; then rm -rf "$install_dir"; fi
}
trap cleanup EXIT

wine_run="$1"
source_prefix="${PELORA_WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/build-win/wine}"
[ -f "$source_prefix/.pelora-ready" ] || "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 ||
  fail "no Wine prefix to copy at $source_prefix"
flock "$source_prefix.lock" cp -a "$source_prefix" "$prefix" || fail "copying the Wine prefix"
export PELORA_WINEPREFIX="$prefix"
# The copy's wineserver may not be running; it starts with the first program,
# on the display this script is given (below).
export LC_ALL=zh_CN.UTF-8
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || fail "the zh_CN.UTF-8 locale is missing"

# on_display COMMAND...: inside a private Xvfb (xvfb-run picks a free display).
on_display() {
  xvfb-run -a -s "-screen 0 2560x1600x24" "$@"
}

# wine_reg ARGS...: reg.exe in the private prefix.
wine_reg() { "$wine_run" reg "$@" </dev/null >/dev/null 2>&1; }

wine_reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || fail "setting unmanaged windows"

# shellcheck source=tests/app/windows_release_service.sh
source "$here/windows_release_service.sh"

if [ "$mode" = render ]; then
  screenshot="$2"
  host_bin="$3"
  [ -x "$host_bin/pelora_ui_screenshot" ] ||
    fail "no headless renderer in $host_bin (cmake --build build --target pelora_ui_screenshot)"
  mkdir -p "$work/headless" "$work/windows"
  LC_ALL=C.UTF-8 LANGUAGE= "$host_bin/pelora_ui_screenshot" "$work/headless" >"$work/render.log" 2>&1 ||
    fail "the headless rendering"
  win_out="$(win_path "$work/windows")"
  for dpi in 96 192; do
    # The display's scaling, as the control panel sets it; read as a program starts.
    wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f ||
      fail "setting $dpi DPI"
    PELORA_WINEPREFIX="$prefix" "$wine_run" --stop
    on_display "$wine_run" "$screenshot" "$win_out" >>"$work/render.log" 2>&1 ||
      fail "the Windows screenshots at $dpi DPI"
  done
  status=0
  for name in main main-progress warn; do
    for suffix in "" "@2x"; do
      [ -s "$work/windows/win-$name$suffix.png" ] || fail "no win-$name$suffix.png"
      python3 "$here/window_render_compare.py" \
        "$work/windows/win-$name$suffix.png" "$work/windows/win-$name$suffix.boxes" \
        "$work/headless/$name$suffix.png" "$work/headless/$name$suffix.boxes" || status=1
    done
  done
  [ "$status" -eq 0 ] || fail "the renderings differ (above)"
  echo "PASS: both windows at 1x and 2x match the headless rendering"
  exit 0
fi

[ "$mode" = install ] || fail "unknown mode $mode"
installer="$2"
setup="$3"
driver="$4"
host_bin="$5"
pki="$6"
install_root="$7"
mkdir -p "$install_root"
install_dir="$(mktemp -d "$install_root/window.XXXXXX")"

start_release_service winchan --rate 2000000
target="$install_dir/窗口 安装/Pelora"
win_target="$(win_path "$target")"
installer_settings

class=DlgMainC3789B923C0
title="Pelora动态壁纸"
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
# Runs on the private display: every Windows program of the scenario.
set -u
wine_run="$1"; program="$2"; win_target="$3"; driver="$4"; class="$5"; title="$6"; work="$7"
"$wine_run" "$program" "-dir:$win_target" </dev/null >"$work/installer.log" 2>&1 &
pid=$!
echo "$pid" >"$work/installer.pid"
found="$("$wine_run" "$driver" find "$class" "$title" 60000 </dev/null)" || { echo "NO-WINDOW"; exit 1; }
echo "first: $found"
"$wine_run" "$driver" minimize "$class" "$title" </dev/null || { echo "NO-MINIMIZE"; exit 1; }
echo "minimized: $("$wine_run" "$driver" find "$class" "$title" 2000 </dev/null)"
second=0
timeout 60 "$wine_run" "$program" "-dir:$win_target" </dev/null >"$work/second.log" 2>&1 || second=$?
echo "second-exit: $second"
sleep 1
echo "after-second: $("$wine_run" "$driver" find "$class" "$title" 5000 </dev/null)"
# A button's centre, from the layout's boxes (main.xml): left, top, right, bottom.
click() {
  local left top right bottom
  read -r left top right bottom < <(awk -v name="$1" '$2 == name { print $3, $4, $5, $6 }' "$work/headless/main.boxes")
  "$wine_run" "$driver" click "$class" "$title" $(( (left + right) / 2 )) $(( (top + bottom) / 2 )) </dev/null
}
# A press where no control is moves the window, as on a caption: from the
# bottom spacer of the right column (the layout's empty space).
echo "before-drag: $("$wine_run" "$driver" find "$class" "$title" 2000 </dev/null)"
echo "$("$wine_run" "$driver" drag "$class" "$title" 300 200 40 30 </dev/null)"
# The folder browser: cancelled, it changes nothing; answered, the field
# names the chosen folder's Pelora subfolder. The field is then set back.
before="$("$wine_run" "$driver" edit-text "$class" "$title" </dev/null)"
echo "edit-before: $before"
click btnBrowser
echo "browse-cancel: $("$wine_run" "$driver" browse-cancel "$class" "$title" </dev/null) $?"
echo "edit-after-cancel: $("$wine_run" "$driver" edit-text "$class" "$title" </dev/null)"
click btnBrowser
echo "browse-ok: $("$wine_run" "$driver" browse-ok "$class" "$title" </dev/null) $?"
echo "edit-after-ok: $("$wine_run" "$driver" edit-text "$class" "$title" "$win_target" </dev/null)"
click btnInstall
status=0
for _ in $(seq 1200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "STILL-RUNNING"; exit 1; fi
wait "$pid" || status=$?
echo "installer-exit: $status"
INSIDE

# The button's box as the layout places it (the headless renderer's boxes
# would do too; the skin's layout is read by the Windows tool itself).
[ -x "$host_bin/pelora_ui_screenshot" ] ||
  fail "no headless renderer in $host_bin (cmake --build build --target pelora_ui_screenshot)"
mkdir -p "$work/headless"
LC_ALL=C.UTF-8 LANGUAGE= "$host_bin/pelora_ui_screenshot" "$work/headless" >/dev/null 2>&1 ||
  fail "the headless rendering"
for name in btnInstall btnBrowser; do
  grep -q " $name " "$work/headless/main.boxes" || fail "no $name in the layout's boxes"
done

PELORA_WINEPREFIX="$prefix" "$wine_run" --stop
on_display bash "$work/inside.sh" "$wine_run" "$program" "$win_target" "$driver" "$class" \
  "$title" "$work" >"$work/scenario.raw" 2>&1 || true
# The Windows programs end their lines with CR LF.
tr -d '\r' <"$work/scenario.raw" >"$work/scenario.log"
sed 's/^/  scenario: /' "$work/scenario.log"

grep -q "^first: window .* 1 0 " "$work/scenario.log" || fail "the window never showed"
grep -q "^minimized: window .* 1 1 " "$work/scenario.log" || fail "the window was not minimised"
grep -qx "second-exit: 0" "$work/scenario.log" || fail "the second instance did not exit 0"
grep -q "正在安装到" "$work/second.log" && fail "the second instance installed"
grep -q "^after-second: window .* 1 0 1$" "$work/scenario.log" ||
  fail "the second instance did not bring the window forward (restored and in front)"
read -r _ _ drag_left drag_top _ < <(grep "^before-drag: " "$work/scenario.log")
read -r _ moved_left moved_top < <(grep "^dragged " "$work/scenario.log")
[ -n "${drag_left:-}" ] && [ -n "${moved_left:-}" ] || fail "no drag"
[ "$moved_left" -eq $((drag_left + 40)) ] && [ "$moved_top" -eq $((drag_top + 30)) ] ||
  fail "a press on the empty space did not move the window by the drag ($drag_left,$drag_top -> $moved_left,$moved_top)"
grep -qx "browse-cancel: browser 0 0" "$work/scenario.log" ||
  fail "the folder browser did not run modal over the window, or would not cancel"
before="$(sed -n 's/^edit-before: //p' "$work/scenario.log")"
[ -n "$before" ] || fail "no folder field"
[ "$(sed -n 's/^edit-after-cancel: //p' "$work/scenario.log")" = "$before" ] ||
  fail "a cancelled browse changed the folder field"
grep -qx "browse-ok: browser 0 0" "$work/scenario.log" || fail "the folder browser would not answer OK"
after_ok="$(sed -n 's/^edit-after-ok: edit //p' "$work/scenario.log")"
case "$after_ok" in
  *'\Pelora\') [ "$after_ok" != "${before#edit }" ] || fail "the browse left the field as it was" ;;
  *) fail "after the browse the field reads '$after_ok', not a folder's Pelora subfolder" ;;
esac
grep -qx "installer-exit: 0" "$work/scenario.log" || fail "the installer did not end with 0 after the click"

wait_for_files "$work/record.json"
[ -s "$work/record.json" ] || fail "the setup program never ran"
cmp -s "$setup" "$target/$package" || fail "the package in the folder differs from the served one"
python3 - "$work/record.json" "$win_target" "$package" <<'PY' || fail "the setup's command line"
import json
import sys

record = json.load(open(sys.argv[1], encoding='utf-8'))
folder = sys.argv[2] + '\\'
args = record['arguments']
assert args == [folder + sys.argv[3], '-A', '-D:' + folder], f'arguments {args!r}'
PY
python3 - "$work/reports.jsonl" <<'PY' || fail "the reports"
import json
import sys

reports = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8') if line.strip()]
actions = [r['body']['data'].get('action') for r in reports]
# One start-up (the second instance sends none), then the setup start.
assert actions.count(23) == 1 and actions.count(27) == 1, f'actions {actions}'
assert actions.index(23) < actions.index(27), f'actions {actions}'
PY
echo "PASS: the window installed to the setup start after a click; the second instance brought it forward"
