/*
 * Starts the application in a fixed order: registrations on the builder, configuration, managed
 * paths, build, callback, event loop. A failure in configuration or build is printed to stderr and
 * returned as an exit code.
 */
#include "src/app/start.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/app/program.hpp"

namespace tolvane::app {

// A variable that is set but empty counts as unset. With neither variable usable the result is
// relative, so it depends on the working directory.
std::filesystem::path data_home_from_environment() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::filesystem::path(".local") / "share";
}

int start(platform::Desktop& desktop, StartOptions options) {
    desktop::Builder builder;
    register_program(builder, options);
    for (auto& registration : options.registrations) registration(builder);

    auto context = config::build_shell_context_on_big_stack(config::page_assets());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return kStartupFailure;
    }
    // The identifier must be read here, before the context is moved into the build below.
    Paths paths{options.data_home / context->package.identifier, options.policy_dir};
    builder.manage(std::move(paths));

    auto app = builder.build(desktop, std::move(*context));
    if (!app) {
        std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
        return kStartupFailure;
    }
    if (options.on_built) options.on_built(**app);
    return (*app)->run();
}

}  // namespace tolvane::app
