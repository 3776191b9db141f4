// The process entry: app_main calls run, which never returns.
#include "src/program/startup.h"

#include <csignal>

namespace {

[[noreturn]] void app_main() {
    quorvel::run();
}

} // namespace

int main() {
    // Log lines go to standard output and TLS to sockets: a reader that went away must
    // turn into a failed write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    app_main();
}
