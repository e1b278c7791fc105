#pragma once
// An application built on the fake desktop with the real configuration.

#include <optional>
#include <string>
#include <vector>

#include "config/shell_context.hpp"
#include "src/desktop/app.hpp"
#include "src/platform/fake/desktop_fake.hpp"

namespace tolvane::desktop::testing {

struct Fixture {
    platform::fake::FakeDesktop desktop;
    std::unique_ptr<App> app;

    explicit Fixture(Builder builder = {}) {
        builder.runtime({2, 2});
        auto built = builder.build(desktop, config::build_shell_context(config::page_assets()));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(*built);
    }
    platform::fake::FakeWindow& overlay() { return *desktop.window("overlay"); }

    // Invokes as the overlay's page and waits for the answer, running the loop meanwhile.
    Answer call(const std::string& command, Json args = Json::object(),
                std::string window = "overlay", bool local = true) {
        std::optional<Answer> got;
        app->invoke({command, std::move(args), std::move(window), local},
                    [&](Answer a) { app->post([&, a = std::move(a)] { got = a; }); });
        desktop.fake_loop().run_until([&] { return got.has_value(); });
        if (!got) return std::unexpected(std::string("no answer"));
        return *got;
    }
};

}  // namespace tolvane::desktop::testing
