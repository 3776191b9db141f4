// Dictation orchestration: one dictation from the press of the push-to-talk key (or of the
// dictation shortcut) to the history row. Reacts to press, release and cancel, hides the
// main window, opens the overlay, plays the start cue, starts the streaming task and the
// recorder, hands every final sentence to the text output, and on release stops the
// recorder, waits for the whole result, stores it and shows the main window again.
//
// Everything below the flow (shell windows and events, recorder, speech session, text
// output, cue sounds, history, shortcuts, threads) is reached through DictationPorts, so
// the flow is driven by fakes in tests and by the real modules in the program
// (src/program/wiring/dictation.h).
//
// Threads:
// - on_ptt_press / on_ptt_release / accept_press / accept_release run on the keyboard-hook
//   or poll thread, or on the GTK main thread (shortcut handlers). They only touch flags,
//   take m_press_mutex for a pointer swap, log and start threads: they never block.
// - handle_press, handle_release, cancel_recording and finish_dictation run on threads of
//   their own (ports.spawn_thread); start_dictation and stop_dictation on the thread that
//   calls them (handle_press / handle_release). They block on the ports they call (the
//   start cue up to 2 s, the Stop reply up to 5 s, the result up to 60 s).
// - on_interim / on_final run on the speech session's task, one at a time; they take no
//   lock (Overlay::shows reads an atomic), so they never hold a worker.
// Nothing here may be called on the GTK main thread except the four reactions: the ports
// that touch windows and shortcuts post to the main thread and wait for it.
//
// The order of a start: the capture comes first, so the words spoken as the key goes down
// are recorded while the main window is hidden, the overlay opens and the place of recognition
// is chosen;
// the recorder's chunks wait in the PCM channel until the streaming task takes them.
// With the start cue on, the recording begins after the cue (the cue is not recorded). A
// start that ends early (recognition refused, its release gave up) stops its recorder and drops the
// waiting audio: nothing is sent. A release that comes while a capture's start still runs
// waits for that start to finish, then stops the recording as usual.
//
// Locks of the flow (no two of them are ever held at once, nor one of them together with
// the overlay's or the main window's own, overlay.h):
// - m_press_mutex: which dictation's release is still due (m_held, mirrored by
//   HOLD_ACTIVE). Taken by the reactions, never held across a port call.
// - m_gate: which dictation owns the Escape registration and the release of the recorder
//   (m_recording), and each dictation's start and release state. m_recorder_mutex: the
//   recorder's start, stop and cancel. Both are taken on the flow's own threads only and
//   are held across the port calls they order (shortcut requests that wait for the main
//   thread, the recorder's stop); the main thread never takes them, so those waits always
//   end.
//
// Each dictation has an id and is ended exactly once (end_dictation): a release ends the
// dictation its own press started, never a later one. Its streaming result, its cancel
// and its wake-up only ever satisfy its own end task; a result of a dictation that has
// already ended is dropped with a log line. FINAL_CLAIMED is held per dictation
// (Dictation::final_claimed), so a fallback paste of one dictation never looks at
// another's sentences.
//
// The overlay and the main window's hold belong to overlay.h (Overlay, MainWindowHold): a
// dictation opens and hides them at its start and lets go of them at its end.
#pragma once

#include "platform/common/error.h"
#include "platform/monitor/monitor.h"
#include "platform/secret_store/secret_store.h"
#include "src/data/settings.h"
#include "src/dictation/dictation_result.h"
#include "src/dictation/overlay.h"
#include "src/dictation/recorder.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"
#include "src/transcribe/recognition_choice.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the flow hands to the streaming task of one dictation.
struct StreamingRequest {
    // Where the speech is recognised; the service's token.
    RecognitionChoice choice;
    std::optional<std::string> language;
    bool polish_mode = false;
    // Requested when Escape cancels the dictation: recognition on this computer ends at
    // once (no further text). The service's session ignores it and ends with its audio.
    std::stop_token cancelled;
    TranscriptCallback on_final;
    TranscriptCallback on_interim;
    // The end of run_streaming_task: called once with the session's result, on any thread.
    std::function<void(StreamingResult)> on_done;
};

// Spawns run_streaming_task on the run time with a capture's waiting audio. Called at most
// once; dropped without a call, the audio that waited for a session is dropped with it.
using StreamingTaskStart = std::function<void(StreamingRequest)>;

