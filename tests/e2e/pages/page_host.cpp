#include "tests/e2e/pages/page_host.h"

#include "src/data/settings.h"
#include "src/dictation/overlay.h"
#include "src/program/startup.h"
#include "src/ui/context.h"
#include "src/ui/embedded_pages.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#ifndef QUORVEL_PAGE_HELPERS_JS
#error "QUORVEL_PAGE_HELPERS_JS must name page_helpers.js"
#endif
#ifndef QUORVEL_PAGE_SHOTS_DIR
#error "QUORVEL_PAGE_SHOTS_DIR must name the folder for screenshots"
#endif

namespace quorvel::test {

namespace fs = std::filesystem;

PageHost* PAGES = nullptr;

double now_ms() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
           1000.0;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

// ---- ScriptedNative ---------------------------------------------------------------------

void ScriptedNative::script(const std::string& cmd, Reply reply) {
    script(cmd, [reply](const json&) { return reply; });
}

void ScriptedNative::script(const std::string& cmd, Script script) {
    m_scripts.insert_or_assign(cmd, std::move(script));
}

void ScriptedNative::script_next(const std::string& cmd, std::initializer_list<Reply> replies) {
    auto& queue = m_next[cmd];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

bool ScriptedNative::dispatch(const shell::App&, shell::CommandCall& call) {
    m_calls.push_back({call.window_label, call.name, call.args, now_ms()});
    std::optional<Reply> reply;
    if (auto next = m_next.find(call.name); next != m_next.end() && !next->second.empty()) {
        reply = next->second.front();
        next->second.pop_front();
    } else if (auto standing = m_scripts.find(call.name); standing != m_scripts.end()) {
        reply = standing->second(call.args);
    }
    if (!reply) {
        return false; // the shell rejects it: "Command <name> not found"
    }
    switch (reply->kind()) {
    case Reply::Kind::Value:
        call.responder.resolve(reply->value());
        break;
    case Reply::Kind::Reject:
        call.responder.reject(reply->text());
        break;
    case Reply::Kind::Hold:
        m_held[call.name].push_back(call.responder);
        break;
    }
    return true;
}

std::vector<RecordedCall> ScriptedNative::calls_of(const std::string& cmd) const {
    std::vector<RecordedCall> found;
    for (const RecordedCall& c : m_calls) {
        if (c.cmd == cmd) {
            found.push_back(c);
        }
    }
    return found;
}

void ScriptedNative::forget_calls_of(const std::string& cmd) {
    std::erase_if(m_calls, [&](const RecordedCall& c) { return c.cmd == cmd; });
}

std::vector<std::string> ScriptedNative::names(const std::vector<std::string>& ignored) const {
    std::vector<std::string> found;
    for (const RecordedCall& c : m_calls) {
        if (std::find(ignored.begin(), ignored.end(), c.cmd) == ignored.end()) {
            found.push_back(c.cmd);
        }
    }
    return found;
}

bool ScriptedNative::wait_for_calls(const std::string& cmd, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
    return pump_until([&] { return calls_of(cmd).size() >= count; }, timeout);
}

bool ScriptedNative::answer_held(const std::string& cmd, const Reply& reply) {
    auto it = m_held.find(cmd);
    if (it == m_held.end() || it->second.empty()) {
        return false;
    }
    shell::Responder responder = it->second.front();
    it->second.pop_front();
    if (reply.kind() == Reply::Kind::Reject) {
        responder.reject(reply.text());
    } else {
        responder.resolve(reply.value());
    }
    return true;
}

std::size_t ScriptedNative::held(const std::string& cmd) const {
    auto it = m_held.find(cmd);
    return it == m_held.end() ? 0 : it->second.size();
}

json default_settings() {
    return json::parse(serialize_settings_compact(AppSettings::defaults()));
}

void script_program_defaults(ScriptedNative& native, const json& settings) {
    native.script("get_settings", Reply::value(settings));
    native.script("get_ui_language", Reply::value(settings["ui_language"]));
    native.script("get_history", Reply::value(json::array()));
    native.script("check_microphone", Reply::value(true));
    native.script("check_accessibility", Reply::value(true));
    native.script("get_launch_at_login", Reply::value(false));
    native.script("is_x11_only_desktop", Reply::value(false));
    for (const char* cmd : {"initialize_key_simulator", "save_settings", "set_ui_language",
                            "pause_shortcut", "resume_shortcut", "save_overlay_position"}) {
        native.script(cmd, Reply::value(nullptr));
    }
}

// ---- Page -------------------------------------------------------------------------------

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& helpers_script() {
    static const std::string script = read_file(QUORVEL_PAGE_HELPERS_JS);
    return script;
}

std::string quoted(const std::string& text) {
    return json(text).dump();
}

} // namespace

Result<json> Page::try_eval(const std::string& body) const {
    // Shared with the answer: one that comes after the wait gave up must not write into
    // a frame that has gone.
    auto outcome = std::make_shared<std::optional<Result<json>>>();
    m_window.evaluate(body, [outcome](Result<json> r) { *outcome = std::move(r); });
    if (!pump_until([&] { return outcome->has_value(); }, 20s)) {
        return fail("the page did not answer: " + body);
    }
    return std::move(**outcome);
}

json Page::eval(const std::string& body) const {
    auto value = try_eval(body);
    if (!value) {
        ADD_FAILURE() << "script failed: " << value.error().text() << "\n  in: " << body;
        return nullptr;
    }
    return *value;
}

bool Page::wait_for(const std::string& condition, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto value = try_eval("return !!(" + condition + ");");
        if (value && *value == true) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pump_for(10ms);
    }
}

