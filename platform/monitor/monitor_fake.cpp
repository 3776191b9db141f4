#include "platform/monitor/monitor_fake.h"

namespace quorvel::platform {

MonitorQuery fake_monitor_query(std::optional<MonitorGeometry> geometry) {
    return [geometry] {
        return geometry;
    };
}

} // namespace quorvel::platform
