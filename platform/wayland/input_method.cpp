#include "platform/wayland/input_method.h"

#include "platform/wayland/protocols/input-method-unstable-v2-client.h"

#include <string>

#include <wayland-client.h>

namespace quorvel::platform::wayland {

namespace {

InputMethod* self(void* data) {
    return static_cast<InputMethod*>(data);
}

const zwp_input_method_v2_listener LISTENER = {
    [](void* data, zwp_input_method_v2*) { self(data)->on_activate(true); },
    [](void* data, zwp_input_method_v2*) { self(data)->on_activate(false); },
    [](void*, zwp_input_method_v2*, const char*, std::uint32_t, std::uint32_t) {},
    [](void*, zwp_input_method_v2*, std::uint32_t) {},
    [](void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {},
    [](void* data, zwp_input_method_v2*) { self(data)->on_done(); },
    [](void* data, zwp_input_method_v2*) { self(data)->on_unavailable(); },
};

} // namespace

Result<std::unique_ptr<InputMethod>> InputMethod::create(Connection& connection) {
    auto* manager =
        connection.bind_as<zwp_input_method_manager_v2>(zwp_input_method_manager_v2_interface, 1);
    auto* seat = connection.bind_as<wl_seat>(wl_seat_interface, 1);
    if (manager == nullptr || seat == nullptr) {
        if (manager != nullptr) {
            zwp_input_method_manager_v2_destroy(manager);
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        return fail("The Wayland compositor offers no input method");
    }
    zwp_input_method_v2* raw = zwp_input_method_manager_v2_get_input_method(manager, seat);
    zwp_input_method_manager_v2_destroy(manager);
    wl_seat_destroy(seat);
    std::unique_ptr<InputMethod> method(new InputMethod(connection, raw));
    zwp_input_method_v2_add_listener(raw, &LISTENER, method.get());
    return method;
}

InputMethod::~InputMethod() {
    zwp_input_method_v2_destroy(m_method);
    m_connection.flush();
}

bool InputMethod::active() const {
    std::lock_guard lock(m_mutex);
    return m_active && !m_unavailable;
}

bool InputMethod::unavailable() const {
    std::lock_guard lock(m_mutex);
    return m_unavailable;
}

Status InputMethod::commit(std::string_view text) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_active || m_unavailable) {
            return fail("No text field takes input-method text");
        }
        zwp_input_method_v2_commit_string(m_method, std::string(text).c_str());
        zwp_input_method_v2_commit(m_method, m_serial);
    }
    if (!m_connection.flush()) {
        return fail("Failed to send text to the Wayland compositor");
    }
    return {};
}

void InputMethod::on_activate(bool active) {
    std::lock_guard lock(m_mutex);
    m_pending_active = active;
}

void InputMethod::on_done() {
    std::lock_guard lock(m_mutex);
    m_active = m_pending_active;
    ++m_serial;
}

void InputMethod::on_unavailable() {
    std::lock_guard lock(m_mutex);
    m_unavailable = true;
}

} // namespace quorvel::platform::wayland
