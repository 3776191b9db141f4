// The application context: everything about the program that is fixed at build time and
// that the shell needs at run time (configuration, package information, default window
// icon, embedded page table, facility permission lists, the capability).
//
// Contract for the shell (library quorvel_shell_context, no GTK in it):
// - The program builds one AppContext at start (src/ui/context.h: create_app_context) before
//   the application exists and hands it over by value; the shell keeps it unchanged until
//   the process ends and may read it from any thread without a lock.
// - config.identifier keys the single-instance names; package_info.version is the running
//   version the updater compares against; config.updater holds the update endpoint and the
//   public key (see decode_updater_pubkey); default_window_icon goes to every window that
//   is created without an icon of its own; pages serves the application URL scheme
//   (page_table.h); capability decides every "plugin:<facility>|<op>" call (capability.h).
#pragma once

#include "platform/common/error.h"
#include "shell/context/capability.h"
#include "shell/context/page_table.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

// Settings of the updater facility: the "updater" member of the facility settings.
struct UpdaterSettings {
    std::vector<std::string> endpoints; // one HTTPS URL of the release manifest
    // Base64 (standard alphabet) of the whole minisign public-key text: an untrusted
    // comment line and the key line, each ended by a line feed.
    std::string pubkey;
};

// The minisign key line (the 56-character base64 key, no line feed) inside
// UpdaterSettings::pubkey. Fails when the text is not base64 or holds no key line.
[[nodiscard]] Result<std::string> decode_updater_pubkey(std::string_view pubkey);

struct AppConfig {
    std::string product_name;              // "Quorvel"
    std::string version;                   // "0.2.5"
    std::string identifier;                // "com.quorvel.app"
    std::string frontend_dist;             // "../dist", relative to the configuration folder
    std::string dev_url;                   // only a development build loads its pages from here
    std::vector<std::string> bundle_icons; // packaging only
    std::optional<std::string> security_policy; // none: pages are served without a CSP
    UpdaterSettings updater;
    std::string facility_settings_json; // {"updater":{"endpoints":[...],"pubkey":"..."}}
};

// A semantic version. Ordering follows semver precedence: build metadata is ignored and a
// pre-release sorts before its release.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // dot-separated identifiers, empty when none
    std::string build; // empty when none

    // Accepts "1.2.3", "1.2.3-rc.1", "1.2.3+build.5" and an optional leading "v".
    [[nodiscard]] static Result<SemVer> parse(std::string_view text);
    [[nodiscard]] std::string text() const;

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

struct PackageInfo {
    std::string name; // "Quorvel"
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name; // "quorvel"
};

// Pixels in red, green, blue, alpha order, 8 bits each, rows top to bottom.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

// The permissions that one facility declares and the sets that bundle them; the
// capability was resolved against these at build time, they grant nothing themselves.
struct PermissionSet {
    std::string identifier;               // e.g. "window:default"
    std::vector<std::string> permissions; // permission identifiers
};
struct FacilityPermissions {
    std::string facility;                 // e.g. "window"
    std::vector<std::string> permissions; // e.g. "window:allow-set-size"
    std::vector<PermissionSet> sets;
};

struct AppContext {
    AppConfig config;
    EmbeddedPageTable pages;
    Icon default_window_icon; // 16 x 16
    PackageInfo package_info;
    std::vector<FacilityPermissions> permission_lists;
    Capability capability;
};

} // namespace quorvel::shell
