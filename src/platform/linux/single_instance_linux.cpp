/*
 * Decides whether this launch becomes the running instance or passes its arguments to the one that
 * already runs. An exclusive lock on a file settles the role. The holder then binds a Unix socket
 * and watches it from the GLib loop, while a launch that finds the lock taken connects, sends one
 * message and waits for a one-byte answer. The message is a fixed prefix, the working folder and
 * the arguments, so the sending and the reading method must change together.
 */
#include "src/platform/linux/single_instance_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <glib-unix.h>
#include <glib.h>

namespace tolvane::platform::linux_backend {
namespace {

// The length is given because the closing NUL belongs to the prefix: 18 characters and the NUL
// make 19. Built from the literal alone, the view would stop before it.
constexpr std::string_view kMagic{"TOLVANE-INSTANCE-1\0", 19};
// Counts the prefix too. A longer message is dropped without an answer, which the sender reports
// as a failure.
constexpr std::size_t kMaxMessage = 64 * 1024;

// Reads errno, so call it before anything else can change it.
std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The kernel supplies these credentials, so the other side cannot choose them. Callers treat
// nullopt like a foreign user.
std::optional<uid_t> peer_uid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// The limit applies to each single send or recv, not to the whole exchange.
void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, so the loop drops what was sent and goes on.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class LinuxSingleInstance final : public SingleInstance {
  public:
    explicit LinuxSingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}

    // The watch goes before its descriptor is closed, so GLib never polls a closed one. The socket
    // file goes while the lock is still held; released earlier, the lock could let a new instance
    // bind its own socket, which would then be unlinked here. A forwarded launch has no listening
    // socket and so leaves the other instance's file alone.
    ~LinuxSingleInstance() override {
        if (source_ != 0) g_source_remove(source_);
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            ::unlink(socket_path_.c_str());
        }
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }

    std::expected<InstanceRole, std::string> claim(const std::vector<std::string>& args,
                                                   const std::string& working_dir,
                                                   SecondInstanceHandler handler) override {
        auto dir = private_dir();
        if (!dir) return std::unexpected(dir.error());
        socket_path_ = *dir + "/instance.sock";
        // The terminating NUL must fit as well. Linux has 108 bytes here, so 107 characters are
        // the longest path; address() relies on this check.
        if (socket_path_.size() >= sizeof(sockaddr_un{}.sun_path))
            return std::unexpected("the socket path is too long: " + socket_path_);
        const std::string lock_path = *dir + "/instance.lock";
        // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep
        // the lock after this process ended. O_NOFOLLOW refuses a symbolic link in place of the
        // file.
        lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_fd_ < 0) return std::unexpected(errno_text("cannot open the instance lock"));
        // The kernel drops the lock when the process ends, even in a crash, so the lock file
        // itself may stay behind and means nothing by its presence.
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock"));
            ::close(lock_fd_);
            lock_fd_ = -1;
            auto sent = hand_over(args, working_dir);
            if (!sent) return std::unexpected(sent.error());
            return InstanceRole::Forwarded;
        }
        // Stored before listening starts, since incoming launches call it.
        handler_ = std::move(handler);
        auto listening = listen_on_socket();
        if (!listening) return std::unexpected(listening.error());
        return InstanceRole::Primary;
    }

  private:
    // $XDG_RUNTIME_DIR/<app id>, a folder of ours that nobody else may enter.
    std::expected<std::string, std::string> private_dir() const {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || runtime[0] != '/')
            return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
        std::string dir = std::string(runtime) + "/" + app_id_;
        // An existing folder is fine at this point, because the checks below look at its type,
        // owner and mode.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(errno_text("cannot create the instance folder"));
        struct stat st {};
        // lstat, not stat: a symbolic link is then seen as a link and fails the folder test.
        if (::lstat(dir.c_str(), &st) != 0)
            return std::unexpected(errno_text("cannot inspect the instance folder"));
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return std::unexpected("the instance folder " + dir + " is not ours");
        if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
            return std::unexpected(errno_text("cannot restrict the instance folder"));
        return dir;
    }

    sockaddr_un address() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The + 1 copies the NUL; claim() has already made sure that it fits.
        std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
        return addr;
    }

    std::expected<void, std::string> listen_on_socket() {
        ::unlink(
            socket_path_.c_str());  // left by an instance that ended abruptly; we hold the lock
        // Non-blocking, so accept cannot stall the main loop when a client has gone before it is
        // served.
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd_ < 0) return std::unexpected(errno_text("cannot create the socket"));
        sockaddr_un addr = address();
        // The mode is set between bind and listen: the file exists by then, but connections are
        // still refused.
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listen_fd_, 8) != 0) {
            // Taken before close, which may overwrite errno.
            std::string error = errno_text("cannot listen on the instance socket");
            ::close(listen_fd_);
            listen_fd_ = -1;
            return std::unexpected(error);
        }
        source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &on_incoming, this);
        return {};
    }

    // Takes one connection per call; if more are waiting, GLib calls again. A failed accept keeps
    // the watch alive.
    static gboolean on_incoming(int fd, GIOCondition, gpointer data) {
        auto* self = static_cast<LinuxSingleInstance*>(data);
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return G_SOURCE_CONTINUE;
        self->serve(peer);
        ::close(peer);
        return G_SOURCE_CONTINUE;
    }

    void serve(int peer) {
        auto uid = peer_uid(peer);
        if (!uid || *uid != ::getuid()) {
            g_printerr("single instance: a launch by another user was refused\n");
            return;
        }
        // serve runs on the main loop, so a silent client may hold up a single recv for two
        // seconds at most.
        set_timeout(peer, 2);
        std::string message;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // 0 is the sender's end of message, made by its shutdown; an error or a timeout ends
            // the reading too.
            if (n <= 0) break;
            message.append(buf, static_cast<std::size_t>(n));
            if (message.size() > kMaxMessage) return;
        }
        if (!message.starts_with(kMagic)) return;
        message.erase(0, kMagic.size());
        // The working folder, then the arguments, each ended by a NUL.
        std::vector<std::string> parts;
        std::size_t start = 0;
        // With "/tmp", NUL, "-x", NUL the size is 8: parts become "/tmp" and "-x", and start ends
        // at 8. If the last part lacks its NUL, start stays short of the size and the message is
        // refused.
        for (std::size_t i = 0; i < message.size(); ++i) {
            if (message[i] == '\0') {
                parts.push_back(message.substr(start, i - start));
                start = i + 1;
            }
        }
        if (parts.empty() || start != message.size()) return;
        // Answered before the handler runs, so the other launch does not wait for the handler's
        // work. A failed answer does not stop the handling.
        write_all(peer, "k");
        std::string working_dir = std::move(parts.front());
        parts.erase(parts.begin());
        if (handler_) handler_(std::move(parts), std::move(working_dir));
    }

    std::expected<void, std::string> hand_over(const std::vector<std::string>& args,
                                               const std::string& working_dir) const {
        std::string message(kMagic);
        message += working_dir;
        message += '\0';
        for (const auto& a : args) {
            message += a;
            message += '\0';
        }
        // The first instance may still be starting: it holds the lock before it listens.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // Each attempt uses a fresh socket, and only a failed connect is tried again, every
            // 100 ms until the deadline. Once connected, a failure is final.
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return std::unexpected(errno_text("cannot create the socket"));
            sockaddr_un addr = address();
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                auto uid = peer_uid(fd);
                // Checked before anything is sent, so another user's listener never receives the
                // arguments.
                if (!uid || *uid != ::getuid()) {
                    ::close(fd);
                    return std::unexpected(std::string("the instance socket is not ours"));
                }
                set_timeout(fd, 5);
                // Closing the sending side marks the end of the message; serve reads up to that
                // point before it answers.
                bool sent = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
                char ack = 0;
                bool acked = sent && ::recv(fd, &ack, 1, 0) == 1 && ack == 'k';
                ::close(fd);
                if (!acked)
                    return std::unexpected(std::string("the running instance did not answer"));
                return {};
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline)
                return std::unexpected(errno_text("cannot reach the running instance"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string app_id_;
    std::string socket_path_;
    // Stays open as long as this object is the primary instance, since closing it gives up the
    // lock.
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    guint source_ = 0;
    SecondInstanceHandler handler_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(const std::string& app_id) {
    return std::make_unique<LinuxSingleInstance>(app_id);
}

}  // namespace tolvane::platform::linux_backend
