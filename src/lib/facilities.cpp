/*
 * Builds the shell's facilities as values that carry either an install step or a set of commands,
 * and nothing in them runs until the application calls it. The commands take their backend from
 * the shared ShellServices on each call and turn an absent one into an error text. Links travel a
 * longer way: the page script catches a click and posts an opener command, and that command checks
 * the address again before the system sees it. Exit and restart both end in the application's exit
 * call.
 */
#include "src/lib/facilities.hpp"

#include <cstdio>

#include "src/desktop/bridge.hpp"
#include "src/lib/overlay.hpp"
#include "src/lib/shell_services.hpp"

namespace tolvane::lib {

namespace {

ShellServices* services_of(desktop::App& app) {
    return app.state<ShellServices>();
}

// Turns an absent backend into an error the page can show: a null pointer with "autostart" gives
// "autostart is not available on this desktop". On success it returns a reference without
// ownership, so the ShellServices entry must stay in place while the reference is used.
template <typename T>
std::expected<std::reference_wrapper<T>, std::string> need(const std::shared_ptr<T>& p,
                                                           std::string_view what) {
    if (!p) return std::unexpected(std::string(what) + " is not available on this desktop");
    return std::ref(*p);
}

}  // namespace

// The arguments and folder are moved into the install step, which keeps them until the application
// runs it. The outcome is shared with the caller and must not be null, because the forwarded case
// writes through it.
desktop::Facility single_instance_facility(std::vector<std::string> args, std::string working_dir,
                                           std::shared_ptr<InstanceOutcome> outcome) {
    desktop::Facility f;
    f.name = "single-instance";
    f.install = [args = std::move(args), working_dir = std::move(working_dir),
                 outcome = std::move(outcome)](desktop::App& app) {
        auto* services = services_of(app);
        // Without a guard the program starts as usual and the outcome stays false.
        if (!services || !services->single_instance) return;
        // The callback keeps a reference to the application, so the application must outlive the
        // claim. It receives the later launch's arguments and folder, not the ones captured here.
        auto role = services->single_instance->claim(
            args, working_dir, [&app](std::vector<std::string> a, std::string cwd) {
                on_second_instance(app, a, cwd);
            });
        // A failed claim is only logged; it does not stop the program from starting.
        if (!role) {
            std::fprintf(stderr, "Single instance unavailable: %s\n", role.error().c_str());
            return;
        }
        if (*role == platform::InstanceRole::Forwarded) outcome->forwarded = true;
    };
    return f;
}

desktop::Facility autostart_facility() {
    desktop::Facility f;
    f.name = "autostart";
    f.commands = [](desktop::CommandRegistry& r) {
        r.add(
            "plugin:autostart|enable", desktop::Mode::Sync,
            [](desktop::App& app) -> std::expected<void, std::string> {
                auto a = need(services_of(app)->autostart, "autostart");
                if (!a) return std::unexpected(a.error());
                return a->get().enable();
            },
            desktop::app());
        r.add(
            "plugin:autostart|disable", desktop::Mode::Sync,
            [](desktop::App& app) -> std::expected<void, std::string> {
                auto a = need(services_of(app)->autostart, "autostart");
                if (!a) return std::unexpected(a.error());
                return a->get().disable();
            },
            desktop::app());
        // A missing backend is reported as an error and not as false, so the page can tell "not
        // supported" from "switched off".
        r.add(
            "plugin:autostart|is_enabled", desktop::Mode::Sync,
            [](desktop::App& app) -> std::expected<bool, std::string> {
                auto a = need(services_of(app)->autostart, "autostart");
                if (!a) return std::unexpected(a.error());
                return a->get().is_enabled();
            },
            desktop::app());
    };
    return f;
}

// Reads the scheme up to the first colon and compares it in lower case, so "HTTPS:x" passes.
// "a/b:c" fails at the slash, and "httpx:y" fails because the whole scheme must match.
bool is_openable_url(std::string_view url) {
    const auto colon = url.find(':');
    // No colon means a relative address, and a colon in front means an empty scheme; both are
    // refused.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        // Digits, plus, minus and dot count only after the first character. Plain ranges keep the
        // test independent of the locale.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

desktop::Facility opener_facility() {
    desktop::Facility f;
    f.name = "opener";
    f.commands = [](desktop::CommandRegistry& r) {
        r.add(
            "plugin:opener|open_url", desktop::Mode::Sync,
            [](desktop::App& app, const std::vector<config::Scope>& scopes, const std::string& url,
               const std::optional<std::string>& with) -> std::expected<void, std::string> {
                // A named program is refused before the address is looked at, whatever the address
                // is.
                if (with)
                    return std::unexpected(
                        std::string("opening with a named program is not supported"));
                // Both tests must pass, so a configured scope can narrow the accepted schemes but
                // never widen them.
                if (!is_openable_url(url) || !config::url_in_scope(scopes, url))
                    return std::unexpected("Not allowed to open url " + url);
                auto opener = need(services_of(app)->opener, "the URL opener");
                if (!opener) return std::unexpected(opener.error());
                return opener->get().open_url(url);
            },
            desktop::app(), desktop::scopes(), desktop::arg<std::string>("url"),
            desktop::arg<std::optional<std::string>>("with"));
    };
    return f;
}

desktop::Facility process_facility() {
    desktop::Facility f;
    f.name = "process";
    f.commands = [](desktop::CommandRegistry& r) {
        // A call without a code exits with 0.
        r.add(
            "plugin:process|exit", desktop::Mode::Sync,
            [](desktop::App& app, std::optional<std::int32_t> code) { app.exit(code.value_or(0)); },
            desktop::app(), desktop::arg<std::optional<std::int32_t>>("code"));
        r.add(
            "plugin:process|restart", desktop::Mode::Sync,
            [](desktop::App& app) {
                // The flag is set before the exit call so that it is already there when the loop
                // ends. Without a RestartRequest state this is a plain exit.
                if (auto* restart = app.state<RestartRequest>()) restart->requested = true;
                app.exit(0);
            },
            desktop::app());
    };
    return f;
}

// Acts only in the top frame and once per document, guarded by a flag on the window. It takes
// plain left clicks on links with target "_blank", or with Ctrl or Shift held. The click is
// cancelled only after the scheme and the message port are found, so other links keep their normal
// behaviour. Keep the scheme list equal to is_openable_url: a scheme accepted only here would
// cancel the click and then be refused.
const char* const kLinkInterceptionScript = R"js((() => {
  if (window.top !== window || window.__tolvaneLinks) return;
  window.__tolvaneLinks = true;
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvane;
    if (!port) return;
    e.preventDefault();
    port.postMessage(JSON.stringify({ id: 'link', cmd: 'plugin:opener|open_url', args: { url: url.href } }));
  }, true);
})();)js";

// Pages that are not our own never get the script from here. Running it twice on one document is
// harmless because of the script's own flag.
void install_link_interception(desktop::App&, platform::WebWindow& window, platform::PageLoad phase,
                               const std::string& uri) {
    if (phase != platform::PageLoad::Finished || !desktop::is_own_page(uri)) return;
    window.evaluate_script(kLinkInterceptionScript);
}

}  // namespace tolvane::lib
