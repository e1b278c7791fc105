// A GtkWindow holding one WebKitWebView. Made, used and destroyed on the main thread only;
// every signal (and so every callback) arrives on the main thread.

#include "src/platform/linux/web_window_gtk.hpp"

#include "src/platform/linux/pixbuf_gtk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include <gdk/gdkx.h>

namespace tolvane::platform::linux_backend {
namespace {

// Pages reach it as window.webkit.messageHandlers.tolvane. The signal name connected in the
// constructor ends in the same word, so the two must change together.
constexpr const char* kMessageHandler = "tolvane";

// A frame's window loses `webkit`, so only the top document can post to the core. Frames may
// only hold our own documents (the policy and the navigation check), and those could reach the
// top window anyway; this keeps a framed document from holding the port itself.
constexpr const char* kFrameGuard =
    "(() => { if (window.top === window) return;"
    " try { window.webkit = undefined; } catch (e) {}"
    " try { Object.defineProperty(window, 'webkit', { value: undefined, writable: false, "
    "configurable: false });"
    " } catch (e) {} })();";

// "scheme://host[:port]" of a URI, lower-case; empty when it has no host.
std::string origin_of(const char* uri) {
    // A null or unparsable URI gives an empty string, as does one without a host. The port is
    // added only when the URI spells it out, so a URI that names its scheme's default port differs
    // from one that omits it.
    if (uri == nullptr) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme != nullptr && host != nullptr && *host != '\0') {
        // Both copies are ours to free; lower-casing makes the comparison in navigation_allowed
        // independent of letter case.
        gchar* s = g_ascii_strdown(scheme, -1);
        gchar* h = g_ascii_strdown(host, -1);
        origin = std::string(s) + "://" + h;
        if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
        g_free(s);
        g_free(h);
    }
    g_uri_unref(parsed);
    return origin;
}

// Lower-case scheme without the colon; empty for null and for text without a scheme.
std::string scheme_of(const char* uri) {
    if (uri == nullptr) return {};
    gchar* scheme = g_uri_parse_scheme(uri);
    if (scheme == nullptr) return {};
    gchar* lower = g_ascii_strdown(scheme, -1);
    std::string result(lower);
    g_free(lower);
    g_free(scheme);
    return result;
}

// Some displays name no primary monitor; the first one is used then. The result is null only when
// there is no monitor at all.
GdkMonitor* fallback_monitor(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// A handler's exception must not unwind through GTK's C frames.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane: %s handler failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvane: %s handler failed\n", what);
    }
}

Rect rect_of(const GdkRectangle& r) {
    return {{double(r.x), double(r.y)}, {double(r.width), double(r.height)}};
}

}  // namespace

// Builds the window, then the content manager, then the view, which takes the manager at
// construction. Size comes before position because centring needs it, and everything is connected
// before the window can be shown.
GtkWebWindow::GtkWebWindow(WebKitWebContext* context, SchemeSet schemes,
                           const WindowOptions& options)
    : label_(options.label),
      schemes_(std::move(schemes)),
      min_size_(options.min_size),
      max_size_(options.max_size),
      resizable_(options.resizable) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_decorated(window_, options.decorations);
    gtk_window_set_keep_above(window_, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options.skip_taskbar);
    gtk_window_set_focus_on_map(window_, options.focus);
    gtk_window_set_resizable(window_, options.resizable);

    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        // A window's visual has to be chosen before it is realised, which happens at the end of
        // this constructor. Without an RGBA visual the default one stays.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }

    // GTK reads only the fields named in the hint bits, so a missing minimum or maximum may stay
    // zero here.
    GdkGeometry geometry{};
    int hints = 0;
    if (min_size_) {
        geometry.min_width = int(min_size_->width);
        geometry.min_height = int(min_size_->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (max_size_) {
        geometry.max_width = int(max_size_->width);
        geometry.max_height = int(max_size_->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0)
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(hints));

    if (options.icon) {
        if (GdkPixbuf* pixbuf = pixbuf_from(*options.icon)) {
            // The window keeps its own reference to the icon.
            gtk_window_set_icon(window_, pixbuf);
            g_object_unref(pixbuf);
        }
    }

    // This reference is ours until the destructor, which still needs the manager to disconnect its
    // signals.
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);
    // Runs at document start, before the page's own scripts can pick up `webkit`. It is injected
    // into the top document too, where its first test returns at once.
    WebKitUserScript* guard =
        webkit_user_script_new(kFrameGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, guard);
    webkit_user_script_unref(guard);
    g_signal_connect(content_, "script-message-received::tolvane", G_CALLBACK(&on_script_message),
                     this);

    // These properties can be set only while the view is constructed, hence g_object_new.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                     "is-controlled-by-automation", gboolean(options.automation), nullptr));
    if (options.transparent) {
        // The view paints its own background, so it has to be cleared as well as the window for
        // anything to show through.
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&on_button_press), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The view is shown once here; show() and hide() then switch only the window.
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);

    set_size(options.size);
    if (options.position) {
        set_position(*options.position);
    } else if (options.center) {
        // Centres with the clamped size, the same one set_size has just applied, not with the raw
        // request.
        const Size size = clamp(options.size);
        if (GdkMonitor* monitor = fallback_monitor(gtk_widget_get_display(GTK_WIDGET(window_)))) {
            GdkRectangle work;
            gdk_monitor_get_workarea(monitor, &work);
            // The work area leaves out panels and may not start at 0. With an area 1920 wide at x
            // = 100 and a window 800 wide, x is 100 + 1120 / 2 = 660.
            gtk_window_move(window_, work.x + (work.width - int(size.width)) / 2,
                            work.y + (work.height - int(size.height)) / 2);
        } else {
            gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        }
    }
    // Realised now so that size, position and monitor answer before the first show.
    gtk_widget_realize(GTK_WIDGET(window_));
    if (options.visible) show();
}

