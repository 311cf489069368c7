// The user's UI language as a Windows LANGID, from the POSIX locale variables.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Detail.h"
#include "platform/SystemInfo.h"

namespace platform {

namespace {

// One row of the lookup table. LocaleToLangId compares the three texts exactly, so a row must be
// spelled the way that function normalises its input: language and modifier in lower case, country
// in upper case. A row in any other case would never match.
struct LocaleId {
  const char* language;  // ISO 639 code, lower case
  const char* country;   // ISO 3166 code, upper case; "" = the language's default
  // Script subtags are translated to these spellings before the lookup, so "Latn" is found as
  // "latin", "Cyrl" as "cyrillic" and "Hant" as "hant".
  const char* modifier;  // "@" modifier that selects a script, "" when none
  // The low 10 bits are the primary language and the bits above them the sublanguage: 0x0807 is (2
  // << 10) | 0x07, the second variant of German. No row may use 0, which LocaleToLangId returns
  // for "not found".
  uint16_t langid;
};

// One row per POSIX locale that has a Windows LANGID. The rows with an empty country give the
// LANGID of a bare language ("de", "pt") and of a known language in a country without a row.
// Rows grouped by language, laid out by hand.
// clang-format off
constexpr LocaleId kLocales[] = {
    {"af", "", "", 0x0436}, {"af", "ZA", "", 0x0436},
    {"am", "", "", 0x045e}, {"am", "ET", "", 0x045e},
    {"ar", "", "", 0x0401}, {"ar", "SA", "", 0x0401}, {"ar", "IQ", "", 0x0801},
    {"ar", "EG", "", 0x0c01}, {"ar", "LY", "", 0x1001}, {"ar", "DZ", "", 0x1401},
    {"ar", "MA", "", 0x1801}, {"ar", "TN", "", 0x1c01}, {"ar", "OM", "", 0x2001},
    {"ar", "YE", "", 0x2401}, {"ar", "SY", "", 0x2801}, {"ar", "JO", "", 0x2c01},
    {"ar", "LB", "", 0x3001}, {"ar", "KW", "", 0x3401}, {"ar", "AE", "", 0x3801},
    {"ar", "BH", "", 0x3c01}, {"ar", "QA", "", 0x4001},
    {"as", "", "", 0x044d}, {"as", "IN", "", 0x044d},
    {"az", "", "", 0x042c}, {"az", "AZ", "", 0x042c}, {"az", "AZ", "cyrillic", 0x082c},
    {"be", "", "", 0x0423}, {"be", "BY", "", 0x0423},
    {"bg", "", "", 0x0402}, {"bg", "BG", "", 0x0402},
    {"bn", "", "", 0x0445}, {"bn", "IN", "", 0x0445}, {"bn", "BD", "", 0x0845},
    {"bs", "", "", 0x141a}, {"bs", "BA", "", 0x141a},
    {"ca", "", "", 0x0403}, {"ca", "ES", "", 0x0403},
    {"cs", "", "", 0x0405}, {"cs", "CZ", "", 0x0405},
    {"cy", "", "", 0x0452}, {"cy", "GB", "", 0x0452},
    {"da", "", "", 0x0406}, {"da", "DK", "", 0x0406},
    {"de", "", "", 0x0407}, {"de", "DE", "", 0x0407}, {"de", "CH", "", 0x0807},
    {"de", "AT", "", 0x0c07}, {"de", "LU", "", 0x1007}, {"de", "LI", "", 0x1407},
    {"dv", "", "", 0x0465}, {"dv", "MV", "", 0x0465},
    {"el", "", "", 0x0408}, {"el", "GR", "", 0x0408},
    {"en", "", "", 0x0409}, {"en", "US", "", 0x0409}, {"en", "GB", "", 0x0809},
    {"en", "AU", "", 0x0c09}, {"en", "CA", "", 0x1009}, {"en", "NZ", "", 0x1409},
    {"en", "IE", "", 0x1809}, {"en", "ZA", "", 0x1c09}, {"en", "JM", "", 0x2009},
    {"en", "AG", "", 0x2409}, {"en", "BZ", "", 0x2809}, {"en", "TT", "", 0x2c09},
    {"en", "ZW", "", 0x3009}, {"en", "PH", "", 0x3409}, {"en", "IN", "", 0x4009},
    {"en", "MY", "", 0x4409}, {"en", "SG", "", 0x4809},
    {"es", "", "", 0x0c0a}, {"es", "ES", "", 0x0c0a}, {"es", "MX", "", 0x080a},
    {"es", "GT", "", 0x100a}, {"es", "CR", "", 0x140a}, {"es", "PA", "", 0x180a},
    {"es", "DO", "", 0x1c0a}, {"es", "VE", "", 0x200a}, {"es", "CO", "", 0x240a},
    {"es", "PE", "", 0x280a}, {"es", "AR", "", 0x2c0a}, {"es", "EC", "", 0x300a},
    {"es", "CL", "", 0x340a}, {"es", "UY", "", 0x380a}, {"es", "PY", "", 0x3c0a},
    {"es", "BO", "", 0x400a}, {"es", "SV", "", 0x440a}, {"es", "HN", "", 0x480a},
    {"es", "NI", "", 0x4c0a}, {"es", "PR", "", 0x500a}, {"es", "US", "", 0x540a},
    {"et", "", "", 0x0425}, {"et", "EE", "", 0x0425},
    {"eu", "", "", 0x042d}, {"eu", "ES", "", 0x042d},
    {"fa", "", "", 0x0429}, {"fa", "IR", "", 0x0429},
    {"fi", "", "", 0x040b}, {"fi", "FI", "", 0x040b},
    {"fil", "", "", 0x0464}, {"fil", "PH", "", 0x0464},
    {"fo", "", "", 0x0438}, {"fo", "FO", "", 0x0438},
    {"fr", "", "", 0x040c}, {"fr", "FR", "", 0x040c}, {"fr", "BE", "", 0x080c},
    {"fr", "CA", "", 0x0c0c}, {"fr", "CH", "", 0x100c}, {"fr", "LU", "", 0x140c},
    {"fr", "MC", "", 0x180c},
    {"ga", "", "", 0x083c}, {"ga", "IE", "", 0x083c},
    {"gl", "", "", 0x0456}, {"gl", "ES", "", 0x0456},
    {"gu", "", "", 0x0447}, {"gu", "IN", "", 0x0447},
    {"he", "", "", 0x040d}, {"he", "IL", "", 0x040d},
    {"iw", "", "", 0x040d}, {"iw", "IL", "", 0x040d},
    {"hi", "", "", 0x0439}, {"hi", "IN", "", 0x0439},
    {"hr", "", "", 0x041a}, {"hr", "HR", "", 0x041a}, {"hr", "BA", "", 0x101a},
    {"hu", "", "", 0x040e}, {"hu", "HU", "", 0x040e},
    {"hy", "", "", 0x042b}, {"hy", "AM", "", 0x042b},
    {"id", "", "", 0x0421}, {"id", "ID", "", 0x0421},
    {"in", "", "", 0x0421}, {"in", "ID", "", 0x0421},
    {"is", "", "", 0x040f}, {"is", "IS", "", 0x040f},
    {"it", "", "", 0x0410}, {"it", "IT", "", 0x0410}, {"it", "CH", "", 0x0810},
    {"ja", "", "", 0x0411}, {"ja", "JP", "", 0x0411},
    {"ka", "", "", 0x0437}, {"ka", "GE", "", 0x0437},
    {"kk", "", "", 0x043f}, {"kk", "KZ", "", 0x043f},
    {"km", "", "", 0x0453}, {"km", "KH", "", 0x0453},
    {"kn", "", "", 0x044b}, {"kn", "IN", "", 0x044b},
    {"ko", "", "", 0x0412}, {"ko", "KR", "", 0x0412},
    {"kok", "", "", 0x0457}, {"kok", "IN", "", 0x0457},
    {"ky", "", "", 0x0440}, {"ky", "KG", "", 0x0440},
    {"lo", "", "", 0x0454}, {"lo", "LA", "", 0x0454},
    {"lt", "", "", 0x0427}, {"lt", "LT", "", 0x0427},
    {"lv", "", "", 0x0426}, {"lv", "LV", "", 0x0426},
    {"mk", "", "", 0x042f}, {"mk", "MK", "", 0x042f},
    {"ml", "", "", 0x044c}, {"ml", "IN", "", 0x044c},
    {"mn", "", "", 0x0450}, {"mn", "MN", "", 0x0450},
    {"mr", "", "", 0x044e}, {"mr", "IN", "", 0x044e},
    {"ms", "", "", 0x043e}, {"ms", "MY", "", 0x043e}, {"ms", "BN", "", 0x083e},
    {"mt", "", "", 0x043a}, {"mt", "MT", "", 0x043a},
    {"my", "", "", 0x0455}, {"my", "MM", "", 0x0455},
    {"nb", "", "", 0x0414}, {"nb", "NO", "", 0x0414},
    {"no", "", "", 0x0414}, {"no", "NO", "", 0x0414},
    {"ne", "", "", 0x0461}, {"ne", "NP", "", 0x0461},
    {"nl", "", "", 0x0413}, {"nl", "NL", "", 0x0413}, {"nl", "BE", "", 0x0813},
    {"nn", "", "", 0x0814}, {"nn", "NO", "", 0x0814},
    {"or", "", "", 0x0448}, {"or", "IN", "", 0x0448},
    {"pa", "", "", 0x0446}, {"pa", "IN", "", 0x0446}, {"pa", "PK", "", 0x0846},
    {"pl", "", "", 0x0415}, {"pl", "PL", "", 0x0415},
    {"ps", "", "", 0x0463}, {"ps", "AF", "", 0x0463},
    {"pt", "", "", 0x0416}, {"pt", "BR", "", 0x0416}, {"pt", "PT", "", 0x0816},
    {"ro", "", "", 0x0418}, {"ro", "RO", "", 0x0418}, {"ro", "MD", "", 0x0818},
    {"ru", "", "", 0x0419}, {"ru", "RU", "", 0x0419}, {"ru", "MD", "", 0x0819},
    {"sa", "", "", 0x044f}, {"sa", "IN", "", 0x044f},
    {"si", "", "", 0x045b}, {"si", "LK", "", 0x045b},
    {"sk", "", "", 0x041b}, {"sk", "SK", "", 0x041b},
    {"sl", "", "", 0x0424}, {"sl", "SI", "", 0x0424},
    {"sq", "", "", 0x041c}, {"sq", "AL", "", 0x041c},
    {"sr", "", "", 0x0c1a}, {"sr", "RS", "", 0x0c1a}, {"sr", "RS", "latin", 0x081a},
    {"sr", "", "latin", 0x081a}, {"sr", "CS", "", 0x0c1a}, {"sr", "CS", "latin", 0x081a},
    {"sr", "ME", "", 0x301a}, {"sr", "ME", "latin", 0x2c1a},
    {"sv", "", "", 0x041d}, {"sv", "SE", "", 0x041d}, {"sv", "FI", "", 0x081d},
    {"sw", "", "", 0x0441}, {"sw", "KE", "", 0x0441},
    {"syr", "", "", 0x045a}, {"syr", "SY", "", 0x045a},
    {"ta", "", "", 0x0449}, {"ta", "IN", "", 0x0449},
    {"te", "", "", 0x044a}, {"te", "IN", "", 0x044a},
    {"tg", "", "", 0x0428}, {"tg", "TJ", "", 0x0428},
    {"th", "", "", 0x041e}, {"th", "TH", "", 0x041e},
    {"tk", "", "", 0x0442}, {"tk", "TM", "", 0x0442},
    {"tr", "", "", 0x041f}, {"tr", "TR", "", 0x041f},
    {"tt", "", "", 0x0444}, {"tt", "RU", "", 0x0444},
    {"uk", "", "", 0x0422}, {"uk", "UA", "", 0x0422},
    {"ur", "", "", 0x0420}, {"ur", "PK", "", 0x0420}, {"ur", "IN", "", 0x0820},
    {"uz", "", "", 0x0443}, {"uz", "UZ", "", 0x0443}, {"uz", "UZ", "cyrillic", 0x0843},
    {"uz", "", "cyrillic", 0x0843},
    {"vi", "", "", 0x042a}, {"vi", "VN", "", 0x042a},
    {"zh", "", "", 0x0804}, {"zh", "CN", "", 0x0804}, {"zh", "TW", "", 0x0404},
    {"zh", "HK", "", 0x0c04}, {"zh", "SG", "", 0x1004}, {"zh", "MO", "", 0x1404},
    {"zh", "", "hant", 0x0404},
};
// clang-format on

std::string Upper(std::string s) {
  // Only ASCII letters change, by plain arithmetic, so the result does not depend on the C
  // library's current locale.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// True for the locales that ask for untranslated messages. The comparison is case-sensitive, and
// an empty text gives false, so UserDefaultUiLanguage tests for empty separately.
bool IsCLocale(const std::string& locale) {
  // Cuts the codeset and modifier, so "C.UTF-8" counts as "C". Without either mark the whole text
  // is kept.
  std::string base = locale.substr(0, locale.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

}  // namespace

// Splits the locale into language, country and modifier, normalises their case, then searches
// kLocales from the most specific combination to the bare language. Returns 0 when the language
// has no row. Example: "sr_RS.UTF-8@latin" becomes "sr", "RS", "latin" and gives 0x081a.
uint16_t LocaleToLangId(const std::string& locale) {
  // language[_COUNTRY][.codeset][@modifier]; "-" is accepted for "_" ("de-CH").
  std::string text = locale;
  std::string modifier;
  if (auto at = text.find('@'); at != std::string::npos) {
    // The modifier must be copied out before the text is cut at the "@".
    modifier = detail::ToLowerAscii(text.substr(at + 1));
    text.resize(at);
  }
  // The codeset has to go before the search for a separator, because it may hold a "-" itself:
  // "de.UTF-8" would otherwise split into "de.UTF" and "8".
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  std::string language = text, country;
  if (auto sep = text.find_first_of("_-"); sep != std::string::npos) {
    language = text.substr(0, sep);
    // At this point the rest may be a country, a script, or a script and a country. All of it is
    // put in upper case, which is why the script test below compares with "HANT" and not "Hant".
    country = Upper(text.substr(sep + 1));
    // A script subtag ("zh-Hant-TW", "sr-Latn-RS") selects like a modifier.
    if (auto sep2 = country.find_first_of("_-"); sep2 != std::string::npos) {
      std::string script = detail::ToLowerAscii(country.substr(0, sep2));
      // The script leaves the country even when it is not one of the three known below:
      // "zh-Hans-CN" is looked up as plain "zh", "CN" and gives 0x0804.
      country = country.substr(sep2 + 1);
      // A recognised script subtag replaces a modifier given after "@".
      if (script == "latn") modifier = "latin";
      if (script == "cyrl") modifier = "cyrillic";
      if (script == "hant") modifier = "hant";
    } else if (country == "HANT" || country == "LATN" || country == "CYRL") {
      // A script without a country: "zh-Hant" becomes "zh" with modifier "hant" and gives 0x0404,
      // where bare "zh" gives 0x0804.
      modifier = country == "HANT" ? "hant" : country == "LATN" ? "latin" : "cyrillic";
      country.clear();
    }
  }
  language = detail::ToLowerAscii(language);
  // Reached by texts such as "", ".UTF-8" or "_DE", which name no language.
  if (language.empty()) return 0;

  // Most specific first: country and modifier, country, modifier, the bare language (a known
  // language in a country without a row of its own, or with an unknown modifier).
  const std::string tries[4][2] = {{country, modifier}, {country, ""}, {"", modifier}, {"", ""}};
  // The tries must be the outer loop. The bare "de" row stands before the "CH" row, so walking the
  // rows first would give "de_CH" 0x0407 instead of 0x0807. The third try keeps the script when
  // the country is unknown: "sr_BA@latin" still gives 0x081a.
  for (const auto& t : tries) {
    for (const LocaleId& row : kLocales)
      if (language == row.language && t[0] == row.country && t[1] == row.modifier)
        return row.langid;
  }
  return 0;
}

// Takes the first known language of LANGUAGE, then the messages locale, then US English, so the
// result is never 0. The variables are read again on each call. Example: LANGUAGE "xx:fr_CA" with
// LANG "de_DE.UTF-8" gives 0x0c0c.
uint16_t UserDefaultUiLanguage() {
  constexpr uint16_t kEnglishUs = 0x0409;
  // The locale that decides messages, as the C library chooses it.
  const std::string messages = detail::FirstEnv({"LC_ALL", "LC_MESSAGES", "LANG"});
  // LANGUAGE is a ":"-separated list of preferences; like gettext, it is not consulted when the
  // messages locale is explicitly "C"/"POSIX".
  if (messages.empty() || !IsCLocale(messages)) {
    const std::string list = detail::Env("LANGUAGE");
    size_t i = 0;
    while (i < list.size()) {
      size_t j = list.find(':', i);
      // The last entry has no ":" after it. Ending it at the list's size also keeps the step below
      // from wrapping: npos + 1 is 0, which would start the list over without end.
      if (j == std::string::npos) j = list.size();
      // Empty entries, as in "fr::de" or a leading ":", are skipped.
      if (j > i) {
        uint16_t id = LocaleToLangId(list.substr(i, j - i));
        // An entry without a known language does not end the search; the next preference gets its
        // turn.
        if (id != 0) return id;
      }
      // Steps over the ":". After the last entry this is one past the list's size, so the loop has
      // to test with "<".
      i = j + 1;
    }
  }
  if (messages.empty() || IsCLocale(messages)) return kEnglishUs;
  uint16_t id = LocaleToLangId(messages);
  // A language without a row, such as "eo_XX", ends here as US English. A known language in an
  // unlisted country does not, since its bare row has already matched.
  return id != 0 ? id : kEnglishUs;
}

}  // namespace platform
