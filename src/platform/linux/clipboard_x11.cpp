/*
 * Implements a session-style clipboard on the X11 CLIPBOARD selection, using two display
 * connections. A background thread drives the first: it takes or gives up the selection, answers
 * other clients' requests and counts ownership changes. The caller's thread uses the second to
 * fetch what another owner offers. A session runs from open to close; blocks set after empty are
 * staged, and close hands them to the thread and waits for the result. While the selection is
 * ours, reads come from the stored content under mutex_, with no X traffic.
 */
#include "src/platform/linux/clipboard_x11.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "src/platform/linux/x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace tolvane::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A block this large can never be part of a snapshot: reading stops one byte past it, so
// the snapshot still sees it as too large without the whole transfer being held.
constexpr std::size_t kReadLimit = 64u * 1024 * 1024;
// Larger answers go out in INCR chunks of this size.
constexpr std::size_t kChunk = 256 * 1024;
// How long a client may take to answer one step of a conversion.
constexpr auto kReplyWait = 500ms;
// How long an INCR transfer we serve may stay idle before it is dropped.
constexpr auto kTransferIdle = 5s;
// Non-text targets are numbered upwards from here as they are met: the first gets 0xC000, the next
// 0xC001.
constexpr std::uint32_t kFirstRegistered = 0xC000;

// ASCII only, so the result does not depend on the locale and bytes of 0x80 and above pass
// unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Latin-1 byte values equal their code points, so two UTF-8 bytes are enough for the upper half:
// 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const Bytes& bytes) {
    std::string out;
    for (auto b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Goes through UTF-16 units so that each character can be compared with 0xFF. U+1F600 arrives as
// D83D DE00: the first unit becomes '?', the second is skipped.
Bytes utf8_to_latin1(const std::string& utf8) {
    const Bytes units = utf16le_text_bytes(utf8);
    Bytes out;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const unsigned u = units[i] | (unsigned{units[i + 1]} << 8);
        if (u == 0 && i + 2 == units.size()) break;  // the terminator
        if (u >= 0xDC00 && u <= 0xDFFF) continue;    // second half of a pair: one '?' is enough
        out.push_back(u <= 0xFF ? static_cast<std::uint8_t>(u) : '?');
    }
    return out;
}

// X text is counted, not terminated: a NUL inside it would end the block early, so NULs are
// dropped on the way to format 13.
Bytes text_block(std::string utf8) {
    std::erase(utf8, '\0');
    return utf16le_text_bytes(utf8);
}

// One clipboard block. For format 13 the bytes are UTF-16LE text, whatever encoding the X side
// used; for other formats they are the target's raw bytes.
struct Item {
    std::uint32_t format = 0;
    Bytes bytes;
};

struct Transfer {  // an INCR answer in progress
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    Bytes data;
    // Bytes of data already written to the property; the next chunk starts here.
    std::size_t offset = 0;
    bool finished = false;  // the closing empty chunk went out
    // When the transfer was set up or last sent a chunk; the idle limit is measured from it.
    Clock::time_point last = {};
};

// Shared between the closing caller and the serving thread, so it stays alive for the thread even
// if the caller stops waiting first. done is written under mutex_.
struct OwnRequest {
    std::vector<Item> items;
    bool done = false;
};

