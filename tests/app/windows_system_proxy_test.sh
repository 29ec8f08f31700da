#!/usr/bin/env bash
# pelora-installer.exe -silent under Wine behind the proxy of the user's
# Windows settings: squid on the host's loopback as the office proxy, named
# in the per-user setting that WinHTTP reads (the "Connections" value the
# "Proxy" settings page writes). The proxy variables are cleared, so what
# routes the requests is the Windows setting alone.
#   windows_system_proxy_test.sh WINE_RUN INSTALLER_EXE SETUP_EXE HOST_BIN PKI_DIR INSTALL_ROOT
# Rows, each a whole silent install: with no setting all goes direct; a host
# on the bypass list goes direct; the manual proxy (one for every scheme, or
# one per scheme) carries the lookup, the package and both reports; so does
# the proxy a PAC script names.
# The run gets a Wine prefix of its own (a copy of the run's one): a proxy
# in the shared prefix's registry would reroute the tests running beside it.
set -euo pipefail

wine_run="$1"
installer="$2"
setup="$3"
host_bin="$4"
pki="$5"
install_root="$6"

squid=/usr/sbin/squid
python=/usr/bin/python3

fail() {
  echo "FAIL: $*" >&2
  [ -f "${work:-}/installer.log" ] && sed 's/^/  installer: /' "$work/installer.log" >&2
  [ -f "${work:-}/service.log" ] && tail -n 20 "$work/service.log" | sed 's/^/  service: /' >&2
  [ -f "${squid_dir:-}/access.log" ] && sed 's/^/  squid access: /' "$squid_dir/access.log" >&2
  [ -f "${squid_dir:-}/cache.log" ] && tail -n 20 "$squid_dir/cache.log" | sed 's/^/  squid: /' >&2
  exit 1
}

