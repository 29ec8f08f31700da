#!/usr/bin/env bash
# pelora-installer.exe -silent under Wine against the release service on the
# host, into a folder with a Chinese name and a space: the channel from the
# program's own file name, the package fetched over HTTPS, checked against
# its v2 signature, started with the installer's command line (recorded by
# the setup program itself), reports 23 and 27 received carrying a Windows
# version, the diagnostics on the debugger's channel. A second copy started
# while the first runs exits 0 at once without a report.
#   windows_silent_install_test.sh WINE_RUN INSTALLER_EXE SETUP_EXE HOST_BIN PKI_DIR INSTALL_ROOT
# HOST_BIN holds the host's pelora-release-server. The install folder goes
# under INSTALL_ROOT: the folder rules refuse one below /tmp, which every
# user may write into (Windows has no sticky bit to make that safe).
set -euo pipefail

wine_run="$1"
installer="$2"
setup="$3"
host_bin="$4"
pki="$5"
install_root="$6"

fail() {
  echo "FAIL: $*" >&2
  [ -f "${work:-}/installer.log" ] && sed 's/^/  installer: /' "$work/installer.log" >&2
  [ -f "${work:-}/service.log" ] && tail -n 20 "$work/service.log" | sed 's/^/  service: /' >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/pelora-win-install.XXXXXX")"
mkdir -p "$install_root"
install_dir="$(mktemp -d "$install_root/install.XXXXXX")"
server_pid=""
installer_pid=""
# Under set -e: a step that fails here must not stop the rest of the clean-up.
cleanup() {
  if [ -n "$installer_pid" ] && [ "$installer_pid" -gt 0 ]; then
    kill -KILL "$installer_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ] && [ "$server_pid" -gt 0 ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work" "$install_dir"
}
trap cleanup EXIT

# shellcheck source=tests/app/windows_release_service.sh
source "$(dirname "$0")/windows_release_service.sh"
start_release_service winchan --rate 100000

# A Chinese name with a space: Wine quotes the whole switch ("-dir:..."), as
# PowerShell and the C runtime's callers do.
target="$install_dir/安装 目录/Pelora"
win_target="$(win_path "$target")"
installer_settings

# Wine shows OutputDebugString texts on its "seh" channel's warnings.
export WINEDEBUG=-all,warn+seh
"$wine_run" "$program" -silent "-dir:$win_target" </dev/null >"$work/installer.log" 2>&1 &
installer_pid=$!
for _ in $(seq 600); do
  grep -q "正在安装到" "$work/installer.log" 2>/dev/null && break
  kill -0 "$installer_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "正在安装到" "$work/installer.log" || fail "the first copy never started its install"

# A second copy while the first runs (the package comes slowly: 100 kB/s for
# each of the four connections): it leaves at once with 0 and no report.
kill -0 "$installer_pid" 2>/dev/null || fail "the first copy ended before the second one could start"
second=0
timeout 60 "$wine_run" "$program" -silent "-dir:$win_target" </dev/null \
  >"$work/second.log" 2>&1 || second=$?
[ "$second" -eq 0 ] || fail "the second copy exited $second, not 0"
grep -q "正在安装到" "$work/second.log" && fail "the second copy installed too"
kill -0 "$installer_pid" 2>/dev/null || fail "the first copy ended before the second one ran"

status=0
wait "$installer_pid" || status=$?
installer_pid=""
[ "$status" -eq 0 ] || fail "the silent install exited $status, not 0"
grep -q "已启动安装程序" "$work/installer.log" || fail "no 'setup started' line"
cmp -s "$setup" "$target/$package" || fail "the package in the folder differs from the served one"
# Lines end in CR LF, as Windows text does.
tr -d '\r' <"$work/installer.log" | grep -qxF "正在安装到: $win_target\\" ||
  fail "no UTF-8 line naming the folder with its trailing backslash"
for line in "Channel: $channel" "Behavior data: " "Statistics rsp: "; do
  grep -q "OutputDebugString[AW] \"$line" "$work/installer.log" ||
    fail "no debugger line \"$line\""
done

# The setup runs on after the installer has exited.
wait_for_files "$work/record.json" "$target/install.log"
[ -s "$work/record.json" ] || fail "the setup program never ran"
[ -s "$target/install.log" ] || fail "the setup did not install into the folder"

python3 - "$work/record.json" "$win_target" "$package" <<'PY' || fail "the setup's command line"
import json
import sys

record = json.load(open(sys.argv[1], encoding='utf-8'))
folder = sys.argv[2] + '\\'
package = folder + sys.argv[3]
# The quoted package path, -A, and -D: with the quoted folder that keeps its
# trailing backslash, doubled before the closing quote so that the C
# runtime's rules read it back as one backslash.
want = f'"{package}" -A -D:"{folder}\\"'
line = record['commandLine']
assert line == want, f'command line {line!r}, not {want!r}'
args = record['arguments']
assert args == [package, '-A', '-D:' + folder], f'arguments {args!r}'
PY

python3 - "$work/reports.jsonl" "$channel" <<'PY' || fail "the reports"
import json
import re
import sys

reports = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8') if line.strip()]
data = [r['body']['data'] for r in reports]
actions = [d.get('action') for d in data]
assert actions.count(23) == 1 and actions.count(27) == 1, f'actions {actions}'
assert actions.index(23) < actions.index(27), f'actions {actions}'
for r, d in zip(reports, data):
    assert r['headers'].get('Source') == sys.argv[2], f"channel {r['headers'].get('Source')!r}"
    # A Windows version: major.minor.build.product type, as Windows reports it.
    version = d.get('os_version', '')
    assert re.fullmatch(r'\d+\.\d+\.\d+\.\d+', version), f'os_version {version!r}'
    assert r['headers'].get('DeviceID'), 'no device identifier'
PY
# -help prints the usage to stdout and exits 0, without a report. (The window
# is tested on a display of its own: windows_window_test.sh.)
"$wine_run" "$program" -help </dev/null 2>/dev/null >"$work/help.log" || fail "-help exited $?"
grep -q "^usage: pelora-installer" "$work/help.log" || fail "-help printed no usage"

[ "$(grep -c . "$work/reports.jsonl")" -eq 2 ] || fail "-help sent a report"
echo "silent install into $win_target: package checked, setup started as recorded, reports 23 and 27"
