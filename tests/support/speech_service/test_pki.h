// Throwaway certificates for loopback TLS, made with the openssl command at test time.
//
// make_test_pki(dir) writes into `dir`: a test CA, a server certificate it signs for
// "localhost" and 127.0.0.1, one it signs for "localhost" only, and a server certificate
// for both names signed by a second CA that nobody trusts. Clients are pointed at the test
// CA through SSL_CERT_FILE (use_test_ca()), set before the first TLS context is made.
#pragma once

#include "platform/common/error.h"

#include <filesystem>

namespace quorvel::test {

struct CertPair {
    std::filesystem::path cert;
    std::filesystem::path key;
};

struct TestPki {
    std::filesystem::path ca_cert;
    CertPair server;         // localhost + 127.0.0.1, signed by ca_cert
    CertPair localhost_only; // localhost only, signed by ca_cert
    CertPair other_ca;       // localhost + 127.0.0.1, signed by an untrusted CA
};

Result<TestPki> make_test_pki(const std::filesystem::path& dir);

// One PKI per test process in a fresh temporary folder, with SSL_CERT_FILE pointing at its
// CA. Aborts the test process when openssl fails (nothing could run without it).
const TestPki& use_test_ca();

} // namespace quorvel::test
