#include "shell/context/page_table.h"

#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> compress(std::string_view plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

const std::string PNG_CONTENT = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
const std::string MAIN_DOC = "<!doctype html><title>Quorvel</title>";
const std::string OVERLAY_DOC = "<!doctype html><title>Overlay</title>";

EmbeddedPageTable sample_table() {
    EmbeddedPageTable::Pages pages;
    pages.emplace("/index.html", compress(MAIN_DOC));
    pages.emplace("/src/overlay/index.html", compress(OVERLAY_DOC));
    pages.emplace("/assets/main-BjV53qiK.js", compress("export const main = 1;"));
    pages.emplace("/assets/main-BFDVrYaS.css", compress("body{}"));
    pages.emplace("/assets/logo-BYeX-tIs.png", compress(PNG_CONTENT));
    // A logo stored under a misleading name: the signature decides its type.
    pages.emplace("/assets/picture.css", compress(PNG_CONTENT));
    pages.emplace("/docs.html", compress("<p>docs</p>"));
    pages.emplace("/guide/index.html", compress("<p>guide</p>"));
    pages.emplace("/with space.js", compress("space"));
    pages.emplace("/broken.js", bytes("this is not a brotli stream"));
    pages.emplace("/broken/index.html", compress("<p>behind a broken entry</p>"));
    return EmbeddedPageTable(std::move(pages), {"'sha256-a'", "'sha256-b'", "'sha256-c'"},
                             {{"/index.html", {"'sha256-inline'"}}});
}

std::string text_of(const std::vector<std::uint8_t>& body) {
    return {body.begin(), body.end()};
}

TEST(PageTableLookup, DecompressesExactPathsOnly) {
    auto table = sample_table();
    auto main = table.lookup("/index.html");
    ASSERT_TRUE(main);
    EXPECT_EQ(text_of(*main), MAIN_DOC);
    EXPECT_FALSE(table.lookup("index.html"));
    EXPECT_FALSE(table.lookup("/INDEX.html"));
    EXPECT_FALSE(table.lookup("/index.html/"));
    EXPECT_FALSE(table.lookup("/missing.js"));
}

TEST(PageTableLookup, InvalidOrTruncatedStreamsGiveNothing) {
    auto table = sample_table();
    EXPECT_FALSE(table.lookup("/broken.js"));

    auto whole = compress(std::string(20000, 'x') + "tail");
    std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated));
    auto trailing = whole;
    trailing.push_back(0x42);
    EXPECT_FALSE(brotli_decompress(trailing));
    EXPECT_FALSE(brotli_decompress({}));
}

TEST(PageTableLookup, LargeContentCrossesManyBuffers) {
    std::string plain;
    for (int i = 0; i < 50000; ++i) {
        plain += std::to_string(i * 7919 % 10007) + ",";
    }
    auto out = brotli_decompress(compress(plain));
    ASSERT_TRUE(out);
    EXPECT_EQ(text_of(*out), plain);
}

TEST(PageTableList, ListsEveryEntryWithItsStoredBytes) {
    auto table = sample_table();
    auto entries = table.list();
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries.front().path, "/assets/logo-BYeX-tIs.png");
    for (const auto& entry : entries) {
        if (entry.path == "/broken.js") {
            EXPECT_EQ(entry.stored.size(), 27u);
        }
    }
}

