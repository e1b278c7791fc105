/*
 * Holds the commands by name and runs one call from permission check to answer. `dispatch` wraps
 * the responder first, then resolves permissions, looks the command up and picks the thread.
 * Refusals and results therefore leave through the same once-only responder. The closure that runs
 * the body owns the call and its scopes, because it may run after `dispatch` has returned.
 */
#include "src/desktop/commands.hpp"

#include <atomic>
#include <exception>

#include "src/desktop/app.hpp"

namespace tolvane::desktop {

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::string state_not_managed_text(std::string_view command, std::string_view field) {
    return "state not managed for field `" + std::string(field) + "` on command `" +
           std::string(command) + "`. You must call `.manage()` before using this command";
}

std::expected<WindowParam::type, std::string> WindowParam::read(CallContext& ctx) const {
    platform::WebWindow* w = ctx.app.window(ctx.call.window);
    if (!w) return std::unexpected("window " + ctx.call.window + " not found");
    return std::ref(*w);
}

bool CommandRegistry::add(Command command) {
    // The name is copied first because the same call below moves the command it belongs to.
    std::string name = command.name;
    return commands_.try_emplace(std::move(name), std::move(command)).second;
}

const Command* CommandRegistry::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

std::vector<std::string> CommandRegistry::merge(CommandRegistry other) {
    std::vector<std::string> taken;
    for (auto& [name, command] : other.commands_) {
        // The key stays intact when the command is moved out, so it can still be reported. Merging
        // {a, b} into {a} adds b, keeps the first a and answers [a].
        if (!add(std::move(command))) taken.push_back(name);
    }
    return taken;
}

namespace {

// A body that throws still answers, once.
Answer run_guarded(const Command& command, CallContext& ctx) {
    // An exception becomes an error answer here, so it does not reach the worker or the event loop
    // that runs the body.
    try {
        return command.run(ctx);
    } catch (const std::exception& e) {
        return std::unexpected("command " + command.name + " failed: " + e.what());
    } catch (...) {
        return std::unexpected("command " + command.name + " failed");
    }
}

Responder once(Responder respond) {
    // The flag is shared because a `std::function` can be copied, and all copies must count as one
    // responder. The atomic exchange lets just the first answer through, even from two threads; an
    // empty responder is skipped.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, respond = std::move(respond)](Answer answer) {
        if (!done->exchange(true) && respond) respond(std::move(answer));
    };
}

}  // namespace

void dispatch(App& app, Invocation call, Responder respond) {
    respond = once(std::move(respond));
    std::vector<config::Scope> scopes;
    // Other commands skip the permission check and run with empty scopes. The check precedes the
    // lookup, so a "plugin:" name without a grant answers "not allowed" even when no such command
    // exists.
    if (call.command.starts_with("plugin:")) {
        auto resolved = config::resolve_command(app.context().permissions, call.command,
                                                call.window, call.local_origin);
        if (!resolved) return respond(std::unexpected(not_allowed_text(call.command)));
        scopes = std::move(resolved->scopes);
    }
    const Command* command = app.commands().find(call.command);
    if (!command) return respond(std::unexpected(not_found_text(call.command)));

    auto run = [&app, command, call = std::move(call), scopes = std::move(scopes), respond]() {
        // The context refers to the closure's own copies of the call and scopes, so it must not
        // outlive this run.
        CallContext ctx{app, call, scopes};
        respond(run_guarded(*command, ctx));
    };
    if (command->mode == Mode::Async) {
        app.runtime().spawn(std::move(run));
    } else if (app.desktop().loop().on_main_thread()) {
        // A sync command called on the main thread has run before `dispatch` returns; unless its
        // body defers work, the caller sees the answer at once.
        run();
    } else {
        app.post(std::move(run));
    }
}

}  // namespace tolvane::desktop
