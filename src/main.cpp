// The process entry: app_main calls run, which never returns.
#include "src/lib.h"

namespace {

[[noreturn]] void app_main() {
    quorvel::run();
}

} // namespace

int main() {
    app_main();
}
