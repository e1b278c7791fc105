#pragma once
// One harness run: the application on the fake desktop, the events it emitted, and the
// answer lines written to standard output.
//
// Threads: lines are handled on the main thread; answers may be written from any thread
// (under `out_mutex_`); the event log is guarded by `events_mutex_`.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/desktop/app.hpp"
#include "src/lib/shell_services.hpp"
#include "src/platform/fake/clipboard_fake.hpp"
#include "src/platform/fake/clock_fake.hpp"
#include "src/platform/fake/credentials_fake.hpp"
#include "src/platform/fake/desktop_fake.hpp"
#include "src/platform/fake/dialogs_fake.hpp"
#include "src/platform/fake/keyboard_fake.hpp"
#include "src/platform/fake/shell_services_fake.hpp"
#include "src/platform/fake/shortcuts_fake.hpp"
#include "src/platform/fake/single_instance_fake.hpp"
#include "src/platform/fake/tray_fake.hpp"
#include "src/platform/fake/windows_fake.hpp"

namespace tolvane::harness {

using Json = nlohmann::json;
// Writes a line's one answer; later calls do nothing.
using Reply = std::function<void(Json answer)>;

Json ok(Json value);
Json ok();
Json fail(std::string error);

// The fake desktop facilities the verbs drive.
struct FakeShell {
    std::shared_ptr<platform::fake::FakeTrayHost> tray =
        std::make_shared<platform::fake::FakeTrayHost>();
    std::shared_ptr<platform::fake::FakeSingleInstance> single_instance =
        std::make_shared<platform::fake::FakeSingleInstance>();
    std::shared_ptr<platform::fake::FakeAutostart> autostart =
        std::make_shared<platform::fake::FakeAutostart>();
    std::shared_ptr<platform::fake::FakeOpener> opener =
        std::make_shared<platform::fake::FakeOpener>();
    std::shared_ptr<platform::fake::FakeMessageDialogs> dialogs =
        std::make_shared<platform::fake::FakeMessageDialogs>();
    std::shared_ptr<platform::fake::FakeProcess> process =
        std::make_shared<platform::fake::FakeProcess>();
    std::shared_ptr<platform::fake::FakeSystemInfo> system_info =
        std::make_shared<platform::fake::FakeSystemInfo>();
    std::shared_ptr<platform::fake::FakeDialogs> file_dialogs =
        std::make_shared<platform::fake::FakeDialogs>();
    std::shared_ptr<platform::fake::FakeClipboard> clipboard =
        std::make_shared<platform::fake::FakeClipboard>();
    std::shared_ptr<platform::fake::FakeKeyboard> keyboard =
        std::make_shared<platform::fake::FakeKeyboard>();
    std::shared_ptr<platform::fake::FakeWindows> windows =
        std::make_shared<platform::fake::FakeWindows>();
    // Presses reach the handler on the main loop; made with the desktop.
    std::shared_ptr<platform::fake::FakeShortcuts> shortcuts;
    // Moves only by the waits the program asks for, and by the verb "advance".
    std::shared_ptr<platform::fake::FakeClock> clock =
        std::make_shared<platform::fake::FakeClock>();
    std::shared_ptr<platform::fake::FakeCredentialStore> credentials =
        std::make_shared<platform::fake::FakeCredentialStore>();

    // The window the verb "foreground" put in front, whose application "app_copies" scripts.
    std::optional<platform::WindowId> foreground;

    lib::ShellServices services() const;
};

class Session {
  public:
    explicit Session(platform::fake::FakeDesktop& desktop);

    FakeShell& shell() { return shell_; }

    void attach(desktop::App& app);
    desktop::App& app() { return *app_; }
    platform::fake::FakeDesktop& desktop() { return desktop_; }
    // The overlay's fake window, or null.
    platform::fake::FakeWindow* overlay() const;

    // The events emitted since the last call.
    std::vector<Json> take_events();

    // Handles one input line (main thread); `done` runs once its answer is written.
    void handle_line(const std::string& line, std::function<void()> done);

    void write_line(const Json& answer);

  private:
    platform::fake::FakeDesktop& desktop_;
    FakeShell shell_;
    desktop::App* app_ = nullptr;
    std::mutex events_mutex_;
    std::vector<Json> events_;
    std::mutex out_mutex_;
};

}  // namespace tolvane::harness
