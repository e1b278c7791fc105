/*
 * The caller owns each icon, while the host keeps a plain pointer to the newest, through which a
 * test reaches it. Setters change the stored TrayOptions, and event and select pass the test's
 * input to the callbacks in those same options. The host must outlive its icons, since an icon's
 * destructor reads it.
 */
#include "src/platform/fake/tray_fake.hpp"

namespace tolvane::platform::fake {

FakeTrayIcon::~FakeTrayIcon() {
    // An older icon destroyed after a newer one was created must not clear the pointer to the
    // newer.
    if (host && host->icon_ == this) host->icon_ = nullptr;
}

std::expected<void, std::string> FakeTrayIcon::set_tooltip(const std::string& text) {
    options_.tooltip = text;
    return {};
}

std::expected<void, std::string> FakeTrayIcon::set_item_text(const std::string& item_id,
                                                             const std::string& text) {
    // One refusal can be pending; it waits through relabellings of other items and is used up by
    // the first that matches.
    if (refusal_ && refusal_->first == item_id) {
        std::string error = std::move(refusal_->second);
        refusal_.reset();
        return std::unexpected(std::move(error));
    }
    for (auto& item : options_.items) {
        if (item.id == item_id) {
            item.text = text;
            return {};
        }
    }
    return std::unexpected("no menu item " + item_id);
}

std::vector<std::string> FakeTrayIcon::item_texts() const {
    std::vector<std::string> out;
    for (const auto& item : options_.items) out.push_back(item.text);
    return out;
}

void FakeTrayIcon::event(const TrayIconEvent& e) {
    if (options_.on_icon_event) options_.on_icon_event(e);
}

void FakeTrayIcon::left_click() {
    event({TrayEventKind::Click, MouseButton::Left, ButtonState::Down});
    event({TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
}

void FakeTrayIcon::select(const std::string& item_id) {
    if (options_.on_menu_event) options_.on_menu_event(item_id);
}

void FakeTrayIcon::refuse_item_text(std::string item_id, std::string error) {
    refusal_ = std::make_pair(std::move(item_id), std::move(error));
}

std::expected<std::unique_ptr<TrayIcon>, std::string> FakeTrayHost::create(TrayOptions options) {
    if (failure_) return std::unexpected(*failure_);
    auto icon = std::make_unique<FakeTrayIcon>(std::move(options));
    icon->host = this;
    icon_ = icon.get();
    return icon;
}

}  // namespace tolvane::platform::fake
