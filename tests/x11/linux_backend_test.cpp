// The real Linux backend under a live X server (run by tests/x11/run.sh inside Xvfb with a
// window manager). Everything runs on the main thread, which also pumps the GTK loop.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "src/platform/linux/desktop_linux.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using namespace tolvane::platform;

// Drives real GTK windows and web views through Desktop and checks what the page, GTK and the
// window manager report back. main owns the one desktop and sets this pointer before the tests
// run, so a Page cannot be built earlier. A test fills g_files, builds a Page on it, loads a path,
// and then waits with wait_for, because messages, load events and window changes arrive only while
// the main loop is pumped. g_files outlives each test, so an entry stays until a later test
// overwrites or clears it.
Desktop* g_desktop = nullptr;
// Path -> response served by the one registered scheme; each test sets what it needs.
std::map<std::string, SchemeResponse> g_files;

// The condition is tested before the deadline, so one that already holds returns at once, and one
// that comes true during the last sleep still counts. The inner loop handles what is pending
// without blocking; the short sleep keeps the wait from spinning.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The condition never holds, so the full time passes with events still being handled. It serves
// checks that something does not happen, where there is no event to wait for.
void settle(int ms) {
    wait_for([] { return false; }, ms);
}

std::string sha256_source(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    // length goes in as the buffer size and comes back as the bytes written. The policy wants
    // base64 of these 32 raw bytes, not of their hex form.
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, length);
    std::string result = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return result;
}

SchemeResponse html(const std::string& body, const std::string& csp) {
    return {200, "text/html", {{"Content-Security-Policy", csp}}, body};
}

SchemeResponse script(const std::string& body) {
    return {200, "text/javascript", {}, body};
}

// If several windows share a title the last in the list wins, so each test uses a title of its
// own. Only the list is freed; the windows stay owned elsewhere.
GtkWindow* toplevel_titled(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        // An untitled window gives null, which must be ruled out before the comparison with a
        // std::string.
        if (const char* t = gtk_window_get_title(w); t != nullptr && title == t) found = w;
    }
    g_list_free(all);
    return found;
}

// The atoms the window manager lists in the window's _NET_WM_STATE.
std::vector<std::string> net_wm_state(GtkWindow* window) {
    std::vector<std::string> names;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom type;
    int format;
    unsigned long count;
    unsigned long rest;
    unsigned char* data = nullptr;
    // Reads at most 64 atoms and leaves the property in place. A window without the property also
    // answers Success, but with no data, hence the second check. Xlib hands 32-bit items back as
    // longs, which is why the buffer can be read as an Atom array.
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(gdk), XInternAtom(dpy, "_NET_WM_STATE", False), 0,
                           64, False, XA_ATOM, &type, &format, &count, &rest, &data) == Success &&
        data != nullptr) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(dpy, atoms[i]);
            names.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

// The window tests repeat these numbers: a 600x480 start between the limits 480x320 and 1200x1000.
// Changing them here means changing the expected sizes and the centring sums there.
WindowOptions overlay_options(const std::string& title) {
    WindowOptions o;
    o.label = "overlay";
    o.title = title;
    o.size = {600, 480};
    o.min_size = Size{480, 320};
    o.max_size = Size{1200, 1000};
    o.center = true;
    o.visible = false;
    o.decorations = false;
    o.transparent = true;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.resizable = false;
    // 2 x 2 pixels of four bytes each need exactly 16 bytes.
    o.icon = Rgba{2, 2, std::vector<std::uint8_t>(16, 200)};
    return o;
}

// The callbacks capture this, so a Page must stay where it was built; the tests keep each one as a
// local variable.
struct Page {
    std::unique_ptr<WebWindow> window;
    std::vector<std::pair<std::string, std::string>> messages;  // body, page uri
    std::vector<std::pair<PageLoad, std::string>> loads;

