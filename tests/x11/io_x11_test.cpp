// Capture, paste and the global shortcut between real X clients (run by tests/x11/run.sh
// inside Xvfb with a window manager): the real clipboard, keyboard, windows, clock and
// shortcut backends against a GTK entry of this program, xclip and xterm. The main thread
// pumps the GTK loop; the blocking roads run on other threads while it does.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "src/capture/capture.hpp"
#include "src/capture/clipboard_ops.hpp"
#include "src/capture/keys.hpp"
#include "src/capture/paste.hpp"
#include "src/hotkey/registration.hpp"
#include "src/hotkey/shortcut_handler.hpp"
#include "src/platform/linux/clipboard_x11.hpp"
#include "src/platform/linux/clock_linux.hpp"
#include "src/platform/linux/event_loop_gtk.hpp"
#include "src/platform/linux/keyboard_x11.hpp"
#include "src/platform/linux/shortcuts_x11.hpp"
#include "src/platform/linux/windows_x11.hpp"
#include "src/platform/linux/x11_util.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using namespace tolvane;
using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::Bytes;

// Owns the real backends for the whole run. Members are destroyed in reverse order, so the
// shortcuts, which were made from the loop, go before it.
struct Backends {
    std::unique_ptr<platform::Clipboard> clipboard;
    std::unique_ptr<platform::Keyboard> keyboard;
    std::unique_ptr<platform::Windows> windows;
    std::unique_ptr<platform::Clock> clock;
    std::unique_ptr<platform::linux_backend::GtkEventLoop> loop;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts;
    capture::Io io() { return {*clipboard, *keyboard, *windows, *clock}; }
};

// Points at the backends in main() only while the tests run; it is null before and after.
Backends* g = nullptr;
std::string g_scratch;

// Polls the condition and serves the GTK loop between tries. Call it on the main thread, as it
// runs the default main context. The condition is tried before the clock is looked at, so it runs
// at least once even with a timeout of zero. The limit is not exact: a slow condition or a busy
// loop can overrun it.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A sleep that keeps the GTK loop running: the condition never holds, so the whole time is used
// up.
void settle(int ms) {
    wait_for([] { return false; }, ms);
}

// Runs `fn` on another thread while the main loop keeps serving our own windows.
template <typename F>
auto off_main(F fn) -> decltype(fn()) {
    // The async policy forces a new thread; a deferred task would never become ready in the loop
    // below.
    auto future = std::async(std::launch::async, std::move(fn));
    wait_for([&] { return future.wait_for(0s) == std::future_status::ready; }, 20000);
    // Hands on the result or the exception of the task. If the 20 seconds ran out, this blocks
    // until the task ends, and the GTK loop is no longer served.
    return future.get();
}

