// A monitor query for tests: a fixed answer, so the overlay's placement can be checked
// against a monitor of any size and place (or none) on any machine.
//
// Threads: the query may be called from any thread.
#pragma once

#include "platform/monitor/monitor.h"

#include <optional>

namespace quorvel::platform {

// Answers `bounds` on every call (nothing simulates a machine without monitor information).
MonitorQuery fake_monitor_query(std::optional<MonitorBounds> bounds);

} // namespace quorvel::platform
