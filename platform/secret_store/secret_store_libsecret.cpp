#include "platform/secret_store/secret_store.h"

#include <memory>

#include <libsecret/secret.h>

namespace quorvel::platform {

namespace {

const SecretSchema* access_token_schema() {
    static const SecretSchema schema = {"com.quorvel.app.AccessToken",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

[[nodiscard]] std::unexpected<Error> lookup_failed(GError* raw) {
    std::unique_ptr<GError, ErrorFree> error(raw);
    return fail(LOOKUP_FAILED_TEXT, error && error->message ? error->message : "");
}

} // namespace

// A search rather than secret_password_lookup_sync: the lookup answers "nothing" for an
// item in a locked keyring whose unlock prompt could not be shown or was dismissed, which
// would tell a user with a stored token that none is held.
Result<std::optional<std::string>> secret_service_access_token() {
    GError* raw_error = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
    if (!service) {
        return lookup_failed(raw_error);
    }
    std::unique_ptr<GHashTable, TableUnref> attributes(
        secret_attributes_build(access_token_schema(), "service", SECRET_SERVICE_NAME, "account",
                                SECRET_ACCOUNT_NAME, nullptr));
    // Locked items are asked to be unlocked (the desktop may prompt the user for it).
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        service.get(), access_token_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw_error));
    if (raw_error) {
        return lookup_failed(raw_error);
    }
    bool locked = false;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
        if (!text) {
            return fail(LOOKUP_FAILED_TEXT, "the stored item holds no text secret");
        }
        return std::optional<std::string>(std::string(text));
    }
    if (locked) {
        return fail(LOOKUP_FAILED_TEXT, "the keyring that holds the access token is locked");
    }
    return std::optional<std::string>{};
}

} // namespace quorvel::platform
