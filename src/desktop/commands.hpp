#pragma once
// The command registry: a name maps to a handler that declares its parameters, in the order
// they are read. Shell-provided ones (`app()`, `window()`, `state<T>("name")`, `scopes()`)
// come from the call's context; page-provided ones (`arg<T>("camelKey")`) from the JSON
// arguments. The first parameter that cannot be read answers its error and the body does not
// run. A body answers a value (anything with a JSON form), an `std::expected` of one, or
// nothing (null).
//
// Threads: commands are added before the application runs; afterwards the registry is only
// read, from any thread.

#include <concepts>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/permissions.hpp"
#include "src/desktop/json_args.hpp"
#include "src/platform/web_window.hpp"

namespace tolvane::desktop {

class App;

enum class Mode { Sync, Async };

// One call of a command, as the bridge or the harness hands it over.
struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;        // the calling window's label
    bool local_origin = true;  // the page served from our own scheme
};

using Answer = std::expected<Json, std::string>;
// Called exactly once per call, on any thread.
using Responder = std::function<void(Answer)>;

// What a handler's parameters are read from.
struct CallContext {
    App& app;
    const Invocation& call;
    // The grants' scopes of a "plugin:" command, then its plugin's global scope.
    const std::vector<config::Scope>& scopes;
};

// The texts callers see.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail);
std::string state_not_managed_text(std::string_view command, std::string_view field);

// ---- parameters ----

struct AppParam {
    using type = std::reference_wrapper<App>;
    std::expected<type, std::string> read(CallContext& ctx) const { return std::ref(ctx.app); }
};

struct WindowParam {
    using type = std::reference_wrapper<platform::WebWindow>;
    std::expected<type, std::string> read(CallContext& ctx) const;
};

struct ScopesParam {
    using type = std::reference_wrapper<const std::vector<config::Scope>>;
    std::expected<type, std::string> read(CallContext& ctx) const { return std::cref(ctx.scopes); }
};

// Looks the state up through the application (defined after App, in app.hpp).
template <typename T>
struct StateParam {
    using type = std::reference_wrapper<T>;
    std::string name;
    std::expected<type, std::string> read(CallContext& ctx) const;
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct ArgParam {
    using type = T;
    std::string key;
    std::expected<T, std::string> read(CallContext& ctx) const {
        const Json& args = ctx.call.args;
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end()) value = &*it;
        }
        if (!value) {
            if constexpr (is_optional<T>::value) {
                return T{};
            } else {
                return std::unexpected(invalid_args_text(ctx.call.command, key,
                                                         missing_key_text(ctx.call.command, key)));
            }
        }
        auto read = read_json<T>(*value);
        if (!read) return std::unexpected(invalid_args_text(ctx.call.command, key, read.error()));
        return std::move(*read);
    }
};

inline AppParam app() {
    return {};
}
inline WindowParam window() {
    return {};
}
inline ScopesParam scopes() {
    return {};
}
template <typename T>
StateParam<T> state(std::string name) {
    return {std::move(name)};
}
template <typename T>
ArgParam<T> arg(std::string key) {
    return {std::move(key)};
}

// ---- answers ----

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename T>
Json to_json_value(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::same_as<V, Json>) {
        return std::forward<T>(value);
    } else if constexpr (is_optional<V>::value) {
        if (!value) return nullptr;
        return to_json_value(*std::forward<T>(value));
    } else {
        return Json(std::forward<T>(value));
    }
}

template <typename R>
Answer to_answer(R&& result) {
    using V = std::remove_cvref_t<R>;
    if constexpr (is_expected<V>::value) {
        if (!result) return std::unexpected(std::string(result.error()));
        if constexpr (std::is_void_v<typename V::value_type>) {
            return Json(nullptr);
        } else {
            return to_json_value(std::move(*result));
        }
    } else {
        return to_json_value(std::forward<R>(result));
    }
}

// ---- the registry ----

struct Command {
    std::string name;
    Mode mode = Mode::Sync;
    std::function<Answer(CallContext&)> run;
};

namespace detail {

template <std::size_t I, typename F, typename Params, typename... Got>
Answer read_and_call(CallContext& ctx, const F& body, const Params& params, Got&&... got) {
    if constexpr (I == std::tuple_size_v<Params>) {
        using R = std::invoke_result_t<const F&, Got...>;
        if constexpr (std::is_void_v<R>) {
            std::invoke(body, std::forward<Got>(got)...);
            return Json(nullptr);
        } else {
            return to_answer(std::invoke(body, std::forward<Got>(got)...));
        }
    } else {
        auto value = std::get<I>(params).read(ctx);
        if (!value) return std::unexpected(std::move(value.error()));
        return read_and_call<I + 1>(ctx, body, params, std::forward<Got>(got)...,
                                    std::move(*value));
    }
}

}  // namespace detail

class CommandRegistry {
  public:
    // Adds a command; false (and the first kept) when the name is taken.
    bool add(Command command);

    template <typename F, typename... P>
    bool add(std::string name, Mode mode, F body, P... params) {
        auto run = [body = std::move(body), params = std::make_tuple(std::move(params)...)](
                       CallContext& ctx) { return detail::read_and_call<0>(ctx, body, params); };
        return add(Command{std::move(name), mode, std::move(run)});
    }

    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;
    // Adds every command of `other`; answers the names that were taken already.
    std::vector<std::string> merge(CommandRegistry other);

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Runs one call: the permission check of "plugin:" commands, the lookup, then the body on
// the main thread (sync) or the workers (async). `respond` is called exactly once.
void dispatch(App& app, Invocation call, Responder respond);

}  // namespace tolvane::desktop