// Another process's output (our own serving thread answers it; GTK must not be the owner).
std::string output_of(const std::string& command) {
    std::string out;
    // Reads until every holder of the pipe has closed it, and the GTK loop stands still meanwhile.
    // A command that leaves a process in the background must therefore redirect that process's
    // output. If the shell cannot be started, the result is empty.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so a command started next finds the
    // whole file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that does not exist yet reads as empty, so a test can poll it before another process has
// created it.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The user copies with another application: xclip owns the clipboard from now on.
void user_copies(const std::string& text, const std::string& target = "UTF8_STRING") {
    // Read before xclip starts; taken later, it could already include the change, and the wait
    // below would never end well.
    const auto before = g->clipboard->sequence();
    const std::string file = g_scratch + "/user-copy";
    write_file(file, text);
    // xclip puts itself in the background and keeps serving the text, so the call returns while
    // the selection stays owned.
    std::system(("xclip -selection clipboard -t " + target + " -i " + file).c_str());
    // The backend learns of the new owner a little later, so tests must not go on before the count
    // moves. ASSERT_TRUE needs a void function and leaves only this helper, not the calling test.
    ASSERT_TRUE(wait_for([&] { return g->clipboard->sequence() != before; }));
}

// Asks through a separate process, so the bytes have to travel over the X protocol. The timeout
// keeps an owner that does not answer from hanging the test, since nothing is pumped during the
// call.
std::string clipboard_as_another_client_reads_it(const std::string& target = "UTF8_STRING") {
    return output_of("timeout 5 xclip -selection clipboard -o -t " + target);
}

// Reads through our own backend on another thread, so the main loop stays free to answer when GTK
// owns the clipboard.
std::optional<std::string> clipboard_text() {
    return off_main([] {
        auto io = g->io();
        return capture::read_clipboard_text(io);
    });
}

// A GTK window with one entry, brought to the foreground.
struct EntryWindow {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;

    // Returns before the window manager has done its part; wait for foreground() before sending
    // any keys.
    explicit EntryWindow(const char* title) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), title);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
        entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window), entry);
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
    }
    ~EntryWindow() { gtk_widget_destroy(window); }

    // The X window exists once the widget is realised, which showing it in the constructor has
    // done.
    platform::WindowId id() const { return gdk_x11_window_get_xid(gtk_widget_get_window(window)); }
    // Asks for the front again on every call, so polling it repeats the request if the window
    // manager passed over the first. Both conditions count: with the window in front but the entry
    // unfocused, the keys would not reach the text.
    bool foreground() const {
        gtk_window_present(GTK_WINDOW(window));
        return g->windows->foreground() == id() && gtk_widget_has_focus(entry);
    }
    // The selection is set last because taking the focus selects the entry's whole text by
    // default. Offsets count characters, and equal ones leave only a cursor.
    void set(const char* text, int start, int end) {
        gtk_entry_set_text(GTK_ENTRY(entry), text);
        gtk_widget_grab_focus(entry);
        gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
    }
    std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

// --- the clipboard backend against other clients ------------------------------------------

TEST(ClipboardX11, ReadsTextOfAnotherClientInEachTextTarget) {
    struct Row {
        const char* target;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"UTF8_STRING", "Grüße, 世界 👋", "Grüße, 世界 👋"},
        {"STRING", "caf\xe9", "café"},   // Latin-1
        {"UTF8_STRING", "a\0b"s, "ab"},  // counted text: a NUL inside does not end it
        {"UTF8_STRING", "", ""},         // an empty text is a text, not absence
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + (": " + row.expected));
        user_copies(row.bytes, row.target);
        // Compares an optional with a string, so an absent text fails the empty row too.
        EXPECT_EQ(clipboard_text(), row.expected);
    }
}

TEST(ClipboardX11, OurTextIsServedToOtherClientsAndCountedOnce) {
    user_copies("before");
    // Taken after xclip's change has been counted, so the difference below belongs to our write
    // alone.
    const auto before = g->clipboard->sequence();
    off_main([] {
        auto io = g->io();
        capture::set_clipboard_text(io, "ours: Grüße");
        return 0;
    });
    const auto after = g->clipboard->sequence();
    EXPECT_EQ(after, before + 1);  // counted by the time the write returns
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "ours: Grüße");
    // The same text in Latin-1: ü is FC and ß is DF. The literal is split because the e would
    // otherwise be read as a third hex digit.
    EXPECT_EQ(clipboard_as_another_client_reads_it("STRING"),
              "ours: Gr\xfc\xdf"
              "e");
    const std::string targets = clipboard_as_another_client_reads_it("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    // Gives a late notice of our own change time to arrive; if it were counted again, the number
    // would move past its value above.
    settle(200);
    EXPECT_EQ(g->clipboard->sequence(), after);
    EXPECT_EQ(clipboard_text(), "ours: Grüße");
}

// GTK of this process offers several targets, one large enough for INCR both ways.
struct GtkOffer {
    // GTK gets a pointer to this object and asks it for bytes whenever a client requests them. The
    // offer must stay alive until another owner has taken the clipboard, so the tests end it with
    // user_copies().
    std::vector<std::pair<std::string, std::string>> targets;  // name, bytes
    // The index is the number that publish() gave the entry, which is its position in the list.
    // The 8 below means units of eight bits, so the length is in bytes.
    static void get(GtkClipboard*, GtkSelectionData* data, guint index, gpointer self) {
        const auto& [name, bytes] = static_cast<GtkOffer*>(self)->targets[index];
        gtk_selection_data_set(data, gdk_atom_intern(name.c_str(), FALSE), 8,
                               reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
    }
    // Nothing to free when the clipboard is lost, as the test owns the offer.
    static void clear(GtkClipboard*, gpointer) {}
    void publish() {
        std::vector<GtkTargetEntry> entries;
        for (guint i = 0; i < targets.size(); ++i)
            entries.push_back({const_cast<gchar*>(targets[i].first.c_str()), 0, i});
        // The backend watches from outside GTK, so publishing also waits until the new owner has
        // been counted.
        const auto before = g->clipboard->sequence();
        gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(),
                                    static_cast<guint>(entries.size()), &GtkOffer::get,
                                    &GtkOffer::clear, this);
        ASSERT_TRUE(wait_for([&] { return g->clipboard->sequence() != before; }));
    }
};

