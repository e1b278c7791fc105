/*
 * Plays the desktop in memory: an event loop fed by a locked queue, windows that are plain
 * recorded state, and a desktop that ties them together. Closures are taken from the queue under
 * the lock and run outside it, on whichever thread is driving the loop; that thread counts as the
 * main one. Windows ask the loop about the current thread and the desktop about the monitor, so
 * they must not outlive the desktop. Page events come only when a test calls for them, and go
 * straight to the handlers the program has set.
 */
#include "src/platform/fake/desktop_fake.hpp"

#include <algorithm>

namespace tolvane::platform::fake {

// ---- event loop ----

FakeEventLoop::FakeEventLoop() : main_thread_(std::this_thread::get_id()) {}

// The unused parameter makes the caller show that it holds the lock. The closure is moved out, so
// it can run after the lock is released.
std::optional<std::function<void()>> FakeEventLoop::take(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    return fn;
}

int FakeEventLoop::run() {
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    for (;;) {
        wake_.wait(lock, [&] { return quit_code_.has_value() || !queue_.empty(); });
        // Quitting goes before queued work: closures still waiting stay in the queue for a later
        // run. Clearing the code lets the loop be run again, and a quit() made before run() makes
        // it return at once.
        if (quit_code_) {
            int code = *quit_code_;
            quit_code_.reset();
            return code;
        }
        auto fn = take(lock);
        // Released while the closure runs, because the closure may call post() or quit(), which
        // take the same mutex.
        lock.unlock();
        if (fn && *fn) (*fn)();
        lock.lock();
    }
}

void FakeEventLoop::quit(int exit_code) {
    {
        std::lock_guard lock(mutex_);
        quit_code_ = exit_code;
        // run() consumes quit_code_; this second copy remains for exit_code().
        last_exit_ = exit_code;
    }
    wake_.notify_all();
}

void FakeEventLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
}

bool FakeEventLoop::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

// Does not look at quit_code_, so a pending quit neither stops it nor is used up. Empty closures
// are counted too.
std::size_t FakeEventLoop::run_pending() {
    std::size_t ran = 0;
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    while (auto fn = take(lock)) {
        lock.unlock();
        if (*fn) (*fn)();
        ++ran;
        lock.lock();
    }
    return ran;
}

bool FakeEventLoop::run_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    for (;;) {
        // The condition is called without the lock, so it may use the loop itself. It is tested
        // before each closure, so work left once it holds stays queued.
        lock.unlock();
        if (done()) return true;
        lock.lock();
        // Short waits: `done` may turn true on another thread without posting anything.
        auto until =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        // False means that the wait ended with an empty queue. Before the deadline that is just
        // one of the short waits, and the loop tests the condition again; at the deadline the
        // condition gets one last test.
        if (!wake_.wait_until(lock, until, [&] { return !queue_.empty(); })) {
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return done();
            }
            continue;
        }
        auto fn = take(lock);
        lock.unlock();
        if (fn && *fn) (*fn)();
        lock.lock();
    }
}

std::optional<int> FakeEventLoop::exit_code() const {
    std::lock_guard lock(mutex_);
    return last_exit_;
}

// ---- window ----

namespace {

// Limits width and height separately. With a minimum width of 400 and a maximum of 800, 300
// becomes 400 and 1000 becomes 800. The maximum is applied last, so it wins if the two conflict.
Size clamp_size(Size size, const WindowOptions& o) {
    if (o.min_size) {
        size.width = std::max(size.width, o.min_size->width);
        size.height = std::max(size.height, o.min_size->height);
    }
    if (o.max_size) {
        size.width = std::min(size.width, o.max_size->width);
        size.height = std::min(size.height, o.max_size->height);
    }
    return size;
}

}  // namespace

FakeWindow::FakeWindow(FakeDesktop& desktop, WindowOptions options)
    : desktop_(desktop), options_(std::move(options)) {
    size_ = clamp_size(options_.size, options_);
    // An explicit position wins over centring; with neither, the default position stays. Centring
    // uses the clamped size: 800 by 600 in a work area of 1920 by 1040 at the origin lands at
    // (560, 220).
    if (options_.position) {
        position_ = *options_.position;
    } else if (options_.center) {
        const Rect& area = desktop_.monitor_.work_area;
        position_ = {area.position.x + (area.size.width - size_.width) / 2,
                     area.position.y + (area.size.height - size_.height) / 2};
    }
    visible_ = options_.visible;
    focused_ = options_.visible && options_.focus;
}

FakeWindow::~FakeWindow() {
    auto it = desktop_.windows_.find(options_.label);
    // A newer window may have taken over the label, so the entry is erased only if it still points
    // to this window.
    if (it != desktop_.windows_.end() && it->second == this) desktop_.windows_.erase(it);
}

