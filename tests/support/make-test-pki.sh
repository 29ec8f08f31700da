#!/bin/sh
# Makes the throwaway test PKI in the folder given as $1 (EC P-256 keys, ten-year validity):
#   ca.pem/ca.key                 the CA the tests trust
#   server.pem/server.key         127.0.0.1, ::1 and localhost, signed by ca
#   wrong-host.pem/wrong-host.key only wrong.pelora.test, signed by ca
#   other-ca.pem/other-ca.key     a CA nobody trusts
#   untrusted.pem/untrusted.key   127.0.0.1, ::1 and localhost, signed by other-ca
# Files are built in a scratch folder and moved into place, so a reader never sees half a set.
set -eu
out="$1"
mkdir -p "$out"
work=$(mktemp -d "$out/.work-XXXXXX")
# openssl chatters on stderr even when it succeeds: keep its output for a failure only.
exec 3>&2 2>"$work/openssl.log"
trap 'status=$?; [ $status -eq 0 ] || cat "$work/openssl.log" >&3; rm -rf "$work"' EXIT
cd "$work"

cat > req.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
CNF
cat > ca.ext <<'EXT'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EXT
cat > server.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = IP:127.0.0.1, IP:::1, DNS:localhost
EXT
cat > wrong-host.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong.pelora.test
EXT

key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
}
# ca NAME SUBJECT
ca() {
  key "$1"
  openssl req -new -config req.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -signkey "$1.key" -days 3650 -sha256 \
    -extfile ca.ext -out "$1.pem"
}
# leaf NAME SUBJECT EXTFILE ISSUER SERIAL
leaf() {
  key "$1"
  openssl req -new -config req.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -set_serial "$5" -days 3650 \
    -sha256 -extfile "$3" -out "$1.pem"
}

ca ca "/O=Pelora Tests/CN=Pelora Test CA"
leaf server "/O=Pelora Tests/CN=localhost" server.ext ca 1001
leaf wrong-host "/O=Pelora Tests/CN=wrong.pelora.test" wrong-host.ext ca 1002
ca other-ca "/O=Pelora Tests/CN=Pelora Untrusted CA"
leaf untrusted "/O=Pelora Tests/CN=localhost" server.ext other-ca 2001

openssl verify -CAfile ca.pem server.pem wrong-host.pem > /dev/null
openssl verify -CAfile other-ca.pem untrusted.pem > /dev/null

chmod 644 ./*.key ./*.pem
# ca.pem last: its presence marks a complete set.
for f in server wrong-host other-ca untrusted ca; do
  mv -f "$f.key" "$out/$f.key"
  mv -f "$f.pem" "$out/$f.pem"
done
