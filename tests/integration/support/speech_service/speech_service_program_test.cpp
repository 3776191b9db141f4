// The speech_service program that end-to-end tests start: it prints its port and CA, plays
// the script it was given and records what the client sent.
#include "platform/runtime/block_on.h"
#include "platform/websocket/websocket.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(SpeechServiceProgramTest, ServesAScriptFromArgumentsAndRecordsTheFrames) {
    test::TempDir temp("quorvel-service");
    const fs::path dir = temp.path();
    const fs::path record = dir / "frames.json";
    const std::string script = R"([{"wait_text":"hello"},{"text":"world"},{"ping":"p"}])";
    test::ChildOptions options;
    options.stdin_pipe = true; // held open: the program serves until it ends
    options.stdout_path = dir / "service.stdout";
    options.stderr_path = dir / "service.stderr";
    auto child = test::ChildProcess::start({SPEECH_SERVICE_PROGRAM, "--pki", (dir / "pki").string(),
                                            "--script-json", script, "--record", record.string()},
                                           options);
    ASSERT_TRUE(child) << child.error().text();
    std::string printed;
    test::wait_until(
        [&] {
            printed = child->stdout_text();
            return std::count(printed.begin(), printed.end(), '\n') >= 2 || !child->running();
        },
        std::chrono::seconds(30));
    std::istringstream parse(printed);
    std::string port_line, ca_line;
    std::getline(parse, port_line);
    std::getline(parse, ca_line);
    ASSERT_TRUE(port_line.starts_with("port=")) << printed;
    ASSERT_TRUE(ca_line.starts_with("ca=")) << printed;
    setenv("SSL_CERT_FILE", ca_line.substr(3).c_str(), 1);

    platform::Runtime runtime;
    auto talk = [&]() -> boost::asio::awaitable<std::string> {
        auto connection =
            co_await platform::ws::connect("wss://127.0.0.1:" + port_line.substr(5) + "/a?b=c");
        if (!connection) {
            co_return "connect failed: " + connection.error().text();
        }
        (void)co_await connection->sender.send_text("hello");
        auto first = co_await connection->receiver.next();
        auto second = co_await connection->receiver.next();
        co_return platform::ws::describe(first) + " " + platform::ws::describe(second);
    };
    EXPECT_EQ(platform::block_on(runtime, talk()), "Text(5 bytes) Ping(1 bytes)");

    child->close_stdin(); // end of standard input: the program writes its record and leaves
    const auto status = child->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    std::ifstream file(record);
    ASSERT_TRUE(file);
    const auto frames = nlohmann::json::parse(file);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], nlohmann::json::parse(
                             R"([{"kind":"text","data":"hello"},{"kind":"pong","data":"p"}])"));
}

} // namespace
} // namespace quorvel
