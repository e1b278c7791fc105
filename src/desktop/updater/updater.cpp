/*
 * Finds a newer release, fetches its package, checks the signature and replaces the running
 * executable, and offers these steps to the page as commands. check stores each update it finds
 * under a fresh rid; download looks that rid up and keeps the package bytes only once they verify;
 * install refuses an entry without them and drops the entry when the file is written. The lock
 * covers the table and the storing of verified bytes but not the network transfers, so a slow
 * download does not hold up other calls.
 */
#include "src/desktop/updater/updater.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include "src/desktop/fs/file_access.hpp"
#include "src/desktop/updater/minisign.hpp"
#include "src/desktop/updater/semver.hpp"

namespace tolvane::updater {

using nlohmann::json;

// Chosen at compile time, so it names the architecture the program was built for, not the
// machine's. The text has to match a key under "platforms" in the manifest exactly.
std::string target_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

namespace {

// An empty path stands for failure, and install refuses to run with it.
std::filesystem::path own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

struct Fetched {
    long status = 0;
    std::string body;
};

// Lives on fetch's stack for the length of one transfer. A limit of 0 means no cap, and a null
// progress means no events.
struct FetchState {
    std::string body;
    std::size_t limit = 0;
    bool started = false;
    CURL* easy = nullptr;
    const ProgressSink* progress = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<FetchState*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were offered makes libcurl abort the transfer, so an oversized
    // body surfaces in fetch as an error, not as a truncated success.
    if (s.limit && s.body.size() + n > s.limit) return 0;
    if (s.progress && !s.started) {
        s.started = true;
        // libcurl reports -1 when the server gave no length; content_length then stays empty and
        // the page receives null.
        curl_off_t length = -1;
        curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        DownloadEvent e{DownloadEvent::Kind::Started, {}, 0};
        if (length >= 0) e.content_length = static_cast<std::uint64_t>(length);
        (*s.progress)(e);
    }
    s.body.append(data, n);
    if (s.progress) (*s.progress)({DownloadEvent::Kind::Progress, {}, n});
    return n;
}

// Blocks the calling thread until the transfer ends. An error means the transfer itself failed; an
// HTTP status such as 404 counts as success here, so callers must check status themselves.
std::expected<Fetched, std::string> fetch(const std::string& url, std::size_t limit,
                                          const ProgressSink* progress) {
    static std::once_flag once;
    // libcurl's global setup has to be finished before the first handle is made, and workers may
    // arrive here at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(std::string("out of memory"));
    FetchState s;
    s.limit = limit;
    s.easy = h;
    s.progress = progress;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    CURLcode rc = curl_easy_perform(h);
    Fetched out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    // An empty body may never reach on_data, so Started is sent here with length 0 to keep the
    // event order the same for the page.
    if (progress && !s.started) (*progress)({DownloadEvent::Kind::Started, 0, 0});
    out.body = std::move(s.body);
    return out;
}

// A missing key, a null and a value of another type all give nullopt, so callers treat them alike.
std::optional<std::string> text_of(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

UpdaterOptions updater_options(const config::ShellContext& context) {
    UpdaterOptions o;
    if (auto it = context.plugins.find("updater"); it != context.plugins.end()) {
        const json& u = it->second;
        // The contains test must come first, because operator[] on a const json needs the key to
        // exist. Entries of the wrong type are skipped; without a usable pubkey, check still works
        // but download reports that the update cannot be checked.
        if (u.contains("endpoints") && u["endpoints"].is_array())
            for (const auto& e : u["endpoints"])
                if (e.is_string()) o.endpoints.push_back(e);
        if (u.contains("pubkey") && u["pubkey"].is_string()) o.pubkey = u["pubkey"];
    }
    o.current_version = context.package.version;
    // Read once and kept: after an install renames a new file over this path, Linux would show the
    // old image's link with " (deleted)" at its end.
    o.executable = own_executable();
    return o;
}

// A missing date or body becomes null, so the page finds the same keys in each answer.
json update_json(const UpdateInfo& i) {
    return {{"rid", i.rid},
            {"version", i.version},
            {"currentVersion", i.current_version},
            {"date", i.date ? json(*i.date) : json(nullptr)},
            {"body", i.body ? json(*i.body) : json(nullptr)}};
}

json download_event_json(std::uint64_t rid, const DownloadEvent& e) {
    switch (e.kind) {
        case DownloadEvent::Kind::Started:
            return {
                {"id", rid},
                {"event", "Started"},
                {"data",
                 {{"contentLength", e.content_length ? json(*e.content_length) : json(nullptr)}}}};
        case DownloadEvent::Kind::Progress:
            return {
                {"id", rid}, {"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        case DownloadEvent::Kind::Finished:
            break;
    }
    return {{"id", rid}, {"event", "Finished"}, {"data", nullptr}};
}

// The options are not changed after construction, which is why the methods read them without the
// lock.
Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

std::expected<std::optional<UpdateInfo>, std::string> Updater::check() {
    auto current = parse_version(options_.current_version);
    if (!current)
        return std::unexpected("The running version is not a semantic version: " +
                               options_.current_version);
    if (options_.endpoints.empty())
        return std::unexpected(std::string("No update endpoint is configured"));
    std::string last_error;
    // Endpoints are tried in order. A failed transfer or an unexpected status moves on to the
    // next, while a 204 or a 200 settles the matter, even if the manifest turns out to be
    // unusable. The list is not empty here, so last_error is set whenever the loop runs out.
    for (const auto& endpoint : options_.endpoints) {
        // The manifest is capped at 1 MiB (1 << 20 = 1048576 bytes).
        auto got = fetch(endpoint, 1 << 20, nullptr);
        if (!got) {
            last_error = "Failed to fetch the release manifest: " + got.error();
            continue;
        }
        if (got->status == 204) return std::nullopt;
        if (got->status != 200) {
            last_error = "The update server answered " + std::to_string(got->status);
            continue;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value, which the next
        // test catches.
        json manifest = json::parse(got->body, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object())
            return std::unexpected(std::string("The release manifest is not valid JSON"));
        auto version_text = text_of(manifest, "version");
        auto version = version_text ? parse_version(*version_text) : std::nullopt;
        if (!version)
            return std::unexpected(std::string("The release manifest has no valid version"));
        // Equal and older versions both mean no update: running 1.10.0, a manifest with 1.9.0
        // gives nullopt. This comes before the platform lookup, so a release without a package for
        // this target is an error only if it is newer.
        if (compare(*version, *current) != std::strong_ordering::greater) return std::nullopt;
        const json* platform = nullptr;
        if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
            if (auto t = p->find(options_.target); t != p->end() && t->is_object()) platform = &*t;
        }
        auto url = platform ? text_of(*platform, "url") : std::nullopt;
        auto signature = platform ? text_of(*platform, "signature") : std::nullopt;
        if (!url || !signature)
            return std::unexpected("The release manifest has no package for " + options_.target);
        auto pending = std::make_shared<Pending>();
        pending->info.version = *version_text;
        pending->info.current_version = options_.current_version;
        pending->info.date = text_of(manifest, "pub_date");
        pending->info.body = text_of(manifest, "notes");
        pending->url = *url;
        pending->signature = *signature;
        // The entry is filled in before it enters the table, and its url and signature do not
        // change afterwards, so download can read them without the lock. Checking again for the
        // same release makes a new entry with its own rid.
        std::lock_guard lock(mutex_);
        pending->info.rid = next_id_++;
        pending_[pending->info.rid] = pending;
        return pending->info;
    }
    return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download(std::uint64_t rid,
                                                   const ProgressSink& progress) {
    // The shared pointer keeps the entry alive after the lock is released, even if an install
    // erases it from the table meanwhile.
    std::shared_ptr<Pending> p;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end()) return std::unexpected("Unknown update " + std::to_string(rid));
        p = it->second;
    }
    // Checked before the download, so a bad key or signature costs no transfer.
    auto key = parse_public_key(options_.pubkey);
    if (!key) return std::unexpected("The update cannot be checked: " + key.error());
    auto signature = parse_signature(p->signature);
    if (!signature) return std::unexpected("The update cannot be checked: " + signature.error());

    // No size cap here, unlike the manifest; the whole package is held in memory, since verify
    // needs all of it at once.
    auto got = fetch(p->url, 0, &progress);
    if (!got) return std::unexpected("Failed to download the update: " + got.error());
    if (got->status != 200)
        return std::unexpected("Failed to download the update: the server answered " +
                               std::to_string(got->status));
    // Finished tells the page that the transfer is over, not that the package was accepted:
    // verification comes next and can still fail the command. After a failed transfer or a status
    // other than 200 it is not sent, though Started and Progress may have been.
    progress({DownloadEvent::Kind::Finished, {}, 0});
    auto verified = verify(*key, *signature, got->body);
    if (!verified) return std::unexpected("The update was refused: " + verified.error());
    // Only verified bytes are stored, and install takes their presence as its proof of
    // verification.
    std::lock_guard lock(mutex_);
    p->verified = std::move(got->body);
    return {};
}

std::expected<void, std::string> Updater::install(std::uint64_t rid) {
    std::shared_ptr<Pending> p;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end()) return std::unexpected("Unknown update " + std::to_string(rid));
        p = it->second;
        if (!p->verified)
            return std::unexpected(std::string("The update has not been downloaded and verified"));
    }
    if (options_.executable.empty())
        return std::unexpected(std::string("The program's own executable cannot be found"));
    auto written = fs::write_file_atomically(options_.executable, *p->verified);
    if (!written) return std::unexpected("Failed to install the update: " + written.error());
    // Erased only after the write succeeded, so after a failed write install can be tried again
    // with the same rid and no new download.
    std::lock_guard lock(mutex_);
    pending_.erase(rid);
    return {};
}

// If only the install step fails, the verified package stays in the table and a plain install can
// follow.
std::expected<void, std::string> Updater::download_and_install(std::uint64_t rid,
                                                               const ProgressSink& progress) {
    auto downloaded = download(rid, progress);
    if (!downloaded) return downloaded;
    return install(rid);
}

void register_updater_commands(desktop::CommandRegistry& registry,
                               std::shared_ptr<Updater> updater) {
    using desktop::arg;
    using desktop::Mode;
    using Answer = std::expected<json, std::string>;
    // The app is held by reference, which works because download calls the sink only while the
    // command itself is running. The rid goes into each event so the page can tell parallel
    // downloads apart.
    auto sink = [](desktop::App& app, std::uint64_t rid) {
        return ProgressSink([&app, rid](const DownloadEvent& e) {
            app.emit(std::string(kDownloadEvent), download_event_json(rid, e));
        });
    };
    registry.add("plugin:updater|check", Mode::Async, [updater]() -> Answer {
        auto found = updater->check();
        if (!found) return std::unexpected(found.error());
        // No update is a successful null, so the page can tell it from a failed check.
        if (!*found) return json(nullptr);
        return update_json(**found);
    });
    registry.add(
        "plugin:updater|download", Mode::Async,
        [updater, sink](desktop::App& app, std::uint64_t rid) {
            return updater->download(rid, sink(app, rid));
        },
        desktop::app(), arg<std::uint64_t>("rid"));
    registry.add(
        "plugin:updater|install", Mode::Async,
        [updater](std::uint64_t rid) { return updater->install(rid); }, arg<std::uint64_t>("rid"));
    registry.add(
        "plugin:updater|download_and_install", Mode::Async,
        [updater, sink](desktop::App& app, std::uint64_t rid) {
            return updater->download_and_install(rid, sink(app, rid));
        },
        desktop::app(), arg<std::uint64_t>("rid"));
}

desktop::Facility updater_facility(std::shared_ptr<Updater> updater) {
    desktop::Facility f;
    f.name = "updater";
    // The closure shares ownership, so the updater lives at least as long as the facility.
    f.commands = [updater](desktop::CommandRegistry& r) { register_updater_commands(r, updater); };
    return f;
}

// The configuration and the executable's path are read at this call, not when the commands are
// registered.
desktop::Facility updater_facility(const config::ShellContext& context) {
    return updater_facility(std::make_shared<Updater>(updater_options(context)));
}

}  // namespace tolvane::updater
