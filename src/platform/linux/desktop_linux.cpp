// The real desktop: GTK3 windows with WebKitGTK 4.1 views on X11. Made and used on the main
// thread only, except for the event loop's `post` and `quit`.

#include "src/platform/linux/desktop_linux.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/platform/linux/event_loop_gtk.hpp"
#include "src/platform/linux/web_window_gtk.hpp"

namespace tolvane::platform::linux_backend {
namespace {

// Keeps one scheme's handler on the heap, where WebKit's user data pointer can reach it for as
// long as the scheme is registered.
struct SchemeBinding {
    SchemeHandler handler;
};

// Answers one request for a registered scheme: runs the handler on the path, then wraps body,
// status, type and headers in a WebKit response. Each way out finishes the request once, with
// either a response or an error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* binding = static_cast<const SchemeBinding*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SchemeResponse answer;
    try {
        // A null or empty path is asked for as "/", so the handler never has to deal with either.
        answer = binding->handler(path != nullptr && *path != '\0' ? path : "/");
    } catch (...) {
        // Nothing may unwind into WebKit; the view sees a failed load instead.
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page's file could not be read");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize length = answer.body.size();
    // g_bytes_new copies the body. WebKit may read the stream after this function has returned,
    // when `answer` no longer exists.
    GBytes* bytes = g_bytes_new(answer.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, as the response does to the stream, so ours
    // are dropped right after handing over.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    if (!answer.mime.empty())
        webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Owns the event loop and uses WebKit's default web context, which it does not own. Windows made
// here share that context and the current set of registered schemes.
class GtkDesktop final : public Desktop {
  public:
    GtkDesktop() : context_(webkit_web_context_get_default()) {
        // Must be set before the first web process starts.
        webkit_web_context_set_sandbox_enabled(context_, TRUE);
    }

    ~GtkDesktop() override {
        // The default context outlives this object, so a handler still carrying `this` would be
        // called on freed memory.
        if (automation_connected_) g_signal_handlers_disconnect_by_data(context_, this);
        // A non-null member means the view is still alive; without this, GObject would write null
        // into the freed member when the view goes.
        if (automation_view_ != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(automation_view_),
                                         reinterpret_cast<gpointer*>(&automation_view_));
    }

    EventLoop& loop() override { return loop_; }

    void register_scheme(const std::string& scheme, SchemeHandler handler) override {
        // WebKit owns the binding from the registration on and frees it through the destroy
        // callback, so it must not be deleted here.
        auto* binding = new SchemeBinding{std::move(handler)};
        webkit_web_context_register_uri_scheme(
            context_, scheme.c_str(), &serve, binding,
            [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
        // Secure: a secure context for the page. CORS-enabled: module scripts load from it.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        // Copy, extend, replace: the set behind the old pointer is left unchanged for whoever
        // still holds it, and windows created from now on are given the new one.
        auto next = std::make_shared<std::set<std::string>>(*schemes_);
        // URI schemes are case-insensitive, so the set holds them in ASCII lower case: "App" is
        // stored as "app".
        gchar* lower = g_ascii_strdown(scheme.c_str(), -1);
        next->insert(lower);
        g_free(lower);
        schemes_ = std::move(next);
    }

    std::unique_ptr<WebWindow> create_window(const WindowOptions& options) override {
        if (options.automation) allow_automation();
        auto window = std::make_unique<GtkWebWindow>(context_, schemes_, options);
        if (options.automation) {
            // The newest automation window takes over. The earlier view's weak pointer targets
            // this same member, so if it stayed registered, the old view's end would null the
            // pointer to the new view.
            if (automation_view_ != nullptr)
                g_object_remove_weak_pointer(G_OBJECT(automation_view_),
                                             reinterpret_cast<gpointer*>(&automation_view_));
            automation_view_ = window->view();
            // This does not keep the view alive; it only makes the member null once the view is
            // destroyed, so a stale pointer is never handed out.
            g_object_add_weak_pointer(G_OBJECT(automation_view_),
                                      reinterpret_cast<gpointer*>(&automation_view_));
        }
        return window;
    }

  private:
    // A WebDriver session may drive the view; asked for by the caller only.
    void allow_automation() {
        // Connects the signal once however many automation windows are made; a second connection
        // would run the handler twice for each session.
        if (automation_connected_) return;
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&on_automation_started), this);
        automation_connected_ = true;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Tolvane");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // `data` is still the GtkDesktop given to the context's signal, passed on so that the
        // session can ask it for the view.
        g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), data);
    }

    // The session drives the program's own view; it never gets a window of its own.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        // Null when the automation view has already been destroyed.
        return static_cast<GtkDesktop*>(data)->automation_view_;
    }

    GtkEventLoop loop_;
    WebKitWebContext* context_;
    SchemeSet schemes_ = std::make_shared<std::set<std::string>>();
    bool automation_connected_ = false;
    WebKitWebView* automation_view_ = nullptr;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(int& argc, char**& argv) {
    // Unlike gtk_init, the check variant returns on failure instead of ending the process. It has
    // to succeed before GtkDesktop is built, whose constructor already uses WebKit.
    if (!gtk_init_check(&argc, &argv)) return nullptr;
    return std::make_unique<GtkDesktop>();
}

}  // namespace tolvane::platform::linux_backend
