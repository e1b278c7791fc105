#pragma once
// The notification-area icon with its menu. Created, changed and destroyed on the main
// thread; its handlers are called on the main thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/types.hpp"

namespace tolvane::platform {

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> items;  // plain items, in this order
    bool menu_on_left_click = false;
    std::optional<Rgba> icon;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void(const std::string& item_id)> on_menu_event;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual std::expected<void, std::string> set_tooltip(const std::string& text) = 0;
    virtual std::expected<void, std::string> set_item_text(const std::string& item_id,
                                                           const std::string& text) = 0;
};

class TrayHost {
  public:
    virtual ~TrayHost() = default;
    // Nothing of a failed creation is kept.
    virtual std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayOptions options) = 0;
};

}  // namespace tolvane::platform
