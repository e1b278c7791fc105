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
#include <string_view>
#include <thread>
#include <vector>

#include "src/harness/session.hpp"
#include "src/lib/startup.hpp"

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

// The program's own arguments follow "--"; the program path comes first.
std::vector<std::string> program_args(int argc, char** argv) {
    std::vector<std::string> args{argc > 0 ? argv[0] : "tolvane-harness"};
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            args.insert(args.end(), argv + i + 1, argv + argc);
            break;
        }
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::platform::fake::FakeDesktop desktop;
    tolvane::harness::Session session(desktop);
    auto channel = std::make_shared<Channel>();

    tolvane::lib::RunOptions options;
    options.args = program_args(argc, argv);
    options.working_dir = "/";
    // Only the harness takes the policy's folder from the environment, so tests can place one.
    options.policy_file = tolvane::lib::program_data_policy_path(std::getenv("ProgramData"));
    options.services = session.shell().services();
    // Tests point the updater at a loopback release server and a key pair of their own; the
    // program itself never reads these.
    options.adjust_updater = [](tolvane::updater::UpdaterOptions& updater) {
        if (const char* endpoint = std::getenv("TOLVANE_HARNESS_UPDATE_ENDPOINT"))
            updater.endpoints = {endpoint};
        if (const char* key = std::getenv("TOLVANE_HARNESS_UPDATE_PUBKEY")) updater.pubkey = key;
    };
    options.on_built = [&](tolvane::desktop::App& app) {
        session.attach(app);
        {
            std::lock_guard lock(channel->mutex);
            channel->loop = &desktop.loop();
            channel->session = &session;
        }
        // The reader starts once setup has run and queued its own work, so the first line
        // meets the program as set up: this closure runs before setup, the one it posts after.
        desktop.loop().post([&desktop, channel] {
            desktop.loop().post([channel] {
                std::thread([channel] {
                    std::string line;
                    while (std::getline(std::cin, line)) {
                        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
                        if (!channel->submit(line)) return;
                    }
                    channel->end_of_input();
                }).detach();
            });
        });
    };
    int code = tolvane::lib::run(desktop, std::move(options));
    channel->close();
    std::fflush(stdout);
    return code;
}
