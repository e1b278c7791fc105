/*
 * Keeps secrets in a map keyed by service and user, and lets a scripted mode decide how each call
 * turns out. The three store calls share one path: run the hook, take the lock, count the call,
 * find the mode for the user, answer a refusal if the mode has one, and only then touch the map.
 * The test's own methods skip the hook, the counters and the mode, so they show or change what is
 * really stored.
 */
#include "src/platform/fake/credentials_fake.hpp"

namespace tolvane::platform::fake {

namespace {

std::pair<std::string, std::string> key_of(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
}

}  // namespace

// The match is exact, case included; any other name gives nullopt, which leaves the choice of a
// fallback to the caller.
std::optional<CredentialMode> credential_mode_from_name(std::string_view name) {
    if (name == "works") return CredentialMode::Works;
    if (name == "refuses") return CredentialMode::Refuses;
    if (name == "reads_back_different") return CredentialMode::ReadsBackDifferent;
    if (name == "missing_entry") return CredentialMode::MissingEntry;
    if (name == "unavailable") return CredentialMode::Unavailable;
    return std::nullopt;
}

// Takes no lock itself, so the caller must hold mutex_. A user's own mode applies under every
// service.
CredentialMode FakeCredentialStore::mode_of(std::string_view user) const {
    auto it = user_modes_.find(user);
    return it == user_modes_.end() ? mode_ : it->second;
}

// Covers the two modes that fail every call. The other three give nullopt here, and get() and
// set() handle their differences.
std::optional<CredentialError> FakeCredentialStore::refusal(CredentialMode mode) const {
    if (mode == CredentialMode::Refuses) {
        return CredentialError{CredentialFailure::Failed, "access denied"};
    }
    if (mode == CredentialMode::Unavailable) {
        return CredentialError{CredentialFailure::Unavailable, "no credential store"};
    }
    return std::nullopt;
}

// Copies the hook under the lock and calls it after release. A hook may therefore block, or call
// set_mode() on this store, and the call that ran it then sees the new mode.
void FakeCredentialStore::run_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) hook();
}

std::expected<std::string, CredentialError> FakeCredentialStore::get(std::string_view service,
                                                                     std::string_view user) {
    run_hook();
    std::lock_guard lock(mutex_);
    // Counted before the mode is looked at, so refused calls are included.
    ++calls_.get;
    const CredentialMode mode = mode_of(user);
    if (auto refused = refusal(mode)) return std::unexpected(*refused);
    auto it = entries_.find(key_of(service, user));
    if (it == entries_.end()) {
        return std::unexpected(CredentialError{CredentialFailure::NotFound, "no such credential"});
    }
    // Only the answer is altered: a stored "abc" is read as "abc (changed)", while peek() still
    // gives "abc".
    if (mode == CredentialMode::ReadsBackDifferent) return it->second + " (changed)";
    return it->second;
}

std::expected<void, CredentialError> FakeCredentialStore::set(std::string_view service,
                                                              std::string_view user,
                                                              std::string_view secret) {
    run_hook();
    std::lock_guard lock(mutex_);
    ++calls_.set;
    const CredentialMode mode = mode_of(user);
    if (auto refused = refusal(mode)) return std::unexpected(*refused);
    // In MissingEntry the write is dropped but success is returned. An entry that was there before
    // keeps its old secret, and get() still finds it.
    if (mode != CredentialMode::MissingEntry) entries_[key_of(service, user)] = secret;
    return {};
}

std::expected<void, CredentialError> FakeCredentialStore::remove(std::string_view service,
                                                                 std::string_view user) {
    run_hook();
    std::lock_guard lock(mutex_);
    ++calls_.remove;
    const CredentialMode mode = mode_of(user);
    if (auto refused = refusal(mode)) return std::unexpected(*refused);
    // Outside the two refusing modes the entry is really erased, so a second removal answers
    // NotFound.
    if (entries_.erase(key_of(service, user)) == 0) {
        return std::unexpected(CredentialError{CredentialFailure::NotFound, "no such credential"});
    }
    return {};
}

void FakeCredentialStore::set_mode(CredentialMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

// Stays in force over later set_mode() calls, since mode_of() looks here first.
void FakeCredentialStore::set_mode_for(std::string_view user, CredentialMode mode) {
    std::lock_guard lock(mutex_);
    user_modes_.insert_or_assign(std::string(user), mode);
}

CredentialMode FakeCredentialStore::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void FakeCredentialStore::put(std::string_view service, std::string_view user,
                              std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_[key_of(service, user)] = secret;
}

std::optional<std::string> FakeCredentialStore::peek(std::string_view service,
                                                     std::string_view user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key_of(service, user));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

CredentialCalls FakeCredentialStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// An empty function turns the hook off. A call that has already copied the old hook still runs it.
void FakeCredentialStore::on_call(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace tolvane::platform::fake