# A child's pid, checked before any signal goes to it.
stop_pid() {
  local pid="$1"
  if [ -n "$pid" ] && [ "$pid" -gt 0 ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

work="$(mktemp -d "${TMPDIR:-/tmp}/pelora-win-proxy.XXXXXX")"
squid_dir="$(mktemp -d "${TMPDIR:-/tmp}/pelora-win-squid.XXXXXX")"
mkdir -p "$install_root"
install_dir="$(mktemp -d "$install_root/proxy.XXXXXX")"
prefix="$work/wine"
server_pid=""
squid_pid=""
pac_pid=""
installer_pid=""
cleanup() {
  if [ -n "$installer_pid" ] && [ "$installer_pid" -gt 0 ]; then
    kill -KILL "$installer_pid" 2>/dev/null || true
  fi
  # Ends every Windows program of the private prefix, setups still running included.
  if [ -d "$prefix" ]; then
    PELORA_WINEPREFIX="$prefix" "$wine_run" --stop || true
  fi
  stop_pid "$squid_pid"
  stop_pid "$pac_pid"
  stop_pid "$server_pid"
  # Squid removes its shared memory on a clean exit; after a kill it stays.
  rm -f /dev/shm/"${service:-none}"-* 2>/dev/null || true
  rm -rf "$work" "$squid_dir" "$install_dir"
}
trap cleanup EXIT

# shellcheck source=tests/app/windows_release_service.sh
source "$(dirname "$0")/windows_release_service.sh"

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  local port="$1" pid="$2"
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || return 1
    "$python" -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
      "$port" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The private prefix, copied under the lock the prefix's maker holds.
source_prefix="${PELORA_WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/build-win/wine}"
[ -f "$source_prefix/.pelora-ready" ] || "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 ||
  fail "no Wine prefix to copy at $source_prefix"
flock "$source_prefix.lock" cp -a "$source_prefix" "$prefix" || fail "copying the Wine prefix"
[ -f "$prefix/.pelora-ready" ] || fail "the copied prefix is not ready"
export PELORA_WINEPREFIX="$prefix"

# The release service, as in the plain silent install.
start_release_service proxychan

# Squid, tunnelling only to the release service. As root it drops to nobody
# before opening its logs, so its folder is nobody's.
service="pelorawin$(basename "$squid_dir" | tr -cd 'A-Za-z0-9' | tail -c 6)"
squid_user=""
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$squid_dir"
  squid_user="cache_effective_user nobody"
fi
for _ in 1 2 3; do
  squid_port="$(free_port)"
  cat >"$squid_dir/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
visible_hostname localhost
pid_filename $squid_dir/squid.pid
cache_log $squid_dir/cache.log
logformat pelora %Ss/%>Hs %<st %rm %ru
access_log stdio:$squid_dir/access.log pelora
cache_store_log none
netdb_filename none
logfile_rotate 0
coredump_dir $squid_dir
pinger_enable off
dns_nameservers 127.0.0.1
cache deny all
cache_mem 8 MB
shutdown_lifetime 0 seconds
$squid_user
acl pelora_ports port $port
http_access deny CONNECT !pelora_ports
http_access allow localhost
http_access deny all
CONF
  "$squid" -N -n "$service" -f "$squid_dir/squid.conf" >"$work/squid.out" 2>&1 &
  squid_pid=$!
  wait_for_port "$squid_port" "$squid_pid" && break
  stop_pid "$squid_pid"
  squid_pid=""
  # Another program took the port between the pick and the bind: a new one.
  grep -qs "Address already in use" "$squid_dir/cache.log" "$work/squid.out" ||
    fail "squid did not start: $(cat "$work/squid.out")"
  rm -f "$squid_dir/cache.log"
done
[ -n "$squid_pid" ] || fail "squid found no free port"

# A PAC script served on loopback: WinHTTP fetches it directly.
mkdir -p "$work/pac"
cat >"$work/pac/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  return "PROXY 127.0.0.1:$squid_port";
}
PAC
for _ in 1 2 3; do
  pac_port="$(free_port)"
  "$python" -m http.server --bind 127.0.0.1 --directory "$work/pac" "$pac_port" \
    >"$work/pac.log" 2>&1 &
  pac_pid=$!
  wait_for_port "$pac_port" "$pac_pid" && break
  stop_pid "$pac_pid"
  pac_pid=""
done
[ -n "$pac_pid" ] || fail "the PAC script's server did not start"

# The per-user proxy setting: the "DefaultConnectionSettings" value of the
# Internet Settings' Connections key. Little-endian words: a version, a
# change counter, the flags (1 direct, 2 proxy, 4 PAC script, 8 detect),
# then the proxy, the bypass list and the PAC address, each its length in
# bytes and its text.
settings_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
text() { le32 "${#1}"; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
set_proxy_setting() {
  local flags="$1" proxy="$2" bypass="$3" pac="$4"
  "$wine_run" reg add "$settings_key" /v DefaultConnectionSettings /t REG_BINARY \
    /d "46000000$(le32 "$RANDOM")$(le32 "$flags")$(text "$proxy")$(text "$bypass")$(text "$pac")" \
    /f </dev/null >/dev/null 2>&1 || fail "setting the Windows proxy"
}
remove_proxy_setting() {
  "$wine_run" reg delete "$settings_key" /v DefaultConnectionSettings /f </dev/null >/dev/null 2>&1 || true
}

connects() {
  local n
  n="$(grep -c "CONNECT 127.0.0.1:$port\$" "$squid_dir/access.log" 2>/dev/null)" || true
  echo "${n:-0}"
}

# One silent install, with the proxy variables cleared and the diagnostics on.
# Waits for the setup it starts, whose record closes the row.
install() {
  local name="$1"
  rm -f "$work/record.json"
  local target="$install_dir/$name/Pelora"
  mkdir -p "$install_dir/$name"
  /usr/bin/env -u http_proxy -u https_proxy -u all_proxy -u no_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    -u ALL_PROXY -u NO_PROXY \
    PELORA_DEBUG=1 PELORA_API_BASE="https://127.0.0.1:$port" \
    PELORA_CA_BUNDLE="$(win_path "$pki/ca.pem")" PELORA_PACKAGE_KEY="$(win_path "$work/release.pub")" \
    PELORA_SETUP_RECORD="$(win_path "$work/record.json")" WINEDEBUG=-all \
    /usr/bin/timeout 120 "$wine_run" "$program" -silent "-dir:$(win_path "$target")" </dev/null \
    >"$work/installer.log" 2>&1 || fail "$name: the silent install exited $?"
  tr -d '\r' <"$work/installer.log" >"$work/installer.txt"
  cmp -s "$setup" "$target/$package" || fail "$name: the package in the folder differs from the served one"
  wait_for_files "$work/record.json"
  [ -s "$work/record.json" ] || fail "$name: the setup program never ran"
}

# Squid logs a tunnel when it closes: the installer has exited, so soon.
wait_connects() {
  local want="$1"
  for _ in $(seq 100); do
    [ "$(connects)" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

service_url="https://127.0.0.1:$port"
squid_url="http://127.0.0.1:$squid_port"
# Each debugger line a request writes, as "Proxy for ORIGIN: WAY, by WHY".
routes() { grep -F "Proxy for $service_url: " "$work/installer.txt" || true; }

# With no proxy setting at all, everything goes direct.
remove_proxy_setting
install none
[ "$(connects)" -eq 0 ] || fail "none: CONNECTs without a proxy setting"
routes | grep -q ": direct, by no proxy variable, and the system names no proxy" ||
  fail "none: no debugger line of the direct way"

# A manual proxy whose bypass list matches the service's host: direct.
set_proxy_setting 3 "127.0.0.1:$squid_port" "<local>;*.corp.test;127.0.0.*" ""
install bypassed
[ "$(connects)" -eq 0 ] || fail "bypassed: CONNECTs for a bypassed host"
routes | grep -q ": direct, by " || fail "bypassed: no debugger line of the direct way"
routes | grep -q ": proxy " && fail "bypassed: a request named the proxy"

# The manual proxy: the lookup, the package and both reports go through it.
set_proxy_setting 3 "127.0.0.1:$squid_port" "<local>;*.corp.test" ""
install manual
wait_connects 4 || fail "manual: $(connects) CONNECTs, not the lookup, the package and two reports"
routes | grep -q ": direct" && fail "manual: a request went direct"
[ "$(routes | grep -cF ": proxy $squid_url, by Windows proxy setting (manual)")" -ge 4 ] ||
  fail "manual: fewer than four debugger lines naming the proxy and the manual setting"
manual_connects="$(connects)"

# One proxy for each scheme: the https one is taken (the http one is dead).
set_proxy_setting 3 "http=127.0.0.1:1;https=127.0.0.1:$squid_port" "<local>" ""
install per-scheme
wait_connects $((manual_connects + 4)) ||
  fail "per-scheme: $(($(connects) - manual_connects)) CONNECTs, not the lookup, the package and two reports"
[ "$(routes | grep -cF ": proxy $squid_url, by Windows proxy setting (manual)")" -ge 4 ] ||
  fail "per-scheme: fewer than four debugger lines naming the https proxy"
manual_connects="$(connects)"

# A PAC script naming the proxy (automatic detection off: the script alone).
set_proxy_setting 5 "" "" "http://127.0.0.1:$pac_port/proxy.pac"
install pac
wait_connects $((manual_connects + 4)) ||
  fail "pac: $(($(connects) - manual_connects)) CONNECTs, not the lookup, the package and two reports"
[ "$(routes | grep -cF ": proxy $squid_url, by Windows proxy setting, PAC script http://127.0.0.1:$pac_port/proxy.pac")" -ge 4 ] ||
  fail "pac: fewer than four debugger lines naming the proxy and the PAC script"
grep -q "GET /proxy.pac" "$work/pac.log" || fail "pac: the script was never fetched"

# Every tunnel went to the release service, and squid refused none.
# (The readiness check's connection, which asked nothing, is logged too.)
grep -v -e "CONNECT 127.0.0.1:$port\$" -e "^NONE_NONE/0 0 - error:transaction-end-before-headers\$" \
  "$squid_dir/access.log" && fail "squid carried other requests"
grep -q "TCP_DENIED" "$squid_dir/access.log" && fail "squid refused a request"
"$python" - "$work/reports.jsonl" <<'PY' || fail "the reports"
import json
import sys

actions = [json.loads(line)['body']['data'].get('action')
           for line in open(sys.argv[1], encoding='utf-8') if line.strip()]
# Reports 23 and 27 from each of the five installs.
assert actions.count(23) == 5 and actions.count(27) == 5, f'actions {actions}'
PY

echo "Windows proxy setting: direct without it and for a bypassed host, squid for the manual proxy and the PAC script ($(connects) CONNECTs)"
