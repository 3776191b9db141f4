// The built pages compiled into the program: path -> Brotli-compressed bytes, plus the
// CSP hashes of the scripts. The program's generated table comes from
// src/ui/embedded_pages.h (embedded_page_table()); tests build their own with the
// constructor.
//
// Thread-safety: read-only after construction; lookup() and resolve_asset_request() may
// run on any thread at once (each call has its own buffers). Nothing is cached: every
// lookup decompresses afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::shell {

struct PageEntryView {
    std::string_view path;                // "/index.html", "/assets/main-XXXX.js", ...
    std::span<const std::uint8_t> stored; // Brotli stream
};

class EmbeddedPageTable {
public:
    using Pages = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

    EmbeddedPageTable() = default;
    // script_hashes: "'sha256-<base64>'" of each script, main first, overlay last.
    // inline_hashes: per HTML page, the hashes of its inline scripts (none in our pages).
    EmbeddedPageTable(Pages pages, std::vector<std::string> script_hashes,
                      std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes);

    // The plain bytes of the file at exactly this path; nothing when the path is absent
    // or the stored bytes are not a valid Brotli stream.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;
    // Every entry with its stored (compressed) bytes, ordered by path.
    [[nodiscard]] std::vector<PageEntryView> list() const;
    // The page's inline-script hashes, then the script hashes.
    [[nodiscard]] std::vector<std::string> script_hashes_for(std::string_view page_path) const;
    [[nodiscard]] const std::vector<std::string>& script_hashes() const { return m_script_hashes; }

private:
    Pages m_pages;
    std::vector<std::string> m_script_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> m_inline_hashes;
};

// Brotli-decodes a whole stream through 4,096-byte buffers; nothing on a decoding error
// or a truncated stream.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
brotli_decompress(std::span<const std::uint8_t> stored);

// The answer to one request of the application URL scheme.
struct AssetResponse {
    int status = 200;         // 200, or 500 when not even "/index.html" exists
    std::string content_type; // "text/html", "text/javascript", "text/css", "image/png"...
    std::vector<std::uint8_t> body;
    // Extra response headers; empty, since no content security policy is configured.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Serves `uri` (a whole URL such as "quorvel://localhost/src/overlay/index.html?x#y", or
// just its path): query and fragment cut, one trailing "/" removed, percent-decoded; the
// key, then key + ".html", key + "/index.html" and "/index.html" are tried in turn.
// Pure; callable from any thread.
[[nodiscard]] AssetResponse resolve_asset_request(const EmbeddedPageTable& table,
                                                  std::string_view uri);

// The content type for a file: from a known signature at the start of the content
// (PNG, JPEG, GIF, WebP, ICO, WOFF/WOFF2), else from the extension after the last ".".
[[nodiscard]] std::string content_type_for(std::string_view path,
                                           std::span<const std::uint8_t> content);

} // namespace quorvel::shell
