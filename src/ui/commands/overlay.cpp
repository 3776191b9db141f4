#include "src/ui/commands/overlay.h"

#include "src/dictation/overlay.h"
#include "src/ui/commands/ports.h"

namespace quorvel::command_bodies {

Result<std::string> save_overlay_position(const CommandArgs& args) {
    // The dispatcher has taken both numbers before the body runs.
    quorvel::save_overlay_position(command_ports(*args.app).monitor, args.x.value_or(0),
                                   args.y.value_or(0));
    return null_reply();
}

} // namespace quorvel::command_bodies
