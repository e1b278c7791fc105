#pragma once
// The facilities that connect the core's own modules to the desktop: the clipboard (the paste
// road), the global shortcuts (the main shortcut's handler and registration), the page's HTTP
// client with its local-only gate, and the updater; plus the window view the shortcut and paste
// roads use, and the desktop that lets a WebDriver session drive the overlay.
//
// Threads: facilities install on the main thread while the application is built. The overlay
// operations may be called from any thread: on the main thread they act at once, elsewhere
// they are posted to it (queries wait for the answer, at most two seconds).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/capture/overlay.hpp"
#include "src/desktop/app.hpp"
#include "src/desktop/updater/updater.hpp"
#include "src/lib/policy.hpp"
#include "src/platform/desktop.hpp"

namespace tolvane::lib {

inline constexpr std::string_view kAutomationArg = "--automation";

// Exactly "--automation", case included, among the arguments.
bool started_with_automation(const std::vector<std::string>& args);

// Creates the overlay window open to a WebDriver session; every other call goes through.
class AutomationDesktop final : public platform::Desktop {
  public:
    explicit AutomationDesktop(platform::Desktop& inner) : inner_(inner) {}
    platform::EventLoop& loop() override { return inner_.loop(); }
    void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override {
        inner_.register_scheme(scheme, std::move(handler));
    }
    std::unique_ptr<platform::WebWindow> create_window(
        const platform::WindowOptions& options) override;

  private:
    platform::Desktop& inner_;
};

// The overlay window as the shortcut and paste roads see it.
capture::OverlayOps overlay_ops(desktop::App& app);

// Manages `CaptureServices` (the paste road) over the clipboard, keyboard, windows and clock of
// `ShellServices`; nothing without them.
desktop::Facility clipboard_facility();
// Manages `HotkeyServices` and the shortcut handler's environment, and hands every press of a
// held shortcut to `hotkey::on_shortcut_pressed`. It registers no shortcut itself.
desktop::Facility global_shortcut_facility();
// The page's HTTP client. Local-only mode is the policy's `localOnly` when the file sets it,
// else the setting "localOnly" == "true", read at every request.
desktop::Facility http_client_facility(const PolicyState& policy);

// The updater's settings come from the configuration, which is built after the facilities are
// registered: `fill` hands them over before the application is built.
struct UpdaterSlot {
    std::shared_ptr<std::optional<updater::UpdaterOptions>> options =
        std::make_shared<std::optional<updater::UpdaterOptions>>();
    void fill(const config::ShellContext& context) const;
};
desktop::Facility updater_client_facility(const UpdaterSlot& slot);

}  // namespace tolvane::lib