TEST(PageTableHashes, InlineHashesComeBeforeScriptHashes) {
    auto table = sample_table();
    EXPECT_EQ(
        table.script_hashes_for("/index.html"),
        (std::vector<std::string>{"'sha256-inline'", "'sha256-a'", "'sha256-b'", "'sha256-c'"}));
    EXPECT_EQ(table.script_hashes_for("/src/overlay/index.html"),
              (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-c'"}));
}

struct RequestCase {
    const char* uri;
    const char* served_body; // the plain content that must be served
    const char* content_type;
};

TEST(AssetRequest, PathsFallbacksAndTypes) {
    auto table = sample_table();
    const RequestCase cases[] = {
        {"quorvel://localhost/", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost", MAIN_DOC.c_str(), "text/html"},
        {"/", MAIN_DOC.c_str(), "text/html"},
        {"", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost/index.html", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost/src/overlay/index.html?x=1#top", OVERLAY_DOC.c_str(), "text/html"},
        {"quorvel://localhost/src/overlay/index.html#frag?notquery", OVERLAY_DOC.c_str(),
         "text/html"},
        {"quorvel://localhost/src/overlay/", OVERLAY_DOC.c_str(), "text/html"},
        {"quorvel://localhost/src/overlay", OVERLAY_DOC.c_str(), "text/html"},
        {"quorvel://localhost/settings", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost/docs", "<p>docs</p>", "text/html"},
        {"quorvel://localhost/guide", "<p>guide</p>", "text/html"},
        {"quorvel://localhost/guide/", "<p>guide</p>", "text/html"},
        {"quorvel://localhost/assets/main-BjV53qiK.js", "export const main = 1;",
         "text/javascript"},
        {"quorvel://localhost/assets/main-BFDVrYaS.css?v=2", "body{}", "text/css"},
        {"quorvel://localhost/assets/logo-BYeX-tIs.png", PNG_CONTENT.c_str(), "image/png"},
        {"quorvel://localhost/assets/picture.css", PNG_CONTENT.c_str(), "image/png"},
        {"quorvel://localhost/with%20space.js", "space", "text/javascript"},
        {"quorvel://localhost/%69ndex.html", MAIN_DOC.c_str(), "text/html"},
        // A broken stream is a missing file: its fallbacks apply.
        {"quorvel://localhost/broken.js", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost/broken", "<p>behind a broken entry</p>", "text/html"},
        // Lookups are by exact key, so dot segments cannot reach anything else.
        {"quorvel://localhost/../../etc/passwd", MAIN_DOC.c_str(), "text/html"},
        {"quorvel://localhost//index.html", MAIN_DOC.c_str(), "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto response = resolve_asset_request(table, c.uri);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.content_type);
        EXPECT_EQ(text_of(response.body), c.served_body);
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST(AssetRequest, FailsOnlyWithoutIndexDocument) {
    EmbeddedPageTable::Pages pages;
    pages.emplace("/assets/app.js", compress("js"));
    EmbeddedPageTable table(std::move(pages), {}, {});
    EXPECT_EQ(resolve_asset_request(table, "/assets/app.js").status, 200);
    for (const char* uri : {"/", "/settings", "quorvel://localhost/index.html"}) {
        auto response = resolve_asset_request(table, uri);
        EXPECT_EQ(response.status, 500) << uri;
        EXPECT_EQ(response.content_type, "text/plain");
        EXPECT_FALSE(response.body.empty());
    }
    EXPECT_EQ(resolve_asset_request(EmbeddedPageTable{}, "/").status, 500);
}

TEST(ContentType, SignatureBeatsExtension) {
    struct Case {
        std::string path;
        std::string content;
        std::string type;
    };
    const Case cases[] = {
        {"/a.html", "<html>", "text/html"},
        {"/a.js", "x", "text/javascript"},
        {"/a.mjs", "x", "text/javascript"},
        {"/a.css", "x", "text/css"},
        {"/a.json", "{}", "application/json"},
        {"/a.svg", "<svg/>", "image/svg+xml"},
        {"/dir.v2/noext", "x", "application/octet-stream"},
        {"/a.unknown", "x", "application/octet-stream"},
        {"/a.js", PNG_CONTENT, "image/png"},
        {"/a.bin", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/a.bin", "GIF89a...", "image/gif"},
        {"/a.bin", "wOF2....", "font/woff2"},
    };
    for (const auto& c : cases) {
        auto content = bytes(c.content);
        EXPECT_EQ(content_type_for(c.path, content), c.type) << c.path << " " << c.content;
    }
}

} // namespace
} // namespace quorvel::shell
