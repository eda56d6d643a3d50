// Certificates for tests of TLS lines, made with openssl in a folder of the test's own.
#pragma once

#include "process_fixture.h"

#include <gtest/gtest.h>
#include <string>

// The certificates, made with openssl in a folder of the suite's own: a CA and a server
// certificate it signed for localhost and 127.0.0.1; one that expired in 2020; one for another
// name; a self-signed one and the pin of its key; a client certificate the CA signed, and the
// folder ser2net reads the allowed client certificates from.
inline const char* const TestCertificatesScript = R"(set -e
cd "$1"
cat > ca.cnf <<'EOF'
[ca]
default_ca = own
[own]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
EOF
: > index.txt
echo 01 > serial
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
request() { key "$1"; openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" -addext "subjectAltName=$3"; }
sign() { openssl ca -batch -notext -config ca.cnf -cert ca.crt -keyfile ca.key -in "$1.csr" -out "$1.crt" "${@:2}" 2>/dev/null; }
key ca
openssl req -x509 -new -key ca.key -out ca.crt -days 30 -subj "/CN=UPS Output test CA"
request server localhost "DNS:localhost,IP:127.0.0.1" && sign server -days 30
request expired localhost "DNS:localhost,IP:127.0.0.1"
sign expired -startdate 20200101000000Z -enddate 20200201000000Z
request other elsewhere.example "DNS:elsewhere.example" && sign other -days 30
request client operator "DNS:operator" && sign client -days 30
key self
openssl req -x509 -new -key self.key -out self.crt -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
openssl pkey -in self.key -pubout -outform der | openssl dgst -sha256 -binary | openssl enc -base64 > self.pin
openssl pkey -in server.key -pubout -outform der | openssl dgst -sha256 -binary | openssl enc -base64 > server.pin
mkdir -p auth/operator/allowed_certs
cp ca.crt auth/operator/allowed_certs/
openssl rehash auth/operator/allowed_certs
chmod 600 *.key
)";

// Makes the certificates of TestCertificatesScript in folder; a failure is the test's.
inline void MakeTestCertificates(const std::string& folder) {
  const TProgramRun made = RunProgram("/bin/bash", {"-c", TestCertificatesScript, "make", folder});
  if (made.ExitCode != 0) ADD_FAILURE() << "openssl did not make the certificates: " << made.Err;
}
