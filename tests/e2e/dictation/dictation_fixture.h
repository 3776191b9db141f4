// The fixture of the end-to-end dictations: one private desktop per test program, and per
// test a key injector, the test token and a scripted speech service behind the relay.
#pragma once

#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/target_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// The desktop lives as long as the test program: GTK opens its display once per process, so
// all suites of a program share it.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        DESKTOP = new Desktop();
        if (Status started = DESKTOP->start(); !started) {
            failure() = started.error().text();
        }
    }
    void TearDown() override {
        delete DESKTOP;
        DESKTOP = nullptr;
    }
    static std::string& failure() {
        static std::string text;
        return text;
    }
};

inline ::testing::Environment* const DESKTOP_ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment());

template <typename Base = ::testing::Test> class DictationFixture : public Base {
protected:
    void SetUp() override {
        ASSERT_EQ(DesktopEnvironment::failure(), "") << "the test desktop did not start";
        auto injector = KeyInjector::open(DESKTOP->display->display());
        ASSERT_TRUE(injector) << injector.error().text();
        keys.emplace(std::move(*injector));
        ASSERT_TRUE(DESKTOP->store_token(TOKEN));
    }

    // A speech service with `script` behind the fixed port.
    void serve(std::vector<Step> script) {
        auto service = SpeechService::start(
            {DESKTOP->pki->server.cert, DESKTOP->pki->server.key, std::move(script)});
        ASSERT_TRUE(service) << service.error().text();
        speech = std::move(*service);
        auto r = TcpRelay::start(SPEECH_PORT, speech->port());
        ASSERT_TRUE(r) << r.error().text();
        relay = std::move(*r);
    }

    // Waits while the GTK loop runs, so the target window takes the keys typed into it.
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return TargetWindow::run_until(done, limit);
    }

    std::optional<KeyInjector> keys;
    std::unique_ptr<SpeechService> speech;
    std::unique_ptr<TcpRelay> relay;
};

using DictationE2E = DictationFixture<>;

} // namespace quorvel::test
