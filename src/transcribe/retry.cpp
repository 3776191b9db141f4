#include "src/transcribe/retry.h"

#include "src/transcribe/endpoints.h"
#include "src/transcribe/recognition_choice.h"
#include "src/transcribe/recording.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace quorvel {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[nodiscard]] std::unexpected<Error> os_error(int code) {
    return std::unexpected(Error(std::system_category().message(code)));
}

std::optional<std::string> language_for_session(const AppSettings& settings) {
    if (settings.language == "auto") {
        return std::nullopt;
    }
    return settings.language;
}

void put_out(const RetryEffects& effects, const std::string& text, bool direct_typing) {
    const auto put = [&text](const std::function<Status(const std::string&)>& step) {
        if (step) {
            // Output failures are ignored (retry.h): the row holds the new text already,
            // and the reply says so whether or not the text reached the application.
            (void)step(text);
        }
    };
    if (direct_typing) {
        put(effects.type_text);
        return;
    }
    put(effects.write_clipboard);
    put(effects.simulate_paste);
}

// The whole-recording session of the place and mode chosen now, and the row's label.
struct Transcribed {
    Result<std::string> text;
    std::string label;
};

boost::asio::awaitable<Transcribed> transcribe_again(const RecognitionChoice& choice, bool polish,
                                                     std::vector<std::uint8_t> wav,
                                                     const std::optional<std::string>& language,
                                                     const RetryDependencies& deps) {
    if (choice.site == RecognitionSite::Device) {
        auto text = transcribe_recording_device(wav, language, *deps.device, deps.device_options);
        if (text && text->empty()) {
            // Replacing the row's text with nothing would lose it: the row stays as it was.
            text = fail(NOTHING_RECOGNISED_TEXT);
        }
        co_return Transcribed{std::move(text), deps.device->model_name()};
    }
    // Two statements, not a co_await on each side of ?:, which GCC 12 miscompiles.
    if (polish) {
        auto text = co_await transcribe_recording_polish(std::move(wav), choice.token, language,
                                                         deps.options);
        co_return Transcribed{std::move(text), "official-polish"};
    }
    auto text =
        co_await transcribe_recording_asr(std::move(wav), choice.token, language, deps.options);
    co_return Transcribed{std::move(text), "official-asr"};
}

// The file's bytes, or the operating system's text for why it cannot be read.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return os_error(errno);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) {
            if (std::ferror(file.get())) {
                return os_error(errno ? errno : EIO);
            }
            break;
        }
    }
    return bytes;
}

} // namespace

boost::asio::awaitable<Result<std::string>>
run_retry_transcription(RetryDependencies deps, std::shared_ptr<HistoryManager> history,
                        std::int64_t id) {
    auto row = history->get(id);
    if (!row) {
        co_return fail(row.error().text());
    }
    if (!*row) {
        co_return fail("Entry not found");
    }
    if (!(*row)->audio_path) {
        co_return fail("No audio file for this entry");
    }
    auto wav = read_whole_file(*(*row)->audio_path);
    if (!wav) {
        co_return std::unexpected(wav.error());
    }

    const AppSettings before = deps.options.load_settings();
    const bool polish = before.polish_mode;
    const auto language = language_for_session(before);

    const auto choice = choose_recognition(before, deps.token_source);
    if (!choice) {
        co_return std::unexpected(choice.error());
    }

    auto transcribed = co_await transcribe_again(*choice, polish, std::move(*wav), language, deps);
    if (!transcribed.text) {
        co_return fail(transcribed.text.error().message);
    }
    const std::string& text = *transcribed.text;

    if (auto updated = history->update(id, text, transcribed.label); !updated) {
        co_return fail(updated.error().text());
    }

    put_out(deps.effects, text, deps.options.load_settings().direct_typing);
    if (deps.effects.emit) {
        deps.effects.emit("history-updated", nullptr);
    }
    co_return text;
}

} // namespace quorvel
