/*
 * Declares the GTK and WebKit form of the WebWindow interface: the overrides drive the native
 * window and view, and static callbacks bring toolkit signals back to the object. GTK calls plain
 * C functions, so each callback receives the object's address through its `self` argument. What
 * one call or signal learns, such as the page origin, the last button press or a handler, is kept
 * in members for a later one.
 */
#pragma once
// A GtkWindow holding one WebKitWebView. Made, used and destroyed on the main thread only;
// every signal (and so every callback) arrives on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/platform/web_window.hpp"

namespace tolvane::platform::linux_backend {

// The schemes registered on the desktop; a view navigates only within them.
using SchemeSet = std::shared_ptr<const std::set<std::string>>;

class GtkWebWindow final : public WebWindow {
  public:
    GtkWebWindow(WebKitWebContext* context, SchemeSet schemes, const WindowOptions& options);
    ~GtkWebWindow() override;
    // The callbacks work through a raw object address, which a copied or moved window would not
    // share; deleting the copy operations also rules out implicit moves.
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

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

    // Borrowed: the caller gets no reference of its own.
    WebKitWebView* view() const { return view_; }

  private:
    // GTK starts a window move from a button, root coordinates and an event time, but
    // start_dragging() takes no arguments, so the press has to be remembered beforehand.
    struct Press {
        int button = 1;
        double x_root = 0;
        double y_root = 0;
        guint32 time = GDK_CURRENT_TIME;
    };

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    // A TRUE result tells WebKit that the decision was handled here; FALSE leaves it to the
    // default handling.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);

    bool navigation_allowed(const char* uri) const;
    Size clamp(Size size) const;

    std::string label_;
    SchemeSet schemes_;
    std::optional<Size> min_size_;
    std::optional<Size> max_size_;
    bool resizable_ = true;
    std::string home_origin_;  // scheme://host of the page given to `load`
    std::optional<Press> last_press_;

    // Plain pointers to reference-counted objects: they release nothing by themselves when this
    // object is destroyed.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;

    std::function<void(PageLoad, const std::string&)> page_load_handler_;
    std::function<void(const std::string&, const std::string&)> message_handler_;
    std::function<void()> close_handler_;
};

}  // namespace tolvane::platform::linux_backend
