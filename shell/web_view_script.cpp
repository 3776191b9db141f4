// Scripts in a window's web view: events to the page, fire-and-forget scripts, and the
// evaluation that hands a script's outcome back to native code.
#include "shell/internal.h"

#include <nlohmann/json.hpp>

namespace quorvel::shell {

std::string event_script(std::string_view name, const nlohmann::json& payload) {
    // Serialised with replacement of invalid UTF-8 so a stray byte cannot break the script.
    const std::string name_json =
        nlohmann::json(std::string(name))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string payload_json =
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__quorvel_event && window.__quorvel_event(" + name_json + ", " + payload_json +
           ");";
}

namespace {

// An overlay's page loads in well under a second; what waits meanwhile is a few events.
constexpr std::size_t MAX_HELD_SCRIPTS = 256;

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace

void run_page_script(WindowState& window, std::string script) {
    if (window.web_view == nullptr) {
        return;
    }
    if (!window.page_committed) {
        if (window.held_scripts.size() >= MAX_HELD_SCRIPTS) {
            window.held_scripts.erase(window.held_scripts.begin());
        }
        window.held_scripts.push_back(std::move(script));
        return;
    }
    evaluate(window.web_view, script);
}

void page_committed(WindowState& window) {
    window.page_committed = true;
    for (const std::string& script : std::exchange(window.held_scripts, {})) {
        if (window.web_view != nullptr) {
            evaluate(window.web_view, script);
        }
    }
}

void page_load_started(WindowState& window) {
    window.page_committed = false;
}

Status Window::eval(std::string script) const {
    auto app = m_state->app.lock();
    if (!app) {
        return fail("window is closed");
    }
    // Fire and forget: never waits, so emit() from any thread cannot stall on the UI.
    std::weak_ptr<WindowState> weak = m_state;
    post_to_main([weak, script = std::move(script)]() mutable {
        auto state = weak.lock();
        if (state && !state->destroyed) {
            run_page_script(*state, std::move(script));
        }
    });
    return {};
}

namespace {

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Window::EvaluateDone> done(static_cast<Window::EvaluateDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        (*done)(fail(take_error_message(error, "the script failed")));
        return;
    }
    nlohmann::json outcome;
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0); text != nullptr) {
            outcome = nlohmann::json::parse(text, nullptr, false);
            if (outcome.is_discarded()) {
                outcome = nullptr;
            }
            g_free(text);
        }
    }
    g_object_unref(value);
    (*done)(std::move(outcome));
}

} // namespace

void Window::evaluate(std::string body, EvaluateDone done) const {
    std::weak_ptr<WindowState> weak = m_state;
    post_to_main([weak, body = std::move(body), done = std::move(done)]() mutable {
        auto state = weak.lock();
        if (!state || state->destroyed || state->web_view == nullptr) {
            done(fail("window is closed"));
            return;
        }
        webkit_web_view_call_async_javascript_function(state->web_view, body.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, on_evaluated,
                                                       new EvaluateDone(std::move(done)));
    });
}

} // namespace quorvel::shell
