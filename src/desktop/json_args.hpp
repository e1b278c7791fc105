#pragma once
// Reads a command argument from its JSON value into a C++ type. A value of the wrong type or
// shape gives a text saying what came and what was expected ("invalid type: string \"7\",
// expected i64"). Records of later modules add a `JsonRead<T>` specialisation, or rely on
// their nlohmann `from_json`.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::desktop {

using Json = nlohmann::json;

// "string \"7\"", "integer `5`", "map", ... : how a value is named in a reader's fault text.
std::string describe_json(const Json& value);
// "invalid type: <description>, expected <expected>"
std::string invalid_type(const Json& got, std::string_view expected);

std::string strip_json_exception(const char* what);

// Any type with an nlohmann `from_json`; its exception text becomes the fault text.
template <typename T>
struct JsonRead {
    static std::expected<T, std::string> read(const Json& v) {
        try {
            return v.get<T>();
        } catch (const Json::exception& e) {
            return std::unexpected(strip_json_exception(e.what()));
        }
    }
};

template <typename T>
std::expected<T, std::string> read_json(const Json& value) {
    return JsonRead<T>::read(value);
}

template <>
struct JsonRead<Json> {
    static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <>
struct JsonRead<bool> {
    static std::expected<bool, std::string> read(const Json& v) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct JsonRead<std::string> {
    static std::expected<std::string, std::string> read(const Json& v) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct JsonRead<double> {
    static std::expected<double, std::string> read(const Json& v) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    }
};

namespace detail {
template <typename I>
constexpr const char* integer_name() {
    if constexpr (std::same_as<I, std::int64_t>) return "i64";
    if constexpr (std::same_as<I, std::uint64_t>) return "u64";
    if constexpr (std::same_as<I, std::int32_t>) return "i32";
    if constexpr (std::same_as<I, std::uint32_t>) return "u32";
    if constexpr (std::same_as<I, std::int16_t>) return "i16";
    if constexpr (std::same_as<I, std::uint16_t>) return "u16";
    if constexpr (std::same_as<I, std::int8_t>) return "i8";
    if constexpr (std::same_as<I, std::uint8_t>) return "u8";
}
}  // namespace detail

// Integers accept JSON integers within range only: a fraction is a fault, not rounded.
template <typename I>
requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>) struct JsonRead<I> {
    static std::expected<I, std::string> read(const Json& v) {
        const char* name = detail::integer_name<I>();
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " +
                                       name);
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            auto s = v.get<std::int64_t>();
            if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                (s > 0 && static_cast<std::uint64_t>(s) >
                              static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
                return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " +
                                       name);
            return static_cast<I>(s);
        }
        return std::unexpected(invalid_type(v, name));
    }
};

// null reads as absent; so does a missing key (the registry sees to that).
template <typename T>
struct JsonRead<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = read_json<T>(v);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

template <typename T>
struct JsonRead<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = read_json<T>(item);
            if (!one) return std::unexpected(one.error());
            out.push_back(std::move(*one));
        }
        return out;
    }
};

template <typename T>
struct JsonRead<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, std::string> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (const auto& [key, item] : v.items()) {
            auto one = read_json<T>(item);
            if (!one) return std::unexpected(one.error());
            out.emplace(key, std::move(*one));
        }
        return out;
    }
};

}  // namespace tolvane::desktop
