# Sourced by scripts/test-release.sh: a throwaway code-signing CA with a
# signing certificate (as a .p12 and on a SoftHSM2 token) and an RFC 3161
# time-stamp authority on loopback (`openssl ts -reply` behind a small HTTP
# server). Nothing here is a real key; all of it lives in one folder that
# the caller removes.

# make_test_keys FOLDER: the CA, the signing key and certificate, the p12
# with its password in a file, and the time-stamp authority's key.
make_test_keys() {
  local k=$1
  mkdir -p -- "$k"
  (
    cd "$k"
    cat >ext.cnf <<'EOF'
[signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.crt -days 3650 \
      -subj "/CN=HOLLOWMERE test CA" -addext "basicConstraints=critical,CA:true" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    for who in signing tsa; do
      openssl req -newkey rsa:3072 -nodes -keyout "$who.key" -out "$who.csr" \
        -subj "/CN=HOLLOWMERE test $who/O=HOLLOWMERE" 2>/dev/null
      openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial \
        -out "$who.crt" -days 3650 -extfile ext.cnf -extensions "$who" 2>/dev/null >&2
    done
    head -c 18 /dev/urandom | base64 >p12.password
    openssl pkcs12 -export -inkey signing.key -in signing.crt -certfile ca.crt \
      -passout file:p12.password -out signing.p12
    echo 00 >tsa.serial
    cat >tsa.cnf <<EOF
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = $k/tsa.serial
crypto_device = builtin
signer_cert = $k/tsa.crt
certs = $k/ca.crt
signer_key = $k/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
  )
}

# start_test_tsa FOLDER: serves time stamps on a free loopback port; sets
# TSA_URL and TSA_PID.
start_test_tsa() {
  local k=$1
  rm -f -- "$k/tsa.port"
  python3 - "$k" <<'EOF' &
import http.server, subprocess, sys
keys = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", keys + "/tsa.cnf",
                                "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                               input=query, capture_output=True)
        if reply.returncode != 0 or not reply.stdout:
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(keys + "/tsa.port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(keys + "/tsa.port.tmp", keys + "/tsa.port")
server.serve_forever()
EOF
  TSA_PID=$!
  local i
  for i in $(seq 100); do
    [[ -s $k/tsa.port ]] && break
    sleep 0.1
  done
  [[ -s $k/tsa.port ]] || { echo "test-release: the time-stamp server did not start" >&2; return 1; }
  TSA_URL="http://127.0.0.1:$(cat "$k/tsa.port")/"
}

# make_test_token FOLDER: a SoftHSM2 token holding the signing key and its
# certificate; sets SOFTHSM2_CONF, TOKEN_MODULE, TOKEN_URI and TOKEN_PIN_FILE.
make_test_token() {
  local k=$1
  mkdir -p -- "$k/tokens"
  export SOFTHSM2_CONF=$k/softhsm2.conf
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$k/tokens" >"$SOFTHSM2_CONF"
  TOKEN_MODULE=/usr/lib/softhsm/libsofthsm2.so
  echo 4711 >"$k/token.pin"
  TOKEN_PIN_FILE=$k/token.pin
  softhsm2-util --init-token --free --label hollowmere-test --so-pin 123456 --pin 4711 >/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$k/signing.key" -out "$k/signing.pk8"
  softhsm2-util --import "$k/signing.pk8" --token hollowmere-test --label code-signing --id 01 --pin 4711 >/dev/null
  openssl x509 -in "$k/signing.crt" -outform DER -out "$k/signing.der"
  pkcs11-tool --module "$TOKEN_MODULE" --token-label hollowmere-test --login --pin 4711 \
    --write-object "$k/signing.der" --type cert --id 01 --label code-signing >/dev/null
  TOKEN_URI="pkcs11:token=hollowmere-test;object=code-signing"
}

# verify_signed FILE CA: the file carries a valid SHA-256 Authenticode
# signature from the test CA with a valid time stamp.
verify_signed() {
  local file=$1 ca=$2 out
  if ! out=$(osslsigncode verify -in "$file" -CAfile "$ca" -TSA-CAfile "$ca" 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
  grep -q 'Message digest algorithm *: SHA256' <<<"$out" \
    && grep -q 'Timestamp Server Signature verification: ok' <<<"$out" \
    || { printf '%s\n' "$out" >&2; echo "test-release: $file: no SHA-256 signature with a time stamp" >&2; return 1; }
}