    explicit Page(const std::string& title)
        : window(g_desktop->create_window(overlay_options(title))) {
        window->on_message([this](const std::string& body, const std::string& uri) {
            messages.emplace_back(body, uri);
        });
        window->on_page_load(
            [this](PageLoad e, const std::string& uri) { loads.emplace_back(e, uri); });
    }
    bool got(const std::string& body) const {
        for (const auto& m : messages)
            if (m.first == body) return true;
        return false;
    }
    // Loads the page and waits until it has loaded and every script of it has had its turn.
    bool load_and_settle(const std::string& uri) {
        window->load(uri);
        // loads is never cleared, so this wait is meant for the first load of a Page. On a second
        // call the earlier Finished would satisfy it at once.
        if (!wait_for([&] { return !loads.empty() && loads.back().first == PageLoad::Finished; }))
            return false;
        // The marker uses the same port as the page's own posts. Once it is in, a test can take a
        // missing message as proof that the script did not post during loading. It also stays in
        // messages and counts there.
        window->evaluate_script("window.webkit.messageHandlers.tolvane.postMessage('settled')");
        return wait_for([&] { return got("settled"); });
    }
};

constexpr const char* kPost = "window.webkit.messageHandlers.tolvane.postMessage";

TEST(WebView, PolicyRunsTheHashedInlineScriptAndRefusesTheOther) {
    const std::string hashed = std::string(kPost) + "('hashed ran');";
    const std::string unhashed = std::string(kPost) + "('unhashed ran');";
    // The hash must cover the exact text between the script tags. 'self' lets /module.js through,
    // and 'unsafe-inline' for styles allows the div's style attribute without loosening the script
    // rule.
    const std::string csp = "default-src 'self'; script-src 'self' " + sha256_source(hashed) +
                            "; style-src 'self' 'unsafe-inline'";
    g_files["/"] =
        html("<!doctype html><html><body><div style=\"display: contents\"><script>" + hashed +
                 "</script></div><script>" + unhashed +
                 "</script><script type=\"module\" src=\"/module.js\"></script></body></html>",
             csp);
    g_files["/module.js"] = script(std::string(kPost) + "('module ran');");

    Page page("csp");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    EXPECT_TRUE(page.got("hashed ran"));
    EXPECT_FALSE(page.got("unhashed ran"));
    EXPECT_TRUE(page.got("module ran")) << "module scripts load from the scheme";
    // The module's message must also carry the document's address, not that of /module.js.
    for (const auto& [body, uri] : page.messages) EXPECT_EQ(uri, "tolvane://app/") << body;
    ASSERT_GE(page.loads.size(), 2u);
    EXPECT_EQ(page.loads.front().first, PageLoad::Started);
    EXPECT_EQ(page.loads.back(), (std::pair{PageLoad::Finished, std::string("tolvane://app/")}));
}

TEST(WebView, ChangingOneSpaceOfTheHashedScriptStopsIt) {
    const std::string hashed = std::string(kPost) + "('hashed ran');";
    const std::string csp = "script-src 'self' " + sha256_source(hashed);
    // The space before the closing tag belongs to the script's text, so its digest no longer
    // matches the one in the policy. The page still settles, which shows that only the script was
    // refused.
    g_files["/"] = html("<!doctype html><script>" + hashed + " </script>", csp);
    Page page("csp-space");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    EXPECT_FALSE(page.got("hashed ran"));
}

TEST(WebView, FramesGetNoMessagePort) {
    g_files["/"] = html(
        "<!doctype html><iframe src=\"/frame.html\"></iframe><script src=\"/top.js\"></script>",
        "default-src 'self'; frame-src 'self'");
    g_files["/top.js"] = script(std::string(kPost) + "('top ran');");
    g_files["/frame.html"] =
        html("<!doctype html><script src=\"/frame.js\"></script>", "default-src 'self'");
    // The second attempt deletes window.webkit first, in case the port is merely hidden by a
    // property that script can remove. Each attempt has its own try, so a throw cannot keep the
    // last line from setting the title.
    g_files["/frame.js"] = script(
        "try { window.webkit.messageHandlers.tolvane.postMessage('frame posted'); } catch (e) {}"
        "try { delete window.webkit; window.webkit.messageHandlers.tolvane.postMessage('frame "
        "posted'); } catch (e) {}"
        "document.title = 'frame ran';");
    Page page("frames");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    EXPECT_TRUE(page.got("top ran"));
    EXPECT_FALSE(page.got("frame posted"));
    // The frame's script did run: it is the port that is missing, not the script.
    page.window->evaluate_script(
        std::string(kPost) +
        "('frame title ' + document.querySelector('iframe').contentDocument.title)");
    ASSERT_TRUE(wait_for([&] { return page.got("frame title frame ran"); }));
}

