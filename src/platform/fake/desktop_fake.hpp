#pragma once
// A scriptable in-memory desktop for tests and the harness. It records what the program
// asked for (window state, evaluated scripts) and lets a test play the desktop's part
// (page messages, page loads, close requests).
//
// Threads: the loop runs closures on the thread that calls `run` (or `run_pending` /
// `run_until`); `post` and `quit` may be called from any thread. Windows, like the real
// ones, are main-thread objects; a call from elsewhere is counted in `off_thread_calls`.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/desktop.hpp"

namespace tolvane::platform::fake {

class FakeEventLoop final : public EventLoop {
  public:
    FakeEventLoop();

    int run() override;
    void quit(int exit_code) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;

    // Runs the closures queued now (and those they queue) on the calling thread, which
    // becomes the main thread; answers how many ran.
    std::size_t run_pending();
    // Runs closures as they come until `done` holds or the timeout passes; answers `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The exit code of the last `quit`, if one came.
    std::optional<int> exit_code() const;

  private:
    std::optional<std::function<void()>> take(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::optional<int> quit_code_;
    std::optional<int> last_exit_;
    std::thread::id main_thread_;
};

class FakeDesktop;

class FakeWindow final : public WebWindow {
  public:
    FakeWindow(FakeDesktop& desktop, WindowOptions options);
    ~FakeWindow() override;

    std::string label() const override;
    void show() override;
    void hide() override;
    bool is_visible() const override;
    bool is_focused() const override;
    bool is_minimized() const override;
    void unminimize() override;
    void focus() override;
    void set_size(Size size) override;
    Size inner_size() const override;
    Size outer_size() const override;
    void set_position(Position position) override;
    Position outer_position() const override;
    std::optional<Monitor> current_monitor() const override;
    double scale_factor() const override;
    void start_dragging() override;

    void load(const std::string& uri) override;
    std::string uri() const override;
    void evaluate_script(const std::string& script) override;
    void on_page_load(std::function<void(PageLoad, const std::string& uri)> handler) override;
    void on_message(
        std::function<void(const std::string& body, const std::string& page_uri)> handler) override;
    void on_close_requested(std::function<void()> handler) override;

    // What a test sees and does.
    const WindowOptions& options() const { return options_; }
    // The page at `page_uri` (default: the loaded one) posts `body`.
    void deliver_message(const std::string& body, std::optional<std::string> page_uri = {});
    // The page finishes loading: Started, then Finished, for the loaded address.
    void finish_load();
    void page_load(PageLoad phase);
    // The user or the window manager asks to close the window.
    void request_close();
    // The user minimises the window.
    void minimize();
    const std::vector<std::string>& scripts() const { return scripts_; }
    std::vector<std::string> take_scripts();
    const std::vector<std::string>& loads() const { return loads_; }
    int drag_count() const { return drags_; }
    int off_thread_calls() const { return off_thread_calls_; }

  private:
    void check_thread() const;

    FakeDesktop& desktop_;
    WindowOptions options_;
    bool visible_ = false;
    bool focused_ = false;
    bool minimized_ = false;
    Size size_;
    Position position_;
    std::string uri_;
    std::vector<std::string> loads_;
    std::vector<std::string> scripts_;
    int drags_ = 0;
    mutable int off_thread_calls_ = 0;
    std::function<void(PageLoad, const std::string&)> page_load_handler_;
    std::function<void(const std::string&, const std::string&)> message_handler_;
    std::function<void()> close_handler_;
};

class FakeDesktop final : public Desktop {
  public:
    FakeDesktop();
    ~FakeDesktop() override;

    EventLoop& loop() override { return loop_; }
    void register_scheme(const std::string& scheme, SchemeHandler handler) override;
    std::unique_ptr<WebWindow> create_window(const WindowOptions& options) override;

    FakeEventLoop& fake_loop() { return loop_; }
    // A request of the page for `path` on `scheme`; nullopt when no such scheme is registered.
    std::optional<SchemeResponse> request(const std::string& scheme, const std::string& path);
    // The live window with this label, or null.
    FakeWindow* window(const std::string& label) const;
    // The one monitor of the fake screen.
    Monitor monitor() const { return monitor_; }
    void set_monitor(Monitor monitor) { monitor_ = std::move(monitor); }

  private:
    friend class FakeWindow;

    FakeEventLoop loop_;
    std::map<std::string, SchemeHandler> schemes_;
    std::map<std::string, FakeWindow*> windows_;
    Monitor monitor_;
};

}  // namespace tolvane::platform::fake
