# shellcheck shell=bash
# Authenticode signing of the Windows programs with osslsigncode, sourced by
# scripts/package --windows and by its test. Tools are called by absolute
# path; a credential never appears on a command line (osslsigncode reads the
# password from a file or a pipe given by -readpass).

authenticode_tool() {
  local path
  path="$(command -v "$1")" || { echo "authenticode: $1 is not installed" >&2; return 1; }
  printf '%s' "$path"
}
AUTHENTICODE_OSSLSIGNCODE="$(authenticode_tool osslsigncode)" || return 1
AUTHENTICODE_OPENSSL="$(authenticode_tool openssl)" || return 1

# authenticode_make_test_cert DIR: a throwaway self-signed code-signing
# certificate and its key, DIR/test-cert.pem and DIR/test-key.pem, valid for
# two days. The caller owns DIR (private, removed afterwards).
authenticode_make_test_cert() {
  local dir="$1"
  (umask 077 && "$AUTHENTICODE_OPENSSL" req -x509 -newkey rsa:3072 -nodes -sha256 -days 2 \
    -subj "/CN=Pelora test code signing (untrusted)" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,codeSigning" \
    -keyout "$dir/test-key.pem" -out "$dir/test-cert.pem" >/dev/null 2>&1) || {
    echo "authenticode: could not make the test certificate" >&2
    return 1
  }
}

# authenticode_sign IN OUT NAME URL [TIMESTAMP_URL] CREDENTIAL...
# Signs IN into OUT with a SHA-256 digest, the program's name and address in
# the signature and, with a TIMESTAMP_URL, an RFC 3161 timestamp. The
# credential words are osslsigncode's (-pkcs12 FILE | -certs FILE -key FILE,
# and -readpass FILE). OUT is written only on success.
authenticode_sign() {
  local in="$1" out="$2" name="$3" url="$4" ts="$5"
  shift 5
  local ts_args=()
  [ -n "$ts" ] && ts_args=(-ts "$ts")
  local log
  rm -f "$out.part"
  if ! log="$("$AUTHENTICODE_OSSLSIGNCODE" sign -h sha256 -n "$name" -i "$url" "${ts_args[@]}" "$@" \
      -in "$in" -out "$out.part" 2>&1)"; then
    echo "authenticode: signing $in failed:" >&2
    printf '%s\n' "$log" >&2
    rm -f "$out.part"
    return 1
  fi
  mv -f "$out.part" "$out"
}

# authenticode_verify FILE CA_FILE [TSA_CA_FILE]: succeeds when FILE carries
# a signature whose digest matches its bytes and whose certificate chains to
# CA_FILE; with TSA_CA_FILE, also a timestamp whose signer chains to it.
# osslsigncode's report goes to stdout. Its status alone is not enough: it
# succeeds when the timestamp's signature fails, so the report's lines decide.
authenticode_verify() {
  local file="$1" ca="$2" tsa_ca="${3-}" report status=0
  local tsa_args=()
  [ -n "$tsa_ca" ] && tsa_args=(-TSA-CAfile "$tsa_ca")
  report="$("$AUTHENTICODE_OSSLSIGNCODE" verify -in "$file" -CAfile "$ca" "${tsa_args[@]}" 2>&1)" ||
    status=$?
  printf '%s\n' "$report"
  [ $status -eq 0 ] || return 1
  grep -qx "Signature verification: ok" <<<"$report" || return 1
  if [ -n "$tsa_ca" ]; then
    grep -qx "Timestamp Server Signature verification: ok" <<<"$report" || {
      echo "authenticode: the timestamp does not verify against $tsa_ca"
      return 1
    }
  fi
}
