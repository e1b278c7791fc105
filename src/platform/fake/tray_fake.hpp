#pragma once
// A notification area in memory: the icon's tooltip and items as the program set them, and
// the clicks and menu choices a test makes. Main thread only, like the real one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/tray.hpp"

namespace tolvane::platform::fake {

class FakeTrayIcon final : public TrayIcon {
  public:
    explicit FakeTrayIcon(TrayOptions options) : options_(std::move(options)) {}
    ~FakeTrayIcon() override;

    std::expected<void, std::string> set_tooltip(const std::string& text) override;
    std::expected<void, std::string> set_item_text(const std::string& item_id,
                                                   const std::string& text) override;

    const TrayOptions& options() const { return options_; }
    const std::string& tooltip() const { return options_.tooltip; }
    std::vector<std::string> item_texts() const;
    // The user's part.
    void event(const TrayIconEvent& event);
    void left_click();  // press, then release
    void select(const std::string& item_id);
    // The next relabelling of this item fails with `error`.
    void refuse_item_text(std::string item_id, std::string error);

    class FakeTrayHost* host = nullptr;

  private:
    TrayOptions options_;
    std::optional<std::pair<std::string, std::string>> refusal_;
};

class FakeTrayHost final : public TrayHost {
  public:
    std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayOptions options) override;

    // The icon created last and still alive, or null.
    FakeTrayIcon* icon() const { return icon_; }
    // Creation fails with this text from now on.
    void fail_creation(std::string error) { failure_ = std::move(error); }

  private:
    friend class FakeTrayIcon;
    FakeTrayIcon* icon_ = nullptr;
    std::optional<std::string> failure_;
};

}  // namespace tolvane::platform::fake
