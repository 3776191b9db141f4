// WindowBuilder: every setting of WindowConfig, then the window on the main thread.
#include "shell/internal.h"

namespace quorvel::shell {

WindowBuilder::WindowBuilder(const App& app, std::string label, std::string url)
    : m_app(AppAccess::shared(app)) {
    m_config.label = std::move(label);
    m_config.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string value) {
    m_config.title = std::move(value);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_config.inner_size = {width, height};
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_config.min_inner_size = LogicalSize{width, height};
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool value) {
    m_config.visible = value;
    return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool value) {
    m_config.skip_taskbar = value;
    return *this;
}
WindowBuilder& WindowBuilder::resizable(bool value) {
    m_config.resizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool value) {
    m_config.maximizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool value) {
    m_config.minimizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::closable(bool value) {
    m_config.closable = value;
    return *this;
}
WindowBuilder& WindowBuilder::decorations(bool value) {
    m_config.decorations = value;
    return *this;
}
WindowBuilder& WindowBuilder::shadow(bool value) {
    m_config.shadow = value;
    return *this;
}
WindowBuilder& WindowBuilder::transparent(bool value) {
    m_config.transparent = value;
    return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool value) {
    m_config.always_on_top = value;
    return *this;
}
WindowBuilder& WindowBuilder::focused(bool value) {
    m_config.focus = value;
    return *this;
}
WindowBuilder& WindowBuilder::accept_first_mouse(bool value) {
    m_config.accept_first_mouse = value;
    return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
    m_config.position = LogicalPosition{x, y};
    return *this;
}

WindowBuilder& WindowBuilder::overlay_layer(bool value) {
    m_config.overlay_layer = value;
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto app = m_app;
    WindowConfig config = m_config;
    return AppAccess::make(app).post_and_wait(
        [&]() -> Result<Window> { return create_window(app, config); });
}

} // namespace quorvel::shell
