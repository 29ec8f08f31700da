#!/usr/bin/env bash
# Times `quern -x4` against `aria2c -x4 -s4 -k1M` and single-stream curl on
# loopback: one random file served by a private nginx over HTTP and HTTPS,
# unlimited and with a 20 MiB/s per-connection limit, by caddy and h2o over
# HTTP/2 with TLS, and a 1 MiB file over HTTPS; then the installer's silent
# run against the release service, timed against quern alone on the same
# package. The tools run in turn,
# several runs each, inside one invocation, because these machines are noisy
# and only ratios taken from one run compare. Every output is checked by MD5.
# A resume case follows: quern is interrupted at about 90 % and run again; the
# bytes the second run fetched come from nginx's access log.
#
#   bench/quern-bench.sh [--size 1G] [--runs 3] [--quern PATH] [--cases LIST]
#                        [--out-dir DIR] [--no-resume] [--reuseport] [--keep]
#
# Needs nginx, openssl, aria2c, curl, md5sum and GNU time (/usr/bin/time);
# caddy and h2o for the h2 cases; the installer case needs the programs
# pelora-installer, pelora-release-server and pelora-demo-setup beside quern.
set -euo pipefail

SIZE_TEXT=1G
RUNS=3
QUERN=${QUERN:-}
ALL_CASES="http https http-limited https-limited h2-caddy h2-h2o small installer installer-limited"
CASES="https https-limited h2-caddy h2-h2o small installer installer-limited"
SMALL_RUNS=15
INSTALLER_SIZE=$((256 * 1024 * 1024))
OUT_DIR=""
DO_RESUME=1
KEEP=0
LISTEN_OPTS=""
LIMIT_RATE=20m  # nginx per-connection limit; "m" is MiB/s

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  cat <<'EOF'

Options:
  --size SIZE     file size, K/M/G suffixes (binary); default 1G, 64M for a quick check
  --runs N        timed runs per tool and case (default 3); the median is shown
  --quern PATH    the quern binary (default: $QUERN, else build/bin/quern, else build-*/bin/quern)
  --cases LIST    space or comma separated subset of: http https http-limited
                  https-limited h2-caddy h2-h2o small installer installer-limited
                  (default: all but the two plain-http ones)
  --out-dir DIR   where downloads are written (default: the work folder); a tmpfs
                  folder such as /dev/shm takes the disk out of the measurement
  --no-resume     skip the resume case
  --reuseport     let the kernel spread connections over nginx's workers (listen
                  ... reuseport); by default one worker tends to take them all
  --keep          keep the work folder (file, certificates, nginx logs)
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    --size) SIZE_TEXT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --quern) QUERN=$2; shift 2 ;;
    --cases) CASES=${2//,/ }; shift 2 ;;
    --out-dir) OUT_DIR=$2; shift 2 ;;
    --no-resume) DO_RESUME=0; shift ;;
    --reuseport) LISTEN_OPTS=" reuseport"; shift ;;
    --keep) KEEP=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

die() { echo "quern-bench: $*" >&2; exit 1; }

to_bytes() {
  local text=$1 number unit
  [[ $text =~ ^([0-9]+)([KkMmGg]?)$ ]] || die "bad size: $text"
  number=${BASH_REMATCH[1]}
  unit=${BASH_REMATCH[2]}
  case "$unit" in
    K|k) echo $((number * 1024)) ;;
    M|m) echo $((number * 1024 * 1024)) ;;
    G|g) echo $((number * 1024 * 1024 * 1024)) ;;
    *) echo "$number" ;;
  esac
}

SIZE=$(to_bytes "$SIZE_TEXT")
[ "$SIZE" -gt 0 ] || die "size must be positive"
# The resume case's per-connection rate: the first run takes about ten seconds
# with four connections (20 MiB/s at 1 GiB), so it can be stopped near 90 %.
RESUME_RATE=$((SIZE / 40))
[ "$RESUME_RATE" -le $((20 * 1048576)) ] || RESUME_RATE=$((20 * 1048576))
[ "$RESUME_RATE" -ge 65536 ] || RESUME_RATE=65536
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "bad run count: $RUNS"
for c in $CASES; do
  [[ " $ALL_CASES " == *" $c "* ]] || die "unknown case: $c"
done
has_case() { [[ " $CASES " == *" $1 "* ]]; }