json Page::page_errors() const {
    return eval("return __t.timeline('page-error').map((e) => e.text);");
}

void Page::wait_loaded() const {
    // The root holds the rendered page once React has mounted; then the helpers go in.
    const bool rendered =
        wait_for("document.readyState === 'complete' && document.getElementById('root') && "
                 "document.getElementById('root').childElementCount > 0",
                 20s);
    ASSERT_TRUE(rendered) << "the page of " << m_window.label() << " did not render";
    auto installed = try_eval(helpers_script() + "\nreturn !!window.__t;");
    ASSERT_TRUE(installed && *installed == true)
        << "helpers: " << (installed ? installed->dump() : installed.error().text());
}

void Page::reload() const {
    // The old document answers until the new one replaces it; the new one has a time
    // origin of its own.
    const json origin = eval("return performance.timeOrigin;");
    (void)try_eval("setTimeout(() => location.reload(), 0);");
    ASSERT_TRUE(wait_for("performance.timeOrigin !== " + origin.dump(), 20s));
    wait_loaded();
}

Rect Page::rect(const std::string& selector) const {
    json r = eval("return __t.rect(" + quoted(selector) + ");");
    if (!r.is_object()) {
        ADD_FAILURE() << "no element " << selector;
        return {};
    }
    return {r["x"].get<double>(), r["y"].get<double>(), r["width"].get<double>(),
            r["height"].get<double>()};
}

std::pair<int, int> Page::screen_origin() const {
    auto origin = m_window.inner_position();
    if (!origin) {
        ADD_FAILURE() << "no position: " << origin.error().text();
        return {0, 0};
    }
    return {origin->x, origin->y};
}

void Page::click_at(double x, double y) const {
    auto [ox, oy] = screen_origin();
    KeyInjector& input = m_host->input();
    input.move_pointer(ox + int(std::lround(x)), oy + int(std::lround(y)));
    pump_for(30ms);
    input.press_button(1);
    pump_for(20ms);
    input.release_button(1);
    pump_for(30ms);
}

void Page::click(const std::string& selector) const {
    // Scrolled to first, as a user does before clicking what lies outside the view.
    eval("const el = __t.find(" + quoted(selector) +
         "); if (el) el.scrollIntoView({block: 'nearest'}); await __t.frame();");
    Rect r = rect(selector);
    ASSERT_GT(r.width, 0) << selector << " has no size";
    click_at(r.center_x(), r.center_y());
}

std::string Page::text(const std::string& selector) const {
    json t = eval("return __t.text(" + quoted(selector) + ");");
    return t.is_string() ? t.get<std::string>() : "";
}

bool Page::exists(const std::string& selector) const {
    return eval("return !!__t.find(" + quoted(selector) + ");") == true;
}

std::string Page::style(const std::string& selector, const std::string& property) const {
    json s = eval("return __t.style(" + quoted(selector) + ", " + quoted(property) + ");");
    return s.is_string() ? s.get<std::string>() : "";
}

