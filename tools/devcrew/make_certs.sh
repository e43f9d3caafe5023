#!/usr/bin/env bash
# Makes a throw-away test CA and a server certificate signed by it, for the
# development crew centre and the HTTPS tests.
#   make_certs.sh DIR [HOST...]
# DIR gets ca.pem (the CA to trust), ca.key, server.pem and server.key. The
# server certificate names 127.0.0.1, ::1, localhost and every HOST given
# (default: crew.norvane.app, the test name of a moved crew centre).
set -euo pipefail
dir=${1:?usage: make_certs.sh DIR [HOST...]}
shift
hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(crew.norvane.app)
mkdir -p "$dir"
cd "$dir"
umask 077

san="IP:127.0.0.1,IP:::1,DNS:localhost"
for h in "${hosts[@]}"; do san="$san,DNS:$h"; done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=Norvane ACARS test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null

cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT

openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