// Test bytes in which a lost or swapped block shows. With i * 31 alone the bytes would repeat
// every 256; the second term shifts them by one after each 977. Byte 0 is 0, and byte 1024, which
// would also be 0, is 1.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
    return s;
}

TEST(ClipboardX11, SnapshotKeepsEveryFormatInOrderAndWritesItBack) {
    GtkOffer offer;
    offer.targets = {{"UTF8_STRING", "picture caption"},
                     {"image/png", pattern(3 * 1024 * 1024 + 7)},
                     {"text/html", "<b>caption</b>"}};
    offer.publish();
    auto snapshot = off_main([] {
        auto io = g->io();
        return capture::snapshot_clipboard(io);
    });
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->size(), 3u);
    // Text comes out under the one Unicode format as UTF-16LE, whatever target it was offered in.
    EXPECT_EQ((*snapshot)[0].format, platform::kUnicodeTextFormat);
    EXPECT_EQ(platform::text_from_utf16le((*snapshot)[0].bytes), "picture caption");
    const auto png = (*snapshot)[1].format;
    const auto html = (*snapshot)[2].format;
    EXPECT_GE(png, 0xC000u);
    // Holds only while no earlier test in this process has had one of these two targets numbered,
    // so take care when adding or reordering tests.
    EXPECT_EQ(html, png + 1);  // numbered in the order first seen
    EXPECT_EQ(Bytes((*snapshot)[1].bytes),
              Bytes(offer.targets[1].second.begin(), offer.targets[1].second.end()));
    EXPECT_EQ(std::string((*snapshot)[2].bytes.begin(), (*snapshot)[2].bytes.end()),
              "<b>caption</b>");

    // The same targets keep their numbers.
    auto again = off_main([] {
        auto io = g->io();
        return capture::snapshot_clipboard(io);
    });
    ASSERT_TRUE(again);
    // Compares the format numbers as well as the bytes of both snapshots.
    EXPECT_EQ(*again, *snapshot);

    // Takes the clipboard away from GTK, so the reads below can only be answered from the snapshot
    // written back. It also keeps them from waiting for a GTK loop that is not served while they
    // run.
    user_copies("something else");
    off_main([&] {
        auto io = g->io();
        capture::write_clipboard_formats(io, *snapshot);
        return 0;
    });
    // More than 3 MiB must come back byte for byte through a foreign client.
    EXPECT_EQ(clipboard_as_another_client_reads_it("image/png"), offer.targets[1].second);
    EXPECT_EQ(clipboard_as_another_client_reads_it("text/html"), "<b>caption</b>");
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "picture caption");
}

TEST(ClipboardX11, SnapshotOverTheCapIsAbsent) {
    GtkOffer offer;
    // Each block alone is under 64 MiB. Together the last two pass it by 100 bytes, even without
    // the text.
    offer.targets = {{"UTF8_STRING", "small"},
                     {"application/x-large", pattern(64 * 1024 * 1024 - 100)},
                     {"text/html", std::string(200, 'x')}};
    offer.publish();
    auto snapshot = off_main([] {
        auto io = g->io();
        return capture::snapshot_clipboard(io);
    });
    // The whole snapshot is absent, not cut down to the formats that fitted.
    EXPECT_FALSE(snapshot);
    user_copies("cap checked");  // GTK's offer (and its big block) goes away
}

