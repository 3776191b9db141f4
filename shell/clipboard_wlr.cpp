// The clipboard facility over the program's data-control clipboard (sway, KWin): GTK on
// Wayland sets the selection only from a focused surface of ours, which the overlay never is.
#include "shell/clipboard.h"

#include "platform/wayland/data_control_clipboard.h"

namespace quorvel::shell {

namespace {

using platform::wayland::DataControlClipboard;

class DataControlBackend final : public ClipboardBackend {
public:
    explicit DataControlBackend(std::shared_ptr<DataControlClipboard> clipboard)
        : m_clipboard(std::move(clipboard)) {}

    [[nodiscard]] Status write_text(std::string text) override {
        return m_clipboard->set_text(std::move(text));
    }

    [[nodiscard]] Result<std::string> read_text() override {
        auto text = m_clipboard->text();
        if (!text) {
            return std::unexpected(text.error());
        }
        if (!*text) {
            return fail("The clipboard holds no text");
        }
        return std::move(**text);
    }

private:
    const std::shared_ptr<DataControlClipboard> m_clipboard;
};

} // namespace

ClipboardBackendFactory
data_control_clipboard_backend(std::shared_ptr<DataControlClipboard> clipboard) {
    return [clipboard](std::weak_ptr<AppShared>) -> Result<std::unique_ptr<ClipboardBackend>> {
        if (!clipboard) {
            return fail("No data-control clipboard was given");
        }
        return std::make_unique<DataControlBackend>(clipboard);
    };
}

} // namespace quorvel::shell
