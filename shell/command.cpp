// Responder: one answer per page call, first answer wins.
#include "shell/command.h"

#include <atomic>

namespace quorvel::shell {

struct Responder::Slot {
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink)
    : m_slot(std::make_shared<Slot>()) {
    m_slot->sink = std::move(sink);
}

void Responder::resolve(const nlohmann::json& value) const {
    resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_json(std::string json_text) const {
    if (!m_slot->answered.exchange(true) && m_slot->sink) {
        m_slot->sink(true, std::move(json_text));
    }
}

void Responder::reject(std::string text) const {
    if (!m_slot->answered.exchange(true) && m_slot->sink) {
        m_slot->sink(false, std::move(text));
    }
}

void Responder::answer(const Result<nlohmann::json>& value) const {
    if (value) {
        resolve(*value);
    } else {
        reject(value.error().text());
    }
}

bool Responder::answered() const {
    return m_slot->answered.load();
}

} // namespace quorvel::shell