TEST(ClipboardX11, EmptyClipboardOffersNothingAndAnEmptyWriteGivesItUp) {
    user_copies("to be given up");
    const auto before = g->clipboard->sequence();
    off_main([] {
        auto io = g->io();
        capture::write_clipboard_formats(io, {});
        return 0;
    });
    EXPECT_GT(g->clipboard->sequence(), before);
    // No text at all, unlike the empty text of the first test, which is present.
    EXPECT_EQ(clipboard_text(), std::nullopt);
    auto snapshot = off_main([] {
        auto io = g->io();
        return capture::snapshot_clipboard(io);
    });
    // Present but without formats: an empty clipboard differs from one that could not be kept.
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->empty());
}

// --- capture and paste with a GTK entry --------------------------------------------------

TEST(CaptureX11, TakesTheSelectionOfAGtkEntryAndGivesTheClipboardBack) {
    EntryWindow w("Tolvane entry check");
    // Characters 5 up to but not including 16 are the eleven of "these words".
    w.set("take these words only", 5, 16);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));
    user_copies("the user's clipboard");

    auto text = off_main([] {
        auto io = g->io();
        return capture::capture_selection(io);
    });
    EXPECT_EQ(text, "these words");
    // Read both by our backend and by another client, as the restored text must be served to
    // others too.
    EXPECT_EQ(clipboard_text(), "the user's clipboard");
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "the user's clipboard");
}

TEST(CaptureX11, NothingSelectedLeavesTheClipboardAlone) {
    EntryWindow w("Tolvane entry check");
    // Equal offsets leave a cursor and no selection, so the copy keys give the entry nothing to
    // put on the clipboard.
    w.set("nothing selected here", 3, 3);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));
    user_copies("untouched");
    const auto before = g->clipboard->sequence();
    const auto started = std::chrono::steady_clock::now();
    auto text = off_main([] {
        auto io = g->io();
        return capture::capture_selection(io);
    });
    EXPECT_EQ(text, std::nullopt);
    // The capture cannot know that no copy will come, so it must have waited this long before
    // giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // An unchanged count shows that nothing was written, not even the same text again as a
    // restoration.
    EXPECT_EQ(g->clipboard->sequence(), before);
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "untouched");  // xclip still owns it
}

TEST(PasteX11, LandsInTheEntryAndTheUsersClipboardComesBack) {
    EntryWindow w("Tolvane paste check");
    w.set("", 0, 0);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));
    user_copies("the user's clipboard");

    // Fetched here because GTK calls belong on the main thread; the task gets only the number.
    const auto target = w.id();
    auto outcome = off_main([target] {
        auto io = g->io();
        return capture::paste_text(io, target, "pasted by us");
    });
    EXPECT_EQ(outcome, capture::PasteOutcome::Pasted);
    // The outcome says that the paste was sent. The entry takes the text only when the GTK loop
    // handles the keys, hence the wait.
    EXPECT_TRUE(wait_for([&] { return w.text() == "pasted by us"; }, 3000)) << w.text();
    EXPECT_EQ(clipboard_text(), "pasted by us");  // before the restoration delay
    // The condition itself runs off_main(), so the GTK loop is served from within this wait as
    // well.
    EXPECT_TRUE(wait_for([] { return clipboard_text() == "the user's clipboard"; }, 3000));
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "the user's clipboard");
}

TEST(PasteX11, ACopyByTheUserWithinTheDelayStays) {
    EntryWindow w("Tolvane paste check");
    w.set("", 0, 0);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));
    user_copies("older clipboard");
    const auto target = w.id();
    off_main([target] {
        auto io = g->io();
        return capture::paste_text(io, target, "pasted");
    });
    EXPECT_TRUE(wait_for([&] { return w.text() == "pasted"; }, 3000));
    // Must happen before the restoration delay ends, so nothing slow may be put between the paste
    // and this copy.
    user_copies("copied meanwhile");
    // Lets the delay run out, so a restoration that ignored the newer copy would show in the check
    // below.
    settle(1200);
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "copied meanwhile");
}