// The text output of one dictation: its sentences are put in strictly in their order, and
// the fallback puts in the whole text only when no sentence of this dictation was claimed
// (the flag is the dictation's own FINAL_CLAIMED). Both return at once.
struct DictationOutputPorts {
    std::function<void(std::string text)> instant_paste;
    std::function<void(std::string text, bool direct_typing)> fallback_paste;
};

// Each port is named after the operation it stands for, in the module named beside it; the
// program binds it to that operation (src/program/wiring/dictation.cpp), a test to a fake.
struct DictationPorts {
    // load_settings (src/data/settings.h).
    std::function<AppSettings()> load_settings;
    // primary_monitor_bounds (overlay.h), asked on the main thread.
    std::function<MonitorBounds()> primary_monitor_bounds;

    MainWindowPorts main_window;
    OverlayPorts overlay;

    // shell::App::emit: the event to every window.
    std::function<void(std::string_view event, nlohmann::json payload)> emit;

    // play_cue with the start cue's tones (523 Hz then 659 Hz) and play_stop_cue (sound.h):
    // each returns after the cue or after at most 2 s.
    std::function<void()> play_start_cue;
    std::function<void()> play_stop_cue;

    // The token store that choose_recognition (src/transcribe/recognition_choice.h) asks.
    platform::TokenSource access_token;
    // The history rows' label for speech recognised on this computer.
    std::string device_model_name;

    // The recorder (recorder.h).
    std::shared_ptr<Recorder> recorder;
    // capture_for_streaming_task (streaming_task.h) on the program's speech sessions.
    std::function<StreamingTaskStart(const std::function<void(PcmSender)>& start_recorder)>
        capture_for_streaming_task;

    // encode_wav_16bit (wav_writer.h).
    std::function<Result<std::vector<std::uint8_t>>(std::span<const float> samples,
                                                    std::uint32_t sample_rate)>
        encode_wav_16bit;

    // HistoryManager::add (src/data/history.h); a row that cannot be written is only logged.
    std::function<Status(const std::string& text, const std::string& model,
                         std::optional<int64_t> duration_ms)>
        add_history;

    // DictationOutput::create (dictation_output.h) on the program's text output;
    // `final_claimed` is the dictation's FINAL_CLAIMED.
    std::function<DictationOutputPorts(bool direct_typing,
                                       std::shared_ptr<std::atomic<bool>> final_claimed)>
        create_output;

    // DictationShortcuts::register_escape_shortcut and unregister_escape_shortcut
    // (dictation_shortcuts.h).
    std::function<void()> register_escape_shortcut;
    std::function<void()> unregister_escape_shortcut;

    // spawn_detached (src/data/detached_thread.h): `body` on a thread of its own.
    std::function<void(std::function<void()> body)> spawn_thread;
};

// The waits of the flow; the defaults are the product's.
struct DictationOptions {
    std::chrono::milliseconds release_poll_interval{50};
    int release_poll_count = 20;
    std::chrono::milliseconds stop_reply_limit{5000};
    std::chrono::milliseconds result_limit{60000};
    // How long the overlay shows the error a dictation ended with before it closes.
    std::chrono::milliseconds error_display{2500};
};

// One dictation, from its accepted press to its end.
struct Dictation {
    uint64_t id = 0;
    // FINAL_CLAIMED of this dictation: some text of it was already handed to the output.
    std::shared_ptr<std::atomic<bool>> final_claimed = std::make_shared<std::atomic<bool>>(false);
    // Set by start_dictation before the session starts; read by the session's callbacks
    // and the end task, which start after it.
    DictationOutputPorts output;
    RecognitionSite site = RecognitionSite::Service;
    // Requested by the Escape that cancels it.
    std::stop_source cancel;
    // The dictation whose release was still due when this one's press was accepted (the
    // push-to-talk key and the dictation shortcut held together): the one release that
    // comes ends both. Set before the dictation is published, then only read.
    std::shared_ptr<Dictation> superseded;
    // Guarded by DictationFlow::m_gate:
    bool capture_began = false;  // the recorder was started for it
    bool start_finished = false; // its start has returned, whichever way
    bool took_over_hold = false; // its start found the superseded dictation recording
    bool release_gave_up = false;
    bool cancelled = false;
    std::atomic<bool> ended{false}; // set once, by end_dictation
};

enum class ReleaseSource { PushToTalk, Shortcut };

class DictationFlow : public std::enable_shared_from_this<DictationFlow> {
public:
    static std::shared_ptr<DictationFlow> create(DictationPorts ports,
                                                 DictationOptions options = {});

