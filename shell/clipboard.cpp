// Clipboard text on GTK's CLIPBOARD selection; we keep ownership and serve the text.
#include "shell/internal.h"

namespace quorvel::shell {

namespace {

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->c_str(), int(text->size()));
}

void release_text(GtkClipboard*, gpointer data) {
    delete static_cast<std::string*>(data);
}

[[nodiscard]] Status write_on_main(std::string text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* owned = new std::string(std::move(text));
    const gboolean ok = gtk_clipboard_set_with_data(clipboard, targets, guint(count), provide_text,
                                                    release_text, owned);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!ok) {
        delete owned;
        return fail("Failed to take the clipboard");
    }
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

class GtkClipboardBackend final : public ClipboardBackend {
public:
    explicit GtkClipboardBackend(std::weak_ptr<AppShared> app)
        : m_app(std::move(app)) {}
    [[nodiscard]] Status write_text(std::string text) override;
    [[nodiscard]] Result<std::string> read_text() override;

private:
    std::weak_ptr<AppShared> m_app;
};

} // namespace

Result<std::unique_ptr<ClipboardBackend>> gtk_clipboard_backend(std::weak_ptr<AppShared> app) {
    return std::make_unique<GtkClipboardBackend>(std::move(app));
}

Status GtkClipboardBackend::write_text(std::string text) {
    auto app = m_app.lock();
    if (!app) {
        return fail("the application has ended");
    }
    return AppAccess::make(app).post_and_wait(
        [&]() -> Status { return write_on_main(std::move(text)); });
}

Result<std::string> GtkClipboardBackend::read_text() {
    auto app = m_app.lock();
    if (!app) {
        return fail("the application has ended");
    }
    if (std::this_thread::get_id() == app->main_thread) {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (text == nullptr) {
            return fail("The clipboard holds no text");
        }
        std::string result(text);
        g_free(text);
        return result;
    }
    // Off the main thread: ask asynchronously on the main loop and wait here.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto done = promise->get_future();
    post_to_main([promise] {
        auto* held = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                auto* p =
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
                (*p)->set_value(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
                delete p;
            },
            held);
    });
    auto text = done.get();
    if (!text) {
        return fail("The clipboard holds no text");
    }
    return *text;
}

} // namespace quorvel::shell