TEST(PasteX11, IntoAMinimisedWindowRestoresItFirst) {
    EntryWindow w("Tolvane minimised check");
    w.set("", 0, 0);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));
    gtk_window_iconify(GTK_WINDOW(w.window));
    const auto target = w.id();
    // Iconifying is only a request to the window manager, so the test waits until the backend sees
    // the window minimised.
    ASSERT_TRUE(wait_for([&] { return g->windows->is_minimized(target); }));

    // Work for the main thread is posted to the GTK loop, which off_main() serves while the paste
    // runs. If the main thread simply blocked on the result, the posted work would never run.
    capture::PasteEnv env{g->io(), [](std::function<void()> fn) {
                              g->loop->post(std::move(fn));
                              return true;
                          }};
    auto result = off_main(
        [&] { return capture::paste_into_window(env, target, "Entry", "into the minimised one"); });
    EXPECT_TRUE(result) << result.error();
    EXPECT_FALSE(g->windows->is_minimized(target));
    EXPECT_TRUE(wait_for([&] { return w.text() == "into the minimised one"; }, 3000));
    settle(900);  // the restoration thread is done before the next test
}

TEST(PasteX11, ATargetThatNeverComesForwardLeavesTheTextOnTheClipboard) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Created but never mapped, so the window exists and still cannot come to the foreground.
    const Window unmapped = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // Makes sure the server has the window before the backend asks about it over another
    // connection.
    XSync(d, False);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = off_main([unmapped] {
        auto io = g->io();
        return capture::paste_text(io, unmapped, "left for the user");
    });
    EXPECT_EQ(outcome, capture::PasteOutcome::FocusFailed);
    // The paste must keep trying for a full second before it reports the failure.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    // The earlier clipboard is not put back here, so the user can still paste the text by hand.
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "left for the user");
    XDestroyWindow(d, unmapped);
    XCloseDisplay(d);
}

// --- a terminal emulator: Ctrl+Shift+C / Ctrl+Shift+V -------------------------------------

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

TEST(TerminalX11, CopiesAndPastesWithCtrlShift) {
    const std::string typed = g_scratch + "/typed-into-xterm";
    const std::string script = g_scratch + "/xterm.sh";
    // The line to select, then raw input so that a paste reaches the file at once. Ctrl+C
    // would end the script (and the window): the copy must come as Ctrl+Shift+C.
    write_file(script,
               "printf 'terminal line to take\\n'\nstty raw -echo\nexec cat > '" + typed + "'\n");
    // The shell prints the terminal's process id and ends. The terminal's own output goes to
    // /dev/null, or output_of() would read until the window closed. The translations bind copy and
    // paste to Ctrl+Shift on the clipboard selection.
    const std::string pid =
        trimmed(output_of("xterm -geometry 60x8+20+20 -xrm 'XTerm*VT100.translations: #override \\n"
                          " Ctrl Shift <Key>C: copy-selection(CLIPBOARD) \\n"
                          " Ctrl Shift <Key>V: insert-selection(CLIPBOARD)' -e sh '" +
                          script + "' >/dev/null 2>&1 & echo $!"));
    ASSERT_FALSE(pid.empty());
    std::string id;
    // The process id is there at once, the window only later, so the search is repeated until it
    // prints an id.
    ASSERT_TRUE(wait_for(
        [&] {
            id = trimmed(output_of("xdotool search --pid " + pid + " 2>/dev/null | head -n1"));
            return !id.empty();
        },
        10000));
    const platform::WindowId window = std::stoull(id);
    ASSERT_TRUE(wait_for([&] { return g->windows->foreground() == window; }, 5000));
    settle(300);
    // The user's clipboard comes first: xterm takes the clipboard with the time of its
    // selection, which the server refuses when the clipboard changed after it.
    user_copies("before the terminal");
    // A triple click selects the first line (PRIMARY only).
    std::system(
        ("xdotool mousemove --window " + id + " 30 8 click --repeat 3 --delay 60 1").c_str());
    // Lets the terminal finish its selection before the copy keys arrive.
    settle(300);

    auto text = off_main([] {
        auto io = g->io();
        return capture::capture_selection(io);
    });
    ASSERT_TRUE(text);
    // Trimmed, because a selection of a whole line can bring its line end along.
    EXPECT_EQ(capture::trim_space(*text), "terminal line to take");
    EXPECT_TRUE(g->windows->exists(window)) << "the copy interrupted the terminal";
    EXPECT_EQ(clipboard_as_another_client_reads_it(), "before the terminal");

    auto outcome = off_main([window] {
        auto io = g->io();
        return capture::paste_text(io, window, "pasted into the terminal");
    });
    EXPECT_EQ(outcome, capture::PasteOutcome::Pasted);
    // Polled, as the text passes through the terminal and cat before it reaches the file.
    EXPECT_TRUE(wait_for([&] { return read_file(typed) == "pasted into the terminal"; }, 3000))
        << read_file(typed);
    // Lets the clipboard restoration finish before the terminal goes and the next test starts.
    settle(900);
    kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
}

