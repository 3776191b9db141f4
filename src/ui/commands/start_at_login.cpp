#include "src/ui/commands/start_at_login.h"

#include "shell/autostart.h"
#include "src/data/settings.h"
#include "src/ui/commands/ports.h"

namespace quorvel::command_bodies {

Result<std::string> request_autostart(const CommandArgs& args) {
    auto manager = args.state<shell::AutostartManager>("manager");
    if (auto enabled = manager->enable(); !enabled) {
        return std::unexpected(enabled.error());
    }
    update_settings([](AppSettings& settings) { settings.launch_at_login = true; });
    return bool_reply(true);
}

Result<std::string> get_launch_at_login(const CommandArgs& args) {
    auto enabled = args.state<shell::AutostartManager>("manager")->is_enabled();
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    return bool_reply(*enabled);
}

Result<std::string> set_launch_at_login(const CommandArgs& args) {
    auto manager = args.state<shell::AutostartManager>("manager");
    const bool enabled = *args.enabled;
    if (auto done = enabled ? manager->enable() : manager->disable(); !done) {
        return std::unexpected(done.error());
    }
    update_settings([&](AppSettings& settings) { settings.launch_at_login = enabled; });
    return null_reply();
}

} // namespace quorvel::command_bodies
