#pragma once
// The system's credential store: one generic credential per service and user, holding one
// secret. Every call may block (a bus round trip, a prompt), so callers run them off the main
// thread and off the workers. Implementations are safe to call from several threads.
// No implementation puts a secret into an error message.

#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform {

enum class CredentialFailure {
    NotFound,     // no credential for this service and user
    Unavailable,  // no store to talk to (no bus, no service, locked or missing keyring)
    Failed,       // the store answered with another error
};

struct CredentialError {
    CredentialFailure kind = CredentialFailure::Failed;
    std::string message;  // the store's own description, without the secret
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    virtual std::expected<std::string, CredentialError> get(std::string_view service,
                                                            std::string_view user) = 0;
    // Creates or replaces the credential.
    virtual std::expected<void, CredentialError> set(std::string_view service,
                                                     std::string_view user,
                                                     std::string_view secret) = 0;
    // NotFound when there was nothing to remove.
    virtual std::expected<void, CredentialError> remove(std::string_view service,
                                                        std::string_view user) = 0;
};

}  // namespace tolvane::platform
