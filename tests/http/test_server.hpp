/*
 * Gives tests an HTTP peer inside their own process. The accept thread hands each accepted socket
 * to a new thread, which parses the request into a TestRequest, counts it and calls the handler
 * with a Conn over the same socket. One atomic stop flag is shared by the accept loop, the request
 * readers and each Conn; the destructor sets it before it joins the threads. Handlers can run on
 * several threads at once, so state they capture needs its own synchronisation.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the tests: one thread per connection, one
// request per connection, the handler writes the raw answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::testing {

struct TestRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header names are compared without regard to case and the first match wins. A missing header
    // gives an empty string, just like a header with an empty value.
    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            // The sizes must be compared first, because this form of std::equal reads as many
            // characters of name as n has.
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return v;
        }
        return {};
    }
};

class Conn {
  public:
    // Borrows both the descriptor and the flag: serve() closes the socket after the handler
    // returns, so a handler must not keep the Conn.
    explicit Conn(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // False once the peer has gone.
    bool write(std::string_view data) {
        while (!data.empty()) {
            // send() may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return instead of a SIGPIPE that would end the
            // test process.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool stopping() const { return stopping_; }
    // Waits until the peer closes (or the server stops); true when the peer closed.
    bool wait_for_close(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        // Counts rounds of 50 ms rather than measured time, so a timeout of 120 allows three
        // rounds. The short rounds let a stopping server be noticed; bytes that arrive meanwhile
        // are read and dropped.
        for (int waited = 0; waited < timeout_ms && !stopping_; waited += 50) {
            if (::poll(&p, 1, 50) > 0) {
                char c;
                if (::recv(fd_, &c, 1, 0) <= 0) return true;
            }
        }
        return false;
    }

    void respond(int status, std::string_view reason, std::string_view body,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::string head =
            "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
        for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
        // The length is computed here, so callers leave Content-Length out of their own headers.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        write(head + std::string(body));
    }
    bool start_chunked(int status = 200,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " OK\r\n";
        for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        return write(head);
    }
    // The size line is hexadecimal: 26 bytes are announced as "1a". Empty data would produce the
    // same bytes as end_chunked() and so end the body.
    bool chunk(std::string_view data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return write(std::string(size) + std::string(data) + "\r\n");
    }
    bool end_chunked() { return write("0\r\n\r\n"); }

  private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

using Handler = std::function<void(const TestRequest&, Conn&)>;

class TestServer {
  public:
    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the kernel picks a free one at bind and servers running side by
        // side don't collide. getsockname() reads the chosen port back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket already listens and port_ is known.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~TestServer() {
        // The order matters: the flag ends the accept loop, and joining that thread first means no
        // connection thread can be added while the list is taken over. The destructor then waits
        // for running handlers, so a long one should watch stopping().
        stopping_ = true;
        accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    int requests() const { return requests_; }

  private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // Waiting at most 50 ms at a time lets the loop see stopping_ even when nobody
            // connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string data;
        char buf[4096];
        size_t end;
        // The headers may arrive in several pieces. If the server stops or the peer leaves before
        // the blank line, the request is neither counted nor handed to the handler.
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (stopping_) return (void)::close(fd);
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(fd);
            data.append(buf, static_cast<size_t>(n));
        }
        TestRequest req;
        // A view into data, which must stay unchanged while the headers are parsed.
        std::string_view head(data.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto sp1 = line.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the two characters
        // from position 4.
        auto sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end == head.npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == head.npos) next = head.size();
            auto h = head.substr(pos, next - pos);
            auto colon = h.find(':');
            if (colon != h.npos) {
                auto v = h.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
            }
            pos = next + 2;
        }
        // Part of the body may have come with the headers; end + 4 skips the blank line. With a
        // length of 10 and 4 bytes here, the loop below fetches the other 6. A peer that leaves
        // early yields a short body, and the handler still runs.
        req.body = data.substr(end + 4);
        auto length = req.header("Content-Length");
        size_t want = length.empty() ? 0 : std::stoul(length);
        while (req.body.size() < want) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.body.append(buf, static_cast<size_t>(n));
        }
        // Counted before the handler answers, so a client that has its answer also finds the
        // request counted.
        ++requests_;
        Conn conn(fd, stopping_);
        handler_(req, conn);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace tolvane::testing
