#include <os/locale.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace os {

namespace {

// Windows language ids are a primary language in the low 10 bits and a sublanguage above them.
constexpr std::uint16_t make_language_id(std::uint16_t primary, std::uint16_t sublanguage)
{
    return static_cast<std::uint16_t>((sublanguage << 10) | primary);
}

constexpr std::uint16_t default_sublanguage = 0x01;
constexpr std::uint16_t english_united_states = 0x0409;

struct Language {
    std::string_view code;
    std::uint16_t primary;
};

// The primary language ids of the languages a desktop locale commonly names.
constexpr std::array languages = {
    Language { "af", 0x36 }, Language { "am", 0x5E }, Language { "ar", 0x01 }, Language { "az", 0x2C },
    Language { "be", 0x23 }, Language { "bg", 0x02 }, Language { "bn", 0x45 }, Language { "ca", 0x03 },
    Language { "cs", 0x05 }, Language { "cy", 0x52 }, Language { "da", 0x06 }, Language { "de", 0x07 },
    Language { "el", 0x08 }, Language { "en", 0x09 }, Language { "es", 0x0A }, Language { "et", 0x25 },
    Language { "eu", 0x2D }, Language { "fa", 0x29 }, Language { "fi", 0x0B }, Language { "fil", 0x64 },
    Language { "fr", 0x0C }, Language { "ga", 0x3C }, Language { "gl", 0x56 }, Language { "gu", 0x47 },
    Language { "he", 0x0D }, Language { "hi", 0x39 }, Language { "hr", 0x1A }, Language { "hu", 0x0E },
    Language { "hy", 0x2B }, Language { "id", 0x21 }, Language { "is", 0x0F }, Language { "it", 0x10 },
    Language { "ja", 0x11 }, Language { "ka", 0x37 }, Language { "kk", 0x3F }, Language { "km", 0x53 },
    Language { "kn", 0x4B }, Language { "ko", 0x12 }, Language { "ky", 0x40 }, Language { "lo", 0x54 },
    Language { "lt", 0x27 }, Language { "lv", 0x26 }, Language { "mk", 0x2F }, Language { "ml", 0x4C },
    Language { "mn", 0x50 }, Language { "mr", 0x4E }, Language { "ms", 0x3E }, Language { "nb", 0x14 },
    Language { "ne", 0x61 }, Language { "nl", 0x13 }, Language { "nn", 0x14 }, Language { "no", 0x14 },
    Language { "pa", 0x46 }, Language { "pl", 0x15 }, Language { "ps", 0x63 }, Language { "pt", 0x16 },
    Language { "ro", 0x18 }, Language { "ru", 0x19 }, Language { "si", 0x5B }, Language { "sk", 0x1B },
    Language { "sl", 0x24 }, Language { "sq", 0x1C }, Language { "sr", 0x1A }, Language { "sv", 0x1D },
    Language { "sw", 0x41 }, Language { "ta", 0x49 }, Language { "te", 0x4A }, Language { "tg", 0x28 },
    Language { "th", 0x1E }, Language { "tr", 0x1F }, Language { "tt", 0x44 }, Language { "uk", 0x22 },
    Language { "ur", 0x20 }, Language { "uz", 0x43 }, Language { "vi", 0x2A }, Language { "zh", 0x04 },
};

struct Territory {
    std::string_view language;
    std::string_view territory;
    std::uint16_t sublanguage;
};

// Territories whose sublanguage is not the default one; the rest of a known language keeps 1.
constexpr std::array territories = {
    Territory { "ar", "IQ", 0x02 }, Territory { "ar", "EG", 0x03 }, Territory { "ar", "LY", 0x04 },
    Territory { "ar", "DZ", 0x05 }, Territory { "ar", "MA", 0x06 }, Territory { "ar", "TN", 0x07 },
    Territory { "ar", "OM", 0x08 }, Territory { "ar", "YE", 0x09 }, Territory { "ar", "SY", 0x0A },
    Territory { "ar", "JO", 0x0B }, Territory { "ar", "LB", 0x0C }, Territory { "ar", "KW", 0x0D },
    Territory { "ar", "AE", 0x0E }, Territory { "ar", "BH", 0x0F }, Territory { "ar", "QA", 0x10 },
    Territory { "de", "CH", 0x02 }, Territory { "de", "AT", 0x03 }, Territory { "de", "LU", 0x04 },
    Territory { "de", "LI", 0x05 }, Territory { "en", "GB", 0x02 }, Territory { "en", "AU", 0x03 },
    Territory { "en", "CA", 0x04 }, Territory { "en", "NZ", 0x05 }, Territory { "en", "IE", 0x06 },
    Territory { "en", "ZA", 0x07 }, Territory { "en", "IN", 0x10 }, Territory { "es", "MX", 0x02 },
    Territory { "es", "ES", 0x03 }, Territory { "es", "AR", 0x0B }, Territory { "fr", "BE", 0x02 },
    Territory { "fr", "CA", 0x03 }, Territory { "fr", "CH", 0x04 }, Territory { "fr", "LU", 0x05 },
    Territory { "it", "CH", 0x02 }, Territory { "nl", "BE", 0x02 }, Territory { "nn", "NO", 0x02 },
    Territory { "pt", "PT", 0x02 }, Territory { "sv", "FI", 0x02 }, Territory { "zh", "CN", 0x02 },
    Territory { "zh", "HK", 0x03 }, Territory { "zh", "SG", 0x04 },
};

// The locale variables in the order in which they decide the language of messages.
std::string_view messages_locale()
{
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        char const* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// A locale name reads language[_territory][.codeset][@modifier].
std::uint16_t language_id_of(std::string_view locale)
{
    auto language_end = locale.find_first_of("_.@");
    auto language = locale.substr(0, language_end);
    std::string_view territory;
    if (language_end != std::string_view::npos && locale[language_end] == '_') {
        auto rest = locale.substr(language_end + 1);
        territory = rest.substr(0, rest.find_first_of(".@"));
    }

    for (auto const& known : languages) {
        if (known.code != language)
            continue;
        std::uint16_t sublanguage = default_sublanguage;
        for (auto const& place : territories) {
            if (place.language == language && place.territory == territory)
                sublanguage = place.sublanguage;
        }
        return make_language_id(known.primary, sublanguage);
    }
    return english_united_states;
}

}

std::uint16_t user_default_ui_language()
{
    return language_id_of(messages_locale());
}

}
