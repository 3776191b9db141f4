#include "shell/context/page_table.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace quorvel::shell {

namespace {

constexpr std::size_t BUFFER_SIZE = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The path part of a whole URL ("scheme://authority/path..."), or the text itself.
std::string_view url_path(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return uri;
    }
    auto rest = uri.substr(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos) {
        return {};
    }
    return rest.substr(path_start);
}

bool starts_with_bytes(std::span<const std::uint8_t> content, std::string_view signature) {
    if (content.size() < signature.size()) {
        return false;
    }
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (content[i] != static_cast<std::uint8_t>(signature[i])) {
            return false;
        }
    }
    return true;
}

std::string type_from_signature(std::span<const std::uint8_t> content) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(content, "\x89PNG\r\n\x1a\n"sv)) {
        return "image/png";
    }
    if (starts_with_bytes(content, "\xff\xd8\xff"sv)) {
        return "image/jpeg";
    }
    if (starts_with_bytes(content, "GIF87a"sv) || starts_with_bytes(content, "GIF89a"sv)) {
        return "image/gif";
    }
    if (starts_with_bytes(content, "RIFF"sv) && content.size() >= 12 &&
        starts_with_bytes(content.subspan(8), "WEBP"sv)) {
        return "image/webp";
    }
    if (starts_with_bytes(content, "\x00\x00\x01\x00"sv)) {
        return "image/x-icon";
    }
    if (starts_with_bytes(content, "wOFF"sv)) {
        return "font/woff";
    }
    if (starts_with_bytes(content, "wOF2"sv)) {
        return "font/woff2";
    }
    return {};
}

std::string type_from_extension(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    auto ext = name.substr(dot + 1);
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr std::array<Row, 14> TYPES{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"map", "application/json"},
    }};
    for (const auto& row : TYPES) {
        if (row.ext == ext) {
            return std::string(row.type);
        }
    }
    return "application/octet-stream";
}

} // namespace

EmbeddedPageTable::EmbeddedPageTable(
    Pages pages, std::vector<std::string> script_hashes,
    std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes)
    : m_pages(std::move(pages))
    , m_script_hashes(std::move(script_hashes))
    , m_inline_hashes(std::move(inline_hashes)) {}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(stored.size());
    std::array<std::uint8_t, BUFFER_SIZE> input{};
    std::array<std::uint8_t, BUFFER_SIZE> output{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();
    for (;;) {
        if (available_in == 0 && consumed < stored.size()) {
            std::size_t n = std::min(BUFFER_SIZE, stored.size() - consumed);
            std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(consumed), n, input.begin());
            consumed += n;
            available_in = n;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
        out.insert(out.end(), output.data(), next_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Trailing bytes after the end of the stream make it invalid.
            if (available_in != 0 || consumed != stored.size()) {
                return std::nullopt;
            }
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (consumed == stored.size()) {
                return std::nullopt; // truncated
            }
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            break;
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedPageTable::lookup(std::string_view path) const {
    auto it = m_pages.find(path);
    if (it == m_pages.end()) {
        return std::nullopt;
    }
    return brotli_decompress(it->second);
}

std::vector<PageEntryView> EmbeddedPageTable::list() const {
    std::vector<PageEntryView> entries;
    entries.reserve(m_pages.size());
    for (const auto& [path, stored] : m_pages) {
        entries.push_back({path, stored});
    }
    return entries;
}

std::vector<std::string> EmbeddedPageTable::script_hashes_for(std::string_view page_path) const {
    std::vector<std::string> hashes;
    if (auto it = m_inline_hashes.find(page_path); it != m_inline_hashes.end()) {
        hashes = it->second;
    }
    hashes.insert(hashes.end(), m_script_hashes.begin(), m_script_hashes.end());
    return hashes;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> content) {
    auto by_signature = type_from_signature(content);
    return by_signature.empty() ? type_from_extension(path) : by_signature;
}

AssetResponse resolve_asset_request(const EmbeddedPageTable& table, std::string_view uri) {
    auto path = url_path(uri);
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    auto decoded = percent_decode(path);
    std::string_view rest = decoded;
    if (rest.empty()) {
        rest = "index.html";
    } else if (rest.front() == '/') {
        rest.remove_prefix(1);
    }
    std::string key = "/" + std::string(rest);

    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        if (auto body = table.lookup(candidate)) {
            AssetResponse response;
            response.status = 200;
            response.content_type = content_type_for(candidate, *body);
            response.body = std::move(*body);
            return response;
        }
    }
    AssetResponse failure;
    failure.status = 500;
    failure.content_type = "text/plain";
    std::string_view text = "failed to find the requested page";
    failure.body.assign(text.begin(), text.end());
    return failure;
}

} // namespace quorvel::shell
