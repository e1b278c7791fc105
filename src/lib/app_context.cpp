/*
 * Turns an application context into the JSON sent to the page, and supplies the placeholder
 * context for when none is held.
 */
#include "src/lib/app_context.hpp"

namespace tolvane::lib {
namespace {

// Writes an empty optional as an explicit null, so the key is still there for the reader.
template <typename T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

AppContext default_app_context() {
    AppContext ctx;
    ctx.app_name = "Unknown";
    ctx.category = "default";
    ctx.tone = "neutral";
    return ctx;
}

nlohmann::ordered_json defaults_to_json(const Defaults& d) {
    nlohmann::ordered_json j;
    j["tone"] = opt(d.tone);
    j["format"] = opt(d.format);
    j["length"] = opt(d.length);
    j["writing_style"] = opt(d.writing_style);
    j["language"] = opt(d.language);
    j["humanize"] = opt(d.humanize);
    j["signature"] = opt(d.signature);
    j["emoji"] = opt(d.emoji);
    j["on_select"] = opt(d.on_select);
    return j;
}

nlohmann::ordered_json app_context_to_json(const AppContext& ctx) {
    nlohmann::ordered_json j;
    j["app_name"] = ctx.app_name;
    j["category"] = ctx.category;
    j["tone"] = ctx.tone;
    // Empty optionals at this level get no key at all, unlike those passed through `opt`. A match
    // without rule or name still gives {"kind":"category","rule_id":null,"name":null}.
    if (ctx.source) j["source"] = *ctx.source;
    if (ctx.bundle_id) j["bundle_id"] = *ctx.bundle_id;
    if (ctx.defaults) j["defaults"] = defaults_to_json(*ctx.defaults);
    if (ctx.matched) {
        nlohmann::ordered_json m;
        m["kind"] = ctx.matched->kind;
        m["rule_id"] = opt(ctx.matched->rule_id);
        m["name"] = opt(ctx.matched->name);
        j["matched"] = m;
    }
    return j;
}

}  // namespace tolvane::lib
