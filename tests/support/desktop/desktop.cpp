// Test desktop helpers (see desktop.h).
#include "tests/support/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::test {

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

std::string window_title(Display* display, ::Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count > 0) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// A format-32 property's items (Xlib hands them over as longs, whatever their size on
// the wire); empty when the window has none.
std::vector<long> long_property(Display* display, std::uint64_t window, const char* name, Atom type,
                                long max_items) {
    Atom property = XInternAtom(display, name, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display, ::Window(window), property, 0, max_items, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

} // namespace

// ---- TempDir ----------------------------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        std::abort();
    }
    m_path = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// ---- ChildProcess -----------------------------------------------------------------------

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env,
                                         const std::filesystem::path& output_dir,
                                         const std::string& name,
                                         const std::filesystem::path& cwd) {
    const auto out = output_dir / (name + ".stdout");
    const auto err = output_dir / (name + ".stderr");
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<char*> raw_argv;
    for (const auto& a : argv) {
        raw_argv.push_back(const_cast<char*>(a.c_str()));
    }
    raw_argv.push_back(nullptr);
    std::vector<char*> raw_env;
    for (auto& e : env_text) {
        raw_env.push_back(e.data());
    }
    raw_env.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        return fail("fork failed", std::strerror(errno));
    }
    if (pid == 0) {
        // Dies with the test, even when the test crashes before its destructors run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execvpe(raw_argv[0], raw_argv.data(), raw_env.data());
        _exit(127);
    }
    return ChildProcess(pid, out, err);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid)
    , m_status(other.m_status)
    , m_out(std::move(other.m_out))
    , m_err(std::move(other.m_err)) {
    other.m_pid = -1;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_status) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = status;
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running() {
    return !wait(std::chrono::milliseconds(0)).has_value();
}

void ChildProcess::terminate() {
    if (m_pid <= 0 || m_status) {
        return;
    }
    kill(m_pid, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
        kill(m_pid, SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
}

std::string ChildProcess::stdout_text() const {
    return read_file(m_out);
}

std::string ChildProcess::stderr_text() const {
    return read_file(m_err);
}

// ---- DbusSession ------------------------------------------------------------------------

Result<DbusSession> DbusSession::start(const std::filesystem::path& work_dir, bool activation) {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", work_dir.string()}};
    std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1"};
    if (activation) {
        argv.push_back("--session");
        argv.push_back("--address=unix:dir=" + work_dir.string());
    } else {
        // The session bus's own rules, without any service directory.
        const auto config = work_dir / "dbus-session.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC"
               " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir="
            << work_dir.string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        argv.push_back("--config-file=" + config.string());
    }
    auto daemon = ChildProcess::spawn(argv, env, work_dir, "dbus-daemon");
    if (!daemon) {
        return std::unexpected(daemon.error());
    }
    std::string address;
    const bool ready = wait_until(
        [&] {
            address = daemon->stdout_text();
            return address.find('\n') != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!ready) {
        return fail("dbus-daemon did not start", daemon->stderr_text());
    }
    address = address.substr(0, address.find('\n'));
    return DbusSession(std::move(*daemon), address);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- XProbe -----------------------------------------------------------------------------

Result<XProbe> XProbe::open(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return fail("Cannot open display " + display);
    }
    return XProbe(d);
}

XProbe::~XProbe() {
    if (m_display != nullptr) {
        XCloseDisplay(dpy(m_display));
    }
}

XProbe::XProbe(XProbe&& other) noexcept
    : m_display(other.m_display) {
    other.m_display = nullptr;
}

std::vector<XProbe::TopLevel> XProbe::top_levels() {
    Display* d = dpy(m_display);
    ::Window root_return = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> found;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes)) {
            continue;
        }
        std::string title = window_title(d, children[i]);
        if (title.empty()) {
            continue;
        }
        found.push_back(TopLevel{children[i], title, attributes.map_state == IsViewable,
                                 attributes.width, attributes.height});
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::optional<XProbe::TopLevel> XProbe::find(const std::string& title) {
    for (const auto& w : top_levels()) {
        if (w.title == title) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> XProbe::min_size(std::uint64_t window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(dpy(m_display), ::Window(window), &hints, &supplied) ||
        (hints.flags & PMinSize) == 0) {
        return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<std::vector<long>> XProbe::motif_hints(std::uint64_t window) {
    auto hints = long_property(dpy(m_display), window, "_MOTIF_WM_HINTS", AnyPropertyType, 5);
    if (hints.size() < 3) {
        return std::nullopt;
    }
    hints.resize(3);
    return hints;
}

std::optional<std::pair<std::string, std::string>> XProbe::wm_class(std::uint64_t window) {
    XClassHint hint{};
    if (XGetClassHint(dpy(m_display), ::Window(window), &hint) == 0) {
        return std::nullopt;
    }
    std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "",
                                              hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

std::optional<XProbe::Icon> XProbe::net_wm_icon(std::uint64_t window) {
    const auto values = long_property(dpy(m_display), window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
    if (values.size() < 2 || values[0] <= 0 || values[1] <= 0) {
        return std::nullopt;
    }
    const auto pixels = static_cast<std::size_t>(values[0] * values[1]);
    if (values.size() < 2 + pixels) {
        return std::nullopt;
    }
    Icon icon{int(values[0]), int(values[1]), {}};
    for (std::size_t i = 0; i < pixels; ++i) {
        icon.argb.push_back(static_cast<std::uint32_t>(values[2 + i]));
    }
    return icon;
}

std::vector<std::string> XProbe::net_wm_state(std::uint64_t window) {
    Display* d = dpy(m_display);
    std::vector<std::string> names;
    for (long atom : long_property(d, window, "_NET_WM_STATE", XA_ATOM, 64)) {
        if (char* name = XGetAtomName(d, Atom(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::uint64_t XProbe::focus() {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(dpy(m_display), &focused, &revert);
    return focused;
}

std::size_t XProbe::distinct_colours(std::uint64_t window) {
    Display* d = dpy(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, ::Window(window), &attributes) ||
        attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image = XGetImage(d, ::Window(window), 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; y += 2) {
        for (int x = 0; x < attributes.width; x += 2) {
            colours.insert(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return colours.size();
}

void XProbe::request_close(std::uint64_t window) {
    Display* d = dpy(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window);
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ::Window(window), False, NoEventMask, &event);
    XFlush(d);
}

} // namespace quorvel::test
