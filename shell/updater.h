// The updater facility: reads the release manifest at the update endpoint, downloads the
// package the manifest names for this platform, verifies its minisign signature against the
// configured public key, and installs it over the running executable.
//
// Manifest: a JSON object with "version", optional "notes" and "pub_date", and either
// "platforms" (platform name -> {"url", "signature"}) or "url" and "signature" at the top.
// This platform's name is PLATFORM_KEY. "signature" is the text of the .minisig file, or
// that text in base64. A release is an update only when its version is newer (semver) than
// the running one.
//
// Signatures: minisign signatures in either of minisign's forms, prehashed ("ED": Ed25519
// over the BLAKE2b-512 of the file, minisign's default) or legacy ("Ed": Ed25519 over the
// file itself, `minisign -S -l`), are accepted when their key id is the configured key's
// and the global signature over the trusted comment verifies too.
//
// Transport: HTTPS only (redirects included). Trust is the system store plus OpenSSL's
// default locations, so SSL_CERT_FILE / SSL_CERT_DIR reach OpenSSL as usual. Each request
// has its limits (UpdaterOptions); a failed request names its step:
// "failed to read the release manifest from <url>: <why>" or
// "failed to download the package from <url>: <why>".
//
// Install: the bytes are written to a new file beside the executable with its permission
// bits, flushed, and renamed over it, so the executable is never half-written. When the
// executable's folder or the executable itself may not be written (an install owned by
// root or the package manager, a read-only mount), nothing is written and the error says
// "cannot install the update: <path> is not writable (<reason>)".
// restart_installed() then replaces the process with the installed file.
//
// Threads: an Updater may be used from any thread; check and download block on the network.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

struct UpdaterConfig;

inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";

// One release as the manifest describes it for this platform.
struct UpdateRelease {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature; // the minisign signature text (decoded from base64 when needed)
    bool operator==(const UpdateRelease&) const = default;
};

// What one request may take before it is abandoned with an error. Without limits a server
// that trickles a few bytes a second would keep a check running for good, and no later
// check could start.
struct TransferLimits {
    // The whole request, connection included.
    std::chrono::milliseconds total{30'000};
    // The body; none: any size.
    std::optional<std::size_t> max_bytes;
    // Slower than speed_floor bytes a second for speed_window is too slow; 0: no floor.
    long speed_floor = 0;
    std::chrono::seconds speed_window{60};
};

struct UpdaterOptions {
    // The file installs replace; empty: the running executable (running_executable()).
    std::filesystem::path executable;
    std::chrono::seconds connect_timeout{30};
    // A manifest is a few hundred bytes: 30 s and 1 MiB are plenty on any line.
    TransferLimits manifest{std::chrono::milliseconds(30'000), std::size_t(1) << 20};
    // The package (the whole executable, tens of MB): a slow line of 10 KB/s keeps well
    // above a floor of 1 KiB/s over a minute, which a trickle of a few bytes a second never
    // reaches; the hour bounds a server that sends just fast enough and never ends, and
    // leaves the next check (4 hours on) its time.
    TransferLimits package{std::chrono::milliseconds(3'600'000), std::nullopt, 1024,
                           std::chrono::seconds(60)};
};

// Called once per received chunk with its own length and the announced total (if any).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater {
public:
    // Fails when there is no endpoint, an endpoint is not HTTPS, the public key cannot be
    // read or the running version is not a semantic version.
    [[nodiscard]] static Result<Updater> create(const UpdaterConfig& config,
                                                UpdaterOptions options = {});

    // The newer release, or none when the manifest offers nothing newer.
    [[nodiscard]] Result<std::optional<UpdateRelease>> check() const;
    // The verified package bytes.
    [[nodiscard]] Result<std::vector<std::uint8_t>> download(const UpdateRelease& release,
                                                             const ChunkCallback& on_chunk,
                                                             const FinishCallback& on_finish) const;
    // Verifies again, then replaces the executable.
    [[nodiscard]] Status install(const UpdateRelease& release,
                                 std::span<const std::uint8_t> bytes) const;

    [[nodiscard]] const std::filesystem::path& executable() const { return m_executable; }

private:
    Updater() = default;
    std::vector<std::string> m_endpoints;
    std::string m_key_line; // the minisign public-key line (base64)
    std::string m_current_version;
    std::filesystem::path m_executable;
    UpdaterOptions m_options;
};

// Reads a release for `platform` out of manifest JSON text; none when not newer than
// `current_version`.
[[nodiscard]] Result<std::optional<UpdateRelease>>
parse_release_manifest(std::string_view text, std::string_view current_version,
                       std::string_view platform = PLATFORM_KEY);

// Verifies a minisign signature text over `data` with the public-key line (base64 of
// algorithm, key id and key). Errors say why it was refused.
[[nodiscard]] Status verify_minisign(std::span<const std::uint8_t> data,
                                     std::string_view signature_text,
                                     std::string_view public_key_line);

// Writes `bytes` beside `target` and renames the new file over it (keeping its mode);
// refuses, writing nothing, when the folder or the file is not writable.
[[nodiscard]] Status replace_file_atomically(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes);

// execv of `executable` with this process's own arguments; returns only on failure.
[[nodiscard]] Error restart_installed(const std::filesystem::path& executable);

} // namespace quorvel::shell