    // The push-to-talk reactions (press and release callables of the keyboard hook).
    void on_ptt_press();
    void on_ptt_release();

    // The shared press and release reactions; `log_line` is the reaction's own info line.
    // accept_press returns false when the press was ignored (another press in progress).
    bool accept_press(std::string_view log_line);
    void accept_release(std::string_view log_line, ReleaseSource source);

    // The Escape shortcut's thread body.
    void cancel_recording();

    // The session's callbacks for dictation `dictation`.
    void on_interim(const std::shared_ptr<Dictation>& dictation, std::string text);
    void on_final(const std::shared_ptr<Dictation>& dictation, std::string text);

    // Runs `body` on a detached thread of its own.
    void spawn(std::function<void()> body);

private:
    DictationFlow(DictationPorts ports, DictationOptions options);

    // The press: the start of `dictation`, on a thread of its own.
    void handle_press(std::shared_ptr<Dictation> dictation);
    void start_dictation(const std::shared_ptr<Dictation>& dictation);
    // Starts the recorder for `dictation` unless its release has given up already.
    std::optional<StreamingTaskStart> begin_capture(const std::shared_ptr<Dictation>& dictation);
    // Stops a recorder that no session will take audio from; its audio is dropped.
    void drop_capture();
    void begin_streaming(const std::shared_ptr<Dictation>& dictation, const AppSettings& settings,
                         RecognitionChoice choice, StreamingTaskStart streaming);
    void finish_start(const std::shared_ptr<Dictation>& dictation, bool took_over_hold);
    void streaming_done(const std::shared_ptr<Dictation>& dictation, StreamingResult result);

    // The release: the stop of `dictation` and its end task.
    void handle_release(std::shared_ptr<Dictation> dictation, ReleaseSource source);
    // The release's wait: until `dictation` records, or its start has ended it, or the
    // polls are over; and in every case until a capture it began has been handed over.
    void wait_for_start(const std::shared_ptr<Dictation>& dictation);
    // With m_gate held: the recorder runs, and for `dictation`.
    bool records(const std::shared_ptr<Dictation>& dictation);
    void stop_dictation(const std::shared_ptr<Dictation>& dictation);
    void finish_dictation(const std::shared_ptr<Dictation>& dictation, bool direct_typing,
                          const std::string& model, std::optional<int64_t> duration_ms);

    // The one end of every dictation, whichever way it ends: its result entry, its overlay
    // (at once, or after `overlay_stays`) and its hold on the main window go. Later calls do
    // nothing.
    void end_dictation(const std::shared_ptr<Dictation>& dictation,
                       std::chrono::milliseconds overlay_stays = {});
    // The end of a dictation that failed with `message`: the error is emitted and its
    // overlay stays for error_display to show it.
    void end_with_error(const std::shared_ptr<Dictation>& dictation, const std::string& message);
    void emit(std::string_view event, nlohmann::json payload);

    DictationPorts m_ports;
    DictationOptions m_options;
    Overlay m_overlay;
    MainWindowHold m_main_window;
    DictationResultSlot m_results;
    std::atomic<uint64_t> m_next_id{1};

    // A press is being handled; further presses are ignored meanwhile. Atomic, seq_cst.
    std::atomic<bool> PRESS_IN_PROGRESS{false};
    // A release is still due for the current press. Atomic, seq_cst; changed together
    // with m_held under m_press_mutex.
    std::atomic<bool> HOLD_ACTIVE{false};

    std::mutex m_press_mutex;
    std::shared_ptr<Dictation> m_held; // guarded by m_press_mutex: its release is still due

    // Keeps a release's "never started" decision and a start's recorder start apart, so a
    // start never begins a recording after its release gave up.
    std::mutex m_gate;
    std::condition_variable m_start_finished; // with m_gate: some start has finished
    std::shared_ptr<Dictation> m_recording;   // guarded by m_gate: owns recorder and Escape
    // Guarded by m_gate: the dictation the recorder was last started for. m_recording may
    // still name an earlier one that lost its recorder while the next start's capture runs.
    uint64_t m_capture_id = 0;

    // Held across every start, stop and cancel of the recorder, so a start never comes
    // between a stop's reply and its join of the recorder thread (which would join, and
    // cut short, the new recording instead).
    std::mutex m_recorder_mutex;
};

} // namespace quorvel
