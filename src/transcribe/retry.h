// The retry pipeline: a history row's stored recording transcribed again, the row
// updated, the text put out the way a dictation does, and the pages told.
//
// Contract:
// - run_retry_transcription is one task; it blocks its thread on the history store, the
//   file read and the text output (typing lasts as long as the text needs), so it runs on
//   an io_context of its own (run_retry_transcription_to_end), never on the run time's
//   workers.
// - The recording is recognised where choose_recognition says (recognition_choice.h): by
//   the service's whole-recording session of the mode the settings name, or on this
//   computer (blocking the retry's thread while it decodes; polish mode has no meaning
//   there and the row's label is the model's name).
// - The error is the text the command replies with (Error::message only; no cause):
//   a store error's text, "Entry not found", "No audio file for this entry", the operating
//   system's text for an unreadable file, token_store_failure_text of a store that could
//   not be asked, ENGLISH_ONLY_TEXT, NOTHING_RECOGNISED_TEXT (on this computer, where
//   silence is no error of the session's), or the session's message.
// - On any error the row, the clipboard and the focused application are left as they were
//   and nothing is emitted. Output and event failures are ignored.
#pragma once

#include "platform/common/error.h"
#include "platform/secret_store/secret_store.h"
#include "src/data/history.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/recognizer_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace quorvel {

// What the retry needs from the rest of the program: the shell's event emission and
// clipboard, and the text output's typing and paste keystroke. Each is called on the
// retry's task.
struct RetryEffects {
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    std::function<Status(const std::string& text)> type_text;
    // The paste keystroke for `text`, which write_clipboard has just put on the clipboard.
    std::function<Status(const std::string& text)> simulate_paste;
    std::function<Status(const std::string& text)> write_clipboard;
};

inline constexpr const char* NOTHING_RECOGNISED_TEXT = "Nothing was recognised in the recording";

struct RetryDependencies {
    RetryEffects effects;
    platform::TokenSource token_source;
    TranscribeOptions options;
    // Speech recognised on this computer.
    std::shared_ptr<RecognizerCache> device;
    DeviceSessionOptions device_options;
};

boost::asio::awaitable<Result<std::string>>
run_retry_transcription(RetryDependencies deps, std::shared_ptr<HistoryManager> history,
                        std::int64_t id);

// The pipeline run to its end on the calling thread, on an io_context of its own: for a
// thread that may block for the whole retry (a command's), never a worker of the run time.
[[nodiscard]] Result<std::string>
run_retry_transcription_to_end(RetryDependencies deps, std::shared_ptr<HistoryManager> history,
                               std::int64_t id);

} // namespace quorvel