// Counts a call from the wrong thread and lets it go on, so a test can check the total afterwards.
void FakeWindow::check_thread() const {
    if (!desktop_.loop_.on_main_thread()) ++off_thread_calls_;
}

std::string FakeWindow::label() const {
    return options_.label;
}

void FakeWindow::show() {
    check_thread();
    visible_ = true;
}

void FakeWindow::hide() {
    check_thread();
    visible_ = false;
    // Focus is lost with visibility, and show() does not bring it back; that takes a call to
    // focus().
    focused_ = false;
}

bool FakeWindow::is_visible() const {
    check_thread();
    return visible_;
}

bool FakeWindow::is_focused() const {
    check_thread();
    return focused_;
}

bool FakeWindow::is_minimized() const {
    check_thread();
    return minimized_;
}

void FakeWindow::unminimize() {
    check_thread();
    minimized_ = false;
}

void FakeWindow::focus() {
    check_thread();
    // A hidden or minimised window cannot hold the keyboard focus.
    focused_ = visible_ && !minimized_;
}

void FakeWindow::set_size(Size size) {
    check_thread();
    size_ = clamp_size(size, options_);
}

Size FakeWindow::inner_size() const {
    check_thread();
    return size_;
}

// The fake window has no frame, so the outer size equals the inner one.
Size FakeWindow::outer_size() const {
    check_thread();
    return size_;
}

void FakeWindow::set_position(Position position) {
    check_thread();
    position_ = position;
}

Position FakeWindow::outer_position() const {
    check_thread();
    return position_;
}

std::optional<Monitor> FakeWindow::current_monitor() const {
    check_thread();
    return desktop_.monitor_;
}

double FakeWindow::scale_factor() const {
    check_thread();
    return desktop_.monitor_.scale_factor;
}

void FakeWindow::start_dragging() {
    check_thread();
    ++drags_;
}

// Only records the address. No load event follows until the test calls finish_load() or
// page_load(), which report the address loaded last.
void FakeWindow::load(const std::string& uri) {
    check_thread();
    uri_ = uri;
    loads_.push_back(uri);
}

std::string FakeWindow::uri() const {
    check_thread();
    return uri_;
}

void FakeWindow::evaluate_script(const std::string& script) {
    check_thread();
    scripts_.push_back(script);
}

// Holds one handler; setting another replaces it. An event that arrives while none is set is
// dropped.
void FakeWindow::on_page_load(std::function<void(PageLoad, const std::string& uri)> handler) {
    page_load_handler_ = std::move(handler);
}

void FakeWindow::on_message(
    std::function<void(const std::string& body, const std::string& page_uri)> handler) {
    message_handler_ = std::move(handler);
}

void FakeWindow::on_close_requested(std::function<void()> handler) {
    close_handler_ = std::move(handler);
}

void FakeWindow::deliver_message(const std::string& body, std::optional<std::string> page_uri) {
    if (message_handler_) message_handler_(body, page_uri.value_or(uri_));
}

void FakeWindow::finish_load() {
    page_load(PageLoad::Started);
    page_load(PageLoad::Finished);
}

void FakeWindow::page_load(PageLoad phase) {
    if (page_load_handler_) page_load_handler_(phase, uri_);
}

void FakeWindow::request_close() {
    if (close_handler_) close_handler_();
}

void FakeWindow::minimize() {
    minimized_ = true;
    focused_ = false;
}

// The swap empties the record, so each script is handed out once.
std::vector<std::string> FakeWindow::take_scripts() {
    std::vector<std::string> out;
    out.swap(scripts_);
    return out;
}

// ---- desktop ----

FakeDesktop::FakeDesktop() {
    monitor_.name = "fake-0";
    monitor_.area = {{0, 0}, {1920, 1080}};
    // The work area is 40 units shorter than the monitor, so centring in one or the other gives
    // different results.
    monitor_.work_area = {{0, 0}, {1920, 1040}};
    monitor_.scale_factor = 1.0;
}

FakeDesktop::~FakeDesktop() = default;

void FakeDesktop::register_scheme(const std::string& scheme, SchemeHandler handler) {
    schemes_[scheme] = std::move(handler);
}

std::unique_ptr<WebWindow> FakeDesktop::create_window(const WindowOptions& options) {
    auto window = std::make_unique<FakeWindow>(*this, options);
    // The caller owns the window; the map keeps a plain pointer, which the window's destructor
    // removes. A second window with the same label takes over the entry.
    windows_[options.label] = window.get();
    return window;
}

std::optional<SchemeResponse> FakeDesktop::request(const std::string& scheme,
                                                   const std::string& path) {
    auto it = schemes_.find(scheme);
    // A scheme registered with an empty handler is answered like an unknown one. Otherwise the
    // handler runs directly on the calling thread.
    if (it == schemes_.end() || !it->second) return std::nullopt;
    return it->second(path);
}

FakeWindow* FakeDesktop::window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

}  // namespace tolvane::platform::fake
