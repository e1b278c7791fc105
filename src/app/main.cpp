// The program on the real desktop.

#include <cstdio>

#include "src/app/start.hpp"
#include "src/platform/linux/desktop_linux.hpp"

int main(int argc, char** argv) {
    auto desktop = tolvane::platform::linux_backend::make_desktop(argc, argv);
    if (!desktop) {
        std::fprintf(stderr, "cannot open the display\n");
        return tolvane::app::kStartupFailure;
    }
    tolvane::app::StartOptions options;
    options.args.assign(argv, argv + argc);
    options.data_home = tolvane::app::data_home_from_environment();
    return tolvane::app::start(*desktop, std::move(options));
}