REPO=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$QUERN" ]; then
  for candidate in "$REPO/build/bin/quern" "$REPO"/build-*/bin/quern; do
    if [ -x "$candidate" ]; then QUERN=$candidate; break; fi
  done
fi
[ -n "$QUERN" ] && [ -x "$QUERN" ] || die "no quern binary found; build it or pass --quern"
for tool in nginx openssl aria2c curl md5sum; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
! has_case h2-caddy || command -v caddy >/dev/null || die "caddy is not installed"
! has_case h2-h2o || command -v h2o >/dev/null || die "h2o is not installed"
BIN_DIR=$(dirname "$QUERN")
if has_case installer || has_case installer-limited; then
  for program in pelora-installer pelora-release-server pelora-demo-setup; do
    [ -x "$BIN_DIR/$program" ] || die "$BIN_DIR/$program is missing (build it, or leave out the installer case)"
  done
fi
[ -x /usr/bin/time ] && /usr/bin/time -f '%e' true 2>/dev/null ||
  die "GNU time (/usr/bin/time, Debian package 'time') is needed"
NGINX=$(command -v nginx)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quern-bench.XXXXXX")
chmod 755 "$WORK"  # nginx workers may run as another user
[ -n "$OUT_DIR" ] || OUT_DIR=$WORK/out
mkdir -p "$OUT_DIR"
OUT_DIR=$(cd "$OUT_DIR" && pwd)
OUT_SCRATCH=$(mktemp -d "$OUT_DIR/quern-bench-out.XXXXXX")

NGINX_PID=""
CHILD_PID=""
OTHER_SERVER_PIDS=()  # caddy, h2o, the release service
stop_process() {  # pid signal: the signal, five seconds' grace, then KILL
  kill -0 "$1" 2>/dev/null || return 0
  kill "-$2" "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  set +e
  if [ -n "$CHILD_PID" ] && kill -0 "$CHILD_PID" 2>/dev/null; then
    kill -KILL "$CHILD_PID" 2>/dev/null
    wait "$CHILD_PID" 2>/dev/null
  fi
  [ -z "$NGINX_PID" ] || stop_process "$NGINX_PID" QUIT
  for pid in "${OTHER_SERVER_PIDS[@]}"; do stop_process "$pid" TERM; done
  rm -rf "$OUT_SCRATCH"
  if [ "$KEEP" -eq 1 ]; then
    echo "work folder kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

human() {  # bytes -> "1.00 GiB" / "64.0 MiB"
  awk -v b="$1" 'BEGIN {
    if (b >= 1073741824) printf "%.2f GiB", b / 1073741824;
    else if (b >= 1048576) printf "%.1f MiB", b / 1048576;
    else printf "%d B", b }'
}

# --- the file -----------------------------------------------------------------
mkdir -p "$WORK/www" "$WORK/pki" "$WORK/nginx/logs" "$WORK/nginx/tmp"
echo "Generating $(human "$SIZE") of random data..."
head -c "$SIZE" /dev/urandom >"$WORK/www/file.bin"
chmod 644 "$WORK/www/file.bin"
SOURCE_MD5=$(md5sum "$WORK/www/file.bin" | cut -d' ' -f1)
SMALL_SIZE=$((1024 * 1024))
head -c "$SMALL_SIZE" /dev/urandom >"$WORK/www/small.bin"
chmod 644 "$WORK/www/small.bin"
SMALL_MD5=$(md5sum "$WORK/www/small.bin" | cut -d' ' -f1)

# --- a throwaway CA and a server certificate for 127.0.0.1 --------------------
(
  cd "$WORK/pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=quern bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 2 -extfile server.ext 2>/dev/null
  chmod 644 server.key
) || die "could not make the test certificates"
CA=$WORK/pki/ca.pem

# --- nginx on free loopback ports ---------------------------------------------
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    port_in_use "$p" || { echo "$p"; return; }
  done
}

write_nginx_conf() {
  cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format bench '\$request_method \$request_uri \$status \$body_bytes_sent';
  access_log $WORK/nginx/logs/access.log bench;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 60;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$HTTP_PORT$LISTEN_OPTS;
    listen 127.0.0.1:$HTTPS_PORT ssl$LISTEN_OPTS;
    ssl_certificate $WORK/pki/server.pem;
    ssl_certificate_key $WORK/pki/server.key;
    root $WORK/www;
    location /limited/ {
      alias $WORK/www/;
      limit_rate $LIMIT_RATE;
    }
    location /resume/ {
      alias $WORK/www/;
      limit_rate $RESUME_RATE;
    }
  }
}
EOF
}

