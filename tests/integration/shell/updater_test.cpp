#include "tests/integration/shell/https_server.h"

#include "platform/audio/audio_fake.h"
#include "platform/log/log.h"
#include "shell/app.h"
#include "shell/internal.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "src/dictation/recorder.h"
#include "src/ui/update_schedule.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/temp_home.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path g_dir;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

struct KeyPair {
    fs::path public_key;
    fs::path secret_key;
    // The configured form: base64 of the whole public-key file.
    std::string config_pubkey() const { return base64(read_file(public_key)); }
};

KeyPair make_key(const std::string& name) {
    KeyPair key{g_dir / (name + ".pub"), g_dir / (name + ".key")};
    if (run("minisign -G -W -p '" + key.public_key.string() + "' -s '" + key.secret_key.string() +
            "'") != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    return key;
}

// minisign's two signature forms: "ED" (prehashed, its default) and "Ed" (`-S -l`).
enum class Form { Prehashed, Legacy };

// The minisign signature text of `bytes`, made by the real tool.
std::string sign(const KeyPair& key, const std::string& bytes, Form form = Form::Prehashed,
                 const std::string& trusted = "quorvel 0.3.0") {
    const bool legacy = form == Form::Legacy;
    static int counter = 0;
    fs::path file = g_dir / ("package-" + std::to_string(++counter));
    write_file(file, bytes);
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                          key.secret_key.string() + "' -m '" + file.string() + "' -t '" + trusted +
                          "'";
    if (run(command) != 0) {
        throw std::runtime_error("minisign -S failed");
    }
    std::string signature = read_file(file.string() + ".minisig");
    // The form really is the one asked for: the signature line starts with its algorithm.
    std::istringstream lines(signature);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<unsigned char> raw(line.size());
    std::size_t length = 0;
    if (sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < 2 || raw[0] != 'E' || raw[1] != (legacy ? 'd' : 'D')) {
        throw std::runtime_error("minisign made another signature form than asked for");
    }
    return signature;
}

const char* form_name(Form form) {
    return form == Form::Legacy ? "legacy (Ed)" : "prehashed (ED)";
}

class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_key = new KeyPair(make_key("release"));
        s_other = new KeyPair(make_key("other"));
    }
    static void TearDownTestSuite() {
        delete s_key;
        delete s_other;
    }

    void SetUp() override {
        exe = g_dir / ("installed-" + std::to_string(++s_count)) / "quorvel";
        fs::create_directories(exe.parent_path());
        write_file(exe, "old program");
        fs::permissions(exe, fs::perms(0755));
        config.endpoints = {server.url("/quorvel/releases/latest/download/latest.json")};
        config.pubkey = s_key->config_pubkey();
        config.current_version = "0.2.5";
    }

    void offer(const std::string& version, const std::string& package,
               const std::string& signature_text, bool under_platforms = true) {
        server.route("/pkg/" + version, {200, package});
        json entry{{"url", server.url("/pkg/" + version)}, {"signature", base64(signature_text)}};
        json manifest{
            {"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"}};
        if (under_platforms) {
            manifest["platforms"] = {{"linux-x86_64", entry},
                                     {"windows-x86_64", {{"url", "https://elsewhere/x"}}}};
        } else {
            manifest.update(entry);
        }
        server.route("/quorvel/releases/latest/download/latest.json", {200, manifest.dump()});
    }

    shell::Updater updater() {
        auto made = shell::Updater::create(config, shell::UpdaterOptions{exe});
        EXPECT_TRUE(made) << made.error().text();
        return *made;
    }

    static KeyPair* s_key;
    static KeyPair* s_other;
    static int s_count;
    HttpsServer server{g_dir / "cert.pem", g_dir / "key.pem"};
    shell::UpdaterConfig config;
    fs::path exe;
};
KeyPair* Updater::s_key = nullptr;
KeyPair* Updater::s_other = nullptr;
int Updater::s_count = 0;

