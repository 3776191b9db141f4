#include "src/dictation/dictation.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

namespace quorvel {

namespace {

constexpr auto& TARGET = DICTATION_LOG_TARGET;

} // namespace

std::shared_ptr<DictationFlow> DictationFlow::create(DictationPorts ports,
                                                     DictationOptions options) {
    return std::shared_ptr<DictationFlow>(new DictationFlow(std::move(ports), options));
}

DictationFlow::DictationFlow(DictationPorts ports, DictationOptions options)
    : m_ports(std::move(ports))
    , m_options(options)
    , m_overlay(std::move(m_ports.overlay))
    , m_main_window(std::move(m_ports.main_window)) {}

void DictationFlow::spawn(std::function<void()> body) {
    m_ports.spawn_thread(std::move(body));
}

void DictationFlow::emit(std::string_view event, nlohmann::json payload) {
    m_ports.emit(event, std::move(payload));
}

// ---- the press: the reactions (hook, poll or main thread: flags, log, threads only), then
// the start of the dictation on a thread of its own ----

void DictationFlow::on_ptt_press() {
    accept_press("PTT press: start recording");
}

bool DictationFlow::accept_press(std::string_view log_line) {
    bool expected = false;
    if (!PRESS_IN_PROGRESS.compare_exchange_strong(expected, true)) {
        return false;
    }
    // The new dictation starts with its own FINAL_CLAIMED clear.
    auto dictation = std::make_shared<Dictation>();
    dictation->id = m_next_id.fetch_add(1);
    {
        // The hold and its dictation change together, so the release that takes the
        // hold takes exactly this dictation.
        std::lock_guard lock(m_press_mutex);
        dictation->superseded = std::exchange(m_held, dictation);
        HOLD_ACTIVE.store(true);
    }
    log::info(TARGET, "{}", log_line);
    spawn([self = shared_from_this(), dictation] { self->handle_press(dictation); });
    return true;
}

void DictationFlow::handle_press(std::shared_ptr<Dictation> dictation) {
    bool recorder_idle = false;
    {
        // Waits for a stop that is under way: the recorder is free once it has joined.
        std::lock_guard recorder(m_recorder_mutex);
        recorder_idle = !m_ports.recorder->is_recording();
    }
    if (recorder_idle) {
        start_dictation(dictation);
    }
    // A press that finds the dictation it took the hold from recording starts nothing: the
    // one release that comes ends that dictation, and this one silently.
    finish_start(dictation, !recorder_idle && dictation->superseded != nullptr);
    PRESS_IN_PROGRESS.store(false);
}

void DictationFlow::start_dictation(const std::shared_ptr<Dictation>& dictation) {
    const AppSettings settings = m_ports.load_settings();
    // The capture comes first, so words spoken as the key goes down are kept; with the
    // start cue on it comes after the cue, which must not be recorded.
    std::optional<StreamingTaskStart> streaming;
    if (!settings.sound_enabled) {
        streaming = begin_capture(dictation);
    }

    const OverlayPlace place = overlay_place(m_ports.primary_monitor_bounds(), settings);
    m_main_window.hide(dictation->id, dictation->ended);
    m_overlay.open(dictation->id, dictation->ended, place);

    if (settings.sound_enabled) {
        m_ports.play_start_cue();
        streaming = begin_capture(dictation);
    }
    if (!streaming) {
        log::info(TARGET, "Recording not started: its key was already released");
        end_dictation(dictation);
        return;
    }

    Result<RecognitionChoice> choice = choose_recognition(settings, m_ports.access_token);
    if (!choice) {
        drop_capture();
        log::error(TARGET, "Failed to start streaming: {}", choice.error().message);
        end_with_error(dictation, choice.error().message);
        return;
    }

    begin_streaming(dictation, settings, std::move(*choice), std::move(*streaming));
}

std::optional<StreamingTaskStart>
DictationFlow::begin_capture(const std::shared_ptr<Dictation>& dictation) {
    {
        std::lock_guard gate(m_gate);
        if (dictation->release_gave_up) {
            return std::nullopt;
        }
        dictation->capture_began = true;
        m_capture_id = dictation->id;
    }
    std::lock_guard recorder(m_recorder_mutex);
    return m_ports.capture_for_streaming_task([this](PcmSender pcm) {
        LevelCallback on_level = [this](float level) {
            emit("audio-level", level);
        };
        m_ports.recorder->start_recorder(std::move(on_level), std::move(pcm));
    });
}

void DictationFlow::drop_capture() {
    // The recorder is this start's own: PRESS_IN_PROGRESS keeps other starts out, and no
    // release or Escape stops it before the start has finished.
    std::lock_guard recorder(m_recorder_mutex);
    m_ports.recorder->send_recorder_command(RecorderCancel{});
    m_ports.recorder->stop_recorder();
}

void DictationFlow::begin_streaming(const std::shared_ptr<Dictation>& dictation,
                                    const AppSettings& settings, RecognitionChoice choice,
                                    StreamingTaskStart streaming) {
    // No release decides while this start runs: one that came waits for it (capture_began).
    std::lock_guard gate(m_gate);
    m_results.open(dictation->id);
    dictation->output = m_ports.create_output(settings.direct_typing, dictation->final_claimed);

    dictation->site = choice.site;
    StreamingRequest request;
    request.choice = std::move(choice);
    request.cancelled = dictation->cancel.get_token();
    if (settings.language != "auto") {
        request.language = settings.language;
    }
    request.polish_mode = settings.polish_mode;
    auto self = shared_from_this();
    request.on_interim = [self, dictation](std::string text) {
        self->on_interim(dictation, std::move(text));
    };
    request.on_final = [self, dictation](std::string text) {
        self->on_final(dictation, std::move(text));
    };
    request.on_done = [self, dictation](StreamingResult result) {
        self->streaming_done(dictation, std::move(result));
    };
    streaming(std::move(request));

    // An earlier dictation still named here lost its recorder on its own (the microphone
    // went away) before its release came: this one takes its place and its Escape.
    const bool escape_registered = m_recording != nullptr;
    m_recording = dictation;
    log::info(TARGET, "Recording started");
    // Inside the gate, so a release that gives up right now unregisters it after us.
    if (!escape_registered) {
        m_ports.register_escape_shortcut();
    }
}

void DictationFlow::finish_start(const std::shared_ptr<Dictation>& dictation, bool took_over_hold) {
    {
        std::lock_guard gate(m_gate);
        dictation->start_finished = true;
        dictation->took_over_hold = took_over_hold;
    }
    m_start_finished.notify_all();
}

// ---- the session's callbacks and its end ----

void DictationFlow::on_interim(const std::shared_ptr<Dictation>& dictation, std::string text) {
    if (m_overlay.shows(dictation->id)) {
        emit("asr-interim", std::move(text));
    }
}

void DictationFlow::on_final(const std::shared_ptr<Dictation>& dictation, std::string text) {
    log::info(TARGET, "ASR on_final callback: {}", text);
    dictation->final_claimed->store(true);
    if (m_overlay.shows(dictation->id)) {
        emit("asr-final", text);
    }
    dictation->output.instant_paste(std::move(text));
}

void DictationFlow::streaming_done(const std::shared_ptr<Dictation>& dictation,
                                   StreamingResult result) {
    if (m_results.store(dictation->id, std::move(result))) {
        log::info(TARGET, "Streaming result stored and notified");
    } else {
        log::info(TARGET, "Streaming result of an ended dictation dropped");
    }
}

// ---- the release: the reactions, then the stop and the end task ----

void DictationFlow::on_ptt_release() {
    accept_release("PTT release: stop recording", ReleaseSource::PushToTalk);
}

void DictationFlow::accept_release(std::string_view log_line, ReleaseSource source) {
    std::shared_ptr<Dictation> dictation;
    {
        std::lock_guard lock(m_press_mutex);
        if (!HOLD_ACTIVE.exchange(false)) {
            return;
        }
        dictation = std::exchange(m_held, nullptr);
    }
    log::info(TARGET, "{}", log_line);
    spawn([self = shared_from_this(), dictation, source] {
        self->handle_release(dictation, source);
    });
}

void DictationFlow::handle_release(std::shared_ptr<Dictation> dictation, ReleaseSource source) {
    if (dictation->superseded) {
        spawn([self = shared_from_this(), earlier = dictation->superseded, source] {
            self->handle_release(earlier, source);
        });
    }
    wait_for_start(dictation);

    bool recording = false;
    bool took_over_hold = false;
    {
        std::lock_guard gate(m_gate);
        if (dictation->cancelled) {
            return; // Escape ended it while this release waited
        }
        took_over_hold = dictation->took_over_hold;
        if (m_recording == dictation) {
            recording = records(dictation);
            m_recording = nullptr;
            m_ports.unregister_escape_shortcut();
        }
        // A start still under way must not begin a recording that no release stops.
        dictation->release_gave_up = !recording;
    }
    if (took_over_hold) {
        // The release of the dictation it took the hold from stops that recording.
        end_dictation(dictation);
        return;
    }
    if (recording) {
        stop_dictation(dictation);
        return;
    }

    if (source == ReleaseSource::PushToTalk) {
        log::warn(TARGET, "PTT release: recording never started, discarding");
    } else {
        log::warn(TARGET, "Shortcut release: recording never started, discarding");
    }
    end_dictation(dictation);
}

void DictationFlow::wait_for_start(const std::shared_ptr<Dictation>& dictation) {
    for (int attempt = 0; attempt < m_options.release_poll_count; ++attempt) {
        {
            std::unique_lock gate(m_gate);
            // A capture under way is this release's to stop once the start has handed it
            // to the session; the rest of the start (overlay, token) is short and bounded.
            m_start_finished.wait(
                gate, [&] { return !dictation->capture_began || dictation->start_finished; });
            if (dictation->took_over_hold || records(dictation)) {
                return;
            }
        }
        if (dictation->ended.load()) {
            return;
        }
        // The start cue still plays, or the recorder has not reported recording yet.
        std::this_thread::sleep_for(m_options.release_poll_interval);
    }
    std::unique_lock gate(m_gate);
    m_start_finished.wait(gate,
                          [&] { return !dictation->capture_began || dictation->start_finished; });
}

bool DictationFlow::records(const std::shared_ptr<Dictation>& dictation) {
    // The recorder's flag alone is no answer: a dictation that lost its recorder stays in
    // m_recording until the next start hands it over, and that start's capture sets the
    // flag meanwhile.
    return m_recording == dictation && m_capture_id == dictation->id &&
           m_ports.recorder->is_recording();
}

void DictationFlow::stop_dictation(const std::shared_ptr<Dictation>& dictation) {
    // Escape went with the recorder in handle_release.
    emit("transcribing", nullptr);

    std::optional<CapturedAudio> audio;
    {
        std::lock_guard recorder(m_recorder_mutex);
        audio = stop_and_take_audio(*m_ports.recorder, m_options.stop_reply_limit);
        if (audio) {
            m_ports.recorder->stop_recorder();
        }
    }
    if (!audio) {
        log::error(TARGET, "Failed to stop recording: {}", "Timeout waiting for audio data");
        end_dictation(dictation);
        return;
    }
    log::info(TARGET, "Got {} samples at {}Hz", audio->samples.size(), audio->sample_rate);

    const AppSettings settings = m_ports.load_settings();
    if (settings.sound_enabled) {
        spawn([self = shared_from_this()] { self->m_ports.play_stop_cue(); });
    }

    // Only the size is of interest: the whole recording is neither stored nor sent.
    Result<std::vector<std::uint8_t>> wav =
        m_ports.encode_wav_16bit(audio->samples, audio->sample_rate);
    if (!wav) {
        log::error(TARGET, "Failed to encode WAV: {}", wav.error().text());
        end_dictation(dictation);
        return;
    }
    log::info(TARGET, "WAV size: {} bytes", wav->size());

    std::string model;
    if (dictation->site == RecognitionSite::Device) {
        model = m_ports.device_model_name;
        log::info(TARGET, "Recognising on this computer with model={}...", model);
    } else {
        model = settings.polish_mode ? "official-polish" : "official-asr";
        log::info(TARGET, "Calling official API with model={}...", model);
    }

    std::optional<int64_t> duration_ms;
    if (audio->sample_rate != 0) {
        duration_ms = static_cast<int64_t>(static_cast<uint64_t>(audio->samples.size()) * 1000u /
                                           audio->sample_rate);
    }
    spawn([self = shared_from_this(), dictation, direct = settings.direct_typing, model,
           duration_ms] { self->finish_dictation(dictation, direct, model, duration_ms); });
}

void DictationFlow::finish_dictation(const std::shared_ptr<Dictation>& dictation,
                                     bool direct_typing, const std::string& model,
                                     std::optional<int64_t> duration_ms) {
    log::info(TARGET, "Waiting for streaming transcription to complete...");
    DictationResultSlot::Taken taken = m_results.wait_take(dictation->id, m_options.result_limit);
    StreamingResult result = [&]() -> StreamingResult {
        switch (taken.outcome) {
        case DictationResultSlot::Outcome::Taken:
            return std::move(*taken.result);
        case DictationResultSlot::Outcome::TimedOut:
            return fail(fmt::format("Streaming transcription timed out ({:g}s)",
                                    std::chrono::duration<double>(m_options.result_limit).count()));
        case DictationResultSlot::Outcome::Missing:
            break;
        }
        return fail("Streaming session result missing");
    }();

    if (result) {
        log::info(TARGET, "Transcription: {}", *result);
        m_overlay.close(dictation->id);
        dictation->output.fallback_paste(*result, direct_typing);
        if (!result->empty()) {
            if (Status added = m_ports.add_history(*result, model, duration_ms); !added) {
                // The text is out already; only the history loses it, so the log says so.
                log::error(TARGET, "Failed to save history: {}", added.error().text());
            }
        }
        end_dictation(dictation);
    } else {
        log::error(TARGET, "Transcription failed: {}", result.error().message);
        end_with_error(dictation, result.error().message);
    }
    emit("history-updated", nullptr);
}

// ---- the end of every dictation, and the Escape that cancels one ----

void DictationFlow::end_dictation(const std::shared_ptr<Dictation>& dictation,
                                  std::chrono::milliseconds overlay_stays) {
    if (dictation->ended.exchange(true)) {
        return;
    }
    m_results.close(dictation->id);
    if (overlay_stays <= std::chrono::milliseconds::zero()) {
        m_overlay.close(dictation->id);
    } else {
        // The overlay keeps its place and leaves the focus where it is; a press meanwhile
        // opens its own overlay, which this close then leaves alone.
        spawn([self = shared_from_this(), id = dictation->id, overlay_stays] {
            std::this_thread::sleep_for(overlay_stays);
            self->m_overlay.close(id);
        });
    }
    m_main_window.release(dictation->id);
}

void DictationFlow::end_with_error(const std::shared_ptr<Dictation>& dictation,
                                   const std::string& message) {
    emit("transcription-error", message);
    end_dictation(dictation, m_options.error_display);
}

void DictationFlow::cancel_recording() {
    std::shared_ptr<Dictation> dictation;
    {
        std::lock_guard gate(m_gate);
        if (!m_recording || !records(m_recording)) {
            return;
        }
        dictation = std::exchange(m_recording, nullptr);
        dictation->cancelled = true; // its release, should it come now, does nothing
        dictation->cancel.request_stop();
        log::info(TARGET, "Cancelling recording...");
        m_ports.unregister_escape_shortcut();
    }
    {
        // Only a release due for this dictation is made void; a later press keeps its own.
        std::lock_guard lock(m_press_mutex);
        for (auto held = m_held; held; held = held->superseded) {
            if (held == dictation) {
                m_held = nullptr;
                HOLD_ACTIVE.store(false);
                break;
            }
        }
    }
    {
        std::lock_guard recorder(m_recorder_mutex);
        m_ports.recorder->send_recorder_command(RecorderCancel{});
        m_ports.recorder->stop_recorder();
    }
    // Wakes an end task of this same dictation should one be waiting already; the
    // session's own result, still to come, is then dropped.
    m_results.store(dictation->id, fail("Recording cancelled"));
    end_dictation(dictation);
}

} // namespace quorvel
