/*
 * Builds the built-in rows from two templates: email and support share the mail one, and the last
 * four categories leave every value absent.
 */
#include "src/db/defaults.hpp"

namespace tolvane::db {

std::vector<CategoryDefaults> builtin_category_defaults() {
    Defaults chat;
    chat.tone = "casual";
    chat.format = "chat";
    chat.length = "short";
    chat.signature = false;

    Defaults mail;
    mail.tone = "professional";
    mail.format = "email";
    mail.signature = true;

    return {
        {"chat", chat}, {"email", mail}, {"support", mail}, {"browser", {}},
        {"code", {}},   {"default", {}}, {"other", {}},
    };
}

}  // namespace tolvane::db
