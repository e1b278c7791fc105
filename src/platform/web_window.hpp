#pragma once
// A top-level window holding one web view. Every method is called on the main thread only;
// callbacks are delivered on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/types.hpp"

namespace tolvane::platform {

struct WindowOptions {
    std::string label;
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    std::optional<Position> position;  // unset: centred when `center`
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool focus = true;
    std::optional<Rgba> icon;
    // Let a WebDriver session drive this view; only when automation was asked for.
    bool automation = false;
};

struct SchemeResponse {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers a request for a path of the custom scheme (the path only, "/" included).
using SchemeHandler = std::function<SchemeResponse(const std::string& path)>;

class WebWindow {
  public:
    virtual ~WebWindow() = default;

    virtual std::string label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_minimized() const = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    // Sizes and positions are logical pixels; size requests are kept within the limits.
    virtual void set_size(Size size) = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual void set_position(Position position) = 0;
    virtual Position outer_position() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual double scale_factor() const = 0;
    // Starts a window move driven by the pointer (the window has no title bar).
    virtual void start_dragging() = 0;

    // The web view.
    virtual void load(const std::string& uri) = 0;
    virtual std::string uri() const = 0;
    virtual void evaluate_script(const std::string& script) = 0;
    virtual void on_page_load(std::function<void(PageLoad, const std::string& uri)> handler) = 0;
    // A message posted by the page; `page_uri` is the top document's address at that moment.
    virtual void on_message(
        std::function<void(const std::string& body, const std::string& page_uri)> handler) = 0;
    // The user or the window manager asked to close the window.
    virtual void on_close_requested(std::function<void()> handler) = 0;
};

}  // namespace tolvane::platform
