#pragma once
// The texts of the dialog shown when the database cannot be opened, in the user's language
// as the environment names it (LC_ALL, LC_MESSAGES, LANG), English otherwise. Pure.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::lib {

struct StartupErrorTexts {
    std::string title;
    std::string message;  // holds "{error}" once, on a paragraph of its own
    std::string button;
};

// Reads a variable; nullopt when it is not set.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The interface language one variable's value decides ("de", "en", ...), or nullopt when the
// value says nothing usable and the next variable is asked.
std::optional<std::string> language_of_locale(std::string_view value);

StartupErrorTexts startup_error_texts(const EnvReader& env);
StartupErrorTexts startup_error_texts();  // the process environment

// Every "{error}" replaced by `error`.
std::string fill_error(std::string_view message, std::string_view error);

}  // namespace tolvane::lib