Page::Pixels Page::pixels(const Rect& area) const {
    Pixels out;
    (void)try_eval("await __t.frame(); await __t.frame();");
    pump_for(30ms);
    GdkWindow* window =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), ::Window(m_window.x11_id()));
    const int x = int(std::floor(area.x));
    const int y = int(std::floor(area.y));
    const int width = int(std::ceil(area.x + area.width)) - x;
    const int height = int(std::ceil(area.y + area.height)) - y;
    GdkPixbuf* image =
        window != nullptr ? gdk_pixbuf_get_from_window(window, x, y, width, height) : nullptr;
    if (image == nullptr) {
        ADD_FAILURE() << "cannot read the pixels of " << m_window.label();
        return out;
    }
    out.width = gdk_pixbuf_get_width(image);
    out.height = gdk_pixbuf_get_height(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* data = gdk_pixbuf_read_pixels(image);
    out.rgb.reserve(std::size_t(out.width) * out.height * 3);
    for (int row = 0; row < out.height; ++row) {
        for (int col = 0; col < out.width; ++col) {
            const guchar* p = data + std::size_t(row) * stride + std::size_t(col) * channels;
            out.rgb.insert(out.rgb.end(), p, p + 3);
        }
    }
    g_object_unref(image);
    return out;
}

fs::path Page::screenshot(const std::string& name) const {
    const fs::path path = m_host->screenshot_dir() / (name + ".png");
    // Two frames: what the last change drew is on the screen.
    (void)try_eval("await __t.frame(); await __t.frame();");
    pump_for(50ms);
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, ::Window(m_window.x11_id()));
    if (window == nullptr) {
        ADD_FAILURE() << "no X window for " << m_window.label();
        return path;
    }
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    if (pixels == nullptr) {
        ADD_FAILURE() << "cannot read the pixels of " << m_window.label();
        return path;
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr)) {
        ADD_FAILURE() << "cannot write " << path << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    g_object_unref(pixels);
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

// ---- PageHost ---------------------------------------------------------------------------

Result<std::unique_ptr<PageHost>> PageHost::start() {
    std::unique_ptr<PageHost> host(new PageHost());
    auto server = XvfbServer::start();
    if (!server) {
        return std::unexpected(server.error());
    }
    host->m_xvfb.emplace(std::move(*server));
    // HOME and the XDG folders of the whole process, before anything asks GLib for them.
    host->m_home.emplace("quorvel-pages");
    auto bus = DbusSession::start(host->m_home->runtime_dir(), false);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    host->m_bus.emplace(std::move(*bus));
    setenv("DISPLAY", host->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", host->m_bus->address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // The web view's language (the page's first language and how it writes times) and
    // the time zone are fixed, so the tests do not depend on the machine's. The zone is
    // not UTC, so a local date taken for a UTC one shows.
    setenv("LANG", "C.UTF-8", 1);
    setenv("LANGUAGE", "en_US", 1);
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();

    auto input = KeyInjector::open(host->display());
    if (!input) {
        return std::unexpected(input.error());
    }
    host->m_input.emplace(std::move(*input));
    host->m_display = XOpenDisplay(host->display().c_str());
    if (host->m_display == nullptr) {
        return fail("cannot open " + host->display());
    }

    PageHost* self = host.get();
    shell::AppBuilder builder;
    builder.with_clipboard()
        .on_command([self](const shell::App& app, shell::CommandCall& call) {
            return self->m_native.dispatch(app, call);
        })
        .on_window_event([self](const shell::Window& window, shell::WindowEvent& event) {
            if (event.kind() == shell::WindowEventKind::Moved) {
                self->m_moves[window.label()].push_back(now_ms());
            }
        });
    auto app = builder.build(build_app_context(embedded_page_table()));
    if (!app) {
        return std::unexpected(app.error());
    }
    host->m_app.emplace(*app);
    return host;
}

PageHost::~PageHost() {
    if (m_app) {
        for (const shell::Window& w : m_app->windows()) {
            (void)w.destroy();
        }
        pump_for(100ms);
    }
    m_app.reset();
    m_input.reset();
    if (m_display != nullptr) {
        XCloseDisplay(static_cast<Display*>(m_display));
    }
    m_bus.reset();
    m_xvfb.reset();
}

Page PageHost::open_main() {
    shell::WindowBuilder builder = main_window_builder(*m_app);
    // The program creates it hidden and the tray shows it; here it is shown at once, at a
    // fixed place so clicks land where the test expects.
    builder.visible(true).position(0, 0);
    auto window = builder.build();
    EXPECT_TRUE(window) << window.error().text();
    Page page(*this, *window);
    page.wait_loaded();
    focus(*window);
    return page;
}

Page PageHost::open_overlay(double x, double y) {
    auto window = overlay_window_builder(*m_app, OverlayPlace{x, y}).build();
    EXPECT_TRUE(window) << window.error().text();
    Page page(*this, *window);
    page.wait_loaded();
    return page;
}

void PageHost::focus(const shell::Window& window) {
    auto* display = static_cast<Display*>(m_display);
    pump_until([&] { return window.x11_id() != 0; });
    // Mapped first: focusing an unmapped window is an X error.
    pump_until([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, ::Window(window.x11_id()), &attributes);
        return attributes.map_state == IsViewable;
    });
    XSetInputFocus(display, ::Window(window.x11_id()), RevertToParent, CurrentTime);
    XSync(display, False);
    // Focused once GTK has had the X server's focus event.
    GdkWindow* gdk_window =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), ::Window(window.x11_id()));
    gpointer widget = nullptr;
    if (gdk_window != nullptr) {
        gdk_window_get_user_data(gdk_window, &widget);
    }
    EXPECT_TRUE(widget != nullptr && GTK_IS_WINDOW(widget))
        << "no GTK window for " << window.label();
    if (widget != nullptr && GTK_IS_WINDOW(widget)) {
        EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(widget)) != 0; }))
            << window.label() << " did not get the focus";
    }
}

