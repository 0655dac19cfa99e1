#!/usr/bin/env bash
# Writes a throw-away certificate authority and server certificates for tests
# of the stand-in archive server into DIR:
#   ca-bundle.crt              the test CA (what a client trusts)
#   server.crt, server.key     for 127.0.0.1 and localhost, signed by the CA
#   wronghost.crt, wronghost.key  for wrong.invalid only, signed by the CA
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca-bundle.crt -days 3 -subj "/CN=Lumorra Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
leaf() {  # name subject-alt-names
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca-bundle.crt -CAkey ca.key -CAcreateserial -out "$1.crt" -days 3 \
    -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
leaf server "IP:127.0.0.1,DNS:localhost"
leaf wronghost "DNS:wrong.invalid"
chmod 644 ca-bundle.crt server.crt wronghost.crt
