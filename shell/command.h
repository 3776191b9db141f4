// The command channel between a page and native code, as the program's dispatcher sees it.
//
// Wire format (page side, see pages/): a page posts one object {id, cmd, args} to the
// script message handler "quorvel" (window.webkit.messageHandlers.quorvel.postMessage),
// which returns a promise. The shell answers that promise exactly once: it resolves with
// the reply's JSON value or rejects with the error text (a JavaScript Error whose message
// is the text). `id` is the page's own call number; the shell does not interpret it.
// Calls named "plugin:<facility>|<op>" never reach the program's dispatcher: the shell
// serves them itself after the capability check (shell/ipc.h).
//
// Threads: the dispatcher is called on the main (GTK) thread, one call at a time. A
// Responder may be answered from any thread (the answer is posted onto the main thread);
// it may be moved into another thread or task to answer later.
#pragma once

#include "platform/common/error.h"

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::shell {

class App;

// Answers one page call. Copyable handles share one slot: the first answer wins, later
// ones are dropped. A responder dropped without an answer leaves the page's promise
// pending (that is what "abandoned unanswered" means for a call still running at exit).
class Responder {
public:
    // For tests and for the shell itself: a responder that hands its answer to `sink`
    // (ok = resolved with the JSON text, !ok = rejected with the error text).
    using Sink = std::function<void(bool ok, std::string text)>;
    explicit Responder(Sink sink);

    // Resolves with a JSON value.
    void resolve(const nlohmann::json& value) const;
    // Resolves with JSON already serialised (must be valid JSON text).
    void resolve_json(std::string json_text) const;
    // Rejects with an error text.
    void reject(std::string text) const;
    // Resolves with `value` or rejects with its error's text().
    void answer(const Result<nlohmann::json>& value) const;

    [[nodiscard]] bool answered() const;

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

// One call as the shell delivers it to the program's dispatcher.
struct CommandCall {
    std::string name;         // exactly as called, nothing trimmed
    nlohmann::json args;      // the arguments object (an object unless raw_bytes)
    bool raw_bytes = false;   // the page sent bytes instead of a JSON object
    std::string window_label; // label of the window whose page made the call
    Responder responder;
};

// The program's command handler. Returns true when the name is one of its commands (the
// call is then answered, now or later, through call.responder); false leaves the call
// unanswered and the shell rejects it with "Command {} not found".
using CommandHandler = std::function<bool(const App& app, CommandCall& call)>;

} // namespace quorvel::shell