start_nginx() {
  local attempt
  for attempt in 1 2 3 4 5; do
    HTTP_PORT=$(pick_port)
    HTTPS_PORT=$(pick_port)
    [ "$HTTP_PORT" != "$HTTPS_PORT" ] || continue
    write_nginx_conf
    : >"$WORK/nginx/logs/error.log"
    "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/logs/error.log" &
    NGINX_PID=$!
    for _ in $(seq 100); do
      if port_in_use "$HTTP_PORT" && port_in_use "$HTTPS_PORT"; then return 0; fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
    grep -q "in use" "$WORK/nginx/logs/error.log" || break  # only a port race is retried
  done
  cat "$WORK/nginx/logs/error.log" >&2
  die "nginx did not start"
}
start_nginx
ACCESS_LOG=$WORK/nginx/logs/access.log

# wait_for_port PORT PID LOG: until PORT accepts, or the server has died.
wait_for_port() {
  for _ in $(seq 200); do
    port_in_use "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  cat "$3" >&2
  return 1
}

# --- caddy and h2o over HTTP/2 with TLS (HTTP/1.1 to aria2c, which has no HTTP/2) ---
start_caddy() {
  CADDY_PORT=$(pick_port)
  mkdir -p "$WORK/caddy"
  cat >"$WORK/caddy/Caddyfile" <<EOF
{
	admin off
	auto_https off
	skip_install_trust
	http_port $(pick_port)
	https_port $CADDY_PORT
	storage file_system {
		root $WORK/caddy/storage
	}
	servers {
		protocols h1 h2
	}
}
https://127.0.0.1:$CADDY_PORT {
	bind 127.0.0.1
	tls $WORK/pki/server.pem $WORK/pki/server.key
	root * $WORK/www
	file_server
}
EOF
  HOME=$WORK/caddy XDG_CONFIG_HOME=$WORK/caddy/config XDG_DATA_HOME=$WORK/caddy/data \
    caddy run --config "$WORK/caddy/Caddyfile" --adapter caddyfile >"$WORK/caddy/out.log" 2>&1 &
  OTHER_SERVER_PIDS+=($!)
  wait_for_port "$CADDY_PORT" $! "$WORK/caddy/out.log" || die "caddy did not start"
}

start_h2o() {
  H2O_PORT=$(pick_port)
  mkdir -p "$WORK/h2o"
  chmod 777 "$WORK/h2o"  # h2o started as root works as nobody
  cat >"$WORK/h2o/h2o.conf" <<EOF
error-log: $WORK/h2o/error.log
$([ "$(id -u)" -eq 0 ] && echo "user: nobody")
listen:
  host: 127.0.0.1
  port: $H2O_PORT
  ssl:
    certificate-file: $WORK/pki/server.pem
    key-file: $WORK/pki/server.key
    ocsp-update-interval: 0
hosts:
  "127.0.0.1:$H2O_PORT":
    paths:
      /:
        file.dir: $WORK/www
EOF
  h2o -c "$WORK/h2o/h2o.conf" >"$WORK/h2o/out.log" 2>&1 &
  OTHER_SERVER_PIDS+=($!)
  wait_for_port "$H2O_PORT" $! "$WORK/h2o/out.log" || die "h2o did not start"
}
! has_case h2-caddy || start_caddy
! has_case h2-h2o || start_h2o

case_url() {
  case "$1" in
    http) echo "http://127.0.0.1:$HTTP_PORT/file.bin" ;;
    https) echo "https://127.0.0.1:$HTTPS_PORT/file.bin" ;;
    http-limited) echo "http://127.0.0.1:$HTTP_PORT/limited/file.bin" ;;
    https-limited) echo "https://127.0.0.1:$HTTPS_PORT/limited/file.bin" ;;
    h2-caddy) echo "https://127.0.0.1:$CADDY_PORT/file.bin" ;;
    h2-h2o) echo "https://127.0.0.1:$H2O_PORT/file.bin" ;;
    small) echo "https://127.0.0.1:$HTTPS_PORT/small.bin" ;;
  esac
}
case_md5() { if [ "$1" = small ]; then echo "$SMALL_MD5"; else echo "$SOURCE_MD5"; fi; }
case_runs() { if [ "$1" = small ]; then echo $((RUNS > SMALL_RUNS ? RUNS : SMALL_RUNS)); else echo "$RUNS"; fi; }
for name in h2-caddy h2-h2o; do
  has_case "$name" || continue
  version=$(curl -sS --fail --cacert "$CA" -o /dev/null -r 0-0 -w '%{http_version}' \
    "$(case_url "$name")") || die "$name does not answer"
  [ "$version" = 2 ] || die "$name answers over HTTP/$version, not HTTP/2"
