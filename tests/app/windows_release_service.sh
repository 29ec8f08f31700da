# shellcheck shell=bash disable=SC2154,SC2034  # the caller sets work, setup, installer, host_bin and pki; reads what this sets
# Sourced by the Windows installer tests: the release service on the host,
# serving the given setup program as the one package of a channel, with the
# release list signed offline by a throwaway key. Needs, set by the caller:
# work (a private folder), setup, installer, host_bin, pki, and fail().

# Windows names of host paths: Wine shows the host's root as drive Z:.
win_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# installer_settings: the installer's settings for this service, exported
# (its address, the CA to trust, the list's key, where the setup records).
installer_settings() {
  export PELORA_API_BASE="https://127.0.0.1:$port"
  PELORA_CA_BUNDLE="$(win_path "$pki/ca.pem")"
  PELORA_PACKAGE_KEY="$(win_path "$work/release.pub")"
  PELORA_SETUP_RECORD="$(win_path "$work/record.json")"
  export PELORA_CA_BUNDLE PELORA_PACKAGE_KEY PELORA_SETUP_RECORD
}

# wait_for_files FILE...: waits up to 30 s until every FILE is there and not
# empty (the setup runs on after the installer has exited); the caller checks.
wait_for_files() {
  local file missing
  for _ in $(seq 300); do
    missing=0
    for file in "$@"; do [ -s "$file" ] || missing=1; done
    [ "$missing" = 0 ] && return 0
    sleep 0.1
  done
  return 0
}

# start_release_service CHANNEL [SERVICE OPTION...]: serves $package for
# CHANNEL; copies the installer to $program, named so that its channel is
# CHANNEL (the text between the first two '_'); signs the list
# ($work/release.pub is the key to check with); starts the service and sets
# channel, package, program, server_pid and port.
start_release_service() {
  channel="$1"
  shift
  package=PeloraSetup_1.0.0.exe
  mkdir -p "$work/packages" "$work/bin"
  cp "$setup" "$work/packages/$package"
  /usr/bin/openssl genpkey -algorithm ed25519 -out "$work/release.key" 2>/dev/null
  /usr/bin/openssl pkey -in "$work/release.key" -pubout -out "$work/release.pub"
  program="$work/bin/PeloraInstaller_${channel}_1.0.exe"
  cp "$installer" "$program"
  cat >"$work/releases.json" <<JSON
{"channels": {"$channel": {"package": "$package", "newVer": "1.0.0"}}}
JSON
  [ -x "$host_bin/pelora-release-server" ] ||
    fail "no host release service in $host_bin (cmake --build build --target pelora-release-server)"
  "$host_bin/pelora-release-server" sign --releases "$work/releases.json" \
    --packages "$work/packages" --signing-key "$work/release.key" --valid-days 2 >/dev/null ||
    fail "signing the release list"
  grep -q '"signature"' "$work/releases.json" || fail "the release list holds no signature"

  "$host_bin/pelora-release-server" --cert "$pki/server.pem" --key "$pki/server.key" \
    --releases "$work/releases.json" --packages "$work/packages" \
    --reports "$work/reports.jsonl" --port-file "$work/port" "$@" \
    2>"$work/service.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the release service did not start"
    sleep 0.1
  done
  [ -s "$work/port" ] || fail "the release service wrote no port"
  port="$(cat "$work/port")"
}
