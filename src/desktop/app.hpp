#pragma once
// The application object of the desktop shell: the facilities, the managed states, the
// windows, the command registry, the runtime and the hooks (page load, setup).
//
// Threads: `build`, `run`, windows and hooks belong to the main thread. `manage`, `state`,
// `post`, `exit`, `emit` and `invoke` may be called from any thread; the states' map is
// guarded by a shared mutex, and a state, once managed, lives as long as the application.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "config/shell_context.hpp"
#include "src/desktop/commands.hpp"
#include "src/desktop/runtime.hpp"
#include "src/platform/desktop.hpp"

namespace tolvane::desktop {

// The page's scheme and the address the window loads.
inline constexpr std::string_view kScheme = "tolvane";
inline constexpr std::string_view kPageRoot = "tolvane://app/";

// One instance per type, registered once and never replaced.
class States {
  public:
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <typename T>
    T* get() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class App;

// A facility of the shell (tray, dialogs, clipboard, ...): its "plugin:" commands and what
// it sets up once the application exists.
struct Facility {
    std::string name;
    std::function<void(CommandRegistry&)> commands;
    std::function<void(App&)> install;
    // Called once when the application goes, before the runtime stops: ends what would keep
    // a task waiting (an open transfer).
    std::function<void()> shutdown;
};

using PageLoadHook =
    std::function<void(App&, platform::WebWindow&, platform::PageLoad, const std::string& uri)>;
using SetupHook = std::function<void(App&)>;
// Sees every event emitted to the page (the harness records them). Called on the emitting
// thread.
using EventObserver = std::function<void(const std::string& event, const Json& payload)>;

struct RuntimeSize {
    std::size_t workers = 0;  // 0: from the machine
    std::size_t blocking = 0;
};

class Builder {
  public:
    // The shell's own facilities (app, window, event) are always there.
    Builder();

    Builder& facility(Facility facility);
    template <typename T>
    Builder& manage(T value) {
        states_->manage(std::make_shared<T>(std::move(value)));
        return *this;
    }
    Builder& on_page_load(PageLoadHook hook);
    Builder& setup(SetupHook hook);
    Builder& runtime(RuntimeSize size);
    // The program's own commands.
    CommandRegistry& commands() { return commands_; }

    // Registers the page's scheme, creates the configured windows (hidden until shown)
    // and loads the page into them. Fails on a command registered twice.
    std::expected<std::unique_ptr<App>, std::string> build(platform::Desktop& desktop,
                                                           config::ShellContext context);

  private:
    std::vector<Facility> facilities_;
    std::unique_ptr<States> states_;
    std::vector<PageLoadHook> page_load_;
    std::vector<SetupHook> setup_;
    CommandRegistry commands_;
    CommandRegistry shell_commands_;
    RuntimeSize runtime_;
};

// The window options the shell uses for a configured window.
platform::WindowOptions window_options(const config::WindowConfig& window,
                                       const std::optional<config::Icon>& icon);

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the setup step as the loop's first work, then the loop; answers the exit code.
    int run();

    platform::Desktop& desktop() { return desktop_; }
    const config::ShellContext& context() const { return context_; }
    Runtime& runtime() { return *runtime_; }
    const CommandRegistry& commands() const { return commands_; }

    // A state of this type; false, keeping the first, when one is managed already.
    template <typename T>
    bool manage(T value) {
        return states_->manage(std::make_shared<T>(std::move(value)));
    }
    template <typename T, typename... A>
    bool emplace(A&&... args) {
        return states_->manage(std::make_shared<T>(std::forward<A>(args)...));
    }
    template <typename T>
    T* state() const {
        return states_->get<T>();
    }

    // Queues a closure for the main thread.
    void post(std::function<void()> fn);
    // Ends the event loop with this exit code.
    void exit(int code);

    // The window with this label (main thread only), or null.
    platform::WebWindow* window(std::string_view label) const;
    std::vector<platform::WebWindow*> windows() const;

    // Sends `{event, payload}` to every window's page, on the main thread.
    void emit(const std::string& event, const Json& payload);
    void emit_to(std::string_view label, const std::string& event, const Json& payload);
    void observe_events(EventObserver observer);

    // One command call (see `dispatch`).
    void invoke(Invocation call, Responder respond);

    // True once the application is being destroyed: the loop has ended, so a task waiting
    // for the main thread would wait forever.
    bool closing() const { return closing_.load(); }

  private:
    friend class Builder;
    App(platform::Desktop& desktop, config::ShellContext context);
    void add_window(std::unique_ptr<platform::WebWindow> window);

    platform::Desktop& desktop_;
    config::ShellContext context_;
    std::unique_ptr<States> states_;
    std::unique_ptr<Runtime> runtime_;
    CommandRegistry commands_;
    std::vector<PageLoadHook> page_load_;
    std::vector<SetupHook> setup_;
    mutable std::mutex windows_mutex_;
    // Labels kept beside the windows: a window itself is touched on the main thread only.
    struct WindowEntry {
        std::string label;
        std::unique_ptr<platform::WebWindow> window;
    };
    std::vector<WindowEntry> windows_;
    std::mutex observers_mutex_;
    std::vector<EventObserver> observers_;
    std::atomic<bool> closing_{false};
    std::vector<std::function<void()>> shutdowns_;
};

template <typename T>
std::expected<typename StateParam<T>::type, std::string> StateParam<T>::read(
    CallContext& ctx) const {
    T* found = ctx.app.template state<T>();
    if (!found) return std::unexpected(state_not_managed_text(ctx.call.command, name));
    return std::ref(*found);
}

}  // namespace tolvane::desktop
