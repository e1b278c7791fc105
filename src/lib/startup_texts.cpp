/*
 * Chooses a translation from the locale variables and puts the error text into its message. The
 * overload without arguments wraps std::getenv in a reader and passes it to the other one, which
 * asks language_of_locale about each value and hands the resulting code to texts_for. Filling in
 * the error is a separate step that the caller applies to the chosen message. Nothing here keeps
 * state between calls.
 */
#include "src/lib/startup_texts.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace tolvane::lib {
namespace {

struct Entry {
    std::string_view code;
    struct {
        std::string_view title, message, button;
    } texts;
};

// English must stay first, because texts_for falls back to the front entry. Codes are two or three
// lower-case letters, the only form language_of_locale can match, and a message without the
// {error} marker would not show the error.
constexpr std::array<Entry, 11> kTexts{{
    {"en",
     {"Tolvane can't start",
      "Tolvane couldn't open its database, so it can't start.\n\n{error}\n\nIf this keeps "
      "happening, contact support.",
      "Quit"}},
    {"de",
     {"Tolvane kann nicht starten",
      "Tolvane konnte seine Datenbank nicht öffnen und kann deshalb nicht "
      "starten.\n\n{error}\n\nWenn das wiederholt passiert, wenden Sie sich bitte an den Support.",
      "Beenden"}},
    {"es",
     {"Tolvane no puede iniciarse",
      "Tolvane no ha podido abrir su base de datos, así que no puede iniciarse.\n\n{error}\n\nSi "
      "vuelve a pasar, contacta con el soporte.",
      "Salir"}},
    {"fr",
     {"Tolvane ne peut pas démarrer",
      "Tolvane n’a pas pu ouvrir sa base de données et ne peut donc pas démarrer.\n\n{error}\n\nSi "
      "le problème persiste, contactez l’assistance.",
      "Quitter"}},
    {"ar",
     {"تعذّر تشغيل Tolvane",
      "تعذّر على Tolvane فتح قاعدة بياناته، لذا لا يمكن تشغيله.\n\n{error}\n\nإذا تكررت المشكلة، "
      "فيُرجى التواصل مع الدعم.",
      "إنهاء"}},
    {"it",
     {"Impossibile avviare Tolvane",
      "Tolvane non è riuscito ad aprire il suo database, quindi non può avviarsi.\n\n{error}\n\nSe "
      "il problema si ripete, contatta l’assistenza.",
      "Esci"}},
    {"ja",
     {"Tolvane を起動できません",
      "データベースを開けなかったため、Tolvane "
      "を起動できません。\n\n{error}"
      "\n\nこの問題が繰り返し起きる場合は、サポートにお問い合わせください。",
      "終了"}},
    {"ko",
     {"Tolvane를 시작할 수 없습니다",
      "데이터베이스를 열 수 없어 Tolvane를 시작할 수 없습니다.\n\n{error}\n\n이 문제가 계속되면 "
      "지원팀에 문의하세요.",
      "종료"}},
    {"pt",
     {"Não foi possível iniciar o Tolvane",
      "O Tolvane não conseguiu abrir o banco de dados e, por isso, não pode ser "
      "iniciado.\n\n{error}\n\nSe isso continuar acontecendo, entre em contato com o suporte.",
      "Sair"}},
    {"tr",
     {"Tolvane başlatılamıyor",
      "Tolvane veritabanını açamadığı için başlatılamıyor.\n\n{error}\n\nBu sorun tekrarlanırsa "
      "lütfen destek ekibiyle iletişime geçin.",
      "Çık"}},
    {"zh",
     {"Tolvane 无法启动",
      "Tolvane 无法打开其数据库，因此无法启动。\n\n{error}\n\n如果此问题反复出现，请联系支持团队。",
      "退出"}},
}};

// Decodes one UTF-8 sequence at `i`; nullopt for invalid text.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    int len = b0 < 0x80           ? 1
              : (b0 >> 5) == 0x6  ? 2
              : (b0 >> 4) == 0xE  ? 3
              : (b0 >> 3) == 0x1E ? 4
                                  : 0;
    // Checked before the loop below, which would otherwise read past the end of a truncated
    // sequence.
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 0x2) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest value allowed for each length, so overlong forms are refused: C0 80 decodes to 0,
    // which is below 0x80. Surrogates and values above 0x10FFFF are refused too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

StartupErrorTexts texts_for(std::string_view code) {
    for (const auto& e : kTexts) {
        if (e.code == code)
            return {std::string(e.texts.title), std::string(e.texts.message),
                    std::string(e.texts.button)};
    }
    const auto& en = kTexts.front().texts;
    return {std::string(en.title), std::string(en.message), std::string(en.button)};
}

}  // namespace

std::optional<std::string> language_of_locale(std::string_view value) {
    // Valid UTF-8 only; trim white space at both ends by code point.
    std::size_t first = std::string_view::npos, end = 0;
    // The whole value is decoded, so one malformed byte anywhere rejects it, even after the part
    // that names the language.
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t at = i;
        auto cp = next_code_point(value, i);
        if (!cp) return std::nullopt;
        if (!is_white_space(*cp)) {
            if (first == std::string_view::npos) first = at;
            // The decoder has already moved i past this character, so end is exclusive. White
            // space inside the value is kept here.
            end = i;
        }
    }
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view v = value.substr(first, end - first);
    // Cuts the encoding or modifier first, then the region: "de_AT.UTF-8" becomes "de_AT", then
    // "de". When no separator is found, the whole text stays.
    v = v.substr(0, v.find_first_of(".:@"));
    v = v.substr(0, v.find_first_of("_-"));
    // Turns away "C" and "POSIX", with one and five letters, so the next variable gets its chance.
    if (v.size() < 2 || v.size() > 3) return std::nullopt;
    std::string lower;
    for (char c : v) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') return std::nullopt;
        lower += c;
    }
    for (const auto& e : kTexts) {
        if (e.code == lower) return lower;
    }
    // A well-formed language without a translation, such as "nl", settles on English and ends the
    // search instead of passing to the next variable.
    return std::string("en");
}

StartupErrorTexts startup_error_texts(const EnvReader& env) {
    // The order is the precedence: the first usable value wins. With LC_ALL set to "C" and LANG to
    // "de_DE.UTF-8", the answer is German.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env(name);
        if (!value) continue;
        if (auto code = language_of_locale(*value)) return texts_for(*code);
    }
    return texts_for("en");
}

StartupErrorTexts startup_error_texts() {
    return startup_error_texts([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

std::string fill_error(std::string_view message, std::string_view error) {
    constexpr std::string_view kPlaceholder = "{error}";
    std::string out;
    // One pass over the message only: the inserted error is never scanned again, so a marker
    // inside the error text stays as it is and cannot cause endless replacement.
    for (std::size_t i = 0; i < message.size();) {
        if (message.substr(i, kPlaceholder.size()) == kPlaceholder) {
            out += error;
            i += kPlaceholder.size();
        } else {
            out += message[i++];
        }
    }
    return out;
}

}  // namespace tolvane::lib
