#pragma once
// An in-memory credential store whose behaviour a test or the harness scripts.
// Threads: every method may be called from any thread; one mutex guards the entries, the mode
// and the counters. The hook runs outside it.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/platform/credentials.hpp"

namespace tolvane::platform::fake {

enum class CredentialMode {
    Works,               // keeps what is written
    Refuses,             // every call fails with an error of the store
    ReadsBackDifferent,  // keeps what is written but reads back another text
    MissingEntry,        // accepts every write and keeps nothing
    Unavailable,         // every call answers that there is no store
};

// "works", "refuses", "reads_back_different", "missing_entry", "unavailable".
std::optional<CredentialMode> credential_mode_from_name(std::string_view name);

struct CredentialCalls {
    int get = 0;
    int set = 0;
    int remove = 0;
};

class FakeCredentialStore final : public CredentialStore {
  public:
    std::expected<std::string, CredentialError> get(std::string_view service,
                                                    std::string_view user) override;
    std::expected<void, CredentialError> set(std::string_view service, std::string_view user,
                                             std::string_view secret) override;
    std::expected<void, CredentialError> remove(std::string_view service,
                                                std::string_view user) override;

    void set_mode(CredentialMode mode);
    // The mode for one user only, over the store's own.
    void set_mode_for(std::string_view user, CredentialMode mode);
    CredentialMode mode() const;
    // Puts an entry as another program (or an earlier run) left it, whatever the mode.
    void put(std::string_view service, std::string_view user, std::string_view secret);
    // The entry as stored, whatever the mode.
    std::optional<std::string> peek(std::string_view service, std::string_view user) const;
    std::size_t size() const;
    CredentialCalls calls() const;
    // Runs at the start of every call, before the mode is looked at (tests use it to hold a
    // call back).
    void on_call(std::function<void()> hook);

  private:
    CredentialMode mode_of(std::string_view user) const;
    std::optional<CredentialError> refusal(CredentialMode mode) const;
    void run_hook();

    mutable std::mutex mutex_;
    CredentialMode mode_ = CredentialMode::Works;
    std::map<std::string, CredentialMode, std::less<>> user_modes_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
    CredentialCalls calls_;
    std::function<void()> hook_;
};

}  // namespace tolvane::platform::fake
