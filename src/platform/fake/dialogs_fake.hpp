#pragma once
// File dialogs that answer as the test (or the harness verb "dialog") scripted: each
// scripted answer serves the next dialog; with none left a dialog is cancelled.
//
// Threads: scripting and reading may happen on any thread; one mutex guards the state.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/platform/dialogs.hpp"

namespace tolvane::platform::fake {

class FakeDialogs final : public Dialogs {
  public:
    using Asked = std::variant<OpenDialogOptions, SaveDialogOptions>;

    void open(const OpenDialogOptions& options, OpenAnswer answer) override;
    void save(const SaveDialogOptions& options, SaveAnswer answer) override;

    // The next dialog answers these paths (an open dialog all of them, a save dialog the
    // first); nullopt cancels it.
    void answer_next(std::optional<std::vector<std::string>> paths);
    void answer_next(std::optional<std::string> path);
    // The dialogs shown so far, oldest first.
    std::vector<Asked> asked() const;

  private:
    // Empty: cancel.
    std::vector<std::string> take();

    mutable std::mutex mutex_;
    std::deque<std::vector<std::string>> script_;
    std::vector<Asked> asked_;
};

}  // namespace tolvane::platform::fake
