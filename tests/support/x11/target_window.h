// A GTK window in the test process that receives typed and pasted text: a text view
// (which takes Tab and Return as characters) or a one-line entry, focused with
// XSetInputFocus because the test display has no window manager.
//
// Threads: construct, query and run_until on the GTK main thread (the test's main
// thread). on_main_thread may be called from any thread while the main thread sits in
// run_until; it runs the function there and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace quorvel::test {

// gtk_init on `display` (":N"); once per process. False when GTK cannot open it.
bool init_gtk(const std::string& display);

class TargetWindow {
public:
    enum class Kind { TextView, Entry };
    explicit TargetWindow(Kind kind);
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    // Maps the window, gives it the X input focus and waits until GTK reports the focus.
    bool show_and_focus(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    [[nodiscard]] std::string text() const;
    // The X11 id of the top-level window (0 before it was shown).
    [[nodiscard]] std::uint64_t x11_id() const;
    // Keyval names of the key presses the window received, in order.
    [[nodiscard]] std::vector<std::string> keys_seen() const { return m_keys; }

    // The clipboard's text as this process sees it (empty when none).
    [[nodiscard]] static std::string clipboard_text();
    static void set_clipboard(const std::string& text);

    // Runs the main loop until `done` holds or the timeout passes; returns done().
    static bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs `fn` on the main thread (inside run_until) and waits for it.
    static void on_main_thread(std::function<void()> fn);

private:
    static int on_key_press(GtkWidget* widget, void* event, void* self);
    static int on_focus_in(GtkWidget* widget, void* event, void* self);

    Kind m_kind;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_input = nullptr;
    bool m_focused = false;
    std::vector<std::string> m_keys;
};

} // namespace quorvel::test
