// Web views: the application URL scheme, the script message handler of the command
// channel, and the navigation policy (our scheme only; new browsing contexts go to the
// system browser when the URL is within the opener's scope).
#include "shell/internal.h"
#include "shell/ipc.h"

#include "platform/log/log.h"

#include <libsoup/soup.h>

namespace quorvel::shell {

namespace {

// The shell's own log lines (a link it could not hand to the browser, a web process that
// ended).
constexpr std::string_view SHELL_TARGET = "quorvel_shell";

constexpr const char* SCHEME = "quorvel";
constexpr const char* HANDLER = "quorvel";

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shared = static_cast<AppShared*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse answer = resolve_asset_request(shared->context.pages, uri != nullptr ? uri : "");
    if (answer.status != 200) {
        static constexpr char BODY[] = "Internal server error: no page to serve";
        answer.body.assign(BODY, BODY + sizeof(BODY) - 1);
        answer.content_type = "text/plain";
    }
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, guint(answer.status),
                                          answer.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    if (!answer.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct ViewLink {
    std::weak_ptr<AppShared> app;
    std::weak_ptr<WindowState> window;
};

void delete_link(gpointer data, GClosure*) {
    delete static_cast<ViewLink*>(data);
}

// Holds the reply and its JavaScript context until the answer is given.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r))
        , js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    return Responder([pending](bool ok, std::string text) mutable {
        auto deliver = [pending = std::move(pending), ok, text = std::move(text)] {
            if (ok) {
                JSCValue* value = jsc_value_new_from_json(pending->js, text.c_str());
                if (value == nullptr) {
                    webkit_script_message_reply_return_error_message(pending->reply,
                                                                     "invalid JSON reply");
                    return;
                }
                webkit_script_message_reply_return_value(pending->reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
            }
        };
        // The reply objects belong to the main thread; a synchronous command answers
        // there already and needs no extra turn of the loop.
        if (g_main_context_is_owner(g_main_context_default())) {
            deliver();
        } else {
            post_to_main(std::move(deliver));
        }
    });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* link = static_cast<ViewLink*>(data);
    auto app = link->app.lock();
    auto window = link->window.lock();
    if (!app || !window || window->destroyed || window->web_view == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "window is closed");
        return TRUE;
    }
    Responder responder = make_responder(reply, message);
    char* json = jsc_value_to_json(message, 0);
    const char* uri = webkit_web_view_get_uri(window->web_view);
    auto call =
        parse_message(json != nullptr ? json : "", window->config.label, uri != nullptr ? uri : "");
    g_free(json);
    if (!call) {
        responder.reject(call.error().text());
        return TRUE;
    }
    route_call(AppAccess::make(app), std::move(*call), responder);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* link = static_cast<ViewLink*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = webkit_uri_request_get_uri(request);
    const std::string uri = raw != nullptr ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        auto app = link->app.lock();
        if (app && app->opener && app->context.capability.url_in_scope(uri)) {
            if (Status opened = app->opener->open_url(uri); !opened) {
                log::warn(SHELL_TARGET, "Failed to open link in the browser: {}",
                          opened.error().text());
            }
        }
        return TRUE;
    }
    if (is_app_origin(uri) || uri == "about:blank") {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// window.open() and target=_blank arrive as a new-window policy decision first; a view
// asked for anyway is refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto window = static_cast<ViewLink*>(data)->window.lock();
    if (!window) {
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        page_load_started(*window);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        page_committed(*window);
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(SHELL_TARGET, "Web process ended unexpectedly: reason {}", int(reason));
}

} // namespace

void install_url_scheme(AppShared& shared) {
    shared.web_context = webkit_web_context_new();
    webkit_web_context_set_cache_model(shared.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(shared.web_context, SCHEME, serve_request, &shared,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shared.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

WebKitWebView* create_web_view(const std::shared_ptr<AppShared>& shared,
                               const std::shared_ptr<WindowState>& window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string label_json = nlohmann::json(window->config.label).dump();
    // Events that come before the page's own script has run wait in __quorvel_early for it
    // (pages/src/shell/event.ts takes them over).
    const std::string boot =
        "window.__QUORVEL_WINDOW__ = Object.freeze({label: " + label_json +
        "});"
        "window.__quorvel_event = function (name, payload) {"
        "  var early = window.__quorvel_early || (window.__quorvel_early = []);"
        "  if (early.length >= 256) early.shift();"
        "  early.push([name, payload]);"
        "};";
    WebKitUserScript* script =
        webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER,
                                                                           nullptr);
    g_signal_connect_data(content, "script-message-with-reply-received::quorvel",
                          G_CALLBACK(on_script_message), new ViewLink{shared, window}, delete_link,
                          GConnectFlags(0));

    // Views after the first share its web process.
    WebKitWebView* related = nullptr;
    if (shared->root_view != nullptr) {
        related = shared->root_view;
    }
    GtkWidget* widget = nullptr;
    if (related != nullptr) {
        widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content, nullptr));
    } else {
        widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared->web_context,
                                         "user-content-manager", content, nullptr));
        shared->root_view = WEBKIT_WEB_VIEW(widget);
        g_object_ref_sink(widget); // the root stays valid as a relation after its window goes
    }
    g_object_unref(content);
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);

    if (window->config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new ViewLink{shared, window}, delete_link, GConnectFlags(0));
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new ViewLink{shared, window}, delete_link, GConnectFlags(0));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    return view;
}

} // namespace quorvel::shell
