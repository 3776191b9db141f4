#include "platform/sway_ipc/binding_set.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quorvel::platform::sway {

namespace {

std::string flags(const KeyBinding& binding) {
    return binding.release ? "--release " : "";
}

std::string kind(const KeyBinding& binding) {
    return binding.by_code ? "bindcode" : "bindsym";
}

nlohmann::json read_record(const std::filesystem::path& record) {
    std::ifstream in(record);
    if (!in) {
        return nlohmann::json::object();
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto json = nlohmann::json::parse(text, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

} // namespace

std::string KeyBinding::bind_command(std::string_view marker) const {
    std::string command = kind(*this) + " --no-warn " + flags(*this);
    if (!release) {
        command += "--no-repeat ";
    }
    return command + combo + " nop " + std::string(marker) + " " + tag;
}

std::string KeyBinding::unbind_command() const {
    return "un" + kind(*this) + " " + flags(*this) + combo;
}

std::optional<std::string> binding_tag(const nlohmann::json& event, std::string_view marker) {
    if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& binding = event["binding"];
    if (!binding.contains("command") || !binding["command"].is_string()) {
        return std::nullopt;
    }
    const std::string prefix = "nop " + std::string(marker) + " ";
    const std::string command = binding["command"].get<std::string>();
    if (!command.starts_with(prefix) || command.size() == prefix.size()) {
        return std::nullopt;
    }
    return command.substr(prefix.size());
}

Result<std::unique_ptr<BindingSet>>
BindingSet::open(const std::string& socket_path, std::string marker, std::filesystem::path record) {
    auto socket = IpcSocket::connect(socket_path);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return std::unique_ptr<BindingSet>(
        new BindingSet(std::move(*socket), socket_path, std::move(marker), std::move(record)));
}

void BindingSet::remove_leftovers() {
    std::lock_guard lock(m_mutex);
    const nlohmann::json record = read_record(m_record);
    // A record of another sway (an earlier session) names nothing this one has.
    if (record.value("socket", std::string()) == m_socket_path && record.contains("unbind") &&
        record["unbind"].is_array()) {
        for (const nlohmann::json& command : record["unbind"]) {
            if (command.is_string()) {
                // sway refuses to unbind what is not bound: that leftover is gone already.
                (void)m_socket.run_command(command.get<std::string>());
            }
        }
    }
    write_record();
}

Status BindingSet::add(const KeyBinding& binding) {
    std::lock_guard lock(m_mutex);
    // Recorded first: a crash between the two leaves a record of a binding that may not be
    // there, which the next start's unbind shrugs off.
    if (std::find(m_bindings.begin(), m_bindings.end(), binding) == m_bindings.end()) {
        m_bindings.push_back(binding);
        write_record();
    }
    if (Status bound = m_socket.run_command(binding.bind_command(m_marker)); !bound) {
        std::erase(m_bindings, binding);
        write_record();
        return bound;
    }
    return {};
}

Status BindingSet::remove(const KeyBinding& binding) {
    std::lock_guard lock(m_mutex);
    Status removed = m_socket.run_command(binding.unbind_command());
    std::erase(m_bindings, binding);
    write_record();
    return removed;
}

void BindingSet::remove_all() {
    std::lock_guard lock(m_mutex);
    for (const KeyBinding& binding : m_bindings) {
        // One sway refuses to unbind is not bound; a sway gone has none left.
        (void)m_socket.run_command(binding.unbind_command());
    }
    m_bindings.clear();
    write_record();
}

std::vector<KeyBinding> BindingSet::bindings() const {
    std::lock_guard lock(m_mutex);
    return m_bindings;
}

void BindingSet::write_record() {
    std::error_code ignored;
    if (m_bindings.empty()) {
        std::filesystem::remove(m_record, ignored);
        return;
    }
    nlohmann::json unbind = nlohmann::json::array();
    for (const KeyBinding& binding : m_bindings) {
        unbind.push_back(binding.unbind_command());
    }
    const nlohmann::json record{{"socket", m_socket_path}, {"unbind", unbind}};
    const std::filesystem::path partial = m_record.string() + ".new";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << record.dump();
    }
    std::filesystem::rename(partial, m_record, ignored);
}

} // namespace quorvel::platform::sway