// Takes over both connections and closes them in the destructor. Once the constructor has started
// the thread, serve_d_ is used by that thread alone until it has been joined; read_d_ is used by
// session calls holding read_mutex_.
class X11Clipboard final : public Clipboard {
  public:
    X11Clipboard(Display* serving, Display* reading, int fixes_event_base)
        : serve_d_(serving), read_d_(reading), fixes_base_(fixes_event_base) {
        // The windows are never mapped; they exist to hold properties and receive events.
        // PropertyChangeMask is needed on both: the serving side gets its timestamp from a
        // PropertyNotify, the reading side learns of INCR chunks that way.
        auto make_window = [](Display* d) {
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
            XSelectInput(d, w, PropertyChangeMask);
            return w;
        };
        serve_w_ = make_window(serve_d_);
        read_w_ = make_window(read_d_);
        // Atoms belong to the server, not to a connection, so those interned here are also valid
        // in requests on read_d_.
        clipboard_ = XInternAtom(serve_d_, "CLIPBOARD", False);
        targets_ = XInternAtom(serve_d_, "TARGETS", False);
        timestamp_ = XInternAtom(serve_d_, "TIMESTAMP", False);
        incr_ = XInternAtom(serve_d_, "INCR", False);
        utf8_ = XInternAtom(serve_d_, "UTF8_STRING", False);
        text_ = XInternAtom(serve_d_, "TEXT", False);
        compound_ = XInternAtom(serve_d_, "COMPOUND_TEXT", False);
        plain_utf8_ = XInternAtom(serve_d_, "text/plain;charset=utf-8", False);
        stamp_property_ = XInternAtom(serve_d_, "_TOLVANE_CLIPBOARD_TIME", False);
        read_property_ = XInternAtom(read_d_, "_TOLVANE_CLIPBOARD_READ", False);
        // Targets that describe the selection or request an action instead of carrying content;
        // format_of gives them no format number.
        for (const char* name : {"MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                 "INSERT_PROPERTY", "TARGETS", "TIMESTAMP"})
            meta_.push_back(XInternAtom(serve_d_, name, False));
        // The two extra masks also report an owner that vanishes by destroying its window or
        // disconnecting, so the sequence number moves in those cases too.
        XFixesSelectSelectionInput(serve_d_, serve_w_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // Completes the setup requests on both connections before the thread starts using
        // serve_d_.
        XSync(serve_d_, False);
        XSync(read_d_, False);
        // Without a pipe the thread still works, but notices new requests and stop_ when its poll
        // times out, up to 500 ms later.
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        server_ = std::thread([this] { serve(); });
    }

    // The order matters: the thread must be joined before its window, connection and pipe go away,
    // since it uses all three until it sees stop_.
    ~X11Clipboard() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake();
        if (server_.joinable()) server_.join();
        XDestroyWindow(serve_d_, serve_w_);
        XDestroyWindow(read_d_, read_w_);
        x11::close_display(serve_d_);
        x11::close_display(read_d_);
        if (wake_[0] >= 0) close_fd(wake_[0]);
        if (wake_[1] >= 0) close_fd(wake_[1]);
    }

    // Sessions do not nest: a second open fails until close has finished. Dropping the cached
    // targets makes the new session ask the current owner afresh.
    bool open() override {
        std::lock_guard lock(mutex_);
        if (session_open_) return false;
        session_open_ = true;
        session_targets_.reset();
        staged_.reset();
        return true;
    }

    // session_open_ stays true during the handover, so no other session can open before the new
    // ownership is settled. mutex_ must be free meanwhile, because the serving thread needs it to
    // store the content.
    void close() override {
        std::optional<std::vector<Item>> staged;
        {
            std::lock_guard lock(mutex_);
            if (!session_open_) return;
            staged = std::move(staged_);
            staged_.reset();
        }
        // A session that called empty but set nothing still gets here with an empty list, which
        // gives the selection up. Without a call to empty, the selection is left alone.
        if (staged) take_ownership(std::move(*staged));
        std::lock_guard lock(mutex_);
        session_open_ = false;
    }

    // Answers from our own content while we own the selection, otherwise from the owner's target
    // list. Several targets can map to one format, so repeats are dropped: UTF8_STRING, STRING and
    // a first-seen image/png give 13 and 0xC000.
    std::vector<std::uint32_t> formats() override {
        {
            std::lock_guard lock(mutex_);
            if (!session_open_) return {};
            if (owned_) {
                std::vector<std::uint32_t> out;
                for (const auto& item : content_) out.push_back(item.format);
                return out;
            }
        }
        std::lock_guard read_lock(read_mutex_);
        std::vector<std::uint32_t> out;
        for (Atom target : session_targets()) {
            auto format = format_of(target);
            if (format && std::find(out.begin(), out.end(), *format) == out.end())
                out.push_back(*format);
        }
        return out;
    }

    // A registered format can be read only after format_of has numbered its target, which happens
    // when formats lists it. Nullopt means no session, an unknown format, or an owner that does
    // not offer or deliver it.
    std::optional<Bytes> data(std::uint32_t format) override {
        {
            std::lock_guard lock(mutex_);
            if (!session_open_) return std::nullopt;
            if (owned_) {
                for (const auto& item : content_)
                    if (item.format == format) return item.bytes;
                return std::nullopt;
            }
        }
        std::lock_guard read_lock(read_mutex_);
        if (format == kUnicodeTextFormat) return read_text();
        Atom target = None;
        {
            std::lock_guard lock(table_mutex_);
            auto it = atom_of_.find(format);
            if (it == atom_of_.end()) return std::nullopt;
            target = it->second;
        }
        // Numbers outlive sessions, so a known format may belong to something an earlier owner
        // offered; check this session's list before asking.
        const auto& offered = session_targets();
        if (std::find(offered.begin(), offered.end(), target) == offered.end()) return std::nullopt;
        auto got = convert(target);
        if (!got) return std::nullopt;
        return std::move(got->bytes);
    }

    // Starts staging and leaves the current selection untouched until close. Calling it again
    // throws away the blocks staged so far.
    bool empty() override {
        std::lock_guard lock(mutex_);
        if (!session_open_) return false;
        staged_.emplace();
        return true;
    }

    // Needs an open session and a prior call to empty. Formats other than text must already have
    // an atom, as there would be no target name to offer them under.
    bool set_data(std::uint32_t format, const Bytes& bytes) override {
        {
            std::lock_guard lock(table_mutex_);
            if (format != kUnicodeTextFormat && !atom_of_.contains(format)) return false;
        }
        std::lock_guard lock(mutex_);
        if (!session_open_ || !staged_) return false;
        // Setting a format twice keeps the later bytes and moves the block to the end, which is
        // also its place in our TARGETS answer.
        std::erase_if(*staged_, [&](const Item& i) { return i.format == format; });
        staged_->push_back({format, bytes});
        return true;
    }

    // Rises by one for each CLIPBOARD ownership notification, whether the change was ours or
    // another client's.
    std::uint32_t sequence() override {
        std::lock_guard lock(mutex_);
        return sequence_;
    }

  private:
    struct Converted {
        Atom type = None;
        Bytes bytes;
    };

    // Inside the class the member close hides the POSIX function, so the global one is named
    // explicitly.
    static void close_fd(int fd) { (void)::close(fd); }

    // Makes the serving thread's poll return at once; the byte's value carries no meaning.
    void wake() {
        if (wake_[1] >= 0) {
            const char byte = 1;
            (void)!write(wake_[1], &byte, 1);
        }
    }

    // --- the session side, on the caller's thread with read_d_ -------------------------

    bool is_text_target(Atom target) {
        // The known atoms are compared first because looking up a name can cost a round trip to
        // the server.
        if (target == XA_STRING || target == utf8_ || target == text_ || target == compound_ ||
            target == plain_utf8_)
            return true;
        // Catches spellings that differ in letter case, such as text/plain;charset=UTF-8, which
        // have atoms of their own.
        const std::string name = lower(atom_name(target));
        return name == "text/plain" || name == "text/plain;charset=utf-8";
    }

    bool is_meta_target(Atom target) const {
        return std::find(meta_.begin(), meta_.end(), target) != meta_.end();
    }

    // XGetAtomName is a round trip, so names are cached by atom, an empty string standing for a
    // failed lookup. It locks table_mutex_, so callers must not hold that mutex.
    std::string atom_name(Atom atom) {
        std::lock_guard lock(table_mutex_);
        auto it = names_.find(atom);
        if (it != names_.end()) return it->second;
        char* raw = XGetAtomName(read_d_, atom);
        std::string name = raw ? raw : "";
        if (raw) XFree(raw);
        names_.emplace(atom, name);
        return name;
    }

    // Text targets are 13; others get the next registered number the first time they show.
    std::optional<std::uint32_t> format_of(Atom target) {
        if (target == None || is_meta_target(target)) return std::nullopt;
        if (is_text_target(target)) return kUnicodeTextFormat;
        // Locked only after is_text_target, which takes the same non-recursive mutex through
        // atom_name.
        std::lock_guard lock(table_mutex_);
        auto it = format_of_.find(target);
        if (it != format_of_.end()) return it->second;
        // Both maps are filled together, so each registered number has exactly one atom and keeps
        // it for the life of the object.
        const std::uint32_t number = next_format_++;
        format_of_.emplace(target, number);
        atom_of_.emplace(number, target);
        return number;
    }

    // The owner's TARGETS, asked once per session; empty when it does not answer them.
    const std::vector<Atom>& session_targets() {
        {
            std::lock_guard lock(mutex_);
            if (session_targets_) return *session_targets_;
        }
        std::vector<Atom> list;
        if (XGetSelectionOwner(read_d_, clipboard_) != None) {
            if (auto got = convert(targets_); got && got->type == XA_ATOM) {
                // take_property stores atoms at their in-memory size, so with 8-byte atoms a
                // 40-byte answer holds 5 targets.
                const std::size_t n = got->bytes.size() / sizeof(Atom);
                list.resize(n);
                std::memcpy(list.data(), got->bytes.data(), n * sizeof(Atom));
            }
        }
        // The lock is not held during convert, which can wait on the owner; read_mutex_, held by
        // the callers, keeps a second query out. An empty result is stored too, so a silent owner
        // is not asked again in this session.
        std::lock_guard lock(mutex_);
        session_targets_ = std::move(list);
        return *session_targets_;
    }

    // Tries targets from the most to the least faithful and returns the first that converts. If
    // the owner gave no target list, only UTF8_STRING and STRING are tried, which limits the
    // waiting on an owner that does not respond.
    std::optional<Bytes> read_text() {
        if (XGetSelectionOwner(read_d_, clipboard_) == None) return std::nullopt;
        std::vector<Atom> order = {utf8_, plain_utf8_, XA_STRING, text_, compound_};
        const auto& offered = session_targets();
        for (Atom t : offered)
            if (is_text_target(t) && std::find(order.begin(), order.end(), t) == order.end())
                order.push_back(t);  // text/plain in another spelling
        for (Atom target : order) {
            if (!offered.empty() &&
                std::find(offered.begin(), offered.end(), target) == offered.end())
                continue;
            if (offered.empty() && target != utf8_ && target != XA_STRING) continue;
            auto got = convert(target);
            if (!got) continue;
            // Decoding follows the type that came back, not the target requested, because a
            // request for TEXT leaves the choice of encoding to the owner.
            if (got->type == XA_STRING) return text_block(latin1_to_utf8(got->bytes));
            if (got->type == compound_) {
                XTextProperty prop{got->bytes.data(), compound_, 8,
                                   static_cast<unsigned long>(got->bytes.size())};
                char** list = nullptr;
                int count = 0;
                std::string utf8;
                // Negative results are errors; a positive one counts characters that could not be
                // converted, and the list is still usable then.
                if (Xutf8TextPropertyToTextList(read_d_, &prop, &list, &count) >= Success) {
                    for (int i = 0; i < count; ++i) utf8 += list[i];
                }
                if (list) XFreeStringList(list);
                return text_block(utf8);
            }
            // Any other type is taken to be UTF-8 already.
            return text_block(std::string(got->bytes.begin(), got->bytes.end()));
        }
        return std::nullopt;
    }

    // Waits for an event on read_w_ that `match` accepts; others are dropped.
    template <typename Match>
    bool wait_read_event(XEvent& out, Clock::time_point deadline, Match match) {
        // Xlib's own queue is emptied before polling, since events it has already read no longer
        // make the socket readable. The deadline is absolute, so dropped events do not prolong the
        // wait.
        while (true) {
            while (XPending(read_d_) > 0) {
                XNextEvent(read_d_, &out);
                if (match(out)) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(read_d_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // The property's whole value, deleting it; nullopt unless it is 8-bit data.
    std::optional<Converted> take_property(bool& is_incr, unsigned long& incr_size) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // A zero-length read returns no data and deletes nothing; it reveals the type, with the
        // value's size in after.
        if (XGetWindowProperty(read_d_, read_w_, read_property_, 0, 0, False, AnyPropertyType,
                               &type, &format, &count, &after, &raw) != Success)
            return std::nullopt;
        if (raw) XFree(raw);
        if (type == None) return std::nullopt;
        // Lengths are in 32-bit units, and the extra one covers the remainder: 10 bytes give 10 /
        // 4 + 1 = 3 units. The cap still lets a little more than kReadLimit through, so an
        // oversized value is recognisable as such.
        const long want = static_cast<long>(std::min<unsigned long>(after, kReadLimit + 4) / 4 + 1);
        raw = nullptr;
        if (XGetWindowProperty(read_d_, read_w_, read_property_, 0, want, True, AnyPropertyType,
                               &type, &format, &count, &after, &raw) != Success)
            return std::nullopt;
        std::optional<Converted> out;
        is_incr = type == incr_;
        if (is_incr) {
            // Xlib delivers format 32 items as longs, whatever the size of a long. The number is
            // the owner's estimate of the total and serves as a reserve hint.
            incr_size = (raw && format == 32 && count > 0) ? reinterpret_cast<long*>(raw)[0] : 0;
            out.emplace(Converted{type, {}});
        } else if (type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(raw);
            Converted c{type, Bytes(count * sizeof(Atom))};
            if (count > 0) std::memcpy(c.bytes.data(), atoms, count * sizeof(Atom));
            out = std::move(c);
        } else if (format == 8) {
            // An empty property gives a result with no bytes, not nullopt; convert relies on that
            // to see the end of an INCR transfer.
            out.emplace(Converted{type, Bytes(raw, raw + count)});
        }
        if (raw) XFree(raw);
        // The server deletes on read only when nothing is left over, so a value cut off at the cap
        // has to be removed here.
        if (after > 0) XDeleteProperty(read_d_, read_w_, read_property_);
        return out;
    }

    // Asks the owner to write one target into our property, then collects it, in one piece or by
    // INCR. Nullopt means refusal, silence past the reply wait, or a property of unusable format.
    std::optional<Converted> convert(Atom target) {
        // The round trip brings events already sent by the server into the queue, where the next
        // loop discards them. Deleting the property then removes any value a late answer left
        // behind.
        XSync(read_d_, False);
        XEvent e;
        while (XPending(read_d_) > 0) XNextEvent(read_d_, &e);  // leftovers of a late answer
        XDeleteProperty(read_d_, read_w_, read_property_);
        XConvertSelection(read_d_, clipboard_, target, read_property_, read_w_, CurrentTime);
        XFlush(read_d_);
        const bool answered = wait_read_event(e, Clock::now() + kReplyWait, [&](XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == read_w_ &&
                   ev.xselection.selection == clipboard_ && ev.xselection.target == target;
        });
        // A property of None is the owner's way of refusing the target.
        if (!answered || e.xselection.property == None) return std::nullopt;
        bool incr = false;
        unsigned long size = 0;
        auto first = take_property(incr, size);
        if (!first || !incr) return first;

        // INCR: every deletion asks for the next chunk; an empty chunk ends it.
        Converted whole{None, {}};
        // The announced size comes from the owner, so the reservation is capped at what would be
        // kept anyway.
        whole.bytes.reserve(std::min<std::size_t>(size, kReadLimit + 1));
        while (true) {
            // Each chunk gets a fresh reply wait, so a long transfer may go on as long as it keeps
            // moving.
            const bool chunk = wait_read_event(e, Clock::now() + kReplyWait, [&](XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == read_w_ &&
                       ev.xproperty.atom == read_property_ &&
                       ev.xproperty.state == PropertyNewValue;
            });
            if (!chunk) return std::nullopt;
            bool nested = false;
            unsigned long ignored = 0;
            auto part = take_property(nested, ignored);
            if (!part || nested) return std::nullopt;
            if (whole.type == None) whole.type = part->type;
            if (part->bytes.empty()) return whole;
            // room is at least 1, because the loop returns once the size passes kReadLimit. With
            // 67,108,860 bytes held, room is 5: a 256 KiB chunk adds 5 bytes, reaching 67,108,865,
            // one past the limit.
            const std::size_t room = kReadLimit + 1 - whole.bytes.size();
            whole.bytes.insert(whole.bytes.end(), part->bytes.begin(),
                               part->bytes.begin() +
                                   static_cast<std::ptrdiff_t>(std::min(room, part->bytes.size())));
            if (whole.bytes.size() > kReadLimit) return whole;  // the owner gives up on its own
        }
    }

    // Hands the content to the serving thread and waits until the selection is ours and our
    // own notification has been counted, so that `sequence` after `close` includes it.
    void take_ownership(std::vector<Item> items) {
        auto request = std::make_shared<OwnRequest>();
        request->items = std::move(items);
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // Released before waking, so the serving thread can pick the request up without blocking
        // on us.
        lock.unlock();
        wake();
        lock.lock();
        // Longer than the one-second limit serve puts on a request, so that limit normally ends
        // the wait first. The predicate also covers a request finished before the wait began.
        done_.wait_for(lock, 2s, [&] { return request->done || stop_; });
    }

    // --- the serving thread, with serve_d_ ---------------------------------------------

    void serve() {
        // One request is handled at a time, in steps: obtain a server timestamp, set the owner
        // with it, see our own notification, finish. Requests from other clients are answered in
        // the same loop meanwhile.
        std::shared_ptr<OwnRequest> current;
        bool waiting_time = false;
        Time own_time = CurrentTime;
        Clock::time_point notify_deadline = {};
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) break;
                if (!current && !requests_.empty()) {
                    current = requests_.front();
                    requests_.pop_front();
                    // A zero-length append gives a server timestamp in its PropertyNotify.
                    XChangeProperty(serve_d_, serve_w_, stamp_property_, XA_INTEGER, 32,
                                    PropModeAppend, nullptr, 0);
                    waiting_time = true;
                    // Bounds the whole request, so a timestamp or notification that does not
                    // arrive cannot hold the caller.
                    notify_deadline = Clock::now() + 1s;
                }
            }
            XFlush(serve_d_);
            while (XPending(serve_d_) > 0) {
                XEvent e;
                XNextEvent(serve_d_, &e);
                if (e.type == PropertyNotify && e.xproperty.window == serve_w_ &&
                    e.xproperty.atom == stamp_property_ && current && waiting_time) {
                    waiting_time = false;
                    own_time = e.xproperty.time;
                    if (!set_owner(current->items, own_time)) {
                        finish(current);  // nothing changes: no notification to wait for
                    }
                } else if (e.type == fixes_base_ + XFixesSelectionNotify) {
                    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
                    if (n.selection != clipboard_) continue;
                    {
                        std::lock_guard lock(mutex_);
                        ++sequence_;
                    }
                    if (n.owner != serve_w_) check_still_owner();
                    // The stamp picks out the notification caused by our own change; others are
                    // counted but leave the request waiting.
                    if (current && !waiting_time && n.selection_timestamp == own_time)
                        finish(current);
                } else if (e.type == SelectionClear && e.xselectionclear.window == serve_w_) {
                    check_still_owner();
                } else if (e.type == SelectionRequest) {
                    answer(e.xselectionrequest);
                } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                    // A requestor deleting the property has consumed the last piece and is ready
                    // for the next.
                    next_chunk(e.xproperty.window, e.xproperty.atom);
                }
            }
            if (current && Clock::now() > notify_deadline) finish(current);
            const auto now = Clock::now();
            // next_chunk marks a transfer finished and the removal happens here. The idle limit
            // frees the data of requestors that went away midway.
            std::erase_if(transfers_, [&](const Transfer& t) {
                return t.finished || now - t.last > kTransferIdle;
            });
            XFlush(serve_d_);
            pollfd fds[2] = {{ConnectionNumber(serve_d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Round trips above may have queued events that poll cannot see, hence the XPending
            // check. With a request in progress the timeout is 20 ms, so its deadline is noticed
            // promptly; otherwise 500 ms is enough for the idle sweep.
            if (XPending(serve_d_) == 0) poll(fds, wake_[0] >= 0 ? 2 : 1, current ? 20 : 500);
            if (fds[1].revents & POLLIN) {
                char drain[64];
                (void)!read(wake_[0], drain, sizeof drain);
            }
        }
        // Releases a caller whose request was under way when the thread was told to stop.
        if (current) finish(current);
    }

    // Events can be older than our latest ownership: ask the server who owns it now.
    void check_still_owner() {
        // The round trip is made before locking, so session calls are not held up by it.
        const bool ours = XGetSelectionOwner(serve_d_, clipboard_) == serve_w_;
        std::lock_guard lock(mutex_);
        if (!ours && owned_) {
            owned_ = false;
            content_.clear();
        }
    }

    void finish(std::shared_ptr<OwnRequest>& current) {
        {
            // Set under the mutex so the waiter cannot miss it between testing its predicate and
            // going to sleep.
            std::lock_guard lock(mutex_);
            current->done = true;
        }
        done_.notify_all();
        current.reset();
    }

    // False when nothing changed (so no notification follows).
    bool set_owner(std::vector<Item>& items, Time time) {
        // Needed for the empty case: giving up a selection nobody owns causes no notification, and
        // the request must then finish at once.
        const Window before = XGetSelectionOwner(serve_d_, clipboard_);
        if (items.empty()) {
            // Nothing to offer: give the selection up rather than serve an empty one.
            if (before == None) {
                std::lock_guard lock(mutex_);
                owned_ = false;
                content_.clear();
                return false;
            }
            XSetSelectionOwner(serve_d_, clipboard_, None, time);
            std::lock_guard lock(mutex_);
            owned_ = false;
            content_.clear();
            return true;
        }
        {
            std::lock_guard lock(mutex_);
            content_ = std::move(items);
            owned_time_ = time;
            owned_ = true;
        }
        XSetSelectionOwner(serve_d_, clipboard_, serve_w_, time);
        // The server silently ignores a request whose time is older than the last ownership
        // change, so success has to be checked by asking back.
        if (XGetSelectionOwner(serve_d_, clipboard_) != serve_w_) {
            std::lock_guard lock(mutex_);
            owned_ = false;
            content_.clear();
            return false;
        }
        return true;
    }

    // What one target of our content answers: its type and bytes.
    std::optional<std::pair<Atom, Bytes>> answer_for(Atom target) {
        // Runs on the serving thread and holds mutex_ throughout, taking table_mutex_ inside it,
        // the order the class requires.
        std::lock_guard lock(mutex_);
        if (target == targets_) {
            // Text is offered under four targets and other blocks under one, so text plus one
            // registered format lists 2 + 4 + 1 = 7 atoms.
            std::vector<Atom> list = {targets_, timestamp_};
            for (const auto& item : content_) {
                if (item.format == kUnicodeTextFormat) {
                    for (Atom t : {utf8_, plain_utf8_, XA_STRING, text_}) list.push_back(t);
                } else {
                    std::lock_guard table(table_mutex_);
                    auto it = atom_of_.find(item.format);
                    if (it != atom_of_.end()) list.push_back(it->second);
                }
            }
            Bytes bytes(list.size() * sizeof(Atom));
            std::memcpy(bytes.data(), list.data(), bytes.size());
            return std::pair{XA_ATOM, std::move(bytes)};
        }
        if (target == timestamp_) {
            // Kept as a long because Xlib expects format 32 data in longs.
            const long t = static_cast<long>(owned_time_);
            Bytes bytes(sizeof t);
            std::memcpy(bytes.data(), &t, sizeof t);
            return std::pair{XA_INTEGER, std::move(bytes)};
        }
        const bool text =
            target == utf8_ || target == plain_utf8_ || target == XA_STRING || target == text_;
        std::uint32_t format = kUnicodeTextFormat;
        if (!text) {
            std::lock_guard table(table_mutex_);
            // A plain lookup, not format_of, so other clients' requests cannot register new
            // numbers.
            auto it = format_of_.find(target);
            if (it == format_of_.end()) return std::nullopt;
            format = it->second;
        }
        for (const auto& item : content_) {
            if (item.format != format) continue;
            if (!text) return std::pair{target, item.bytes};
            const std::string utf8 = text_from_utf16le(item.bytes);
            if (target == XA_STRING) return std::pair{Atom{XA_STRING}, utf8_to_latin1(utf8)};
            // TEXT names no encoding of its own, so its answer is typed UTF8_STRING; the other
            // targets are answered under their own type.
            return std::pair{target == text_ ? utf8_ : target, Bytes(utf8.begin(), utf8.end())};
        }
        return std::nullopt;
    }

    // Replies to every request, including refused ones, which keep property None; without a reply
    // the requestor would wait for its timeout.
    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = serve_d_;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        const Atom property = r.property == None ? r.target : r.property;  // obsolete clients
        bool ours = false;
        {
            // A request stamped before we took over was meant for an earlier owner. With ownership
            // at 5000, a request at 4990 is refused and one at 5000 is served, as is CurrentTime.
            std::lock_guard lock(mutex_);
            ours = owned_ && r.owner == serve_w_ && r.selection == clipboard_ &&
                   (r.time == CurrentTime || r.time >= owned_time_);
        }
        if (ours) {
            if (auto found = answer_for(r.target)) {
                auto& [type, bytes] = *found;
                if (type == XA_ATOM || type == XA_INTEGER) {
                    // The bytes hold longs while the count is in items: 56 bytes of 8-byte atoms
                    // are sent as 7.
                    XChangeProperty(serve_d_, r.requestor, property, type, 32, PropModeReplace,
                                    bytes.data(), static_cast<int>(bytes.size() / sizeof(long)));
                } else if (bytes.size() > kChunk) {
                    // Selected before the INCR property is written, so the deletion that asks for
                    // the first chunk cannot be missed.
                    XSelectInput(serve_d_, r.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(bytes.size());
                    XChangeProperty(serve_d_, r.requestor, property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    // A repeated request for the same window and property replaces the old
                    // transfer, so next_chunk finds at most one match.
                    std::erase_if(transfers_, [&](const Transfer& t) {
                        return t.requestor == r.requestor && t.property == property;
                    });
                    transfers_.push_back(
                        {r.requestor, property, type, std::move(bytes), 0, false, Clock::now()});
                } else {
                    XChangeProperty(serve_d_, r.requestor, property, type, 8, PropModeReplace,
                                    bytes.data(), static_cast<int>(bytes.size()));
                }
                reply.xselection.property = property;
            }
        }
        // Sent after the property is written, since the requestor reads it as soon as the event
        // arrives.
        XSendEvent(serve_d_, r.requestor, False, NoEventMask, &reply);
        XFlush(serve_d_);
    }

    void next_chunk(Window requestor, Atom property) {
        for (auto& t : transfers_) {
            if (t.requestor != requestor || t.property != property || t.finished) continue;
            // A 600 KiB block goes out as 256, 256 and 88 KiB; the next deletion finds n = 0, and
            // that empty write tells the requestor the data is complete.
            const std::size_t n = std::min(kChunk, t.data.size() - t.offset);
            XChangeProperty(serve_d_, requestor, property, t.type, 8, PropModeReplace,
                            t.data.data() + t.offset, static_cast<int>(n));
            t.offset += n;
            t.finished = n == 0;
            t.last = Clock::now();
            // The event mask belongs to the window, not to one transfer, so it is cleared only
            // when no other transfer to that window is unfinished.
            if (t.finished &&
                std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& o) {
                    return &o != &t && o.requestor == requestor && !o.finished;
                }))
                XSelectInput(serve_d_, requestor, NoEventMask);
            XFlush(serve_d_);
            return;
        }
    }

    Display* serve_d_;
    Display* read_d_;
    int fixes_base_;
    Window serve_w_ = 0;
    Window read_w_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, utf8_ = 0, text_ = 0,
         compound_ = 0, plain_utf8_ = 0, stamp_property_ = 0, read_property_ = 0;
    std::vector<Atom> meta_;
    // Read end first, write end second; both are -1 when the pipe could not be made.
    int wake_[2] = {-1, -1};
    std::thread server_;

    // Guards everything below up to the table.
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::uint32_t sequence_ = 1;
    bool owned_ = false;
    Time owned_time_ = CurrentTime;
    std::vector<Item> content_;
    std::deque<std::shared_ptr<OwnRequest>> requests_;
    bool session_open_ = false;
    // Nullopt means not asked yet in this session; an empty list means asked without a usable
    // answer.
    std::optional<std::vector<Atom>> session_targets_;
    // Nullopt means empty was not called; an empty list means the selection is to be given up on
    // close.
    std::optional<std::vector<Item>> staged_;

    std::mutex read_mutex_;  // read_d_ belongs to one session call at a time

    std::mutex table_mutex_;  // taken after mutex_ when both are held
    // The first two maps are inverses of each other and hold no text targets, which share format
    // 13.
    std::map<Atom, std::uint32_t> format_of_;
    std::map<std::uint32_t, Atom> atom_of_;
    std::map<Atom, std::string> names_;
    std::uint32_t next_format_ = kFirstRegistered;

    std::vector<Transfer> transfers_;  // serving thread only
};

}  // namespace

// Returns null when the display cannot be opened twice or the XFixes extension is unavailable,
// closing whatever was opened. On success the clipboard owns both connections.
std::unique_ptr<Clipboard> make_clipboard() {
    Display* serve = x11::open_display();
    if (serve == nullptr) return nullptr;
    int event_base = 0, error_base = 0, major = 5, minor = 0;
    // XFixes expects the version exchange before its other requests, so it happens here, ahead of
    // the constructor's event selection.
    if (!XFixesQueryExtension(serve, &event_base, &error_base) ||
        !XFixesQueryVersion(serve, &major, &minor)) {
        x11::close_display(serve);
        return nullptr;
    }
    // A connection of its own keeps the reader's waiting and dropping of events away from the
    // serving thread's queue.
    Display* read = x11::open_display();
    if (read == nullptr) {
        x11::close_display(serve);
        return nullptr;
    }
    return std::make_unique<X11Clipboard>(serve, read, event_base);
}

}  // namespace tolvane::platform::linux_backend