done

curl -sS --fail --cacert "$CA" -o /dev/null -r 0-0 "$(case_url https)" ||
  die "nginx does not answer over HTTPS"

# --- one timed run --------------------------------------------------------------
# tool_command TOOL URL OUTPUT: the command line, one word a line.
tool_command() {
  local tool=$1 url=$2 out=$3
  case "$tool" in
    quern) printf '%s\n' "$QUERN" -x4 -q --ca-file "$CA" -o "$out" "$url" ;;
    aria2c) printf '%s\n' aria2c -x4 -s4 -k1M --file-allocation=none \
      --ca-certificate="$CA" --check-certificate=true --allow-overwrite=true \
      --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
      --download-result=hide -q -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
    curl) printf '%s\n' curl -sS --fail --cacert "$CA" -o "$out" "$url" ;;
  esac
}

# Appends "case tool wall cpu rss_kib md5_ok exit" to $WORK/results.
timed_run() {
  local name=$1 tool=$2 url out status md5_ok wall user sys rss
  url=$(case_url "$name")
  out=$OUT_SCRATCH/$tool.bin
  rm -f "$out" "$out".*
  local -a cmd
  mapfile -t cmd < <(tool_command "$tool" "$url" "$out")
  status=0
  local started ended
  started=$(date +%s%N)
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" -- "${cmd[@]}" \
    </dev/null >/dev/null 2>"$WORK/tool.err" || status=$?
  ended=$(date +%s%N)
  read -r wall user sys rss < <(tail -n1 "$WORK/time.txt")
  # GNU time's wall clock has 10 ms steps, too coarse for the small file.
  wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  md5_ok=0
  if [ -f "$out" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" = "$(case_md5 "$name")" ]; then md5_ok=1; fi
  if [ "$status" -ne 0 ] || [ "$md5_ok" -ne 1 ]; then
    echo "  $tool on $name: exit $status, md5 $([ $md5_ok -eq 1 ] && echo ok || echo WRONG)" >&2
    head -n5 "$WORK/tool.err" | sed 's/^/    /' >&2
  fi
  rm -f "$out" "$out".*
  echo "$name $tool $wall $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u+s}') $rss $md5_ok $status" \
    >>"$WORK/results"
}

median() {  # reads numbers, one a line
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

stat_of() {  # case tool column -> median of that column
  awk -v c="$1" -v t="$2" -v k="$3" '$1 == c && $2 == t { print $k }' "$WORK/results" | median
}

TOOLS=(quern aria2c curl)
: >"$WORK/results"
echo "quern: $QUERN"
echo "nginx $("$NGINX" -v 2>&1 | sed 's/.*\///'), $(aria2c --version | head -n1)," \
  "$(curl --version | head -n1 | cut -d' ' -f1-2), $(nproc) cores, $(uname -r)"
echo "file $(human "$SIZE"), $RUNS runs per tool and case, limit $LIMIT_RATE/s per connection"
echo "downloads written to $OUT_DIR"
[ -z "$LISTEN_OPTS" ] || echo "nginx listens with reuseport: connections spread over its workers"
echo

FAILURES=0
GOALS_MISSED=0
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
goal() {  # text value op limit
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN {
    ok = (op == "<=") ? (v <= l) : (v >= l); print ok ? "met" : "MISSED" }')
  [ "$verdict" = met ] || GOALS_MISSED=$((GOALS_MISSED + 1))
  printf '  goal %-34s %8s %s %-6s %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

for name in $CASES; do
  [[ "$name" != installer* ]] || continue
  echo "== $name: $(case_url "$name")"
  runs=$(case_runs "$name")
  for run in $(seq "$runs"); do
    # Rotate the order so that no tool always follows the same one.
    for i in 0 1 2; do
      timed_run "$name" "${TOOLS[$(((i + run - 1) % 3))]}"
    done
  done
  printf '  %-7s %9s %8s %8s %10s %10s %10s %10s %s\n' tool "wall s" "cpu s" "rss MiB" \
    "wall/aria" "wall/curl" "cpu/aria" "cpu/curl" md5
  declare -A WALL=() CPU=() RSS=()
  for tool in "${TOOLS[@]}"; do
    WALL[$tool]=$(stat_of "$name" "$tool" 3)
    CPU[$tool]=$(stat_of "$name" "$tool" 4)
    RSS[$tool]=$(stat_of "$name" "$tool" 5)
  done
  for tool in "${TOOLS[@]}"; do
    bad=$(awk -v c="$name" -v t="$tool" '$1 == c && $2 == t && ($6 != 1 || $7 != 0)' \
      "$WORK/results" | wc -l)
    FAILURES=$((FAILURES + bad))
    printf '  %-7s %9s %8s %8s %10s %10s %10s %10s %s\n' "$tool" "${WALL[$tool]}" \
      "${CPU[$tool]}" "$(awk -v k="${RSS[$tool]}" 'BEGIN{printf "%.1f", k / 1024}')" \
      "$(ratio "${WALL[$tool]}" "${WALL[aria2c]}")" "$(ratio "${WALL[$tool]}" "${WALL[curl]}")" \
      "$(ratio "${CPU[$tool]}" "${CPU[aria2c]}")" "$(ratio "${CPU[$tool]}" "${CPU[curl]}")" \
      "$([ "$bad" -eq 0 ] && echo "ok" || echo "FAILED $bad/$runs")"
  done
  case "$name" in
    https)
      goal "quern wall / aria2c wall" "$(ratio "${WALL[quern]}" "${WALL[aria2c]}")" "<=" 0.5
      goal "quern wall / curl wall" "$(ratio "${WALL[quern]}" "${WALL[curl]}")" "<=" 0.6
      goal "quern cpu / curl cpu" "$(ratio "${CPU[quern]}" "${CPU[curl]}")" "<=" 0.6 ;;
    h2-*)
      goal "quern wall / curl wall" "$(ratio "${WALL[quern]}" "${WALL[curl]}")" "<=" 1.0
      goal "quern wall / aria2c wall" "$(ratio "${WALL[quern]}" "${WALL[aria2c]}")" "<=" 0.8 ;;
    *-limited)
      goal "curl wall / quern wall (speed-up)" "$(ratio "${WALL[curl]}" "${WALL[quern]}")" ">=" 3.9
      echo "       (aria2c's speed-up: $(ratio "${WALL[curl]}" "${WALL[aria2c]}"))" ;;
    small)
      goal "quern wall / curl wall" "$(ratio "${WALL[quern]}" "${WALL[curl]}")" "<=" 1.2 ;;
  esac
  goal "quern peak RSS, MiB" "$(awk -v k="${RSS[quern]}" 'BEGIN{printf "%.1f", k / 1024}')" \
    "<=" 20
  unset WALL CPU RSS
  echo
