#include "platform/monitor/monitor_fake.h"

namespace quorvel::platform {

MonitorQuery fake_monitor_query(std::optional<MonitorBounds> bounds) {
    return [bounds] {
        return bounds;
    };
}

} // namespace quorvel::platform
