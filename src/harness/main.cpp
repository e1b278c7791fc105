// The whole program on the fake desktop, driven by JSON lines on standard input (one answer
// line each, in order). Standard error passes through; the exit code is the program's.
//
// Threads: a reader thread takes one line at a time, posts it to the main loop and waits for
// its answer before reading the next, so answers keep the order of the lines.

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/app/start.hpp"
#include "src/harness/session.hpp"

namespace {

// Lets the reader post to the loop only while the program runs.
struct Channel {
    std::mutex mutex;
    std::condition_variable answered;
    tolvane::platform::EventLoop* loop = nullptr;
    tolvane::harness::Session* session = nullptr;
    bool pending = false;

    // Posts a line; false once the program has ended.
    bool submit(const std::string& line) {
        std::unique_lock lock(mutex);
        if (!loop) return false;
        pending = true;
        auto* s = session;
        loop->post([this, s, line] {
            s->handle_line(line, [this] {
                std::lock_guard lock(mutex);
                pending = false;
                answered.notify_all();
            });
        });
        answered.wait(lock, [&] { return !pending || !loop; });
        return loop != nullptr;
    }
    void end_of_input() {
        std::lock_guard lock(mutex);
        if (!loop) return;
        // Without input nothing can drive the program any more.
        auto* s = session;
        loop->post([s] { s->app().exit(0); });
    }
    void close() {
        std::lock_guard lock(mutex);
        loop = nullptr;
        session = nullptr;
        answered.notify_all();
    }
};

std::filesystem::path policy_dir_from_environment() {
    const char* program_data = std::getenv("ProgramData");
    if (program_data && *program_data) return std::filesystem::path(program_data) / "Tolvane";
    return "/etc/Tolvane";
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::platform::fake::FakeDesktop desktop;
    tolvane::harness::Session session(desktop);
    auto channel = std::make_shared<Channel>();

    tolvane::app::StartOptions options;
    options.args.assign(argv, argv + argc);
    options.data_home = tolvane::app::data_home_from_environment();
    options.policy_dir = policy_dir_from_environment();
    options.on_built = [&](tolvane::desktop::App& app) {
        session.attach(app);
        {
            std::lock_guard lock(channel->mutex);
            channel->loop = &desktop.loop();
            channel->session = &session;
        }
        std::thread([channel] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
                if (!channel->submit(line)) return;
            }
            channel->end_of_input();
        }).detach();
    };
    int code = tolvane::app::start(desktop, std::move(options));
    channel->close();
    std::fflush(stdout);
    return code;
}
