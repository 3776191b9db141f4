// The updater's facility on the running program: the shell's updater with the build's
// update configuration, and the application's events.
//
// Threads: built once on the main thread (setup_app); the facility is called from the
// update loop on the blocking pool and from the command pool's threads.
#pragma once

#include "shell/app.h"
#include "src/ui/update_schedule.h"

namespace quorvel {

UpdaterFacility shell_updater_facility(const shell::App& app);

} // namespace quorvel