TEST(WebView, RefusesNavigationToAnyOtherOrigin) {
    g_files["/"] = html("<!doctype html><p>home</p>", "default-src 'self'");
    Page page("navigation");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    for (const char* target :
         {"https://example.invalid/", "http://127.0.0.1:9/", "tolvane://other/",
          "data:text/html,<p>x</p>", "file:///etc/passwd"}) {
        // A refused navigation must not even report Started, so the count of load events has to
        // stay the same, not just the address.
        const std::size_t before = page.loads.size();
        page.window->evaluate_script(std::string("location.href = '") + target + "'");
        settle(300);
        EXPECT_EQ(page.window->uri(), "tolvane://app/") << target;
        EXPECT_EQ(page.loads.size(), before) << target;
    }
    // Within the origin it navigates.
    g_files["/second"] = html("<!doctype html><p>second</p>", "default-src 'self'");
    page.window->evaluate_script("location.href = '/second'");
    EXPECT_TRUE(wait_for([&] { return page.window->uri() == "tolvane://app/second"; }));
}

TEST(WebView, ServesStatusAndMissingFiles) {
    // Drops what earlier tests left behind, so only the two paths set below are served.
    g_files.clear();
    g_files["/"] = html("<!doctype html><script src=\"/probe.js\"></script>", "default-src 'self'");
    // fetch resolves for a 404 and rejects only when the request itself fails, so the two messages
    // tell a served status from a broken scheme.
    g_files["/probe.js"] = script(std::string("fetch('/missing').then(r => ") + kPost +
                                  "('status ' + r.status), e => " + kPost + "('fetch failed'));");
    Page page("status");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    EXPECT_TRUE(wait_for([&] { return page.got("status 404"); }));
}

TEST(WebView, NonTextMessagesAreDropped) {
    g_files["/"] = html("<!doctype html><p>x</p>", "default-src 'self'");
    Page page("non-text");
    ASSERT_TRUE(page.load_and_settle("tolvane://app/"));
    // 'after' is posted last on the same port, so once it arrives the object and the number have
    // had their chance to show up.
    page.window->evaluate_script(std::string(kPost) + "({a: 1}); " + kPost + "(7); " + kPost +
                                 "('after');");
    ASSERT_TRUE(wait_for([&] { return page.got("after"); }));
    EXPECT_EQ(page.messages.size(), 2u);  // "settled" and "after"
}

TEST(Window, StartsHiddenCentredAndWithinItsLimits) {
    Page page("limits");
    EXPECT_FALSE(page.window->is_visible());
    EXPECT_EQ(page.window->label(), "overlay");
    const auto monitor = page.window->current_monitor();
    ASSERT_TRUE(monitor.has_value());
    const Position at = page.window->outer_position();
    const Rect& work = monitor->work_area;
    // Centring is measured in the work area, not the whole monitor: with a work area 1280 wide
    // starting at 0, x is (1280 - 600) / 2 = 340. Two pixels of slack absorb rounding.
    EXPECT_NEAR(at.x, work.position.x + (work.size.width - 600) / 2, 2);
    EXPECT_NEAR(at.y, work.position.y + (work.size.height - 480) / 2, 2);

    page.window->show();
    ASSERT_TRUE(wait_for([&] { return page.window->inner_size() == Size{600, 480}; }));
    struct Case {
        Size asked;
        Size expected;
    };
    // Each axis is clamped on its own: 1300x200 becomes 1200x320, the width cut to its maximum and
    // the height raised to its minimum.
    for (const Case& c :
         {Case{{2000, 2000}, {1200, 1000}}, Case{{100, 100}, {480, 320}},
          Case{{700, 500}, {700, 500}}, Case{{1300, 200}, {1200, 320}}, Case{{0, 0}, {480, 320}}}) {
        page.window->set_size(c.asked);
        EXPECT_TRUE(wait_for([&] { return page.window->inner_size() == c.expected; }, 3000))
            << c.asked.width << "x" << c.asked.height << " gave " << page.window->inner_size().width
            << "x" << page.window->inner_size().height;
    }
    EXPECT_EQ(page.window->outer_size(), page.window->inner_size()) << "no frame";
    EXPECT_GE(page.window->scale_factor(), 1.0);
}

