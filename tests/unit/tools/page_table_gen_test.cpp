// The generator run on a fixture folder: every file comes back byte for byte, and the
// script hashes are the CSP form of each script's SHA-256, main first, overlay last.
#include "tests/unit/tools/fixture_page_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string csp_hash(const std::string& content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

const fs::path DIST = QUORVEL_FIXTURE_DIST;

TEST(PageTableGenerator, EveryFileRoundTrips) {
    auto table = test::fixture_page_table();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(DIST)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        std::string key = "/" + fs::relative(entry.path(), DIST).generic_string();
        SCOPED_TRACE(key);
        auto plain = table.lookup(key);
        ASSERT_TRUE(plain);
        EXPECT_EQ(std::string(plain->begin(), plain->end()), read(entry.path()));
    }
    EXPECT_EQ(table.list().size(), files);
}

TEST(PageTableGenerator, ScriptHashesInMainSharedOverlayOrder) {
    auto table = test::fixture_page_table();
    const std::vector<std::string> expected{
        csp_hash(read(DIST / "assets/main-AAAA1111.js")),
        csp_hash(read(DIST / "assets/event-BBBB2222.js")),
        csp_hash(read(DIST / "assets/overlay-CCCC3333.js")),
    };
    EXPECT_EQ(table.script_hashes(), expected);
    for (const auto& hash : table.script_hashes()) {
        EXPECT_EQ(hash.size(), 53u);
    }
    // The overlay fixture has one inline script; the main document has none.
    auto overlay = table.script_hashes_for("/src/overlay/index.html");
    ASSERT_EQ(overlay.size(), 4u);
    EXPECT_EQ(overlay[0], csp_hash("window.inline = 1;"));
    EXPECT_EQ(table.script_hashes_for("/index.html"), expected);
}

TEST(PageTableGenerator, ServesTheFixtureThroughTheRequestAlgorithm) {
    auto table = test::fixture_page_table();
    auto logo = shell::resolve_asset_request(table, "quorvel://localhost/assets/logo-EEEE5555.png");
    EXPECT_EQ(logo.content_type, "image/png");
    auto overlay = shell::resolve_asset_request(table, "/src/overlay/index.html?a#b");
    EXPECT_EQ(std::string(overlay.body.begin(), overlay.body.end()),
              read(DIST / "src/overlay/index.html"));
}

TEST(PageTableGenerator, MissingFolderGivesAnEmptyTable) {
    auto table = test::empty_page_table();
    EXPECT_TRUE(table.list().empty());
    EXPECT_TRUE(table.script_hashes().empty());
    EXPECT_EQ(shell::resolve_asset_request(table, "/").status, 500);
}

} // namespace
} // namespace quorvel
