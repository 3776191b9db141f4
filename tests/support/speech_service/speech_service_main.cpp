// speech_service: the scripted loopback speech service as a program, for end-to-end tests
// of the real binary.
//
//   speech_service --pki DIR [--script FILE | --script-json TEXT] [--record FILE]
//
// Makes a fresh test PKI in DIR, listens on 127.0.0.1 with
// the certificate for localhost and 127.0.0.1, prints "port=<n>" and "ca=<path>" on
// standard output, and serves until standard input closes. With --record, the frames of
// every connection are written to FILE as a JSON array of arrays whenever a connection
// ends, and once more at exit.
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace quorvel::test;

namespace {

void write_record(const SpeechService& service, const std::string& path) {
    std::string all = "[";
    const auto records = service.connections();
    for (std::size_t i = 0; i < records.size(); ++i) {
        all += (i ? "," : "") + frames_json(records[i]);
    }
    all += "]";
    std::ofstream(path + ".tmp") << all;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::string pki_dir, script_text = "[]", record;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--pki") {
            pki_dir = value;
        } else if (flag == "--script") {
            std::ifstream in(value);
            std::stringstream text;
            text << in.rdbuf();
            script_text = text.str();
        } else if (flag == "--script-json") {
            script_text = value;
        } else if (flag == "--record") {
            record = value;
        }
    }
    if (pki_dir.empty()) {
        std::cerr << "usage: speech_service --pki DIR [--script FILE] [--record FILE]\n";
        return 2;
    }
    auto pki = make_test_pki(pki_dir);
    if (!pki) {
        std::cerr << pki.error().text() << "\n";
        return 1;
    }
    auto script = parse_script(script_text);
    if (!script) {
        std::cerr << script.error().text() << "\n";
        return 1;
    }
    auto service = SpeechService::start({pki->server.cert, pki->server.key, *script});
    if (!service) {
        std::cerr << service.error().text() << "\n";
        return 1;
    }
    std::cout << "port=" << (*service)->port() << "\nca=" << pki->ca_cert.string() << std::endl;

    std::thread recorder;
    std::atomic<bool> done = false;
    if (!record.empty()) {
        recorder = std::thread([&] {
            std::size_t written = 0;
            while (!done) {
                if ((*service)->wait_ended(written + 1, std::chrono::milliseconds(200))) {
                    ++written;
                    write_record(**service, record);
                }
            }
        });
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    done = true;
    if (recorder.joinable()) {
        recorder.join();
        write_record(**service, record);
    }
    return 0;
}
