// The history row's Retry button clicked, as a user does, in the program's own main window:
// the real program and its built pages under a private X server with the scripted speech
// service, a history row whose recording exists, and the page reached through the
// accessibility bus to find where the button is (the click itself is an XTest click).
//
// The main window has the keyboard focus then, and the button the click focused would be
// pressed again by every space typed into it: the retry's text must not go there.
#include "src/data/history.h"
#include "tests/e2e/dictation/dictation_fixture.h"
#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/startup/page_accessibility.h"
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

const std::string OLD_TEXT = "What was heard first.";
const std::string NEW_TEXT = "Hello there. How are you?";

// The number of threads of process `pid`, 0 when it cannot be read.
int thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// A data folder holding one history row whose recording is the desktop's speech sample.
void one_row_with_its_recording(const fs::path& data_dir) {
    const fs::path recording = data_dir / "audio" / "1.wav";
    fs::create_directories(recording.parent_path());
    fs::copy_file(DESKTOP->speech_wav, recording);
    auto history = HistoryManager::open(data_dir, [] { return std::int64_t{1700000000}; });
    ASSERT_TRUE(history) << history.error().text();
    ASSERT_TRUE((*history)->add(OLD_TEXT, "official-asr", 1500, recording.string()));
}

std::string settings(bool direct_typing) {
    return std::string(R"({"ptt_key": "RightCtrl", "ui_language": "en", "direct_typing": )") +
           (direct_typing ? "true" : "false") + "}";
}

class RetryE2E : public DictationFixture<::testing::TestWithParam<bool>> {
protected:
    bool direct_typing() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Output, RetryE2E, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DirectTyping" : "Paste";
                         });

TEST_P(RetryE2E, OneClickInTheMainWindowIsOneSessionAndTypesNothingIntoIt) {
    serve({Step::wait_text("StopTranscription"), Step::text("{}"),
           Step::text(asr_event("SentenceEnd", NEW_TEXT, "s1")),
           Step::text(asr_event("TranscriptionCompleted"))});
    TempDir a11y_dir;
    auto a11y_bus = DbusSession::start(a11y_dir.path(), false);
    ASSERT_TRUE(a11y_bus) << a11y_bus.error().text();
    Program quorvel(*DESKTOP, settings(direct_typing()), one_row_with_its_recording,
                    {{"AT_SPI_BUS_ADDRESS", a11y_bus->address()}});
    ASSERT_TRUE(quorvel.started());
    ASSERT_TRUE(quorvel.wait_log("Quorvel started")) << quorvel.diagnostics();

    // The second start shows the main window and gives it the focus.
    ASSERT_TRUE(quorvel.start_again());
    auto probe = XProbe::open(DESKTOP->display->display());
    ASSERT_TRUE(probe) << probe.error().text();
    ASSERT_TRUE(wait_until(
        [&] {
            auto main = probe->find("Quorvel");
            return main && main->mapped && probe->focus() == main->id;
        },
        20s))
        << "the main window did not come up with the focus\n"
        << quorvel.diagnostics();

    PageAccessibility pages(a11y_bus->address());
    std::optional<PageAccessibility::Extents> retry;
    ASSERT_TRUE(wait_until(
        [&] {
            retry = pages.button_extents("Retry");
            return retry && retry->width > 0;
        },
        30s))
        << "the row has no Retry button\n"
        << quorvel.diagnostics();
    ASSERT_TRUE(pages.shows_text(OLD_TEXT));
    // Whatever the program starts lazily has started by now.
    std::this_thread::sleep_for(1s);
    const int threads_before = thread_count(quorvel.pid());
    ASSERT_GT(threads_before, 0);

    keys->move_pointer(retry->x + retry->width / 2, retry->y + retry->height / 2);
    keys->press_button(1);
    keys->release_button(1);

    ASSERT_TRUE(wait_until([&] { return pages.shows_text(NEW_TEXT); }, 30s))
        << "the row never showed the new text\n"
        << quorvel.diagnostics();
    const std::vector<std::string> rows = quorvel.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], NEW_TEXT + "|official-asr|1500");
    const std::string skipped = direct_typing() ? "Typing skipped" : "Paste skipped";
    EXPECT_TRUE(quorvel.wait_log(skipped + ": the keyboard focus is in the program's own window "
                                           "`main`"))
        << quorvel.diagnostics();

    // One click, one session, also 10 s later; the threads the retry used are gone (GLib's
    // idle workers may end meanwhile, so there may be fewer).
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(speech->connections().size(), 1u) << quorvel.diagnostics();
    EXPECT_LE(thread_count(quorvel.pid()), threads_before);
    EXPECT_EQ(probe->focus(), probe->find("Quorvel")->id) << "the focus left the main window";
    const std::string log = quorvel.log();
    EXPECT_EQ(log.find("Typed "), std::string::npos) << log;
    EXPECT_EQ(log.find("Paste simulated"), std::string::npos) << log;
}

} // namespace
} // namespace quorvel::test
