/*
 * Runs the updater against a loopback release server and a throwaway install folder, from the
 * manifest check to the replaced program file. A test publishes a release, calls check() and
 * passes the rid it got to the download. The outcome is judged by the file's content and by what
 * else is left in its folder. The last test takes the same road through the command dispatcher and
 * looks at the JSON events.
 */
#include "src/desktop/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "tests/desktop/fixture.hpp"
#include "tests/http/test_server.hpp"
#include "tests/updater/signing.hpp"

namespace tolvane::updater {
namespace {

using desktop::Json;
using tolvane::testing::Conn;
using tolvane::testing::TestKey;
using tolvane::testing::TestRequest;
using tolvane::testing::TestServer;
namespace stdfs = std::filesystem;

const std::string kNewProgram = "#!/bin/sh\necho new program\n";

// A release host on loopback: "/latest.json" and the package "/pkg"; what they serve is
// set per test.
struct UpdateServer {
    // Held by the request handler and by release(), so a request never sees a manifest that
    // release() has half written.
    std::mutex mutex;
    int manifest_status = 200;
    Json manifest;
    std::string package = kNewProgram;
    bool truncate = false;
    // Declared last, so the fields its handler reads are built before the server starts and
    // outlive it.
    TestServer server{[this](const TestRequest& r, Conn& c) {
        std::lock_guard lock(mutex);
        if (r.target == "/latest.json") {
            if (manifest_status == 204) return c.respond(204, "No Content", "");
            // The reason phrase stays OK even for 500; the status number alone must decide.
            return c.respond(manifest_status, "OK", manifest.dump());
        }
        if (r.target == "/pkg") {
            if (!truncate) return c.respond(200, "OK", package);
            // Promises the full length but sends half: of the 27 bytes of kNewProgram only 13 go
            // out before the connection ends.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                    "\r\nConnection: close\r\n\r\n" + package.substr(0, package.size() / 2));
            return;
        }
        c.respond(404, "Not Found", "");
    }};

