// Build-time generator of the application context: reads config/app.json,
// config/permissions.json and config/capability.json, resolves the capability against
// the facilities' permission lists, draws the icons and writes one C++ source file that
// implements src/ui/generated_context.h.
//
// Usage: context_gen <config dir> <update endpoint> <update pubkey> <output .cpp>
// A capability naming a permission that no facility declares fails the build.
#include "tools/cpp_emit.h"
#include "tools/icon_art.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

using nlohmann::json;
using namespace quorvel::tools;

namespace {

json read_json(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return json::parse(in);
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        throw std::runtime_error("update public key is not base64");
    }
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++pad;
    }
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The updater wants the whole minisign public-key text in base64. The build setting may
// hold that already, or just the key line as minisign prints it; then the comment line
// is made the way minisign's key tools write it.
std::string updater_pubkey(const std::string& setting) {
    if (setting.size() > 56 && unbase64(setting).starts_with("untrusted comment:")) {
        return setting;
    }
    std::string key = unbase64(setting);
    if (key.size() != 42 || key[0] != 'E' || key[1] != 'd') {
        throw std::runtime_error("update public key is not a minisign Ed25519 key");
    }
    std::uint64_t id = 0;
    for (int i = 9; i >= 2; --i) {
        id = (id << 8) | static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
    std::string text =
        std::string("untrusted comment: minisign public key: ") + hex + "\n" + setting + "\n";
    return base64(text);
}

std::string substitute(std::string text, const std::string& name, const std::string& value) {
    const std::string token = "${" + name + "}";
    for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token)) {
        text.replace(pos, token.size(), value);
    }
    return text;
}

// Build settings reach the configuration only inside its string values.
void substitute_strings(json& value, const std::map<std::string, std::string>& settings) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (const auto& [name, setting] : settings) {
            text = substitute(text, name, setting);
        }
        value = text;
    } else if (value.is_structured()) {
        for (auto& child : value) {
            substitute_strings(child, settings);
        }
    }
}

std::string dashed(std::string op) {
    std::replace(op.begin(), op.end(), '_', '-');
    return op;
}

struct Facility {
    std::string name;
    std::vector<std::string> operations;
    std::map<std::string, std::vector<std::string>> sets;
    std::vector<std::string> default_scope;
};

struct Resolved {
    std::set<std::string> operations; // call names
    std::vector<std::string> url_scope;
};

class Resolver {
public:
    explicit Resolver(const json& permissions) {
        for (const auto& f : permissions.at("facilities")) {
            Facility facility;
            facility.name = f.at("name").get<std::string>();
            facility.operations = f.at("operations").get<std::vector<std::string>>();
            for (const auto& [set, ops] : f.at("sets").items()) {
                facility.sets[set] = ops.get<std::vector<std::string>>();
            }
            if (f.contains("default_scope")) {
                facility.default_scope = f.at("default_scope").get<std::vector<std::string>>();
            }
            m_facilities.push_back(std::move(facility));
        }
        for (const auto& [alias, members] : permissions.at("aliases").items()) {
            m_aliases[alias] = members.get<std::vector<std::string>>();
        }
    }

    const std::vector<Facility>& facilities() const { return m_facilities; }

    void add(const std::string& identifier, Resolved& out) const {
        if (auto alias = m_aliases.find(identifier); alias != m_aliases.end()) {
            for (const auto& member : alias->second) {
                add(member, out);
            }
            return;
        }
        auto colon = identifier.find(':');
        if (colon == std::string::npos) {
            throw std::runtime_error("permission without facility: " + identifier);
        }
        const Facility& facility = find(identifier.substr(0, colon));
        std::string rest = identifier.substr(colon + 1);
        if (rest.starts_with("allow-")) {
            std::string wanted = rest.substr(6);
            for (const auto& op : facility.operations) {
                if (dashed(op) == wanted) {
                    grant(facility, op, out);
                    return;
                }
            }
            throw std::runtime_error("unknown permission: " + identifier);
        }
        auto set = facility.sets.find(rest);
        if (set == facility.sets.end()) {
            throw std::runtime_error("unknown permission set: " + identifier);
        }
        for (const auto& op : set->second) {
            grant(facility, op, out);
        }
        if (rest == "default") {
            out.url_scope.insert(out.url_scope.end(), facility.default_scope.begin(),
                                 facility.default_scope.end());
        }
    }

private:
    const Facility& find(const std::string& name) const {
        for (const auto& f : m_facilities) {
            if (f.name == name) {
                return f;
            }
        }
        throw std::runtime_error("unknown facility: " + name);
    }

    static void grant(const Facility& facility, const std::string& op, Resolved& out) {
        if (std::find(facility.operations.begin(), facility.operations.end(), op) ==
            facility.operations.end()) {
            throw std::runtime_error("set names unknown operation " + facility.name + "|" + op);
        }
        out.operations.insert("plugin:" + facility.name + "|" + op);
    }

