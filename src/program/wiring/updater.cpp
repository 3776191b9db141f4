#include "src/program/wiring/updater.h"

#include "shell/updater.h"
#include "src/program/wiring/app_events.h"

#include <functional>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

UpdateClient client_of(std::shared_ptr<shell::Updater> updater) {
    UpdateClient client;
    client.check = [updater] {
        return updater->check();
    };
    client.download = [updater](const shell::UpdateRelease& release,
                                const shell::ChunkCallback& on_chunk,
                                const shell::FinishCallback& on_finish) {
        return updater->download(release, on_chunk, on_finish);
    };
    client.install = [updater](const shell::UpdateRelease& release,
                               std::span<const std::uint8_t> bytes) {
        return updater->install(release, bytes);
    };
    client.restart = [updater] {
        return shell::restart_installed(updater->executable());
    };
    return client;
}

[[nodiscard]] Result<UpdateClient> obtain_shell_updater(const shell::App& app) {
    auto updater = shell::Updater::create(app.updater_config());
    if (!updater) {
        return std::unexpected(updater.error());
    }
    return client_of(std::make_shared<shell::Updater>(std::move(*updater)));
}

} // namespace

UpdaterFacility shell_updater_facility(const shell::App& app) {
    UpdaterFacility facility;
    facility.obtain = std::bind_front(obtain_shell_updater, app);
    facility.emit = std::bind_front(emit_to_windows, app);
    return facility;
}

} // namespace quorvel