// Signals are cut first, so nothing that happens during the teardown calls into an object half
// gone. Destroying the window destroys the view inside it, so view_ must not be used after that.
// The content manager is released last.
GtkWebWindow::~GtkWebWindow() {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(content_);
}

std::string GtkWebWindow::label() const {
    return label_;
}

void GtkWebWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}

void GtkWebWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}

// Tells whether the window is shown in GTK's sense; a minimised window still counts as visible.
bool GtkWebWindow::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool GtkWebWindow::is_focused() const {
    return is_visible() && gtk_window_is_active(window_);
}

bool GtkWebWindow::is_minimized() const {
    // There is no GDK window before the widget is realised, and the answer is then false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkWebWindow::unminimize() {
    gtk_window_deiconify(window_);
}

void GtkWebWindow::focus() {
    // Presenting would also show a hidden window; showing is the caller's decision.
    if (!is_visible()) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The window manager honours the activation only with a real timestamp.
    guint32 time = GDK_CURRENT_TIME;
    // Asks the X server for its present time, which costs a round trip. Other backends go on with
    // GDK_CURRENT_TIME.
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window_, time);
}

// The maximum is applied after the minimum and wins if they conflict: a minimum of 400 and a
// maximum of 300 give 300. The final floor of 1 keeps zero or negative requests away from GTK,
// which requires positive sizes.
Size GtkWebWindow::clamp(Size size) const {
    if (min_size_) {
        size.width = std::max(size.width, min_size_->width);
        size.height = std::max(size.height, min_size_->height);
    }
    if (max_size_) {
        size.width = std::min(size.width, max_size_->width);
        size.height = std::min(size.height, max_size_->height);
    }
    size.width = std::max(size.width, 1.0);
    size.height = std::max(size.height, 1.0);
    return size;
}

void GtkWebWindow::set_size(Size requested) {
    const Size size = clamp(requested);
    // Adding 0.5 before the cut rounds to the nearest pixel: 800.6 becomes 801. The value is at
    // least 1 after clamp, so negative rounding does not arise.
    const int w = int(size.width + 0.5);
    const int h = int(size.height + 0.5);
    // A window the user cannot resize takes its size from its request.
    if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
    gtk_window_resize(window_, w, h);
}

// The size without the window manager's title bar and borders.
Size GtkWebWindow::inner_size() const {
    int w = 0;
    int h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {double(w), double(h)};
}

Size GtkWebWindow::outer_size() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // Frame extents are asked for only while the window is shown; until then the inner size stands
    // in, so the two sizes are equal.
    if (gdk == nullptr || !is_visible()) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {double(frame.width), double(frame.height)};
}

void GtkWebWindow::set_position(Position position) {
    // Fractions are cut toward zero: 10.9 becomes 10 and -10.9 becomes -10.
    gtk_window_move(window_, int(position.x), int(position.y));
}

Position GtkWebWindow::outer_position() const {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    return {double(x), double(y)};
}

// Uses the monitor the window is on, or else the fallback one; nullopt means that the display has
// no monitor. The full area and the work area are both reported, the latter without panels.
std::optional<Monitor> GtkWebWindow::current_monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor =
        gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr) monitor = fallback_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // The model may be null and then becomes an empty name.
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model != nullptr ? model : "", rect_of(area), rect_of(work),
                   double(gdk_monitor_get_scale_factor(monitor))};
}

double GtkWebWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

