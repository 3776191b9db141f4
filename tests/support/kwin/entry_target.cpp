#include "tests/support/kwin/entry_target.h"

namespace quorvel::test {

Result<EntryTarget> EntryTarget::start(const KwinSession& session,
                                       const std::filesystem::path& work_dir) {
    auto window = EntryWindow::start(session.client_env(), work_dir);
    if (!window) {
        return std::unexpected(window.error());
    }
    return EntryTarget(std::move(*window));
}

} // namespace quorvel::test
