/*
 * Calls the process commands through a desktop fixture and shows that the page may restart the app
 * but not exit it. The callbacks in ProcessControl only record that they ran, so the test process
 * itself stays alive.
 */
#include "src/desktop/process/process.hpp"

#include <gtest/gtest.h>

#include "tests/desktop/fixture.hpp"

namespace tolvane::process {
namespace {

TEST(ProcessCommands, RestartRunsForThePageAndExitIsRefused) {
    int restarts = 0;
    std::optional<int> exited;
    ProcessControl control{[&](desktop::App&, int code) { exited = code; },
                           [&](desktop::App&) -> std::expected<void, std::string> {
                               ++restarts;
                               return {};
                           }};
    desktop::Builder b;
    b.facility(process_facility(control));
    desktop::testing::Fixture f(std::move(b));
    EXPECT_TRUE(f.call("plugin:process|restart"));
    EXPECT_EQ(restarts, 1);
    auto exit = f.call("plugin:process|exit", {{"code", 3}});
    ASSERT_FALSE(exit) << "the page is not granted exit";
    // Had the refused command still reached the callback, exited would hold 3.
    EXPECT_FALSE(exited);
}

}  // namespace
}  // namespace tolvane::process
