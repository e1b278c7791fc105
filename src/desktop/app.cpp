/*
 * Assembles the desktop application and runs its event loop. Builder collects commands, facilities
 * and hooks; build() moves them into a new App, registers the page scheme and creates the
 * configured windows. Page messages then travel from a window to handle_page_message, and emitted
 * events travel back as scripts evaluated in the pages. The window list and the observer list each
 * have their own mutex, and scripts are handed to the main thread when an event comes from another
 * one.
 */
#include "src/desktop/app.hpp"

#include <algorithm>

#include "src/desktop/asset_server.hpp"
#include "src/desktop/bridge.hpp"
#include "src/desktop/shell_commands.hpp"

namespace tolvane::desktop {

// ---- builder ----

Builder::Builder() : states_(std::make_unique<States>()) {
    register_shell_commands(shell_commands_);
}

Builder& Builder::facility(Facility facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    page_load_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::runtime(RuntimeSize size) {
    runtime_ = size;
    return *this;
}

platform::WindowOptions window_options(const config::WindowConfig& w,
                                       const std::optional<config::Icon>& icon) {
    platform::WindowOptions o;
    o.label = w.label;
    o.title = w.title;
    o.size = {w.width, w.height};
    // One given limit is enough to set a size, and the missing side gets a value that does not
    // restrict: a minimum width of 400 alone becomes 400 by 0, and a missing maximum becomes 1e9.
    if (w.min_width || w.min_height)
        o.min_size = platform::Size{w.min_width.value_or(0), w.min_height.value_or(0)};
    if (w.max_width || w.max_height)
        o.max_size = platform::Size{w.max_width.value_or(1e9), w.max_height.value_or(1e9)};
    // A position needs both coordinates; with just one of them it stays unset.
    if (w.x && w.y) o.position = platform::Position{*w.x, *w.y};
    o.center = w.center;
    o.visible = w.visible;
    o.decorations = w.decorations;
    o.transparent = w.transparent;
    o.always_on_top = w.always_on_top;
    o.skip_taskbar = w.skip_taskbar;
    o.resizable = w.resizable;
    o.focus = w.focus;
    // The pixel data has to hold exactly four bytes per pixel, 4096 for a 32 by 32 icon; otherwise
    // the window gets no icon. Converting to size_t first makes the product use that width.
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
        o.icon = platform::Rgba{icon->width, icon->height, icon->rgba};
    }
    return o;
}

namespace {

// The configured page is the app's entry document; the router needs the scheme's root.
std::string page_address(const std::string& url) {
    // These spellings of the entry page all become the bare root. Other paths lose one leading
    // slash, so "/a.html" and "a.html" give the same address.
    if (url.empty() || url == "index.html" || url == "/index.html" || url == "/")
        return std::string(kPageRoot);
    return std::string(kPageRoot) + (url.front() == '/' ? url.substr(1) : url);
}

}  // namespace

// Moves the collected parts out of the builder, so it has to be filled again before another build.
// An error return destroys the half-built App.
std::expected<std::unique_ptr<App>, std::string> Builder::build(platform::Desktop& desktop,
                                                                config::ShellContext context) {
    std::unique_ptr<App> app(new App(desktop, std::move(context)));
    app->states_ = std::move(states_);
    // Leaves the builder with a fresh object instead of a null pointer.
    states_ = std::make_unique<States>();
    app->runtime_ = runtime_.workers || runtime_.blocking
                        ? std::make_unique<Runtime>(runtime_.workers, runtime_.blocking)
                        : std::make_unique<Runtime>();

    // Shell commands are merged first, then those of the facilities, then the builder's own. Name
    // clashes are gathered over all of them, but the error names the first, and it is returned
    // before a scheme or window exists.
    std::vector<std::string> taken = app->commands_.merge(std::move(shell_commands_));
    for (auto& f : facilities_) {
        if (!f.commands) continue;
        CommandRegistry own;
        f.commands(own);
        auto more = app->commands_.merge(std::move(own));
        taken.insert(taken.end(), more.begin(), more.end());
    }
    auto more = app->commands_.merge(std::move(commands_));
    taken.insert(taken.end(), more.begin(), more.end());
    if (!taken.empty()) return std::unexpected("command registered twice: " + taken.front());

    app->page_load_ = std::move(page_load_);
    app->setup_ = std::move(setup_);

    // Has to precede the loop below, whose windows load pages from this scheme.
    desktop.register_scheme(std::string(kScheme), asset_handler(asset_source(app->context_)));
    for (const auto& w : app->context_.windows) {
        if (!w.create) continue;
        auto window = desktop.create_window(window_options(w, app->context_.default_window_icon));
        if (!window) return std::unexpected("the window " + w.label + " could not be created");
        // The pointer is taken before ownership moves. add_window attaches the handlers, so load()
        // comes after it or early page events could be missed.
        platform::WebWindow* raw = window.get();
        app->add_window(std::move(window));
        raw->load(page_address(w.url));
    }
    // Facilities are installed once the windows exist, so install can look them up. A shutdown is
    // recorded even when there is no install.
    for (auto& f : facilities_) {
        if (f.install) f.install(*app);
        if (f.shutdown) app->shutdowns_.push_back(std::move(f.shutdown));
    }
    return app;
}

// ---- app ----

App::App(platform::Desktop& desktop, config::ShellContext context)
    : desktop_(desktop), context_(std::move(context)), states_(std::make_unique<States>()) {}

App::~App() {
    // Tasks may still reach the application; stop them before anything else goes.
    closing_ = true;
    for (auto& shutdown : shutdowns_) shutdown();
    if (runtime_) runtime_->shutdown();
}

void App::add_window(std::unique_ptr<platform::WebWindow> window) {
    platform::WebWindow* w = window.get();
    // The callbacks hold plain pointers to the App and the window. The window stays at its address
    // when its unique_ptr moves into windows_.
    w->on_message([this, w](const std::string& body, const std::string& page_uri) {
        handle_page_message(*this, *w, body, page_uri);
    });
    w->on_page_load([this, w](platform::PageLoad phase, const std::string& uri) {
        for (auto& hook : page_load_) hook(*this, *w, phase, uri);
    });
    // The window lives as long as the program: closing it only hides it.
    w->on_close_requested([w] { w->hide(); });
    std::string label = w->label();
    std::lock_guard lock(windows_mutex_);
    windows_.push_back({std::move(label), std::move(window)});
}

int App::run() {
    // Posting the setup hooks makes them run inside the loop, not before it has started.
    desktop_.loop().post([this] {
        for (auto& hook : setup_) hook(*this);
    });
    return desktop_.loop().run();
}

void App::post(std::function<void()> fn) {
    desktop_.loop().post(std::move(fn));
}

void App::exit(int code) {
    desktop_.loop().quit(code);
}

// The pointer outlives the lock. Growth of windows_ does not invalidate it, since the vector holds
// owning pointers and not the windows themselves.
platform::WebWindow* App::window(std::string_view label) const {
    std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_) {
        if (w.label == label) return w.window.get();
    }
    return nullptr;
}