TEST_F(Updater, AWellSignedPackageIsDownloadedAndInstalledOverTheExecutable) {
    for (const Form form : {Form::Prehashed, Form::Legacy}) {
        SCOPED_TRACE(form_name(form));
        const std::string package(300'000, form == Form::Legacy ? 'L' : 'N');
        offer("0.3.0", package, sign(*s_key, package, form));
        auto client = updater();
        auto release = client.check();
        ASSERT_TRUE(release) << release.error().text();
        ASSERT_TRUE(*release);
        EXPECT_EQ((*release)->version, "0.3.0");
        EXPECT_EQ((*release)->url, server.url("/pkg/0.3.0"));

        std::size_t received = 0;
        std::optional<std::uint64_t> announced;
        int finished = 0;
        auto bytes = client.download(
            **release,
            [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                received += chunk;
                announced = total;
            },
            [&] { ++finished; });
        ASSERT_TRUE(bytes) << bytes.error().text();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(announced, package.size());
        EXPECT_EQ(finished, 1);

        ASSERT_TRUE(client.install(**release, *bytes));
        EXPECT_EQ(read_file(exe), package);
        struct stat info {};
        ASSERT_EQ(::stat(exe.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        // Nothing is left beside it.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
    }
}

struct Refusal {
    const char* name;
    std::string served;    // bytes the server hands out
    std::string signature; // signature text in the manifest
    const char* reason;
};

// Both forms are held to the same key and the same trusted comment.
TEST_F(Updater, PackagesWhoseSignatureDoesNotHoldAreRefused) {
    const std::string package = "new program";
    for (const Form form : {Form::Prehashed, Form::Legacy}) {
        SCOPED_TRACE(form_name(form));
        std::string forged_comment = sign(*s_key, package, form);
        forged_comment.replace(forged_comment.find("quorvel 0.3.0"), 13, "quorvel 9.9.9");
        const Refusal cases[] = {
            {"changed package", "new program!", sign(*s_key, package, form),
             "invalid signature: the signature does not match the package"},
            {"other key", package, sign(*s_other, package, form),
             "invalid signature: the signature was made with another key"},
            {"changed trusted comment", package, forged_comment,
             "invalid signature: the trusted comment does not match its signature"},
            {"not a signature", package, "hello", "invalid signature: not a minisign signature"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            offer("0.3.0", c.served, c.signature);
            auto client = updater();
            auto release = client.check();
            ASSERT_TRUE(release && *release);
            auto bytes = client.download(**release, {}, {});
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error().text(), c.reason);
            // The install checks on its own as well.
            std::vector<std::uint8_t> raw(c.served.begin(), c.served.end());
            EXPECT_FALSE(client.install(**release, raw));
            EXPECT_EQ(read_file(exe), "old program");
        }
    }
}

TEST_F(Updater, ManifestFormsAndFailures) {
    const std::string package = "top-level program";
    // url and signature at the top of the manifest.
    offer("0.3.0", package, sign(*s_key, package), false);
    auto top = updater().check();
    ASSERT_TRUE(top && *top) << (top ? "no update" : top.error().text());
    EXPECT_TRUE(updater().download(**top, {}, {}));

    // Nothing newer than the running version.
    for (const char* version : {"0.2.5", "0.2.4", "0.2.5-rc.1"}) {
        offer(version, package, sign(*s_key, package));
        auto none = updater().check();
        ASSERT_TRUE(none) << none.error().text();
        EXPECT_FALSE(*none) << version;
    }

    // No signature for this platform.
    server.route("/quorvel/releases/latest/download/latest.json",
                 {200, json{{"version", "0.4.0"},
                            {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg/x")}}}}}}
                           .dump()});
    auto unsigned_release = updater().check();
    ASSERT_FALSE(unsigned_release);
    EXPECT_EQ(unsigned_release.error().text(),
              "the release manifest has no signature for linux-x86_64");

    // An unsuccessful status and an unreadable manifest are errors with a text.
    server.route("/quorvel/releases/latest/download/latest.json", {404, "gone"});
    auto missing = updater().check();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
    server.route("/quorvel/releases/latest/download/latest.json", {200, "<html>"});
    auto garbage = updater().check();
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().text(), "the release manifest is not a JSON object");

    // Only HTTPS is spoken, also for the package a manifest names.
    auto plain = shell::Updater::create(
        shell::UpdaterConfig{{"http://127.0.0.1:1/latest.json"}, config.pubkey, "0.2.5"},
        shell::UpdaterOptions{exe});
    EXPECT_FALSE(plain);
    shell::UpdateRelease elsewhere{"0.3.0", "0.2.5", "", "", "file:///etc/passwd", "x"};
    auto local_file = updater().download(elsewhere, {}, {});
    ASSERT_FALSE(local_file);
    EXPECT_EQ(local_file.error().text().rfind(
                  "failed to download the package from file:///etc/passwd: ", 0),
              0u)
        << local_file.error().text();
}

// A program's state for the two update commands: the real facility installing over
// `target`, a restart that only counts, and the events it emitted.
struct CommandApp {
    std::shared_ptr<shell::AppShared> shared;
    shell::App app;
    std::shared_ptr<std::vector<std::string>> events;
    std::shared_ptr<int> restarts;
};

CommandApp command_app(const shell::UpdaterConfig& config, const fs::path& target,
                       shell::UpdaterOptions options = {}) {
    options.executable = target;
    auto shared = std::make_shared<shell::AppShared>();
    shared->updater = config;
    CommandApp made{shared, shell::AppAccess::make(shared),
                    std::make_shared<std::vector<std::string>>(), std::make_shared<int>(0)};
    made.app.manage(std::make_shared<UpdateState>());
    made.app.manage(AudioRecorder::create(std::make_shared<platform::audio::FakeHost>()));
    auto facility = std::make_shared<UpdaterFacility>();
    // Held weakly: the facility lives in the registry of the very state it reads.
    std::weak_ptr<shell::AppShared> weak = shared;
    facility->obtain = [weak, options, restarts = made.restarts]() -> Result<UpdateClient> {
        auto created = shell::Updater::create(*weak.lock()->updater, options);
        if (!created) {
            return std::unexpected(created.error());
        }
        auto updater = std::make_shared<shell::Updater>(std::move(*created));
        UpdateClient client;
        client.check = [updater] {
            return updater->check();
        };
        client.download = [updater](const shell::UpdateRelease& r, const shell::ChunkCallback& c,
                                    const shell::FinishCallback& f) {
            return updater->download(r, c, f);
        };
        client.install = [updater](const shell::UpdateRelease& r, std::span<const std::uint8_t> b) {
            return updater->install(r, b);
        };
        client.restart = [restarts] {
            ++*restarts;
            return Error("not restarted in a test");
        };
        return client;
    };
    facility->emit = [events = made.events](std::string_view name, const json& payload) {
        events->push_back(std::string(name) + " " + payload.dump());
    };
    made.app.manage(facility);
    return made;
}

TEST_F(Updater, TheCheckRoutineAndTheRestartCommandOverTheRealTransport) {
    const std::string package = "program 0.3.0";
    offer("0.3.0", package, sign(*s_key, package));
    CommandApp program = command_app(config, exe);
    shell::App& app = program.app;

    auto reply = check_for_update(app);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, "\"0.3.0\"");
    EXPECT_EQ(*program.events,
              (std::vector<std::string>{"update-available {\"version\":\"0.3.0\"}",
                                        "update-downloaded {\"version\":\"0.3.0\"}"}));
    EXPECT_EQ(read_file(exe), "old program");

    auto restarted = restart_to_update(app, *app.state<AudioRecorder>());
    EXPECT_EQ(read_file(exe), package);
    EXPECT_EQ(*program.restarts, 1);
    EXPECT_FALSE(app.state<UpdateState>()->pending);
    ASSERT_FALSE(restarted);

    // An unreachable endpoint: the reply is the facility's text.
    program.shared->updater->endpoints = {"https://127.0.0.1:1/latest.json"};
    auto offline = check_for_update(app);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().text().rfind(
                  "failed to read the release manifest from https://127.0.0.1:1/latest.json: ", 0),
              0u)
        << offline.error().text();
}

// A server that trickles, or sends more than a manifest can be: the check ends within its
// limit (small ones here, through the options) with the failed step in its text, the loop
// logs it and runs its next check, and a check on demand runs too.
TEST_F(Updater, SlowOrOversizedTransfersEndTheCheckAndTheNextCheckRuns) {
    const std::string package = "program 0.3.0";
    const std::string signature = sign(*s_key, package);
    const std::string manifest_path = "/quorvel/releases/latest/download/latest.json";
    struct Case {
        const char* name;
        bool manifest_fails; // else the package fails
        HttpsRoute route;    // for the failing step
        shell::UpdaterOptions options;
        const char* cause; // in the error's text, after the step
    };
    shell::UpdaterOptions trickled_manifest;
    trickled_manifest.manifest.total = std::chrono::milliseconds(800);
    shell::UpdaterOptions small_manifest;
    small_manifest.manifest.max_bytes = 1000;
    shell::UpdaterOptions floor;
    floor.package = {std::chrono::milliseconds(60'000), std::nullopt, 1000,
                     std::chrono::seconds(1)};
    shell::UpdaterOptions total;
    total.package = {std::chrono::milliseconds(800), std::nullopt, 100, std::chrono::seconds(1)};
    const std::string padding(4000, ' ');
    const Case cases[] = {
        {"manifest trickles",
         true,
         {200, padding, Trickle{5, std::chrono::milliseconds(100)}},
         trickled_manifest,
         "Operation timed out after"},
        {"manifest too large",
         true,
         {200, padding},
         small_manifest,
         "it is larger than 1000 bytes"},
        {"package trickles below the floor",
         false,
         {200, std::string(4000, 'x'), Trickle{2, std::chrono::milliseconds(100)}},
         floor,
         "Operation too slow"},
        {"package above the floor never ends",
         false,
         {200, std::string(1'000'000, 'x'), Trickle{500, std::chrono::milliseconds(50)}},
         total,
         "Operation timed out after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failing = c.manifest_fails ? manifest_path : "/pkg/0.3.0";
        const std::string step =
            std::string(c.manifest_fails ? "failed to read the release manifest from "
                                         : "failed to download the package from ") +
            server.url(failing) + ": ";
        const auto break_server = [&] {
            offer("0.3.0", package, signature);
            HttpsRoute route = c.route;
            if (c.manifest_fails) {
                // Still a manifest once whole: only its pace or its size fails it.
                route.body = json{{"version", "0.3.0"}}.dump() + route.body;
            }
            server.route(failing, route);
        };
        CommandApp program = command_app(config, exe, c.options);

        // The loop: the failed step at warn, then the next check, which succeeds.
        break_server();
        test::LogCapture logs;
        int waits = 0;
        UpdaterTiming timing;
        timing.sleep = [&](std::chrono::milliseconds) {
            if (++waits == 2) {
                offer("0.3.0", package, signature); // the server recovers
            }
            return waits <= 2;
        };
        run_update_loop(program.app, timing);
        EXPECT_TRUE(logs.any([&](const test::LogRecord& r) {
            return r.level == log::Level::Warn &&
                   r.message.starts_with("Update check failed: " + step) &&
                   r.message.find(c.cause) != std::string::npos;
        })) << logs.dump();
        EXPECT_EQ(logs.count_message("Updater: checking for updates..."), 2u) << logs.dump();
        EXPECT_EQ(logs.count_message("Updater: v0.3.0 ready to install"), 1u) << logs.dump();
        EXPECT_FALSE(UPDATE_CHECK_IN_PROGRESS.load());

        // On demand: the failure's text is the reply, and the next check runs.
        program.app.state<UpdateState>()->pending.reset();
        break_server();
        auto refused = check_for_update(program.app);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().text().starts_with(step)) << refused.error().text();
        EXPECT_NE(refused.error().text().find(c.cause), std::string::npos)
            << refused.error().text();
        offer("0.3.0", package, signature);
        EXPECT_EQ(check_for_update(program.app), "\"0.3.0\"");
    }
}

// Whether this process can make a place read-only for everyone, root included: a
// read-only bind mount in the test's own mount namespace (set up in main). A user that is
// not root is refused by the mode bits already.
bool g_private_mounts = false;

// A folder or file made read-only for as long as this lives.
class ReadOnly {
public:
    explicit ReadOnly(fs::path place)
        : m_place(std::move(place)) {
        if (g_private_mounts) {
            m_mounted = ::mount(m_place.c_str(), m_place.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                        ::mount(nullptr, m_place.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                nullptr) == 0;
            EXPECT_TRUE(m_mounted)
                << "read-only bind mount of " << m_place << ": " << std::strerror(errno);
        } else {
            m_mode = fs::status(m_place).permissions();
            fs::permissions(
                m_place, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
    }
    ~ReadOnly() {
        if (m_mounted) {
            ::umount2(m_place.c_str(), MNT_DETACH);
        } else if (m_mode) {
            fs::permissions(m_place, *m_mode);
        }
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    static bool possible() { return g_private_mounts || ::geteuid() != 0; }

private:
    fs::path m_place;
    bool m_mounted = false;
    std::optional<fs::perms> m_mode;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a shell prints when it runs the program.
std::string output_of(const fs::path& program) {
    std::string out;
    if (FILE* pipe = popen(("'" + program.string() + "' 2>&1").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    return out;
}

TEST_F(Updater, AnInstallThatCannotBeWrittenIsRefusedNamingThePathAndLeavesNothing) {
    if (!ReadOnly::possible()) {
        GTEST_SKIP() << "root without a mount namespace of its own cannot make a place read-only";
    }
    const std::string package = "#!/bin/sh\necho new program\n";
    offer("0.3.0", package, sign(*s_key, package));
    struct Case {
        const char* name;
        bool folder; // the folder read-only, else only the program's file
    };
    for (const Case& c : {Case{"read-only folder", true}, Case{"read-only program file", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path program = g_dir / ("read-only-" + std::to_string(++s_count)) / "quorvel";
        fs::create_directories(program.parent_path());
        write_file(program, "#!/bin/sh\necho old program\n");
        fs::permissions(program, fs::perms(0755));
        CommandApp installed = command_app(config, program);
        shell::App& app = installed.app;
        ASSERT_EQ(check_for_update(app), "\"0.3.0\"");
        const fs::path refused = c.folder ? program.parent_path() : program;
        {
            ReadOnly read_only(refused);
            auto reply = restart_to_update(app, *app.state<AudioRecorder>());
            ASSERT_FALSE(reply);
            const std::string expected =
                "cannot install the update: " + refused.string() + " is not writable (";
            EXPECT_EQ(reply.error().text().rfind(expected, 0), 0u) << reply.error().text();
            EXPECT_EQ(output_of(program), "old program\n");
            EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"quorvel"});
            EXPECT_EQ(*installed.restarts, 0);
            auto state = app.state<UpdateState>();
            ASSERT_TRUE(state->pending) << "the update stays for a later try";
            EXPECT_EQ(state->pending->version, "0.3.0");
        }
        // Once it can be written, the same waiting update goes in.
        auto reply = restart_to_update(app, *app.state<AudioRecorder>());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), "not restarted in a test");
        EXPECT_EQ(output_of(program), "new program\n");
        EXPECT_EQ(names_in(program.parent_path()), std::vector<std::string>{"quorvel"});
        EXPECT_EQ(*installed.restarts, 1);
    }
}

} // namespace
} // namespace quorvel::testing

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    quorvel::test::TempDir dir("quorvel-updater");
    quorvel::testing::g_dir = dir.path();
    // Still one thread: a mount namespace of the process's own, whose mounts reach no one
    // else and end with it.
    quorvel::testing::g_private_mounts =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const fs::path cert = quorvel::testing::g_dir / "cert.pem";
    const fs::path key = quorvel::testing::g_dir / "key.pem";
    if (quorvel::testing::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                              "-nodes -days 2 -subj /CN=127.0.0.1 -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout '" +
                              key.string() + "' -out '" + cert.string() + "'") != 0) {
        return 1;
    }
    // The loopback server writes to clients that hang up on a trickle.
    std::signal(SIGPIPE, SIG_IGN);
    // Trust for this test process only; OpenSSL reads it when the updater sets up TLS.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
