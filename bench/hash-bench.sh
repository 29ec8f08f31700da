#!/usr/bin/env bash
# Times the engine's MD5 and SHA-256 (bench/hash_bench) against md5sum and
# sha256sum on one file of random bytes, read from the page cache: each
# runs --runs times (default 3), taking turns, and its best time counts. Prints the times
# and the ratios ours / tool; the goals are MD5 <= 1.2 and SHA-256 <= 1.5.
#
#   bench/hash-bench.sh [--size 1G] [--runs 3] [--bin PATH/hash_bench] [--keep]
set -euo pipefail

SIZE_TEXT=1G
RUNS=3
BIN=""
KEEP=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) SIZE_TEXT=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --bin) BIN=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "$BIN" ]]; then
  for candidate in "$ROOT"/build/bin/hash_bench "$ROOT"/build-*/bin/hash_bench; do
    if [[ -x "$candidate" ]]; then BIN=$candidate; break; fi
  done
fi
if [[ -z "$BIN" || ! -x "$BIN" ]]; then
  echo "hash_bench not found; build the target hash_bench or pass --bin" >&2
  exit 2
fi

case "$SIZE_TEXT" in
  *G) BYTES=$(( ${SIZE_TEXT%G} * 1024 * 1024 * 1024 )) ;;
  *M) BYTES=$(( ${SIZE_TEXT%M} * 1024 * 1024 )) ;;
  *K) BYTES=$(( ${SIZE_TEXT%K} * 1024 )) ;;
  *) BYTES=$SIZE_TEXT ;;
esac

WORK=$(mktemp -d "${TMPDIR:-/tmp}/hash-bench.XXXXXX")
cleanup() { [[ $KEEP == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT
FILE=$WORK/data.bin
head -c "$BYTES" /dev/urandom > "$FILE"
cat "$FILE" > /dev/null  # into the page cache, so every tool reads from memory

# Wall time in seconds of one run of "$@" (output discarded).
run_time() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { if [[ -z "$1" ]] || (( $(echo "$2 < $1" | bc -l) )); then echo "$2"; else echo "$1"; fi; }

read -r _ OUR_MD5 _ < <("$BIN" "$FILE" md5)
read -r _ OUR_SHA256 _ < <("$BIN" "$FILE" sha256)
[[ "$OUR_MD5" == "$(md5sum "$FILE" | cut -d' ' -f1)" ]] || { echo "MD5 digest differs" >&2; exit 1; }
[[ "$OUR_SHA256" == "$(sha256sum "$FILE" | cut -d' ' -f1)" ]] || { echo "SHA-256 digest differs" >&2; exit 1; }

# Ours and the tool take turns, each timed the same way from outside, so a
# busy machine slows both alike; the best run of each counts.
OUR_MD5_TIME="" MD5SUM_TIME="" OUR_SHA256_TIME="" SHA256SUM_TIME=""
for ((i = 0; i < RUNS; i++)); do
  OUR_MD5_TIME=$(min "$OUR_MD5_TIME" "$(run_time "$BIN" "$FILE" md5)")
  MD5SUM_TIME=$(min "$MD5SUM_TIME" "$(run_time md5sum "$FILE")")
  OUR_SHA256_TIME=$(min "$OUR_SHA256_TIME" "$(run_time "$BIN" "$FILE" sha256)")
  SHA256SUM_TIME=$(min "$SHA256SUM_TIME" "$(run_time sha256sum "$FILE")")
done
OUR_MD5_TIME=$(printf '%.3f' "$OUR_MD5_TIME")
MD5SUM_TIME=$(printf '%.3f' "$MD5SUM_TIME")
OUR_SHA256_TIME=$(printf '%.3f' "$OUR_SHA256_TIME")
SHA256SUM_TIME=$(printf '%.3f' "$SHA256SUM_TIME")

echo "file: $SIZE_TEXT ($BYTES bytes), best of $RUNS runs, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
printf '%-8s %10s %12s %8s %6s\n' algo "ours (s)" "tool (s)" ratio goal
printf '%-8s %10s %12s %8.2f %6s\n' MD5 "$OUR_MD5_TIME" "$MD5SUM_TIME" \
  "$(echo "$OUR_MD5_TIME / $MD5SUM_TIME" | bc -l)" 1.2
printf '%-8s %10s %12s %8.2f %6s\n' SHA-256 "$OUR_SHA256_TIME" "$SHA256SUM_TIME" \
  "$(echo "$OUR_SHA256_TIME / $SHA256SUM_TIME" | bc -l)" 1.5
