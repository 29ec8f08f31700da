#!/bin/bash
# The signing that scripts/package --windows does, with its own functions and
# the real osslsigncode on a real program: what verifies and what must not.
#   authenticode_test.sh SOURCE_ROOT PROGRAM.exe
set -euo pipefail
root="$1"
program="$2"
[ -f "$program" ] || { echo "FAIL: no program at $program"; exit 1; }
source "$root/packaging/windows/authenticode.sh"
python="$(command -v python3)" || { echo "FAIL: python3 is missing"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# flip_byte FILE SECTION: changes one byte in the middle of the section's
# bytes in the file (found through the PE section table).
flip_byte() {
  "$python" - "$1" "$2" <<'EOF'
import struct, sys
path, wanted = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
count = struct.unpack_from("<H", data, pe + 6)[0]
table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
for i in range(count):
    entry = table + 40 * i
    if data[entry:entry + 8].rstrip(b"\0") == wanted:
        size, offset = struct.unpack_from("<II", data, entry + 16)
        assert size > 0, "empty section"
        data[offset + size // 2] ^= 0xFF
        open(path, "wb").write(data)
        sys.exit(0)
sys.exit("no section " + sys.argv[2])
EOF
}

# The throwaway certificate: a self-signed leaf for code signing only.
mkdir "$work/ca" "$work/other"
authenticode_make_test_cert "$work/ca"
authenticode_make_test_cert "$work/other"
text="$("$AUTHENTICODE_OPENSSL" x509 -in "$work/ca/test-cert.pem" -noout -ext extendedKeyUsage,basicConstraints)"
grep -q "Code Signing" <<<"$text" || fail "the test certificate is not for code signing: $text"
grep -q "CA:FALSE" <<<"$text" || fail "the test certificate may sign certificates: $text"
[ "$(stat -c %a "$work/ca/test-key.pem")" = 600 ] || fail "the test key is readable by others"

credential=(-certs "$work/ca/test-cert.pem" -key "$work/ca/test-key.pem")
cp "$program" "$work/unsigned.exe"
authenticode_sign "$work/unsigned.exe" "$work/signed.exe" "quern" "https://pelora.example" "" \
  "${credential[@]}" || fail "signing failed"

# expect_verify NAME FILE CA WANTED_STATUS TEXT: the verdict, and the text
# that shows it came for the right reason. A timestamp is checked against
# tsa_ca when that is set.
tsa_ca=""
expect_verify() {
  local name="$1" file="$2" ca="$3" wanted="$4" text="$5" report status=0
  report="$(authenticode_verify "$file" "$ca" "$tsa_ca")" || status=$?
  if [ "$wanted" = ok ] && [ $status -ne 0 ]; then
    fail "$name: does not verify"
    printf '%s\n' "$report"
  elif [ "$wanted" = refused ] && [ $status -eq 0 ]; then
    fail "$name: verifies"
    printf '%s\n' "$report"
  elif ! grep -qF -- "$text" <<<"$report"; then
    fail "$name: the report lacks \"$text\""
    printf '%s\n' "$report"
  else
    echo "ok: $name"
  fi
}

cp "$work/signed.exe" "$work/code-changed.exe"
flip_byte "$work/code-changed.exe" .text
cp "$work/signed.exe" "$work/data-changed.exe"
flip_byte "$work/data-changed.exe" .rdata
# The channel's copy of the installer is a renamed file: the name is not signed.
cp "$work/signed.exe" "$work/PeloraInstaller_web01_.exe"

expect_verify "signed" "$work/signed.exe" "$work/ca/test-cert.pem" ok "Signature verification: ok"
expect_verify "program name in the signature" "$work/signed.exe" "$work/ca/test-cert.pem" ok \
  "Text description: quern"
expect_verify "SHA-256 digest" "$work/signed.exe" "$work/ca/test-cert.pem" ok \
  "Message digest algorithm  : SHA256"
expect_verify "renamed copy" "$work/PeloraInstaller_web01_.exe" "$work/ca/test-cert.pem" ok \
  "Signature verification: ok"
expect_verify "one byte of code changed" "$work/code-changed.exe" "$work/ca/test-cert.pem" refused \
  "MISMATCH"
expect_verify "one byte of data changed" "$work/data-changed.exe" "$work/ca/test-cert.pem" refused \
  "MISMATCH"
expect_verify "unsigned" "$work/unsigned.exe" "$work/ca/test-cert.pem" refused "No signature found"
expect_verify "another trust root" "$work/signed.exe" "$work/other/test-cert.pem" refused \
  "certificate verify error"

# Timestamps from a loopback RFC 3161 server (openssl ts) and from one that
# answers garbage. Each server's pid is checked before it is ever signalled.
servers=()
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do
    if [ "$pid" -gt 0 ] 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap stop_servers EXIT
# start_tsa MODE: the server's address in $tsa_url.
start_tsa() {
  local mode="$1" portfile="$work/tsa-$1.port" port=""
  mkdir -p "$work/tsa-$mode"
  "$python" "$root/tests/packaging/timestamp_server.py" "$AUTHENTICODE_OPENSSL" \
    "$work/tsa/tsa-cert.pem" "$work/tsa/tsa-key.pem" "$mode" "$work/tsa-$mode" >"$portfile" &
  servers+=("$!")
  for _ in $(seq 100); do
    port="$(head -n 1 "$portfile")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "FAIL: the $mode timestamp server did not start"; exit 1; }
  tsa_url="http://127.0.0.1:$port"
}
mkdir "$work/tsa"
(umask 077 && "$AUTHENTICODE_OPENSSL" req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 \
  -subj "/CN=Pelora test timestamps" -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
  -keyout "$work/tsa/tsa-key.pem" -out "$work/tsa/tsa-cert.pem" >/dev/null 2>&1)

start_tsa good
if authenticode_sign "$work/unsigned.exe" "$work/stamped.exe" "quern" "https://pelora.example" \
    "$tsa_url" "${credential[@]}"; then
  tsa_ca="$work/tsa/tsa-cert.pem"
  expect_verify "timestamped" "$work/stamped.exe" "$work/ca/test-cert.pem" ok \
    "Timestamp Server Signature verification: ok"
  # osslsigncode itself exits 0 here; the report's timestamp line must decide.
  tsa_ca="$work/other/test-cert.pem"
  expect_verify "timestamp from an untrusted server" "$work/stamped.exe" "$work/ca/test-cert.pem" \
    refused "the timestamp does not verify"
  tsa_ca="$work/tsa/tsa-cert.pem"
  expect_verify "timestamp asked for but absent" "$work/signed.exe" "$work/ca/test-cert.pem" \
    refused "the timestamp does not verify"
else
  fail "signing with a timestamp failed"
fi
tsa_ca=""

start_tsa garbage
if authenticode_sign "$work/unsigned.exe" "$work/garbage-stamp.exe" "quern" \
    "https://pelora.example" "$tsa_url" "${credential[@]}" >/dev/null 2>&1; then
  fail "signing succeeded with a timestamp server that answers garbage"
elif [ -e "$work/garbage-stamp.exe" ] || [ -e "$work/garbage-stamp.exe.part" ]; then
  fail "signing with a broken timestamp left a file behind"
else
  echo "ok: a timestamp server that answers garbage fails the signing"
fi

# A key that does not belong to the certificate signs nothing and leaves no file.
if authenticode_sign "$work/unsigned.exe" "$work/mismatched.exe" "quern" "https://pelora.example" "" \
    -certs "$work/ca/test-cert.pem" -key "$work/other/test-key.pem" >/dev/null 2>&1; then
  fail "signing with another certificate's key succeeded"
fi
if [ -e "$work/mismatched.exe" ] || [ -e "$work/mismatched.exe.part" ]; then
  fail "a failed signing left a file behind"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
