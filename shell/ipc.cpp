// Page-call routing and the shell's own facility operations that pages may call.
#include "shell/ipc.h"

#include "shell/clipboard.h"
#include "shell/context/context.h"
#include "shell/internal.h"
#include "shell/opener.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace quorvel::shell {

namespace {

[[nodiscard]] Result<double> number_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number()) {
        return fail(fmt::format("missing or invalid argument `{}`", key));
    }
    return args[key].get<double>();
}

[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return fail(fmt::format("missing or invalid argument `{}`", key));
    }
    return args[key].get<std::string>();
}

nlohmann::json position_json(const PhysicalPosition& p) {
    return {{"x", p.x}, {"y", p.y}};
}

nlohmann::json size_json(const PhysicalSize& s) {
    return {{"width", s.width}, {"height", s.height}};
}

template <typename T, typename F>
[[nodiscard]] Result<nlohmann::json> map_result(Result<T> value, F&& to_json) {
    if (!value) {
        return std::unexpected(value.error());
    }
    return to_json(*value);
}

[[nodiscard]] Result<nlohmann::json> status_json(Status status) {
    if (!status) {
        return std::unexpected(status.error());
    }
    return nlohmann::json(nullptr);
}

// Two numbers named `first` and `second`, given as {first, second} or {value: {first, second}}.
[[nodiscard]] Result<std::pair<double, double>>
number_pair_arg(const nlohmann::json& a, const char* first, const char* second) {
    const nlohmann::json& v = a.is_object() && a.contains("value") ? a["value"] : a;
    auto one = number_arg(v, first);
    auto two = number_arg(v, second);
    if (!one || !two) {
        return std::unexpected(!one ? one.error() : two.error());
    }
    return std::pair{*one, *two};
}

// The window operations that take arguments; nothing for any other name.
std::optional<Result<nlohmann::json>> window_setter(const Window& w, const nlohmann::json& a,
                                                    std::string_view op) {
    if (op == "set_size" || op == "set_position") {
        // Logical pixels.
        const bool size = op == "set_size";
        auto pair = size ? number_pair_arg(a, "width", "height") : number_pair_arg(a, "x", "y");
        if (!pair) {
            return std::unexpected(pair.error());
        }
        const auto [one, two] = *pair;
        return status_json(size ? w.set_size({one, two}) : w.set_position({one, two}));
    }
    if (op == "set_always_on_top") {
        if (!a.is_object() || !a.contains("value") || !a["value"].is_boolean()) {
            return fail("missing or invalid argument `value`");
        }
        return status_json(w.set_always_on_top(a["value"].get<bool>()));
    }
    return std::nullopt;
}

// The window operations without arguments; nothing for any other name.
std::optional<Result<nlohmann::json>> window_action(const Window& w, std::string_view op) {
    using Json = nlohmann::json;
    if (op == "outer_position" || op == "inner_position") {
        return map_result(op == "outer_position" ? w.outer_position() : w.inner_position(),
                          position_json);
    }
    if (op == "inner_size" || op == "outer_size") {
        return map_result(op == "inner_size" ? w.inner_size() : w.outer_size(), size_json);
    }
    if (op == "scale_factor") {
        return map_result(w.scale_factor(), [](double s) { return Json(s); });
    }
    if (op == "is_visible") {
        return map_result(w.is_visible(), [](bool v) { return Json(v); });
    }
    if (op == "title") {
        return map_result(w.title(), [](const std::string& t) { return Json(t); });
    }
    using Action = Status (Window::*)() const;
    static const std::pair<std::string_view, Action> ACTIONS[] = {
        {"start_dragging", &Window::start_dragging},
        {"show", &Window::show},
        {"hide", &Window::hide},
        {"close", &Window::close},
        {"set_focus", &Window::set_focus},
    };
    for (const auto& [name, action] : ACTIONS) {
        if (op == name) {
            return status_json((w.*action)());
        }
    }
    return std::nullopt;
}

[[nodiscard]] Result<nlohmann::json> window_op(const App& app, const IncomingCall& call,
                                               std::string_view op) {
    auto window = app.window(call.window_label);
    if (!window) {
        return fail(fmt::format("window not found: {}", call.window_label));
    }
    if (auto done = window_setter(*window, call.args, op)) {
        return std::move(*done);
    }
    if (auto done = window_action(*window, op)) {
        return std::move(*done);
    }
    return fail(fmt::format("Command {} not found", call.name));
}