TEST(Window, ShowsAboveOutOfTheTaskbarAndTakesTheFocus) {
    Page page("states");
    page.window->show();
    ASSERT_TRUE(
        wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel_titled("states"))); }));
    GtkWindow* gtk = toplevel_titled("states");
    ASSERT_NE(gtk, nullptr);
    EXPECT_FALSE(gtk_window_get_decorated(gtk));
    // A 32-bit visual has room for an alpha channel, which a see-through window needs.
    EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(gtk))), 32) << "transparent";
    // Read from the X property, not from GTK's own flags, and polled because the state is updated
    // some time after the window is mapped.
    EXPECT_TRUE(wait_for([&] {
        const auto state = net_wm_state(gtk);
        auto has = [&](const char* a) {
            return std::find(state.begin(), state.end(), a) != state.end();
        };
        return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR") &&
               has("_NET_WM_STATE_SKIP_PAGER");
    }));

    page.window->focus();
    EXPECT_TRUE(wait_for([&] { return page.window->is_focused(); }));
    page.window->set_position({40, 60});
    EXPECT_TRUE(wait_for([&] { return page.window->outer_position() == Position{40, 60}; }));

    page.window->hide();
    // Both the wrapper's answer and GTK's mapped flag must change, so a flag kept only in the
    // wrapper would not pass.
    EXPECT_TRUE(wait_for(
        [&] { return !page.window->is_visible() && !gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_FALSE(page.window->is_focused());
}

TEST(Window, CloseRequestCallsTheHandlerAndKeepsTheWindow) {
    Page page("closing");
    int closes = 0;
    page.window->on_close_requested([&] { ++closes; });
    page.window->show();
    ASSERT_TRUE(
        wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel_titled("closing"))); }));
    // Acts like the user's close button: the request is delivered later from the main loop, so the
    // handler has not run when this returns.
    gtk_window_close(toplevel_titled("closing"));
    EXPECT_TRUE(wait_for([&] { return closes == 1; }));
    // Gives a wrongly started destroy time to take effect before the window is looked up again.
    settle(100);
    EXPECT_TRUE(page.window->is_visible());
    EXPECT_NE(toplevel_titled("closing"), nullptr);
}

TEST(Window, MinimizeAndRestore) {
    Page page("minimize");
    page.window->show();
    GtkWindow* gtk = toplevel_titled("minimize");
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    // Minimizes behind the wrapper's back, so is_minimized has to follow the real window state and
    // not only its own calls.
    gtk_window_iconify(gtk);
    ASSERT_TRUE(wait_for([&] { return page.window->is_minimized(); }));
    page.window->unminimize();
    EXPECT_TRUE(wait_for([&] { return !page.window->is_minimized(); }));
}

TEST(EventLoop, PostsRunInOrderFromAnyThreadAndQuitGivesTheCode) {
    EventLoop& loop = g_desktop->loop();
    EXPECT_TRUE(loop.on_main_thread());
    std::vector<int> seen;
    std::atomic<bool> off_main{true};
    std::thread worker([&] {
        off_main = !loop.on_main_thread();
        // seen needs no lock, because the posted tasks run on the main thread inside run. i is
        // captured by value, as the worker's counter moves on.
        for (int i = 0; i < 200; ++i) loop.post([&seen, i] { seen.push_back(i); });
        // Queued after the 200 tasks, so if order is kept all of them have run by the time run
        // returns 3.
        loop.post([&loop] { loop.quit(3); });
    });
    EXPECT_EQ(loop.run(), 3);
    worker.join();
    EXPECT_TRUE(off_main);
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);

    // A quit before the loop runs still ends it, with its code.
    loop.quit(5);
    EXPECT_EQ(loop.run(), 5);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the test framework's own flags out of argv before the desktop sees the arguments.
    testing::InitGoogleTest(&argc, argv);
    auto desktop = tolvane::platform::linux_backend::make_desktop(argc, argv);
    if (!desktop) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    g_desktop = desktop.get();
    // The lookup happens at each request, so a test can change g_files without registering again.
    // Unknown paths get a 404 answer, which the status test relies on.
    desktop->register_scheme("tolvane", [](const std::string& path) {
        auto found = g_files.find(path);
        if (found == g_files.end()) return SchemeResponse{404, "text/plain", {}, "not found"};
        return found->second;
    });
    return RUN_ALL_TESTS();
}
