#pragma once
// Small fakes of the shell's facilities: autostart, the URL opener, message dialogs, the
// process and the machine facts. Each records what the program asked for; a test scripts
// failures. Dialogs are main-thread objects; the others are guarded by a mutex.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/autostart.hpp"
#include "src/platform/message_dialog.hpp"
#include "src/platform/opener.hpp"
#include "src/platform/process.hpp"
#include "src/platform/system_info.hpp"

namespace tolvane::platform::fake {

class FakeAutostart final : public Autostart {
  public:
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    std::expected<bool, std::string> is_enabled() override;

  private:
    std::mutex mutex_;
    bool enabled_ = false;
};

class FakeOpener final : public Opener {
  public:
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class FakeMessageDialogs final : public MessageDialogs {
  public:
    void show_message(const MessageDialogOptions& options, std::function<void()> closed) override;

    // The dialogs open now, oldest first.
    const std::vector<MessageDialogOptions>& open_dialogs() const { return open_; }
    // The user closes the oldest open dialog; false when none is open.
    bool close_oldest();

  private:
    std::vector<MessageDialogOptions> open_;
    std::vector<std::function<void()>> closers_;
};

class FakeProcess final : public Process {
  public:
    std::expected<void, std::string> relaunch(const std::vector<std::string>& args) override;
    std::optional<std::vector<std::string>> relaunched() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> relaunched_;
};

class FakeSystemInfo final : public SystemInfo {
  public:
    std::optional<std::uint64_t> total_memory_bytes() override;
    std::expected<Rgb, std::string> accent_color() override;

    void set_memory(std::optional<std::uint64_t> bytes);
    void set_accent(std::expected<Rgb, std::string> accent);

  private:
    std::mutex mutex_;
    std::optional<std::uint64_t> memory_ = 17045651456ull;
    std::expected<Rgb, std::string> accent_ = Rgb{0, 120, 215};
};

}  // namespace tolvane::platform::fake