// --- the global shortcut ------------------------------------------------------------------

struct Press {
    std::uint32_t id;
    platform::KeyState state;
    // Worked out inside the handler, where the delivering thread can still be told.
    bool on_main;
};

// Filled by the handler that main() installs. It has no lock, since presses are expected on the
// main thread, where the tests read it.
std::vector<Press> g_presses;
// A test's own reaction to a press, called after the press is recorded. If it captures locals, the
// test must clear it before returning.
std::function<void(const platform::Shortcut&, platform::KeyState)> g_on_press;

// Fills in only the shortcut backend; the other fields keep their defaults.
hotkey::HotkeyServices services() {
    hotkey::HotkeyServices s;
    s.shortcuts = g->shortcuts.get();
    return s;
}

TEST(ShortcutX11, PressIsDeliveredOnTheMainThreadWithAndWithoutNumLock) {
    auto s = services();
    ASSERT_TRUE(hotkey::register_shortcut(s, "Control+Alt+W"));
    EXPECT_TRUE(g->shortcuts->is_registered("Control+Alt+W"));
    const auto id = platform::shortcut_id("Control+Alt+W");
    // X matches a key grab against the exact modifiers, and Num Lock is one of them, so a single
    // grab for Ctrl+Alt would miss the second row. That row presses Num Lock again at the end to
    // put it back.
    for (const char* keys : {"ctrl+alt+w", "Num_Lock ctrl+alt+w Num_Lock"}) {
        SCOPED_TRACE(keys);
        // Each row starts empty, so the indexes below belong to its own press and release.
        g_presses.clear();
        std::system((std::string("xdotool key ") + keys).c_str());
        EXPECT_TRUE(wait_for([] { return g_presses.size() >= 2; }));
        ASSERT_GE(g_presses.size(), 2u);
        EXPECT_EQ(g_presses[0].id, id);
        EXPECT_EQ(g_presses[0].state, platform::KeyState::Pressed);
        EXPECT_EQ(g_presses[1].state, platform::KeyState::Released);
        EXPECT_TRUE(g_presses[0].on_main && g_presses[1].on_main);
    }
    ASSERT_TRUE(g->shortcuts->unregister("Control+Alt+W"));
    g_presses.clear();
    std::system("xdotool key ctrl+alt+w");
    // Nothing can be waited for when no event should come, so a fixed time is given for a stray
    // one to arrive.
    settle(300);
    EXPECT_TRUE(g_presses.empty());
}

