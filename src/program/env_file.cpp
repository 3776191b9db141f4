#include "src/program/env_file.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

namespace quorvel {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text) {}

    bool at_end() const { return m_pos >= m_text.size(); }

    // One entry, or none at a blank/comment line (`ok` stays true) or a malformed one.
    std::optional<std::pair<std::string, std::string>> next(bool& ok) {
        ok = true;
        skip_blanks();
        if (at_end() || peek() == '\n' || peek() == '\r' || peek() == '#') {
            skip_rest_of_line();
            return std::nullopt;
        }
        if (m_text.substr(m_pos).starts_with("export") && m_pos + 6 < m_text.size() &&
            is_blank(m_text[m_pos + 6])) {
            m_pos += 6;
            skip_blanks();
        }
        const size_t name_start = m_pos;
        while (!at_end() && is_name_char(peek())) {
            ++m_pos;
        }
        std::string name(m_text.substr(name_start, m_pos - name_start));
        skip_blanks();
        if (name.empty() || at_end() || peek() != '=') {
            ok = false;
            return std::nullopt;
        }
        ++m_pos;
        skip_blanks();
        std::optional<std::string> value;
        if (!at_end() && peek() == '\'') {
            value = single_quoted();
        } else if (!at_end() && peek() == '"') {
            value = double_quoted();
        } else {
            value = unquoted();
        }
        if (!value || !rest_is_comment()) {
            ok = false;
            return std::nullopt;
        }
        return std::make_pair(std::move(name), std::move(*value));
    }

private:
    char peek() const { return m_text[m_pos]; }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) {
            ++m_pos;
        }
    }
    void skip_rest_of_line() {
        while (!at_end() && peek() != '\n') {
            ++m_pos;
        }
        if (!at_end()) {
            ++m_pos;
        }
    }
    // After a value: blanks, an optional "# comment", then the end of the line.
    bool rest_is_comment() {
        skip_blanks();
        if (!at_end() && peek() == '\r') {
            ++m_pos;
        }
        if (at_end() || peek() == '\n' || peek() == '#') {
            skip_rest_of_line();
            return true;
        }
        return false;
    }
    std::optional<std::string> single_quoted() {
        const size_t close = m_text.find('\'', m_pos + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::string value(m_text.substr(m_pos + 1, close - m_pos - 1));
        m_pos = close + 1;
        return value;
    }
    std::optional<std::string> double_quoted() {
        std::string value;
        for (++m_pos; !at_end(); ++m_pos) {
            const char c = peek();
            if (c == '"') {
                ++m_pos;
                return value;
            }
            if (c != '\\' || m_pos + 1 >= m_text.size()) {
                value.push_back(c);
                continue;
            }
            const char e = m_text[++m_pos];
            switch (e) {
            case 'n':
                value.push_back('\n');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case 't':
                value.push_back('\t');
                break;
            case '"':
            case '\\':
            case '$':
                value.push_back(e);
                break;
            default:
                value.push_back('\\');
                value.push_back(e);
            }
        }
        return std::nullopt; // no closing quote
    }
    std::string unquoted() {
        const size_t start = m_pos;
        while (!at_end() && peek() != '\n' &&
               !(peek() == '#' && m_pos > start && is_blank(m_text[m_pos - 1]))) {
            ++m_pos;
        }
        size_t end = m_pos;
        while (end > start && (is_blank(m_text[end - 1]) || m_text[end - 1] == '\r')) {
            --end;
        }
        return std::string(m_text.substr(start, end - start));
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

EnvEntries parse_env_text(std::string_view text) {
    EnvEntries entries;
    Reader reader(text);
    while (!reader.at_end()) {
        bool ok = true;
        auto entry = reader.next(ok);
        if (!ok) {
            break;
        }
        if (entry) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

void load_env_file(const std::filesystem::path& start_dir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start_dir, ec);
    if (ec) {
        return;
    }
    for (;;) {
        const std::filesystem::path candidate = dir / ".env";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::ifstream in(candidate, std::ios::binary);
            if (!in) {
                return; // the first file found is the one: unreadable means none
            }
            std::ostringstream text;
            text << in.rdbuf();
            for (const auto& [name, value] : parse_env_text(text.str())) {
                ::setenv(name.c_str(), value.c_str(), 0);
            }
            return;
        }
        if (!dir.has_relative_path()) {
            return; // "/" searched
        }
        dir = dir.parent_path();
    }
}

void load_env_file() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
        load_env_file(cwd);
    }
}

} // namespace quorvel
