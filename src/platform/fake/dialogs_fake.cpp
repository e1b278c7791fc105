/*
 * Each dialog call logs its options and takes one scripted answer under the lock, then runs the
 * callback on the calling thread before returning. An empty path list stands for cancel, so a
 * scripted nullopt, a scripted empty list and an exhausted script all answer nullopt. The callback
 * runs unlocked, so it may open another dialog or script an answer.
 */
#include "src/platform/fake/dialogs_fake.hpp"

namespace tolvane::platform::fake {

// Expects the caller to hold mutex_, which it does not lock itself.
std::vector<std::string> FakeDialogs::take() {
    if (script_.empty()) return {};
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
}

void FakeDialogs::open(const OpenDialogOptions& options, OpenAnswer answer) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(options);
        paths = take();
    }
    if (paths.empty()) return answer(std::nullopt);
    // The list is not empty here, so this only trims: three scripted paths become the first one.
    if (!options.multiple) paths.resize(1);
    answer(std::move(paths));
}

void FakeDialogs::save(const SaveDialogOptions& options, SaveAnswer answer) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(options);
        paths = take();
    }
    if (paths.empty()) return answer(std::nullopt);
    answer(paths.front());
}

void FakeDialogs::answer_next(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(mutex_);
    script_.push_back(paths ? std::move(*paths) : std::vector<std::string>{});
}

void FakeDialogs::answer_next(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    script_.push_back(path ? std::vector<std::string>{*path} : std::vector<std::string>{});
}

std::vector<FakeDialogs::Asked> FakeDialogs::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace tolvane::platform::fake