TEST(ShortcutX11, AKeyGrabbedByAnotherClientIsInUse) {
    Display* other = platform::linux_backend::x11::open_display();  // its errors are swallowed
    ASSERT_NE(other, nullptr);
    const KeyCode q = XKeysymToKeycode(other, XK_q);
    // Takes Ctrl+Alt+Q on a connection of its own, as a second program would. A passive grab for
    // the same key and modifiers is then refused to other clients.
    XGrabKey(other, q, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // The grab must have reached the server before our registration is tried, or ours could win.
    XSync(other, False);
    auto s = services();
    EXPECT_EQ(hotkey::register_shortcut(s, "Control+Alt+Q"),
              std::unexpected(std::string("HOTKEY_IN_USE")));
    // A refused registration must leave no trace, or the later attempt could be taken for a
    // duplicate.
    EXPECT_FALSE(g->shortcuts->is_registered("Control+Alt+Q"));
    // The server drops a client's grabs when its connection closes.
    platform::linux_backend::x11::close_display(other);
    settle(100);
    EXPECT_TRUE(hotkey::register_shortcut(s, "Control+Alt+Q"));  // free again once it left
    EXPECT_TRUE(g->shortcuts->unregister("Control+Alt+Q"));
}

TEST(ShortcutX11, PressTogglesTheOverlayWithTheCapturedSelection) {
    EntryWindow w("Tolvane shortcut check");
    // Characters 12 to 23 are "this phrase", the text expected after the first press.
    w.set("summon with this phrase", 12, 23);
    ASSERT_TRUE(wait_for([&] { return w.foreground(); }));

    hotkey::HotkeyState state;
    lib::AppState app_state;
    // Atomic because the overlay callbacks can run on the spawned thread while the main thread
    // polls the values.
    std::atomic<bool> visible{false};
    std::atomic<int> shown{0};
    capture::OverlayOps overlay;
    overlay.exists = [] { return true; };
    overlay.is_visible = [&]() -> std::expected<bool, std::string> { return visible.load(); };
    overlay.is_focused = [&]() -> std::expected<bool, std::string> { return visible.load(); };
    overlay.hide = [&] { visible = false; };
    overlay.show_overlay = [&] {
        visible = true;
        ++shown;
    };
    hotkey::ShortcutEnv env{state, app_state, g->io(), overlay};
    // The capture needs the GTK loop to answer the copy from the entry. Run on the main thread,
    // where the press arrives, it would wait for a loop that it blocks itself.
    env.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    g_on_press = [&](const platform::Shortcut& shortcut, platform::KeyState key_state) {
        hotkey::on_shortcut_pressed(env, shortcut, key_state);
    };
    auto s = services();
    ASSERT_TRUE(hotkey::register_shortcut(s, "Control+Alt+W"));

    std::system("xdotool key ctrl+alt+w");
    EXPECT_TRUE(wait_for([&] { return shown.load() == 1; }, 3000));
    EXPECT_EQ(app_state.selected_text(), "this phrase");
    // The overlay shows before the toggle is over; the second press has to wait for the end of the
    // first.
    EXPECT_TRUE(wait_for([&] { return !state.toggle_busy.load(); }));

    settle(350);  // past the repeat guard
    std::system("xdotool key ctrl+alt+w");
    EXPECT_TRUE(wait_for([&] { return !visible.load(); }, 3000));
    // Hiding the overlay also drops the captured text, so the next summons cannot show an old
    // selection.
    EXPECT_EQ(app_state.selected_text(), std::nullopt);

    // The function refers to locals of this test, so it is cleared before they go.
    g_on_press = nullptr;
    EXPECT_TRUE(g->shortcuts->unregister("Control+Alt+W"));
}

}  // namespace

int main(int argc, char** argv) {
    // GoogleTest takes its own flags out of the arguments before GTK parses the rest.
    testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    const char* scratch = std::getenv("TOLVANE_X11_SCRATCH");
    g_scratch = scratch ? scratch : "/tmp";
    Backends backends;
    backends.loop = std::make_unique<platform::linux_backend::GtkEventLoop>();
    backends.clipboard = platform::linux_backend::make_clipboard();
    backends.keyboard = platform::linux_backend::make_keyboard();
    backends.windows = platform::linux_backend::make_windows();
    backends.clock = platform::linux_backend::make_clock();
    backends.shortcuts = platform::linux_backend::make_shortcuts(*backends.loop);
    // Without a display the run ends with an error code instead of tests that crash on null
    // backends.
    if (!backends.clipboard || !backends.keyboard || !backends.windows || !backends.shortcuts) {
        std::fprintf(stderr, "no X display for the backends\n");
        return 1;
    }
    const auto main_thread = std::this_thread::get_id();
    backends.shortcuts->set_handler(
        [main_thread](const platform::Shortcut& shortcut, platform::KeyState state) {
            // Records first, so a press is kept whether or not a test has set its own reaction.
            g_presses.push_back({shortcut.id, state, std::this_thread::get_id() == main_thread});
            if (g_on_press) g_on_press(shortcut, state);
        });
    // Set only after all backends are known to exist, so tests use it without a null check.
    g = &backends;
    const int result = RUN_ALL_TESTS();
    // Cleared before the backends are destroyed at the end of this function.
    g = nullptr;
    return result;
}
