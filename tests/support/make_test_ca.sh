#!/bin/sh
# Makes a throw-away certificate authority and loopback server certificates in the folder
# given as the only argument:
#   ca.pem                       the test CA that the tests trust
#   server.pem server.key        for localhost and 127.0.0.1, signed by ca.pem
#   wrongname.pem wrongname.key  for other.example only, signed by ca.pem
#   stranger.pem stranger.key    for localhost and 127.0.0.1, signed by another CA
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
cat > ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = tamsel test CA
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
CNF
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
make_ca() { # name
  openssl req -x509 -config ca.cnf -extensions v3_ca $ec -keyout "$1.key" -out "$1.pem" \
    -days 30 2>/dev/null
}
make_leaf() { # name ca san
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
    "$3" > "$1.ext"
  openssl req -new $ec -keyout "$1.key" -out "$1.csr" -subj "/CN=tamsel test server" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -out "$1.pem" -days 30 -extfile "$1.ext" 2>/dev/null
}
make_ca ca
make_ca otherca
make_leaf server ca "DNS:localhost,IP:127.0.0.1"
make_leaf wrongname ca "DNS:other.example"
make_leaf stranger otherca "DNS:localhost,IP:127.0.0.1"
