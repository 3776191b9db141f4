// The shortcuts of a backend that binds each one itself (sway, KWin), by registration id,
// and the answers every such backend gives alike: a shortcut registered twice, one not
// registered, a registration already gone.
//
// Threads: none of its own; the backend guards it with its own mutex.
#pragma once

#include "platform/common/error.h"
#include "shell/internal.h"

#include "shell/global_shortcut.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel::shell {

template <typename Registration> // a HeldShortcut with what the backend bound for it
class ShortcutTable {
public:
    // The id the next add() must use; backends that name their bindings by it ask first.
    [[nodiscard]] std::uint64_t next_id() const { return m_next_id; }

    [[nodiscard]] Status check_free(const Shortcut& shortcut) const {
        if (id_of(shortcut)) {
            return fail(fmt::format("{} is already registered", shortcut.text()));
        }
        return {};
    }

    ShortcutRegistration add(std::shared_ptr<Registration> registration) {
        const std::uint64_t id = m_next_id++;
        m_registrations.emplace(id, std::move(registration));
        return ShortcutRegistration{id};
    }

    [[nodiscard]] Result<std::uint64_t> registered(const Shortcut& shortcut) const {
        if (auto id = id_of(shortcut)) {
            return *id;
        }
        return fail(fmt::format("{} is not registered", shortcut.text()));
    }

    [[nodiscard]] Result<std::uint64_t> registered(ShortcutRegistration registration) const {
        const auto id = static_cast<std::uint64_t>(registration);
        if (!m_registrations.contains(id)) {
            return fail("the shortcut registration is gone");
        }
        return id;
    }

    [[nodiscard]] bool contains(const Shortcut& shortcut) const {
        return id_of(shortcut).has_value();
    }

    // None when `id` is not (or no longer) registered.
    [[nodiscard]] std::shared_ptr<Registration> find(std::uint64_t id) const {
        auto it = m_registrations.find(id);
        return it == m_registrations.end() ? nullptr : it->second;
    }

    template <typename Predicate>
    [[nodiscard]] std::shared_ptr<Registration> find_if(Predicate matches) const {
        for (const auto& [id, registration] : m_registrations) {
            if (matches(*registration)) {
                return registration;
            }
        }
        return nullptr;
    }

    // Takes the registration out; the caller undoes its binding.
    std::shared_ptr<Registration> take(std::uint64_t id) {
        auto node = m_registrations.extract(id);
        return node ? std::move(node.mapped()) : nullptr;
    }

    // Any registered id; none when the table is empty.
    [[nodiscard]] std::optional<std::uint64_t> any_id() const {
        if (m_registrations.empty()) {
            return std::nullopt;
        }
        return m_registrations.begin()->first;
    }

    void clear() { m_registrations.clear(); }

private:
    [[nodiscard]] std::optional<std::uint64_t> id_of(const Shortcut& shortcut) const {
        for (const auto& [id, registration] : m_registrations) {
            if (registration->shortcut == shortcut) {
                return id;
            }
        }
        return std::nullopt;
    }

    std::map<std::uint64_t, std::shared_ptr<Registration>> m_registrations;
    std::uint64_t m_next_id = 1;
};

// The unregistering every backend over a table does alike. The backend registers into
// m_table under m_mutex and says how one registration's binding goes (unbind).
template <typename Registration> class TableShortcutBackend : public GlobalShortcutBackend {
public:
    [[nodiscard]] Status unregister(const Shortcut& shortcut) override {
        std::lock_guard lock(m_mutex);
        auto id = m_table.registered(shortcut);
        if (!id) {
            return std::unexpected(id.error());
        }
        remove(*id);
        return {};
    }

    [[nodiscard]] Status unregister(ShortcutRegistration registration) override {
        std::lock_guard lock(m_mutex);
        auto id = m_table.registered(registration);
        if (!id) {
            return std::unexpected(id.error());
        }
        remove(*id);
        return {};
    }

    bool is_registered(const Shortcut& shortcut) override {
        std::lock_guard lock(m_mutex);
        return m_table.contains(shortcut);
    }

protected:
    // Under m_mutex: the binding of a registration just taken out of the table goes.
    virtual void unbind(const Registration& registration) = 0;

    // Under m_mutex.
    void remove(std::uint64_t id) {
        if (const std::shared_ptr<Registration> gone = m_table.take(id)) {
            unbind(*gone);
        }
    }

    std::mutex m_mutex;
    ShortcutTable<Registration> m_table; // guarded by m_mutex
};

} // namespace quorvel::shell
