// The data-control clipboard on both compositors it serves, a headless sway and a headless
// KWin of the test's own: one implementation, the same behaviour on each.
#include "platform/wayland/data_control_clipboard.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/sway/sway_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::wayland::DataControlClipboard;

// A compositor of the test's own, and the display its clients connect to.
class Compositor {
public:
    virtual ~Compositor() = default;
    [[nodiscard]] virtual const std::string& display() const = 0;
};

class Sway final : public Compositor {
public:
    explicit Sway(std::unique_ptr<test::SwayServer> server)
        : m_server(std::move(server)) {}
    const std::string& display() const override { return m_server->wayland_display(); }

private:
    std::unique_ptr<test::SwayServer> m_server;
};

class Kwin final : public Compositor {
public:
    explicit Kwin(test::KwinSession session)
        : m_session(std::move(session)) {}
    const std::string& display() const override { return m_session.socket(); }

private:
    test::KwinSession m_session;
};

enum class Kind { Sway, Kwin };

class DataControlClipboardTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Sway) {
            auto sway = test::SwayServer::start();
            ASSERT_TRUE(sway) << sway.error().text();
            m_compositor = std::make_unique<Sway>(std::move(*sway));
        } else {
            auto kwin = test::KwinSession::start(m_home.path());
            ASSERT_TRUE(kwin) << kwin.error().text();
            m_compositor = std::make_unique<Kwin>(std::move(*kwin));
        }
    }

    std::unique_ptr<DataControlClipboard> open() {
        auto opened = DataControlClipboard::open(m_compositor->display());
        EXPECT_TRUE(opened) << opened.error().text();
        return opened ? std::move(*opened) : nullptr;
    }

    test::TempHome m_home{"quorvel-clipboard"};
    std::unique_ptr<Compositor> m_compositor;
};

TEST_P(DataControlClipboardTest, AnotherClientReadsOurTextAndEachReadIsCounted) {
    auto ours = open();
    auto other = open();
    ASSERT_TRUE(ours && other);
    const std::string text = "pasted — ✓ 日本 😀";
    ASSERT_TRUE(ours->set_text(text));
    EXPECT_EQ(ours->reads(), 0u);
    for (std::uint64_t read = 1; read <= 2; ++read) {
        auto got = other->text();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, std::optional<std::string>(text));
        EXPECT_TRUE(ours->wait_read(read - 1, 2s));
        EXPECT_EQ(ours->reads(), read);
    }
    // Our own text comes without a trip through the compositor: no read of it.
    auto own = ours->text();
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(*own, std::optional<std::string>(text));
    EXPECT_EQ(ours->reads(), 2u);
}

TEST_P(DataControlClipboardTest, AnotherOwnersTextReplacesOursAndIsReadBack) {
    auto ours = open();
    auto other = open();
    ASSERT_TRUE(ours && other);
    auto empty = ours->text();
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, std::nullopt);
    ASSERT_TRUE(ours->set_text("ours"));
    ASSERT_TRUE(other->set_text("from another owner"));
    auto read = ours->text();
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, std::optional<std::string>("from another owner"));
    // Nobody asked for ours.
    EXPECT_EQ(ours->reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Compositors, DataControlClipboardTest,
                         ::testing::Values(Kind::Sway, Kind::Kwin), [](const auto& info) {
                             return std::string(info.param == Kind::Sway ? "Sway" : "Kwin");
                         });

} // namespace
} // namespace quorvel
