#include "tests/support/speech_service/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace quorvel::test {

namespace {

namespace fs = std::filesystem;

Status run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        return fail("openssl failed", command);
    }
    return {};
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

Status make_ca(const fs::path& dir, const std::string& name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
               " -subj '/CN=" +
               name + "' -keyout " + quoted(dir / (name + ".key")) + " -out " +
               quoted(dir / (name + ".crt")) +
               " -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
}

Result<CertPair> make_server(const fs::path& dir, const std::string& name, const std::string& ca,
                             const std::string& alt_names) {
    CertPair pair{dir / (name + ".crt"), dir / (name + ".key")};
    const fs::path csr = dir / (name + ".csr");
    const fs::path ext = dir / (name + ".ext");
    {
        std::ofstream out(ext);
        out << "subjectAltName=" << alt_names << "\n"
            << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    if (auto s = run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                     " -subj '/CN=localhost' -keyout " +
                     quoted(pair.key) + " -out " + quoted(csr));
        !s) {
        return std::unexpected(s.error());
    }
    if (auto s = run("openssl x509 -req -days 2 -in " + quoted(csr) + " -CA " +
                     quoted(dir / (ca + ".crt")) + " -CAkey " + quoted(dir / (ca + ".key")) +
                     " -CAcreateserial -out " + quoted(pair.cert) + " -extfile " + quoted(ext));
        !s) {
        return std::unexpected(s.error());
    }
    return pair;
}

} // namespace

Result<TestPki> make_test_pki(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    TestPki pki;
    if (auto s = make_ca(dir, "test-ca"); !s) {
        return std::unexpected(s.error());
    }
    if (auto s = make_ca(dir, "other-ca"); !s) {
        return std::unexpected(s.error());
    }
    pki.ca_cert = dir / "test-ca.crt";
    auto server = make_server(dir, "server", "test-ca", "DNS:localhost,IP:127.0.0.1");
    auto localhost = make_server(dir, "localhost-only", "test-ca", "DNS:localhost");
    auto other = make_server(dir, "other-ca-server", "other-ca", "DNS:localhost,IP:127.0.0.1");
    if (!server || !localhost || !other) {
        return fail("cannot make test certificates");
    }
    pki.server = *server;
    pki.localhost_only = *localhost;
    pki.other_ca = *other;
    return pki;
}

Result<std::unique_ptr<TestCa>> TestCa::make() {
    std::unique_ptr<TestCa> ca(new TestCa());
    auto made = make_test_pki(ca->m_dir.path());
    if (!made) {
        return std::unexpected(made.error());
    }
    ca->m_pki = std::move(*made);
    ::setenv("SSL_CERT_FILE", ca->m_pki.ca_cert.c_str(), 1);
    return ca;
}

const TestPki& use_test_ca() {
    // Ended with the process's other statics; a test program that leaves by std::_Exit
    // holds a TestCa of its own instead.
    static const std::unique_ptr<TestCa> ca = [] {
        auto made = TestCa::make();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().text().c_str());
            std::abort();
        }
        return std::move(*made);
    }();
    return ca->pki();
}

} // namespace quorvel::test
