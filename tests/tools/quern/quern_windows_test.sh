#!/usr/bin/env bash
# quern.exe under Wine against the host's nginx over HTTPS, into a folder with
# a Chinese name: a whole download, then one stopped with Ctrl-C part-way and
# resumed by the same command; both files byte-identical to the served one.
#   quern_windows_test.sh WINE_RUN QUERN_EXE PKI_DIR [SIZE_MIB] [CONNECTIONS] [whole-only|stop-after=SECONDS]
# SIZE_MIB (default 4) and CONNECTIONS (default 4) make it the by-hand bench
# too (bench/README.md): it prints the whole run's time; whole-only skips the
# stopped and resumed run (rate-limited, far too slow for a large file), and
# stop-after=SECONDS stops the unlimited download after that many seconds of
# transfer instead, with CONNECTIONS streams, and times the resume.
set -euo pipefail

wine_run="$1"
quern="$2"
pki="$3"
size_mib="${4:-4}"
connections="${5:-4}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/pelora-quern-win.XXXXXX")"
nginx_pid=""
quern_pid=""
cleanup() {
  [ -n "$quern_pid" ] && kill -KILL "$quern_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -TERM "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Windows names of host paths: Wine shows the host's root as drive Z:.
win_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

mkdir -p "$work/www/slow" "$work/nginx" "$work/下载 文件"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/file.bin"
ln "$work/www/file.bin" "$work/www/slow/file.bin"
md5="$(md5sum "$work/www/file.bin" | cut -c1-32)"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $work/www;
    location /slow/ { limit_rate_after 256k; limit_rate 256k; }
  }
}
EOF
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

ca="$(win_path "$pki/ca.pem")"
whole="$work/下载 文件/whole.bin"
start=$(date +%s.%N)
"$wine_run" "$quern" -x "$connections" --ca-file "$ca" --md5 "$md5" -q \
  -o "$(win_path "$whole")" "https://127.0.0.1:$port/file.bin" </dev/null ||
  fail "the whole download exited $?"
end=$(date +%s.%N)
cmp -s "$work/www/file.bin" "$whole" || fail "the whole download differs"
printf 'whole: %s MiB, -x%s, %.1f s\n' "$size_mib" "$connections" "$(echo "$end - $start" | bc)"
mode="${6:-}"
[ "$mode" = whole-only ] && exit 0

path=slow/file.bin
stop_after=2
stop_connections=2
case "$mode" in
  stop-after=*) path=file.bin; stop_after="${mode#stop-after=}"; stop_connections="$connections" ;;
  "") ;;
  *) fail "unknown mode $mode" ;;
esac

# Stopped part-way: Ctrl-C (SIGINT to the Wine process becomes the console's
# Ctrl-C event) exits 130 and keeps what it fetched for the next run.
resumed="$work/下载 文件/resumed.bin"
"$wine_run" "$quern" -x "$stop_connections" --ca-file "$ca" --md5 "$md5" --verbose \
  -o "$(win_path "$resumed")" "https://127.0.0.1:$port/$path" \
  </dev/null 2>"$work/first.log" &
quern_pid=$!
for _ in $(seq 600); do
  grep -q "Start downloading" "$work/first.log" 2>/dev/null && break
  sleep 0.1
done
sleep "$stop_after"
kill -INT "$quern_pid"
status=0
wait "$quern_pid" || status=$?
quern_pid=""
[ "$status" -eq 130 ] || { cat "$work/first.log" >&2; fail "the stopped run exited $status, not 130"; }
[ -f "$resumed.quern" ] || fail "the stopped run left no $resumed.quern"
[ ! -e "$resumed" ] || fail "the stopped run left a finished file"
start=$(date +%s.%N)
"$wine_run" "$quern" -x "$stop_connections" --ca-file "$ca" --md5 "$md5" -q \
  -o "$(win_path "$resumed")" "https://127.0.0.1:$port/$path" </dev/null ||
  fail "the resumed download exited $?"
end=$(date +%s.%N)
cmp -s "$work/www/file.bin" "$resumed" || fail "the resumed download differs"
[ ! -e "$resumed.quern" ] || fail "the resumed download left its temporary file"
printf 'stopped with Ctrl-C after %s s and resumed in %.1f s: identical\n' "$stop_after" "$(echo "$end - $start" | bc)"
