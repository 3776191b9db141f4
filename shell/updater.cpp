// libcurl for HTTPS, libsodium for the minisign check. minisign itself ships no library,
// so its two small file formats are read here.
#include "shell/updater.h"

#include "shell/app.h"
#include "shell/context/context.h"
#include "shell/program_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";

[[nodiscard]] Result<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail("invalid base64");
    }
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The manifest's signature is the .minisig text, most often base64-encoded once more.
std::string signature_text_of(std::string_view value) {
    if (value.starts_with(UNTRUSTED_PREFIX)) {
        return std::string(value);
    }
    auto decoded = from_base64(value);
    if (!decoded) {
        return std::string(value);
    }
    return std::string(decoded->begin(), decoded->end());
}

void ensure_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) {
            std::abort(); // no usable random source: nothing of libsodium would work
        }
    });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Adds OpenSSL's default locations to curl's store, so SSL_CERT_FILE works as it does for
// the rest of the program's TLS.
CURLcode add_default_verify_paths(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

struct Transfer {
    std::vector<std::uint8_t> body;
    const ChunkCallback* on_chunk = nullptr;
    CURL* handle = nullptr;
    std::optional<std::size_t> max_bytes;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->max_bytes && transfer->body.size() + length > *transfer->max_bytes) {
        transfer->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->body.insert(transfer->body.end(), data, data + length);
    if (transfer->on_chunk != nullptr && *transfer->on_chunk) {
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        std::optional<std::uint64_t> total;
        if (announced >= 0) {
            total = static_cast<std::uint64_t>(announced);
        }
        (*transfer->on_chunk)(length, total);
    }
    return length;
}

// One GET: what it fetches (`step` names it in the error) and the limits it keeps.
struct Request {
    std::string url;
    std::string step;
    TransferLimits limits;
    std::chrono::seconds connect_timeout{30};
    bool binary = false;
    const ChunkCallback* on_chunk = nullptr;
};

void set_transport(CURL* h, const Request& request) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quorvel-updater");
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_default_verify_paths);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
}

void set_limits(CURL* h, const Request& request) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(request.connect_timeout).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
    if (request.limits.speed_floor > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.limits.speed_floor);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.limits.speed_window.count()));
    }
}

[[nodiscard]] Result<std::vector<std::uint8_t>> http_get(const Request& request) {
    ensure_libraries();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        return fail(request.step, "libcurl cannot start a transfer");
    }
    CURL* h = handle.get();
    Transfer transfer;
    transfer.on_chunk = request.on_chunk;
    transfer.handle = h;
    transfer.max_bytes = request.limits.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    set_transport(h, request);
    set_limits(h, request);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    if (!request.binary) {
        headers.reset(curl_slist_append(nullptr, "Accept: application/json"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }
    const CURLcode code = curl_easy_perform(h);
    if (transfer.too_large) {
        return fail(request.step, fmt::format("it is larger than {} bytes", *transfer.max_bytes));
    }
    if (code != CURLE_OK) {
        return fail(request.step, error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    }
    return std::move(transfer.body);
}

std::string text_field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Result<std::optional<UpdateRelease>> parse_release_manifest(std::string_view text,
                                                            std::string_view current_version,
                                                            std::string_view platform) {
    json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return fail("the release manifest is not a JSON object");
    }
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
        return fail("the release manifest has no version");
    }
    auto remote = SemVer::parse(version->get<std::string>());
    if (!remote) {
        return fail("the release manifest's version is not a semantic version",
                    remote.error().text());
    }
    auto current = SemVer::parse(current_version);
    if (!current) {
        return fail("the running version is not a semantic version", current.error().text());
    }
    if (!(*remote > *current)) {
        return std::optional<UpdateRelease>();
    }
    const json* entry = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) {
            return fail("the release manifest's platforms is not an object");
        }
        auto mine = platforms->find(std::string(platform));
        if (mine != platforms->end() && mine->is_object()) {
            entry = &*mine;
        } else if (!manifest.contains("url")) {
            return fail(fmt::format("the release manifest has no package for {}", platform));
        }
    }
    UpdateRelease release;
    release.version = version->get<std::string>();
    release.current_version = std::string(current_version);
    release.notes = text_field(manifest, "notes");
    release.pub_date = text_field(manifest, "pub_date");
    release.url = text_field(*entry, "url");
    release.signature = signature_text_of(text_field(*entry, "signature"));
    if (release.url.empty()) {
        return fail(fmt::format("the release manifest has no package url for {}", platform));
    }
    if (text_field(*entry, "signature").empty()) {
        return fail(fmt::format("the release manifest has no signature for {}", platform));
    }
    return std::optional<UpdateRelease>(std::move(release));
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                       std::string_view public_key_line) {
    ensure_libraries();
    auto key = from_base64(public_key_line);
    if (!key || key->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' ||
        (*key)[1] != 'd') {
        return fail("invalid public key");
    }
    const std::uint8_t* key_id = key->data() + 2;
    const std::uint8_t* public_key = key_id + KEY_ID_BYTES;

    auto lines = lines_of(signature_text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
        !lines[2].starts_with(TRUSTED_PREFIX)) {
        return fail("invalid signature", "not a minisign signature");
    }
    auto signature = from_base64(lines[1]);
    if (!signature || signature->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES) {
        return fail("invalid signature", "malformed signature line");
    }
    // "ED" signs the BLAKE2b-512 of the file (minisign's default), "Ed" the file itself
    // (`minisign -S -l`); minisign verifies both, and so does the updater.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy) {
        return fail("invalid signature", "unknown signature algorithm");
    }
    if (std::memcmp(signature->data() + 2, key_id, KEY_ID_BYTES) != 0) {
        return fail("invalid signature", "the signature was made with another key");
    }
    const std::uint8_t* sig = signature->data() + 2 + KEY_ID_BYTES;

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> signed_bytes = data;
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(sig, signed_bytes.data(), signed_bytes.size(), public_key) !=
        0) {
        return fail("invalid signature", "the signature does not match the package");
    }

    auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) {
        return fail("invalid signature", "malformed global signature");
    }
    std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    public_key) != 0) {
        return fail("invalid signature", "the trusted comment does not match its signature");
    }
    return {};
}