done

# --- installer: the silent run against the release service --------------------------
# The package is the demo setup padded with random bytes, served and signed by
# the release service. The installer's time runs from its start to its line
# "setup started"; quern -x4 fetches the same package from the same service.
prepare_installer_package() {
  local dir=$WORK/release packages=$WORK/release/packages
  [ ! -f "$packages/PeloraSetup_1.0.0" ] || return 0
  mkdir -p "$packages" "$dir/config"
  openssl genpkey -algorithm ed25519 -out "$dir/release.key" 2>/dev/null
  openssl pkey -in "$dir/release.key" -pubout -out "$dir/release.pub" 2>/dev/null
  local package=$packages/PeloraSetup_1.0.0
  cp "$BIN_DIR/pelora-demo-setup" "$package"
  local padding=$((INSTALLER_SIZE - $(stat -c %s "$package")))
  [ "$padding" -ge 0 ] || padding=0
  head -c "$padding" /dev/urandom >>"$package"
  chmod 644 "$package"
  printf '{"channels": {"master": {"package": "PeloraSetup_1.0.0", "newVer": "1.0.0"}}}\n' \
    >"$dir/releases.json"
}

# installer_case NAME RATE: RATE bytes per second per request (0: unlimited).
installer_case() {
  local name=$1 rate=$2
  prepare_installer_package
  local dir=$WORK/release packages=$WORK/release/packages size_text
  local package=$packages/PeloraSetup_1.0.0
  local package_md5
  package_md5=$(md5sum "$package" | cut -d' ' -f1)
  rm -f "$dir/port"
  "$BIN_DIR/pelora-release-server" --cert "$WORK/pki/server.pem" --key "$WORK/pki/server.key" \
    --releases "$dir/releases.json" --packages "$packages" --reports "$dir/reports.jsonl" \
    --port-file "$dir/port" --signing-key "$dir/release.key" --rate "$rate" \
    2>"$dir/service-$name.log" &
  OTHER_SERVER_PIDS+=($!)
  local pid=$!
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; kill -0 "$pid" || break; sleep 0.05; done
  [ -s "$dir/port" ] || { cat "$dir/service-$name.log" >&2; die "the release service did not start"; }
  local base="https://127.0.0.1:$(cat "$dir/port")"
  # The service hashes a package once, on the first lookup, and keeps the digests.
  curl -sS --fail --cacert "$CA" -o /dev/null "$base/api/version?channel=master" ||
    die "the release service does not answer"
  local url="$base/packages/PeloraSetup_1.0.0"
  size_text=$(human "$(stat -c %s "$package")")
  echo "== $name: pelora-installer -silent against $base ($size_text package$(
    [ "$rate" -eq 0 ] || echo ", $(human "$rate")/s per request"))"

  local run tool out started ended status line wall
  for run in $(seq "$RUNS"); do
    for tool in $( ((run % 2)) && echo "quern installer" || echo "installer quern"); do
      out=$OUT_SCRATCH/install-$run
      rm -rf "$out"
      mkdir -p "$out"
      status=0
      started=$(date +%s%N)
      if [ "$tool" = quern ]; then
        /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" -- "$QUERN" -x4 -q --ca-file "$CA" \
          -o "$out/PeloraSetup_1.0.0" "$url" </dev/null >/dev/null 2>"$WORK/tool.err" || status=$?
        ended=$(date +%s%N)
      else
        # The time is taken when the line arrives; the setup it started runs on.
        ended=""
        : >"$WORK/tool.err"
        while IFS= read -r line; do
          case "$line" in *"setup started"*) ended=$(date +%s%N) ;; esac
          printf '%s\n' "$line" >>"$WORK/tool.err"
        done < <(PELORA_API_BASE=$base PELORA_CA_BUNDLE=$CA PELORA_PACKAGE_KEY=$dir/release.pub \
          XDG_CONFIG_HOME=$dir/config LANG=C.UTF-8 \
          /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" -- \
          "$BIN_DIR/pelora-installer" -silent "-dir:$out" </dev/null 2>&1)
        [ -n "$ended" ] || status=1
      fi
      wall=$(awk -v a="$started" -v b="${ended:-$started}" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
      read -r _ user sys rss < <(tail -n1 "$WORK/time.txt")
      local got
      got=$(find "$out" -maxdepth 1 -name 'PeloraSetup_1.0.0*' -type f -size +1M | head -n1)
      md5_ok=0
      [ -n "$got" ] && [ "$(md5sum "$got" | cut -d' ' -f1)" = "$package_md5" ] && md5_ok=1
      if [ "$status" -ne 0 ] || [ "$md5_ok" -ne 1 ]; then
        echo "  $tool: exit $status, md5 $([ $md5_ok -eq 1 ] && echo ok || echo WRONG)" >&2
        head -n5 "$WORK/tool.err" | sed 's/^/    /' >&2
      fi
      echo "$name $tool $wall $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u+s}') $rss $md5_ok $status" \
        >>"$WORK/results"
    done
  done
  sleep 0.5  # the demo setups finish writing their folders
  rm -rf "$OUT_SCRATCH"/install-*
  local q i
  q=$(stat_of "$name" quern 3)
  i=$(stat_of "$name" installer 3)
  printf '  %-10s %9s %8s %8s\n' tool "wall s" "cpu s" "rss MiB"
  for tool in quern installer; do
    printf '  %-10s %9s %8s %8s\n' "$tool" "$(stat_of "$name" $tool 3)" \
      "$(stat_of "$name" $tool 4)" "$(awk -v k="$(stat_of "$name" $tool 5)" 'BEGIN{printf "%.1f", k / 1024}')"
  done
  bad=$(awk -v c="$name" '$1 == c && ($6 != 1 || $7 != 0)' "$WORK/results" | wc -l)
  FAILURES=$((FAILURES + bad))
  goal "installer wall / quern wall" "$(ratio "$i" "$q")" "<=" 1.15
  goal "quern peak RSS, MiB" \
    "$(awk -v k="$(stat_of "$name" quern 5)" 'BEGIN{printf "%.1f", k / 1024}')" "<=" 20
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo
}
! has_case installer || installer_case installer 0
# The same with the network as the limit (here the service's rate) rather than
# the CPU both ends share: what a user's download looks like.
! has_case installer-limited || installer_case installer-limited $((32 * 1024 * 1024))

# --- resume: interrupt quern at about 90 %, run it again ---------------------------
# A rate-limited URL makes the first run long enough to interrupt at a chosen point.
# Progress is what quern has written to its temporary file (wchar in /proc/PID/io);
# the memory caches it still holds are written when it stops.
if [ "$DO_RESUME" -eq 1 ]; then
  url="https://127.0.0.1:$HTTPS_PORT/resume/file.bin"
  out=$OUT_SCRATCH/resume.bin
  rm -f "$out" "$out".*
  echo "== resume: $url ($(human "$RESUME_RATE")/s per connection)"
  log_start=$(wc -l <"$ACCESS_LOG")
  "$QUERN" -x4 -q --ca-file "$CA" -o "$out" "$url" </dev/null >/dev/null 2>"$WORK/tool.err" &
  CHILD_PID=$!
  # What quern has written lags what it received by its memory caches (20 MiB
  # at most), so the stop comes once 90 % less half of that is on disk.
  target=$((SIZE * 9 / 10 - 10 * 1048576))
  [ "$target" -ge $((SIZE / 2)) ] || target=$((SIZE / 2))
  written=0
  while kill -0 "$CHILD_PID" 2>/dev/null; do
    written=$(awk '$1 == "wchar:" { print $2 }' "/proc/$CHILD_PID/io" 2>/dev/null || echo 0)
    [ "${written:-0}" -ge "$target" ] && break
    sleep 0.02
  done
  kill -INT "$CHILD_PID" 2>/dev/null || true
  first_status=0
  wait "$CHILD_PID" || first_status=$?
  CHILD_PID=""
  sleep 0.2  # nginx logs a request when its connection has finished sending
  log_mid=$(wc -l <"$ACCESS_LOG")
  first_bytes=$(awk -v from="$log_start" 'NR > from { s += $4 } END { print s + 0 }' \
    "$ACCESS_LOG")
  echo "  first run: stopped by SIGINT with $(human "$written") written, exit $first_status" \
    "(130 expected), nginx sent $(human "$first_bytes")" \
    "($(ratio $((first_bytes * 100)) "$SIZE") % of the file)"
  second=$(mktemp)
  status=0
  /usr/bin/time -f '%e %U %S %M' -o "$second" -- "$QUERN" -x4 -q --ca-file "$CA" -o "$out" \
    "$url" </dev/null >/dev/null 2>"$WORK/tool.err" || status=$?
  read -r wall user sys rss < <(tail -n1 "$second")
  rm -f "$second"
  sleep 0.2
  fetched=$(awk -v from="$log_mid" 'NR > from { s += $4 } END { print s + 0 }' "$ACCESS_LOG")
  md5_ok=0
  [ -f "$out" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" = "$SOURCE_MD5" ] && md5_ok=1
  echo "  second run: exit $status, ${wall}s, md5 $([ $md5_ok -eq 1 ] && echo ok || echo WRONG)," \
    "fetched $fetched bytes ($(human "$fetched"), $(ratio $((fetched * 100)) "$SIZE") % of the file)"
  [ "$status" -eq 0 ] && [ "$md5_ok" -eq 1 ] && [ "$first_status" -eq 130 ] ||
    { FAILURES=$((FAILURES + 1)); head -n5 "$WORK/tool.err" | sed 's/^/    /' >&2; }
  echo "  fetched twice (sent in both runs beyond the file size):" \
    "$(human $((first_bytes + fetched > SIZE ? first_bytes + fetched - SIZE : 0)))"
  slice=10485760
  goal "fetched / (10 % + one slice)" "$(ratio "$fetched" $((SIZE / 10 + slice)))" "<=" 1.0
  rm -f "$out" "$out".*
  echo
fi

echo "failed runs: $FAILURES, goals missed: $GOALS_MISSED"
[ "$FAILURES" -eq 0 ]
