#include "tests/support/sway/binding_events.h"

#include <nlohmann/json.hpp>

#include <poll.h>

namespace quorvel::test {

Result<std::unique_ptr<BindingEvents>> BindingEvents::subscribe(const std::string& swaysock) {
    auto socket = platform::sway::IpcSocket::connect(swaysock);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    if (Status subscribed = socket->subscribe(nlohmann::json::array({"binding"})); !subscribed) {
        return std::unexpected(subscribed.error());
    }
    return std::unique_ptr<BindingEvents>(new BindingEvents(std::move(*socket)));
}

std::vector<std::string> BindingEvents::commands_within(std::chrono::milliseconds limit) {
    std::vector<std::string> commands;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{m_socket.fd(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
            return commands;
        }
        auto message = m_socket.receive();
        if (!message) {
            return commands;
        }
        if (message->type != platform::sway::BINDING_EVENT) {
            continue;
        }
        const auto event = nlohmann::json::parse(message->payload, nullptr, false);
        if (event.is_object() && event.contains("binding")) {
            commands.push_back(event["binding"].value("command", std::string()));
        }
    }
}

} // namespace quorvel::test