std::vector<platform::WebWindow*> App::windows() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<platform::WebWindow*> out;
    for (const auto& w : windows_) out.push_back(w.window.get());
    return out;
}

void App::observe_events(EventObserver observer) {
    std::lock_guard lock(observers_mutex_);
    observers_.push_back(std::move(observer));
}

void App::emit(const std::string& event, const Json& payload) {
    emit_to({}, event, payload);
}

// An empty label addresses all windows, which is how emit() uses it. Observers are called whatever
// the label, on the calling thread and with observers_mutex_ held, so a slow one holds up other
// emitters.
void App::emit_to(std::string_view label, const std::string& event, const Json& payload) {
    {
        std::lock_guard lock(observers_mutex_);
        for (auto& o : observers_) o(event, payload);
    }
    std::string script = receive_script(event_message(event, payload));
    std::vector<platform::WebWindow*> targets;
    {
        // The lock covers just the copying of the pointers, so no script is evaluated while the
        // window list is locked.
        std::lock_guard lock(windows_mutex_);
        for (const auto& w : windows_) {
            if (label.empty() || w.label == label) targets.push_back(w.window.get());
        }
    }
    // Captures by value, because a posted delivery runs after this call has returned.
    auto deliver = [targets, script] {
        for (auto* w : targets) w->evaluate_script(script);
    };
    if (desktop_.loop().on_main_thread()) {
        deliver();
    } else {
        post(std::move(deliver));
    }
}

void App::invoke(Invocation call, Responder respond) {
    dispatch(*this, std::move(call), std::move(respond));
}

}  // namespace tolvane::desktop
