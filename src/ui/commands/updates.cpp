#include "src/ui/commands/updates.h"

#include "src/dictation/recorder.h"
#include "src/ui/update_schedule.h"

namespace quorvel::command_bodies {

Result<std::string> restart_to_update(const CommandArgs& args) {
    return quorvel::restart_to_update(*args.app, *args.state<AudioRecorder>("recorder"));
}

Result<std::string> check_for_update(const CommandArgs& args) {
    return quorvel::check_for_update(*args.app);
}

} // namespace quorvel::command_bodies
