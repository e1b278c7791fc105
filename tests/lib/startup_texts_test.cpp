/*
 * Checks the texts for a failed start: which language the environment selects, whether each
 * translation is complete, and how the error is filled in. The environment is passed in as a
 * lookup function, so the cases are independent of the variables of the machine they run on.
 */
#include "src/lib/startup_texts.hpp"

#include <map>

#include <gtest/gtest.h>

namespace tolvane::lib {
namespace {

StartupErrorTexts texts_with(std::map<std::string, std::string> vars) {
    return startup_error_texts([&](const char* name) -> std::optional<std::string> {
        // A variable missing from the map gives nullopt, which is distinct from one that is set
        // but empty.
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

TEST(StartupErrorTexts, LanguageFromTheFirstVariableThatDecides) {
    // LC_ALL comes before LC_MESSAGES, and that before LANG. Values such as C, POSIX, an empty
    // string or the malformed "de1" decide nothing and pass the choice on: with C, POSIX and fr_FR
    // the result is French. Case, surrounding blanks, country and @ suffix don't matter.
    struct Case {
        std::map<std::string, std::string> vars;
        const char* title;
    } cases[] = {
        {{}, "Tolvane can't start"},
        {{{"LANG", "de_DE.UTF-8"}}, "Tolvane kann nicht starten"},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "Tolvane can't start"},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "fr_FR"}},
         "Tolvane ne peut pas démarrer"},
        {{{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", ""}, {"LANG", "fr_FR"}},
         "Tolvane ne peut pas démarrer"},
        {{{"LANG", "  DE \u3000"}}, "Tolvane kann nicht starten"},
        {{{"LANG", "pt_BR"}}, "Não foi possível iniciar o Tolvane"},
        {{{"LANG", "zh_TW"}}, "Tolvane 无法启动"},
        {{{"LANG", "de@euro"}}, "Tolvane kann nicht starten"},
        {{{"LANG", "sr@latin"}}, "Tolvane can't start"},
        {{{"LANG", "fil_PH"}}, "Tolvane can't start"},
        {{{"LC_MESSAGES", "de1"}, {"LANG", "ja_JP"}}, "Tolvane を起動できません"},
        {{{"LC_ALL", "d-e"}}, "Tolvane can't start"},
        {{{"LC_ALL", "\xff\xfe"}, {"LANG", "ko_KR"}}, "Tolvane를 시작할 수 없습니다"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.vars) label += k + "=" + v + " ";
        EXPECT_EQ(texts_with(c.vars).title, c.title) << label;
    }
}

TEST(StartupErrorTexts, EveryMessageHoldsTheErrorOnItsOwnParagraph) {
    for (const char* lang : {"en", "de", "es", "fr", "ar", "it", "ja", "ko", "pt", "tr", "zh"}) {
        auto t = texts_with({{"LANG", lang}});
        auto filled = fill_error(t.message, "E!");
        // The error must stand between blank lines, and no placeholder may be left over.
        EXPECT_NE(filled.find("\n\nE!\n\n"), std::string::npos) << lang;
        EXPECT_EQ(filled.find("{error}"), std::string::npos) << lang;
        EXPECT_FALSE(t.button.empty()) << lang;
    }
    auto en = texts_with({});
    EXPECT_EQ(en.message,
              "Tolvane couldn't open its database, so it can't start.\n\n{error}\n\nIf this keeps "
              "happening, contact support.");
    EXPECT_EQ(en.button, "Quit");
}

TEST(StartupErrorTexts, FillErrorReplacesEveryPlaceholder) {
    EXPECT_EQ(fill_error("no placeholder", "x"), "no placeholder");
    EXPECT_EQ(fill_error("{error} and {error}", "E"), "E and E");
    EXPECT_EQ(fill_error("{error", "E"), "{error");
    // Inserted text isn't searched again; otherwise an error that contains the placeholder would
    // be replaced without end.
    EXPECT_EQ(fill_error("{error}", "{error}"), "{error}");
}

}  // namespace
}  // namespace tolvane::lib