namespace {

// The folder takes the new file and the rename; the file itself is checked too, so a
// program its user may not change is not swapped behind its back. access(2) also answers
// for root: a read-only file system and an immutable file refuse everyone.
[[nodiscard]] Status check_writable(const fs::path& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) {
        return {};
    }
    return fail("cannot install the update",
                fmt::format("{} is not writable ({})", path.string(), std::strerror(errno)));
}

} // namespace

Status replace_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (const fs::path& place : {folder, target}) {
        if (Status writable = check_writable(place); !writable) {
            return writable;
        }
    }
    struct stat info {};
    mode_t mode = 0755;
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail("failed to create the new executable", std::strerror(errno));
    }
    auto discard = [&](const char* step) {
        std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(step, why);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return discard("failed to write the new executable");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) {
        return discard("failed to set the new executable's mode");
    }
    if (::fsync(fd) != 0) {
        return discard("failed to flush the new executable");
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return fail("failed to replace the executable", why);
    }
    return {};
}

Error restart_installed(const fs::path& executable) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        args.emplace_back(all.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (args.empty()) {
        args.push_back(executable.string());
    }
    std::vector<char*> raw;
    for (auto& arg : args) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    // /proc/self/exe would name the replaced file: exec the installed one by its path.
    ::execv(executable.c_str(), raw.data());
    return Error("failed to restart", std::strerror(errno));
}

Result<Updater> Updater::create(const UpdaterConfig& config, UpdaterOptions options) {
    if (config.endpoints.empty()) {
        return fail("the updater has no endpoint");
    }
    for (const auto& endpoint : config.endpoints) {
        if (!endpoint.starts_with("https://")) {
            return fail(fmt::format("the update endpoint is not HTTPS: {}", endpoint));
        }
    }
    auto key = decode_updater_pubkey(config.pubkey);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (auto version = SemVer::parse(config.current_version); !version) {
        return fail("the running version is not a semantic version", version.error().text());
    }
    Updater updater;
    updater.m_endpoints = config.endpoints;
    updater.m_key_line = std::move(*key);
    updater.m_current_version = config.current_version;
    if (options.executable.empty()) {
        auto running = running_executable();
        if (!running) {
            return fail("failed to find the running executable", running.error().text());
        }
        options.executable = std::move(*running);
    }
    updater.m_executable = options.executable;
    updater.m_options = std::move(options);
    return updater;
}

Result<std::optional<UpdateRelease>> Updater::check() const {
    std::optional<Error> last;
    for (const auto& endpoint : m_endpoints) {
        auto body = http_get({endpoint, "failed to read the release manifest from " + endpoint,
                              m_options.manifest, m_options.connect_timeout});
        if (!body) {
            last = body.error();
            continue;
        }
        std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
        return parse_release_manifest(text, m_current_version);
    }
    return std::unexpected(last.value_or(Error("the updater has no endpoint")));
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateRelease& release,
                                                    const ChunkCallback& on_chunk,
                                                    const FinishCallback& on_finish) const {
    auto bytes = http_get({release.url, "failed to download the package from " + release.url,
                           m_options.package, m_options.connect_timeout, true, &on_chunk});
    if (!bytes) {
        return bytes;
    }
    if (on_finish) {
        on_finish();
    }
    if (auto ok = verify_minisign(*bytes, release.signature, m_key_line); !ok) {
        return std::unexpected(ok.error());
    }
    return bytes;
}

Status Updater::install(const UpdateRelease& release, std::span<const std::uint8_t> bytes) const {
    // The bytes were verified at download; they waited in memory since, so check again.
    if (auto ok = verify_minisign(bytes, release.signature, m_key_line); !ok) {
        return ok;
    }
    return replace_file_atomically(m_executable, bytes);
}

} // namespace quorvel::shell
