// The speech_service program that end-to-end tests start: it prints its port and CA, plays
// the script it was given and records what the client sent.
#include "platform/runtime/block_on.h"
#include "platform/websocket/websocket.h"

#include <csignal>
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
    char pattern[] = "/tmp/quorvel-service-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path record = dir / "frames.json";
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string script = R"([{"wait_text":"hello"},{"text":"world"},{"ping":"p"}])";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        execl(SPEECH_SERVICE_PROGRAM, SPEECH_SERVICE_PROGRAM, "--pki", (dir / "pki").c_str(),
              "--script-json", script.c_str(), "--record", record.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string printed;
    char c;
    int lines = 0;
    while (lines < 2 && read(out[0], &c, 1) == 1) {
        printed.push_back(c);
        lines += c == '\n';
    }
    close(out[0]);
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

    close(in[1]); // end of standard input: the program writes its record and leaves
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream file(record);
    ASSERT_TRUE(file);
    const auto frames = nlohmann::json::parse(file);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], nlohmann::json::parse(
                             R"([{"kind":"text","data":"hello"},{"kind":"pong","data":"p"}])"));
    fs::remove_all(dir);
}

} // namespace
} // namespace quorvel
