/*
 * Stores, reads and deletes secrets through libsecret's synchronous password calls. Each operation
 * copies its service and user into NUL-terminated strings, addresses the item by those two
 * attributes under one shared schema, and turns a GError into a failure kind plus a text. A
 * missing item is reported as its own kind, apart from an unreachable service and from other
 * errors. The store object keeps no state between calls.
 */
#include "src/platform/linux/credentials_libsecret.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <string>

namespace tolvane::platform::linux_backend {

namespace {

// One item per service and user in the default collection. The schema name keeps our items
// apart from other programs' items with the same attributes.
const SecretSchema* schema() {
    // Static, so the returned pointer stays valid for the whole run. The null name ends the
    // attribute list, and the two names must match those passed in the calls below.
    static const SecretSchema value = {"com.tolvane.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &value;
}

// No bus, no Secret Service on it, or a keyring that is locked or missing: nothing to talk to.
bool means_unavailable(const GError* error) {
    // Any D-Bus or GIO error counts, whatever its code, so a timed-out call lands here too; in
    // libsecret's own domain only two codes do.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return true;
    if (error->domain == SECRET_ERROR) {
        return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    }
    return false;
}

// Consumes the error: its message is copied before the free, so the caller must not touch the
// pointer afterwards. A null error gives Failed with the fallback text, which covers a call that
// reports failure without setting one.
CredentialError take_error(GError* error, const char* fallback) {
    if (!error) return {CredentialFailure::Failed, fallback};
    CredentialError out{
        means_unavailable(error) ? CredentialFailure::Unavailable : CredentialFailure::Failed,
        error->message ? error->message : fallback};
    g_error_free(error);
    return out;
}

std::string label_of(const std::string& service, const std::string& user) {
    return service + " " + user;
}

class LibsecretStore final : public CredentialStore {
  public:
    std::expected<std::string, CredentialError> get(std::string_view service,
                                                    std::string_view user) override {
        const std::string s(service), u(user);
        GError* error = nullptr;
        // The attributes are name and value pairs ended by nullptr. The calls need C strings,
        // which a string_view does not promise, hence the copies above.
        SecretValue* value = secret_password_lookup_binary_sync(
            schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, "lookup failed"));
        // No error and no value: the lookup itself worked but matched no item.
        if (!value) {
            return std::unexpected(
                CredentialError{CredentialFailure::NotFound, "no such credential"});
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Built with an explicit length, so NUL bytes inside the secret survive. The copy has to
        // come before the unref, which may free the buffer.
        std::string secret(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return secret;
    }

    std::expected<void, CredentialError> set(std::string_view service, std::string_view user,
                                             std::string_view secret) override {
        const std::string s(service), u(user);
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        // The label is only for display in keyring programs. Items are matched by the attributes,
        // so storing again for the same pair replaces the old secret.
        gboolean ok = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label_of(s, u).c_str(), value, nullptr, &error,
            "service", s.c_str(), "user", u.c_str(), nullptr);
        secret_value_unref(value);
        if (!ok || error) return std::unexpected(take_error(error, "store failed"));
        return {};
    }

    std::expected<void, CredentialError> remove(std::string_view service,
                                                std::string_view user) override {
        const std::string s(service), u(user);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                      s.c_str(), "user", u.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error, "clear failed"));
        // FALSE without an error means that nothing matched, so removing the same credential twice
        // gives NotFound the second time.
        if (!removed) {
            return std::unexpected(
                CredentialError{CredentialFailure::NotFound, "no such credential"});
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace tolvane::platform::linux_backend