    // Publishes one package for this machine's target key. Call it before check(), since the
    // manifest starts out as null.
    void release(const std::string& version, const std::string& signature) {
        std::lock_guard lock(mutex);
        manifest = {{"version", version},
                    {"notes", "Fixes"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms",
                     {{target_key(), {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
    }
};

// A folder of its own for each test, holding nothing but a fake installed program; the destructor
// removes it with all that an update left there.
struct Install {
    stdfs::path dir;
    stdfs::path exe;
    Install() {
        // mkdtemp writes the final name into this array, so it cannot be a string literal used in
        // place.
        char tmpl[] = "/tmp/tolvane-upd-XXXXXX";
        dir = ::mkdtemp(tmpl);
        exe = dir / "tolvane";
        // The temporary stream closes at the end of the statement, so the old bytes are on disk
        // before the mode is set.
        std::ofstream(exe) << "old program";
        ::chmod(exe.c_str(), 0755);
    }
    ~Install() { stdfs::remove_all(dir); }
    std::string content() const {
        std::ifstream in(exe, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts the folder's entries. One means that only the program is there, with no temporary or
    // backup file beside it.
    size_t files() const {
        return static_cast<size_t>(std::distance(stdfs::directory_iterator(dir), {}));
    }
};

// Has the updater act as version 1.0.0 and replace the file in the install folder, not the running
// test program.
UpdaterOptions options_for(const UpdateServer& s, const TestKey& key, const Install& install) {
    return {{s.server.url("/latest.json")},
            key.public_key_config(),
            "1.0.0",
            target_key(),
            install.exe};
}

TEST(Updater, FindsDownloadsVerifiesAndInstallsANewerRelease) {
    TestKey key;
    UpdateServer s;
    Install install;
    // Here the manifest carries the signature file wrapped in base64; the other tests put in its
    // plain text.
    s.release("1.2.0", tolvane::testing::b64(key.signature_file(kNewProgram)));
    Updater updater(options_for(s, key, install));

    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    const auto& info = **found;
    EXPECT_EQ(info.version, "1.2.0");
    EXPECT_EQ(info.current_version, "1.0.0");
    EXPECT_EQ(info.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(info.body, "Fixes");

    std::vector<DownloadEvent> events;
    auto done = updater.download_and_install(info.rid,
                                             [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    // The least possible is Started, one Progress and Finished; how many chunks arrive is left
    // open.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, kNewProgram.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t sum = 0;
    // Skips the first and last event, so what lies between must be Progress and add up to the
    // package size.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
        sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, kNewProgram.size());
    EXPECT_EQ(install.content(), kNewProgram);
    // The new file must keep the mode 0755, or the program could not be started after the update.
    EXPECT_EQ(stdfs::status(install.exe).permissions() & stdfs::perms::all, stdfs::perms(0755));
    EXPECT_EQ(install.files(), 1u);
}

// Each case spoils one thing and leaves the rest good, so the error text shows which check
// refused. The truncated download has a valid signature and must fail on the transfer itself.
TEST(Updater, NothingIsReplacedWithoutAGoodCompletePackage) {
    TestKey key, stranger;
    struct Case {
        std::string name;
        std::string signature;
        bool truncate;
        std::string error_part;
    } cases[] = {
        {"signature of other bytes", key.signature_file("another program"), false,
         "does not match the file"},
        {"signed by another key", stranger.signature_file(kNewProgram), false, "another key"},
        {"unsigned", "", false, "cannot be checked"},
        {"truncated download", key.signature_file(kNewProgram), true, "Failed to download"},
    };
    for (const auto& c : cases) {
        UpdateServer s;
        Install install;
        s.release("2.0.0", c.signature);
        s.truncate = c.truncate;
        Updater updater(options_for(s, key, install));
        auto found = updater.check();
        // The check finds the release even with a bad or empty signature; the refusal comes with
        // the download.
        ASSERT_TRUE(found && *found) << c.name;
        auto done = updater.download_and_install((*found)->rid, [](const DownloadEvent&) {});
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find(c.error_part), std::string::npos)
            << c.name << ": " << done.error();
        EXPECT_EQ(install.content(), "old program") << c.name;
        EXPECT_EQ(install.files(), 1u) << c.name;
        // A failed download must not leave a package behind that a separate install call would
        // accept.
        EXPECT_FALSE(updater.install((*found)->rid)) << c.name << ": nothing verified to install";
    }
}

TEST(Updater, NoUpdateForOlderOrEqualReleases) {
    TestKey key;
    UpdateServer s;
    Install install;
    Updater updater(options_for(s, key, install));
    // 1.0.0-rc.1 precedes the running 1.0.0, and v1.0.0 equals it, so neither counts as newer.
    for (const char* version : {"0.9.0", "1.0.0", "1.0.0-rc.1", "v1.0.0"}) {
        s.release(version, key.signature_file(kNewProgram));
        auto found = updater.check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    // An answer of 204 means that there is no update and is not an error.
    s.manifest_status = 204;
    EXPECT_FALSE(updater.check()->has_value());
    EXPECT_EQ(install.content(), "old program");

    s.manifest_status = 500;
    EXPECT_EQ(updater.check().error(), "The update server answered 500");
    s.manifest_status = 200;
    // An unreadable version is an error, so a broken manifest is not taken for being up to date.
    s.manifest = {{"version", "banana"}};
    EXPECT_FALSE(updater.check());
    // A newer version without a package for this target is an error that names the target.
    s.manifest = {{"version", "3.0.0"}, {"platforms", Json::object()}};
    EXPECT_EQ(updater.check().error(), "The release manifest has no package for " + target_key());
}

TEST(UpdaterCommands, CheckAndInstallThroughTheDispatcherWithEvents) {
    TestKey key;
    UpdateServer s;
    Install install;
    // Signs the data itself instead of its hash, so the other signature form passes through the
    // whole installation too.
    s.release("1.1.0", key.signature_file(kNewProgram, false));
    desktop::Builder b;
    b.facility(updater_facility(std::make_shared<Updater>(options_for(s, key, install))));
    desktop::testing::Fixture f(std::move(b));
    std::mutex m;
    std::vector<Json> events;
    // Must be in place before the commands run, or the first events would be missed. Other event
    // names are ignored.
    f.app->observe_events([&](const std::string& name, const Json& payload) {
        std::lock_guard lock(m);
        if (name == kDownloadEvent) events.push_back(payload);
    });

    auto found = f.call("plugin:updater|check");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "1.1.0");
    EXPECT_EQ((*found)["currentVersion"], "1.0.0");
    auto done = f.call("plugin:updater|download_and_install", {{"rid", (*found)["rid"]}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(install.content(), kNewProgram);
    std::lock_guard lock(m);
    ASSERT_GE(events.size(), 3u);
    // Each payload carries the rid from the check, which tells the page which update the progress
    // belongs to.
    EXPECT_EQ(events.front(), (Json{{"id", (*found)["rid"]},
                                    {"event", "Started"},
                                    {"data", {{"contentLength", kNewProgram.size()}}}}));
    EXPECT_EQ(events[1]["event"], "Progress");
    EXPECT_EQ(events.back(),
              (Json{{"id", (*found)["rid"]}, {"event", "Finished"}, {"data", nullptr}}));

    // A number that belongs to no found update is refused with that number in the message.
    EXPECT_EQ(f.call("plugin:updater|install", {{"rid", 77}}).error(), "Unknown update 77");
}

}  // namespace
}  // namespace tolvane::updater
