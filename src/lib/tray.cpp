/*
 * Ties the notification-area icon to the overlay window and keeps its texts current. create_tray
 * comes first: it leaves the icon and the busy label in the application's state, where the later
 * functions look them up; without an icon, relabelling and busy changes have no visible effect.
 * Clicks and menu choices arrive through the two event functions. A busy text travels from
 * set_tray_labels through TrayBusyLabel to set_tray_busy.
 */
#include "src/lib/tray.hpp"

#include "src/lib/overlay.hpp"
#include "src/lib/shell_services.hpp"

namespace tolvane::lib {

// Hands out a copy made under the lock, so the caller can keep using it while another thread
// stores a new text.
std::optional<std::string> TrayBusyLabel::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void TrayBusyLabel::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::expected<void, std::string> create_tray(desktop::App& app) {
    auto* services = app.state<ShellServices>();
    if (!services || !services->tray)
        return std::unexpected(std::string("no notification area on this desktop"));
    platform::TrayOptions options;
    options.id = kTrayId;
    options.tooltip = kIdleTooltip;
    options.items = {
        {"launch", "Open Tolvane"}, {"settings", "Settings"}, {"quit", "Quit Tolvane"}};
    // Left clicks are kept for on_tray_icon_event, which shows or hides the overlay.
    options.menu_on_left_click = false;
    if (const auto& icon = app.context().default_window_icon;
        icon && icon->width > 0 && icon->height > 0) {
        options.icon = platform::Rgba{icon->width, icon->height, icon->rgba};
    }
    // Both callbacks hold the application by reference, so it must outlive them.
    options.on_icon_event = [&app](const platform::TrayIconEvent& e) {
        on_tray_icon_event(app, e);
    };
    options.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    auto icon = services->tray->create(std::move(options));
    if (!icon) return std::unexpected(icon.error());
    // Registered only once the icon exists, so finding TrayMenuItems means there is an icon to
    // change. The label is built in place because its mutex cannot be moved.
    app.emplace<TrayBusyLabel>();
    app.manage(TrayMenuItems{std::shared_ptr<platform::TrayIcon>(std::move(*icon))});
    return {};
}

void on_tray_icon_event(desktop::App& app, const platform::TrayIconEvent& e) {
    // Only the release of a left click counts.
    if (e.kind != platform::TrayEventKind::Click || e.button != platform::MouseButton::Left ||
        e.state != platform::ButtonState::Up)
        return;
    auto* window = app.window(kOverlayLabel);
    if (!window) return;
    if (window->is_visible()) {
        // The page and AppState stay as they are; the next click brings a fresh overlay.
        window->hide();
    } else {
        summon_overlay(app);
    }
}

// The ids must match those given to the menu in create_tray; an unknown id is ignored.
void on_tray_menu_event(desktop::App& app, const std::string& item_id) {
    if (item_id == "launch") {
        summon_overlay(app);
    } else if (item_id == "settings") {
        summon_overlay(app);
        if (auto* window = app.window(kOverlayLabel))
            window->evaluate_script("window.location.hash = '#settings';");
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

std::expected<void, std::string> set_tray_labels(desktop::App& app, const TrayLabels& labels) {
    if (auto busy = non_blank_trimmed(labels.busy)) {
        if (auto* label = app.state<TrayBusyLabel>()) label->set(std::move(*busy));
    }
    auto* items = app.state<TrayMenuItems>();
    if (!items) return {};
    // Same order as TrayMenuItems::ids, since the loop pairs text and id by index. A blank or
    // absent text leaves its item unchanged, and a refused change stops the loop with earlier ones
    // still in place.
    const std::array<const std::optional<std::string>*, 3> texts{&labels.open, &labels.settings,
                                                                 &labels.quit};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto text = non_blank_trimmed(*texts[i]);
        if (!text) continue;
        if (auto set = items->icon->set_item_text(items->ids[i], *text); !set)
            return std::unexpected(set.error());
    }
    return {};
}

void set_tray_busy(desktop::App& app, bool busy) {
    auto* items = app.state<TrayMenuItems>();
    if (!items) return;
    std::string text = kIdleTooltip;
    if (busy) {
        auto* label = app.state<TrayBusyLabel>();
        auto stored = label ? label->text() : std::nullopt;
        text = stored.value_or(kDefaultBusyTooltip);
    }
    // The closure shares ownership of the icon, so a posted change still has a valid icon when it
    // runs later.
    auto icon = items->icon;
    auto apply = [icon, text = std::move(text)] { (void)icon->set_tooltip(text); };
    if (app.desktop().loop().on_main_thread()) {
        apply();
    } else {
        app.post(std::move(apply));
    }
}

}  // namespace tolvane::lib
