#include "src/ui/commands/ports.h"

#include "src/data/fatal.h"

namespace quorvel {

CommandPorts command_ports(const shell::App& app) {
    return *managed_or_fatal<CommandPorts>(app, "CommandPorts");
}

Result<std::string> null_reply() {
    return std::string("null");
}

std::string bool_reply(bool value) {
    return value ? "true" : "false";
}

} // namespace quorvel