    std::vector<Facility> m_facilities;
    std::map<std::string, std::vector<std::string>> m_aliases;
};

std::string literal_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const auto& item : items) {
        out += cpp_literal(item) + ", ";
    }
    return out + "}";
}

void generate(const std::string& dir, const std::string& endpoint, const std::string& pubkey,
              std::ostream& out) {
    json app = read_json(dir + "/app.json");
    json permissions = read_json(dir + "/permissions.json");
    json capability = read_json(dir + "/capability.json");

    json plugins = app.at("plugins");
    substitute_strings(plugins, {{"QUORVEL_UPDATE_ENDPOINT", endpoint},
                                 {"QUORVEL_UPDATE_PUBKEY", updater_pubkey(pubkey)}});
    const json& updater = plugins.at("updater");

    Resolver resolver(permissions);
    Resolved resolved;
    for (const auto& p : capability.at("permissions")) {
        resolver.add(p.get<std::string>(), resolved);
    }

    auto window_icon = draw_icon_rgba(16);
    auto tray_png = draw_icon_png(32);

    out << "// Generated by tools/context_gen from config/*.json. Do not edit.\n"
           "#include \"src/ui/generated_context.h\"\n\n"
           "namespace quorvel::generated {\n\nnamespace {\n";
    emit_bytes(out, "WINDOW_ICON", window_icon);
    emit_bytes(out, "TRAY_ICON_PNG", tray_png);
    out << "} // namespace\n\n";

    out << "shell::AppConfig app_config() {\n    shell::AppConfig c;\n"
        << "    c.product_name = " << cpp_literal(app.at("productName").get<std::string>())
        << ";\n    c.version = " << cpp_literal(app.at("version").get<std::string>())
        << ";\n    c.identifier = " << cpp_literal(app.at("identifier").get<std::string>())
        << ";\n    c.frontend_dist = "
        << cpp_literal(app.at("build").at("frontendDist").get<std::string>())
        << ";\n    c.dev_url = " << cpp_literal(app.at("build").at("devUrl").get<std::string>())
        << ";\n    c.bundle_icons = "
        << literal_list(app.at("bundle").at("icon").get<std::vector<std::string>>()) << ";\n";
    const json& csp = app.at("app").at("security").at("csp");
    if (!csp.is_null()) {
        out << "    c.security_policy = " << cpp_literal(csp.get<std::string>()) << ";\n";
    }
    out << "    c.updater.endpoints = "
        << literal_list(updater.at("endpoints").get<std::vector<std::string>>()) << ";\n"
        << "    c.updater.pubkey = " << cpp_literal(updater.at("pubkey").get<std::string>())
        << ";\n    c.facility_settings_json = " << cpp_literal(plugins.dump())
        << ";\n    return c;\n}\n\n";

    out << "std::string_view package_version_text() { return "
        << cpp_literal(app.at("version").get<std::string>()) << "; }\n"
        << "std::string_view package_name() { return "
        << cpp_literal(app.at("productName").get<std::string>()) << "; }\n\n"
        << "std::span<const std::uint8_t> window_icon_rgba() { return {WINDOW_ICON, "
        << window_icon.size() << "}; }\n"
        << "std::span<const std::uint8_t> tray_icon_png() { return {TRAY_ICON_PNG, "
        << tray_png.size() << "}; }\n\n";

    out << "std::vector<shell::FacilityPermissions> permission_lists() {\n    return {\n";
    for (const auto& f : resolver.facilities()) {
        std::vector<std::string> perms;
        for (const auto& op : f.operations) {
            perms.push_back(f.name + ":allow-" + dashed(op));
            perms.push_back(f.name + ":deny-" + dashed(op));
        }
        out << "        {" << cpp_literal(f.name) << ", " << literal_list(perms) << ", {";
        for (const auto& [set, ops] : f.sets) {
            std::vector<std::string> members;
            for (const auto& op : ops) {
                members.push_back(f.name + ":allow-" + dashed(op));
            }
            out << "{" << cpp_literal(f.name + ":" + set) << ", " << literal_list(members) << "}, ";
        }
        out << "}},\n";
    }
    out << "    };\n}\n\n";

    std::vector<std::string> ops(resolved.operations.begin(), resolved.operations.end());
    out << "shell::Capability capability() {\n    shell::Capability c;\n"
        << "    c.windows = "
        << literal_list(capability.at("windows").get<std::vector<std::string>>()) << ";\n"
        << "    c.operations = " << literal_list(ops) << ";\n"
        << "    c.open_url_scope = " << literal_list(resolved.url_scope) << ";\n"
        << "    return c;\n}\n\n} // namespace quorvel::generated\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: context_gen <config dir> <update endpoint> <update pubkey> "
                     "<output .cpp>\n";
        return 2;
    }
    try {
        std::ostringstream text;
        generate(argv[1], argv[2], argv[3], text);
        std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!out) {
            throw std::runtime_error(std::string("cannot write ") + argv[4]);
        }
    } catch (const std::exception& e) {
        std::cerr << "context_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
