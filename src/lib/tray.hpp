#pragma once
// The notification-area icon "main" with its menu (launch, settings, quit), the page's
// relabelling of it and the busy tooltip of action jobs.
//
// Threads: everything here runs on the main thread except `set_tray_busy`, which may be
// called from any thread: it reads `TrayBusyLabel` under its mutex and posts the tooltip
// change to the main thread.

#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/desktop/app.hpp"
#include "src/lib/tray_labels.hpp"
#include "src/platform/tray.hpp"

namespace tolvane::lib {

inline constexpr const char* kTrayId = "main";

// The three items in menu order, with the icon that holds them.
struct TrayMenuItems {
    std::shared_ptr<platform::TrayIcon> icon;
    std::array<std::string, 3> ids{"launch", "settings", "quit"};
};

// The busy tooltip the page supplied last; absent until it sends one.
class TrayBusyLabel {
  public:
    std::optional<std::string> text() const;
    void set(std::string text);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// Builds the icon and its menu and registers `TrayBusyLabel` and `TrayMenuItems`; on failure
// nothing is registered and the shell's error is the answer.
std::expected<void, std::string> create_tray(desktop::App& app);

void on_tray_icon_event(desktop::App& app, const platform::TrayIconEvent& event);
void on_tray_menu_event(desktop::App& app, const std::string& item_id);

// The command body: the busy text first, then the items in menu order.
std::expected<void, std::string> set_tray_labels(desktop::App& app, const TrayLabels& labels);

void set_tray_busy(desktop::App& app, bool busy);

}  // namespace tolvane::lib

template <>
struct tolvane::desktop::JsonRead<tolvane::lib::TrayLabels> {
    static std::expected<lib::TrayLabels, std::string> read(const Json& v) {
        return lib::read_tray_labels(v);
    }
};
