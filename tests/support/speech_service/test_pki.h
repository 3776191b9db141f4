// Throwaway certificates for loopback TLS, made with the openssl command at test time.
//
// make_test_pki(dir) writes into `dir`: a test CA, a server certificate it signs for
// "localhost" and 127.0.0.1, one it signs for "localhost" only, and a server certificate
// for both names signed by a second CA that nobody trusts. Clients are pointed at the test
// CA through SSL_CERT_FILE (use_test_ca()), set before the first TLS context is made.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/temp_home.h"

#include <filesystem>
#include <memory>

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

// A PKI in a temp folder of its own (<temp>/quorvel-pki-XXXXXX); making it points
// SSL_CERT_FILE at its CA. The folder goes with the object; the variable is left as it is
// (threads of the test may still read the environment), naming a CA that is gone. A test
// program that ends without destructors (std::_Exit) ends its TestCa first.
class TestCa {
public:
    static Result<std::unique_ptr<TestCa>> make();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    [[nodiscard]] const TestPki& pki() const { return m_pki; }

private:
    TestCa() = default;
    TempDir m_dir{"quorvel-pki"};
    TestPki m_pki;
};

// One TestCa per test process, made at the first call and ended when the process exits.
// Aborts the test process when openssl fails (nothing could run without it).
const TestPki& use_test_ca();

} // namespace quorvel::test
