// The answers of the application URL scheme to the requests of a page.
//
// The table holds the fixture pages (pages/, through the build's generator) plus an entry
// whose bytes are no Brotli stream and one whose stream is cut short.
//
// Input, by its first byte: even, the rest is the whole requested URL; odd, the next byte
// picks a file of the table and the rest says which bytes of its path are percent-encoded,
// whether a "/" follows and what query or fragment comes behind.
//
// Holds for every input: no crash; the answer is 200 (the table has "/index.html") with a
// content type and the plain bytes of one of the table's files; a request for a file's own
// path, however it is encoded and whatever query follows, gets that file.
#include "fuzz/page_request/fixture_pages.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

using namespace quorvel;
using quorvel::shell::EmbeddedPageTable;

namespace {

struct Fixture {
    EmbeddedPageTable table;
    std::vector<std::string> paths;                // the files that decode
    std::vector<std::vector<std::uint8_t>> plains; // their plain bytes, in order

    Fixture() {
        EmbeddedPageTable::Pages pages;
        for (const auto& entry : fuzz::fixture_page_table().list()) {
            pages.emplace(std::string(entry.path),
                          std::vector<std::uint8_t>(entry.stored.begin(), entry.stored.end()));
        }
        const auto& whole = pages.at("/assets/main-Fx1.js");
        pages.emplace("/assets/cut-Fx1.js",
                      std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
        const std::string_view junk = "not a brotli stream";
        pages.emplace("/broken.html", std::vector<std::uint8_t>(junk.begin(), junk.end()));
        table = EmbeddedPageTable(std::move(pages), {}, {});
        for (const auto& entry : table.list()) {
            if (auto plain = table.lookup(entry.path)) {
                paths.emplace_back(entry.path);
                plains.push_back(std::move(*plain));
            }
        }
        FUZZ_CHECK(paths.size() + 2 == table.list().size(), "the cut and broken entries decode");
    }
};

std::string request_for(const std::string& path, std::string_view how) {
    std::string uri = "quorvel://localhost";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool encode = i < how.size() * 8 && (how[i / 8] >> (i % 8) & 1) != 0;
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // A space cannot stand in a URL as it is.
        if ((encode && c != '/') || c == ' ') {
            uri += fmt::format("%{:02X}", c);
        } else {
            uri += path[i];
        }
    }
    const std::string_view tail =
        how.size() > (path.size() + 7) / 8 ? how.substr((path.size() + 7) / 8) : std::string_view();
    if (!tail.empty() && (tail.front() & 1) != 0) {
        uri += '/';
    }
    if (tail.size() > 1) {
        uri += (tail[1] & 1) != 0 ? '#' : '?';
        uri += tail.substr(2);
    }
    return uri;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string uri(input.substr(1));
    std::size_t wanted = fixture.paths.size();
    if ((data[0] & 1) != 0 && size >= 2) {
        wanted = data[1] % fixture.paths.size();
        uri = request_for(fixture.paths[wanted], input.substr(2));
    }

    const shell::AssetResponse answer = shell::resolve_asset_request(fixture.table, uri);
    FUZZ_CHECK(answer.status == 200, uri);
    FUZZ_CHECK(!answer.content_type.empty(), uri);
    bool known = false;
    for (const auto& plain : fixture.plains) {
        known = known || plain == answer.body;
    }
    FUZZ_CHECK(known, uri);
    if (wanted < fixture.paths.size()) {
        FUZZ_CHECK(answer.body == fixture.plains[wanted], uri);
    }
    return 0;
}
