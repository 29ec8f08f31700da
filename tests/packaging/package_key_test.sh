#!/bin/bash
# scripts/package refuses release packages without the release signing key,
# and says which variable to set, before it installs or builds anything.
#   package_key_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
failures=0

# expect NAME STATUS TEXT -- ARGS...: scripts/package ARGS ends with STATUS
# and says TEXT on stderr, leaving no build folder.
expect() {
  local name="$1" status="$2" text="$3"
  shift 4
  local err="$work/$name.err" got
  (cd "$work" && "$@" >"$work/$name.out" 2>"$err")
  got=$?
  if [ "$got" -ne "$status" ]; then
    echo "FAIL $name: exit status $got, expected $status"; cat "$err"; failures=$((failures + 1))
  elif ! grep -qF -- "$text" "$err"; then
    echo "FAIL $name: stderr does not say \"$text\""; cat "$err"; failures=$((failures + 1))
  elif [ -e "$work/build" ]; then
    echo "FAIL $name: a build folder was made"; failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

printf 'not a key\n' >"$work/not-a-key.pem"
package=("$source_dir/scripts/package" --build-dir "$work/build")
expect linux-without-key 2 "set PELORA_PACKAGE_KEY" -- \
  env -u PELORA_PACKAGE_KEY "${package[@]}"
expect windows-without-key 2 "set PELORA_PACKAGE_KEY" -- \
  env -u PELORA_PACKAGE_KEY "${package[@]}" --windows
expect windows-from-build-without-key 2 "set PELORA_PACKAGE_KEY" -- \
  env -u PELORA_PACKAGE_KEY "${package[@]}" --windows --from-build "$work/tree"
expect empty-key 2 "set PELORA_PACKAGE_KEY" -- \
  env PELORA_PACKAGE_KEY= "${package[@]}"
expect missing-key-file 2 "PELORA_PACKAGE_KEY names no readable PEM public key: $work/none.pem" -- \
  env PELORA_PACKAGE_KEY="$work/none.pem" "${package[@]}"
expect not-a-public-key 2 "PELORA_PACKAGE_KEY names no readable PEM public key" -- \
  env PELORA_PACKAGE_KEY="$work/not-a-key.pem" "${package[@]}" --windows
# A test package is built without any key, never with one that looks released.
expect unsigned-test-with-key 2 "PELORA_PACKAGE_KEY is set" -- \
  env PELORA_PACKAGE_KEY="$work/not-a-key.pem" "${package[@]}" --unsigned-test

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