PageHost::MenuState PageHost::menu_state() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    const bool keyboard_grabbed =
        keyboard != nullptr && gdk_display_device_is_grabbed(display, keyboard);
    GtkWidget* holder = gtk_grab_get_current();
    const bool menu_mapped = holder != nullptr && GTK_IS_WINDOW(holder) &&
                             gtk_window_get_window_type(GTK_WINDOW(holder)) == GTK_WINDOW_POPUP &&
                             gtk_widget_get_mapped(holder) != 0;
    if (!menu_mapped && !keyboard_grabbed) {
        return MenuState::Closed;
    }
    // Keys reach the menu once it holds both grabs and has the focus they bring.
    if (menu_mapped && keyboard_grabbed && gtk_window_is_active(GTK_WINDOW(holder)) != 0) {
        return MenuState::Open;
    }
    return MenuState::Changing;
}

unsigned PageHost::keycode(const std::string& keysym) const {
    const KeySym sym = XStringToKeysym(keysym.c_str());
    return sym == NoSymbol ? 0 : XKeysymToKeycode(static_cast<Display*>(m_display), sym);
}

void PageHost::chord(const std::vector<unsigned>& keycodes) {
    for (unsigned k : keycodes) {
        m_input->press(k);
        pump_for(15ms);
    }
    for (auto it = std::rbegin(keycodes); it != std::rend(keycodes); ++it) {
        m_input->release(*it);
        pump_for(15ms);
    }
    pump_for(30ms);
}

Status PageHost::set_layout(const std::string& layout) {
    // GTK and the web view take the new keymap from the X server's notification, which
    // GDK passes on as its keymap's keys-changed.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    bool keys_changed = false;
    const gulong watch = g_signal_connect(
        keymap, "keys-changed",
        G_CALLBACK(+[](GdkKeymap*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &keys_changed);
    const auto stop_watching = [&] {
        g_signal_handler_disconnect(keymap, watch);
    };
    auto child = ChildProcess::spawn({"setxkbmap", "-display", display(), layout},
                                     {{"PATH", "/usr/bin:/bin"}}, m_home->runtime_dir(),
                                     "setxkbmap-" + layout);
    if (!child) {
        stop_watching();
        return std::unexpected(child.error());
    }
    std::optional<int> status;
    pump_until([&] {
        status = child->wait(10ms);
        return status.has_value();
    });
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        stop_watching();
        return fail("setxkbmap " + layout + " failed: " + child->stderr_text());
    }
    const bool taken = pump_until([&] { return keys_changed; });
    stop_watching();
    if (!taken) {
        return fail("GTK did not take the keymap of " + layout);
    }
    return {};
}

const std::vector<double>& PageHost::moves_of(const std::string& label) const {
    static const std::vector<double> none;
    auto it = m_moves.find(label);
    return it == m_moves.end() ? none : it->second;
}

fs::path PageHost::screenshot_dir() const {
    const fs::path dir = QUORVEL_PAGE_SHOTS_DIR;
    fs::create_directories(dir);
    return dir;
}

namespace {

class PageHostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto host = PageHost::start();
        ASSERT_TRUE(host) << host.error().text();
        m_host = std::move(*host);
        PAGES = m_host.get();
    }
    void TearDown() override {
        PAGES = nullptr;
        m_host.reset();
    }

private:
    std::unique_ptr<PageHost> m_host;
};

} // namespace

void install_page_host_environment() {
    ::testing::AddGlobalTestEnvironment(new PageHostEnvironment);
}

} // namespace quorvel::test
