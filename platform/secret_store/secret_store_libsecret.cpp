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

struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

} // namespace

Result<std::optional<std::string>> secret_service_access_token() {
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, PasswordFree> password(
        secret_password_lookup_sync(access_token_schema(), nullptr, &raw_error, "service",
                                    SECRET_SERVICE_NAME, "account", SECRET_ACCOUNT_NAME, nullptr));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (error) {
        return fail("Secret Service lookup failed", error->message ? error->message : "");
    }
    if (!password) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>(std::string(password.get()));
}

} // namespace quorvel::platform