[[nodiscard]] Result<nlohmann::json> event_op(const App& app, const IncomingCall& call,
                                              std::string_view op) {
    const nlohmann::json& a = call.args;
    // Listening happens in the page (window.__quorvel_event dispatches to its listeners);
    // the native side has nothing to record.
    if (op == "listen" || op == "unlisten") {
        return nlohmann::json(nullptr);
    }
    const nlohmann::json payload =
        a.is_object() && a.contains("payload") ? a["payload"] : nlohmann::json(nullptr);
    if (op == "emit") {
        auto name = string_arg(a, "event");
        if (!name) {
            return std::unexpected(name.error());
        }
        return status_json(app.emit(*name, payload));
    }
    if (op == "emit_to") {
        auto name = string_arg(a, "event");
        auto target = string_arg(a, "target");
        if (!name || !target) {
            return std::unexpected(!name ? name.error() : target.error());
        }
        return status_json(app.emit_to(*target, *name, payload));
    }
    return fail(fmt::format("Command {} not found", call.name));
}

[[nodiscard]] Result<nlohmann::json> run_plugin_op(const App& app, const IncomingCall& call) {
    const std::string_view rest =
        std::string_view(call.name).substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return fail(fmt::format("Command {} not found", call.name));
    }
    const std::string_view facility = rest.substr(0, bar);
    const std::string_view op = rest.substr(bar + 1);
    if (facility == "window") {
        return window_op(app, call, op);
    }
    if (facility == "event") {
        return event_op(app, call, op);
    }
    if (facility == "clipboard-manager" || facility == "clipboard") {
        if (op == "write_text") {
            auto text = string_arg(call.args, "text");
            if (!text) {
                return std::unexpected(text.error());
            }
            return status_json(app.clipboard().write_text(*text));
        }
        if (op == "read_text") {
            return map_result(app.clipboard().read_text(),
                              [](const std::string& t) { return nlohmann::json(t); });
        }
    }
    if (facility == "opener" && op == "open_url") {
        auto url = string_arg(call.args, "url");
        if (!url) {
            return std::unexpected(url.error());
        }
        return status_json(app.opener().open_url(*url));
    }
    if (facility == "app") {
        const AppContext& context = app.context();
        if (op == "version") {
            return nlohmann::json(context.package_info.version.text());
        }
        if (op == "name") {
            return nlohmann::json(context.package_info.name);
        }
        if (op == "identifier") {
            return nlohmann::json(context.config.identifier);
        }
    }
    return fail(fmt::format("Command {} not found", call.name));
}

} // namespace

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(APP_ORIGIN)) {
        return false;
    }
    const std::string_view rest = uri.substr(APP_ORIGIN.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Status check_call(const Capability& capability, const IncomingCall& call) {
    const bool ours = is_app_origin(call.page_uri);
    if (!call.name.starts_with("plugin:")) {
        if (!ours) {
            return fail(fmt::format("Command {} not allowed from a remote origin", call.name));
        }
        return {};
    }
    return check_permission(capability, Caller{ours, call.window_label}, call.name, call.args);
}

Result<IncomingCall> parse_message(std::string_view json_text, std::string window_label,
                                   std::string page_uri) {
    nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return fail("invalid call: not a JSON object");
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        return fail("invalid call: no command name");
    }
    IncomingCall call;
    call.name = message["cmd"].get<std::string>();
    call.window_label = std::move(window_label);
    call.page_uri = std::move(page_uri);
    // Moved, not copied: a copy recurses once per nesting level, and a page's deeply nested
    // argument would exhaust the stack.
    if (message.contains("bytes")) {
        call.raw_bytes = true;
        call.args = std::move(message["bytes"]);
    } else if (message.contains("args") && message["args"].is_object()) {
        call.args = std::move(message["args"]);
    }
    return call;
}

void route_call(const App& app, IncomingCall call, Responder responder) {
    if (Status allowed = check_call(app.context().capability, call); !allowed) {
        responder.reject(allowed.error().text());
        return;
    }
    if (call.name.starts_with("plugin:")) {
        responder.answer(run_plugin_op(app, call));
        return;
    }
    const std::string name = call.name;
    CommandCall command{std::move(call.name), std::move(call.args), call.raw_bytes,
                        std::move(call.window_label), responder};
    bool handled = false;
    if (const CommandHandler& handler = AppAccess::shared(app)->command_handler; handler) {
        handled = handler(app, command);
    }
    if (!handled) {
        responder.reject(fmt::format("Command {} not found", name));
    }
}

} // namespace quorvel::shell