// Hands the move over to the window manager, which needs the button, root position and time of a
// press. Three sources are tried in order: the event being handled, the last press seen on the
// view, and a made-up left press at the pointer's present position. A hidden window is left alone.
void GtkWebWindow::start_dragging() {
    if (!is_visible()) return;
    // The page asks after its mouse-down has been handled, so the current event is usually
    // gone by then: fall back to the last press on the view.
    Press press;
    // This is a copy that has to be freed, or null when no event is being handled. Its fields are
    // read into `press` before the free below.
    GdkEvent* current = gtk_get_current_event();
    if (current != nullptr && current->type == GDK_BUTTON_PRESS) {
        press = {int(current->button.button), current->button.x_root, current->button.y_root,
                 current->button.time};
    } else if (last_press_) {
        press = *last_press_;
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
        int x = 0;
        int y = 0;
        // Without a seat or pointer the position stays 0, 0.
        if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        press = {1, double(x), double(y), GDK_CURRENT_TIME};
    }
    if (current != nullptr) gdk_event_free(current);
    gtk_window_begin_move_drag(window_, press.button, int(press.x_root), int(press.y_root),
                               press.time);
}

void GtkWebWindow::load(const std::string& uri) {
    // Set before the load starts, because the load itself passes through on_decide_policy, which
    // compares against it. A URI without a host leaves it empty, and navigation_allowed then
    // refuses everything, this load included.
    home_origin_ = origin_of(uri.c_str());
    webkit_web_view_load_uri(view_, uri.c_str());
}

std::string GtkWebWindow::uri() const {
    // WebKit returns null while nothing has been loaded; callers get an empty string.
    const char* current = webkit_web_view_get_uri(view_);
    return current != nullptr ? current : "";
}

// Fire and forget: no callback is passed, so neither the script's result nor an error in it
// reaches the caller.
void GtkWebWindow::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkWebWindow::on_page_load(std::function<void(PageLoad, const std::string&)> handler) {
    // There is one handler per kind; setting another replaces it. The same holds for the two
    // setters below.
    page_load_handler_ = std::move(handler);
}

void GtkWebWindow::on_message(std::function<void(const std::string&, const std::string&)> handler) {
    message_handler_ = std::move(handler);
}

void GtkWebWindow::on_close_requested(std::function<void()> handler) {
    close_handler_ = std::move(handler);
}

bool GtkWebWindow::navigation_allowed(const char* uri) const {
    // The empty origin is refused first. Otherwise a target without a host, whose origin is empty
    // as well, would count as equal to it.
    if (home_origin_.empty() || schemes_ == nullptr || !schemes_->contains(scheme_of(uri)))
        return false;
    // An accepted scheme is not enough: host and port must also match the address given to load().
    return origin_of(uri) == home_origin_;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Without a handler the close button has no effect, since TRUE below keeps GTK from destroying
    // the window in either case.
    if (self->close_handler_) guarded("close", self->close_handler_);
    return TRUE;  // the window lives on; the handler decides whether it hides
}

gboolean GtkWebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // GDK reports double and triple presses as extra events of other types; only plain presses are
    // kept for start_dragging. Returning FALSE lets the view handle the click as usual.
    if (event->type == GDK_BUTTON_PRESS)
        self->last_press_ = Press{int(event->button), event->x_root, event->y_root, event->time};
    return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->page_load_handler_) return;
    const char* current = webkit_web_view_get_uri(view);
    // Copied before the handler runs, because a handler that starts another load may change the
    // view's own string.
    const std::string uri = current != nullptr ? current : "";
    // WebKit also reports redirects and commits; those reach no handler.
    if (event == WEBKIT_LOAD_STARTED)
        guarded("page-load", [&] { self->page_load_handler_(PageLoad::Started, uri); });
    if (event == WEBKIT_LOAD_FINISHED)
        guarded("page-load", [&] { self->page_load_handler_(PageLoad::Finished, uri); });
}

// TRUE tells WebKit that the decision has been made here, by use or ignore. FALSE leaves the
// remaining kinds, such as responses, to WebKit's default.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The program has one window; the page opens nothing.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Covers links, script navigation and the first load alike. A refused target is dropped
    // silently and the current page stays.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* target =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->navigation_allowed(target)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    return FALSE;
}

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                     gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->message_handler_) return;
    // The value belongs to `result` and is not released here, unlike the string made from it
    // below.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge speaks JSON text; anything else is not a message of ours.
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* body = jsc_value_to_string(value);
    const std::string text = body != nullptr ? body : "";
    g_free(body);
    // The address is read from the view when the message is delivered and goes to the handler
    // beside the text, so the handler can judge which page was showing.
    const std::string page = self->uri();
    guarded("message", [&] { self->message_handler_(text, page); });
}

}  // namespace tolvane::platform::linux_backend
