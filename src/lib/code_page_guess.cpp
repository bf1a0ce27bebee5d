#include "code_page_guess.h"

#include "name_encoding.h"

#include <algorithm>
#include <string>

namespace {

struct candidate {
    code_page page;
    int family; // of the languages it was made for: 0 Central European, 1 Cyrillic, 2
                // Western European, 3 Greek
    // What each byte from 0x80 on is there: 'a' a lower-case letter, 'A' an upper-case one,
    // '.' a letter without case, '\'' an apostrophe, ' ' a space, '_' another symbol, number
    // or punctuation, '!' a control character or none.
    const char* kinds;
    // The letter, lower-cased, that each byte from 0x80 on is there, in UTF-8; '?' where it
    // is no letter.
    const char* letters;
};

const candidate CANDIDATES[code_page_guesser::CANDIDATES] = {
    {{"CP1250", "Romanian, Polish, Czech \u2026"},
     0,
     "_!_!____!_A_AAAA!''_____!_a_aaaa ._A_A____A__!_A___a'a___aa_A_aa"
     "AAAAAAAAAAAAAAAAAAAAAAA_AAAAAAAaaaaaaaaaaaaaaaaaaaaaaaa_aaaaaaa_",
     u8"??????????š?śťžź??????????š?śťžź???ł?ą????ş????ż???ł?µ???ąş?ľ?ľż"
     u8"ŕáâăäĺćçčéęëěíîďđńňóôőö?řůúűüýţßŕáâăäĺćçčéęëěíîďđńňóôőö?řůúűüýţ?"},
    {{"CP1251", "Russian, Ukrainian, Bulgarian \u2026"},
     1,
     "AA_a______A_AAAAa''_____!_a_aaaa AaA_A__A_A__!_A__Aaaa__a_a_aAaa"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     u8"ђѓ?ѓ??????љ?њќћџђ?????????љ?њќћџ?ўўј?ґ??ё?є????ї??ііґµ??ё?є?јѕѕї"
     u8"абвгдежзийклмнопрстуфхцчшщъыьэюяабвгдежзийклмнопрстуфхцчшщъыьэюя"},
    {{"CP1252", "French, German, Spanish \u2026"},
     2,
     "_!_a____._A_A!A!!''_______a_a!aA _________.__!______'a____._____"
     "AAAAAAAAAAAAAAAAAAAAAAA_AAAAAAAaaaaaaaaaaaaaaaaaaaaaaaa_aaaaaaaa",
     u8"???ƒ??????š?œ?ž???????????š?œ?žÿ?????????????????????µ??????????"
     u8"àáâãäåæçèéêëìíîïðñòóôõö?øùúûüýþßàáâãäåæçèéêëìíîïðñòóôõö?øùúûüýþÿ"},
    {{"CP1253", "Greek"},
     3,
     "_!_a____!_!_!!!!!''_____!_!_!!!! _A_______!__!_______a__AAA_A_AA"
     "aAAAAAAAAAAAAAAAAA!AAAAAAAAAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!",
     u8"???ƒ??????????????????????????????ά??????????????????µ??έήί?ό?ύώ"
     u8"ΐαβγδεζηθικλμνξοπρ?στυφχψωϊϋάέήίΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώ?"},
    {{"CP437", "English, German, French \u2026 on DOS"},
     2,
     "AaaaaaaaaaaaaaAAAaAaaaaaaAA____aaaaaaA..________________________"
     "________________________________aaAaAaaaAAAa_aa_____________.__ ",
     u8"çüéâäàåçêëèïîìäåéææôöòûùÿöü????ƒáíóúññ??????????????????????????"
     u8"????????????????????????????????αßγπσσµτφθωδ?φε?????????????????"},
    {{"CP850", "French, German, Portuguese \u2026 on DOS"},
     2,
     "AaaaaaaaaaaaaaAAAaAaaaaaaAAa_A_aaaaaaA.._____________AAA________"
     "______aA________aAAAAaAAA_____A_AaAAaAaaAAAAaA_'!______________ ",
     u8"çüéâäàåçêëèïîìäåéææôöòûùÿöüø?ø?ƒáíóúññ???????????????áâà????????"
     u8"??????ãã????????ððêëèıíîï?????ì?óßôòõõµþþúûùýý??????????????????"},
    {{"ISO-8859-2", "Polish, Czech, Hungarian \u2026"},
     0,
     "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!! A_A_AA__AAAA!AA_a_a'aa._aaaa_aa"
     "AAAAAAAAAAAAAAAAAAAAAAA_AAAAAAAaaaaaaaaaaaaaaaaaaaaaaaa_aaaaaaa_",
     u8"?????????????????????????????????ą?ł?ľś??šşťź?žż?ą?ł?ľś??šşťź?žż"
     u8"ŕáâăäĺćçčéęëěíîďđńňóôőö?řůúűüýţßŕáâăäĺćçčéęëěíîďđńňóôőö?řůúűüýţ?"},
};

// How often letters beyond ASCII come in a language: per 10,000 of its letters, from the
// usual letter counts of its texts.
struct language {
    int family;
    const char* letters; // each a letter in UTF-8, then a space, its count, a space
};

const language LANGUAGES[] = {
    {0, "ą 70 ć 74 ę 104 ł 211 ń 36 ó 114 ś 81 ź 8 ż 71 "},                           // Polish
    {0, "á 87 č 46 ď 2 é 63 ě 122 í 164 ň 1 ó 3 ř 38 š 69 ť 1 ú 5 ů 20 ý 100 ž 72 "}, // Czech
    {0, "á 200 ä 10 č 100 ď 10 é 50 í 120 ĺ 5 ľ 30 ň 10 ó 20 ô 20 ŕ 1 š 70 ť 30 ú 60 ý 100 "
        "ž 80 "},                                             // Slovak
    {0, "á 330 é 330 í 60 ó 100 ö 100 ő 90 ú 30 ü 50 ű 10 "}, // Hungarian
    {0, "ă 400 â 90 î 160 ş 140 ţ 100 "},                     // Romanian
    {0, "č 110 ć 90 đ 40 š 100 ž 80 "},                       // Croatian
    {0, "č 150 š 100 ž 80 "},                                 // Slovenian
    {1, "а 800 б 160 в 450 г 170 д 300 е 850 ё 4 ж 90 з 160 и 740 й 120 к 350 л 440 м 320 "
        "н 670 о 1100 п 280 р 470 с 550 т 630 у 260 ф 30 х 100 ц 50 ч 140 ш 70 щ 40 ъ 4 "
        "ы 190 ь 170 э 30 ю 60 я 200 "}, // Russian
    {1, "а 800 б 170 в 530 г 130 ґ 1 д 350 е 500 є 40 ж 70 з 230 и 620 і 550 ї 60 й 110 "
        "к 360 л 370 м 310 н 650 о 940 п 290 р 480 с 420 т 570 у 370 ф 20 х 120 ц 100 "
        "ч 120 ш 80 щ 40 ь 160 ю 90 я 290 "}, // Ukrainian
    {1, "а 900 б 130 в 450 г 160 д 320 е 860 ж 70 з 180 и 870 й 60 к 350 л 330 м 270 н 780 "
        "о 900 п 290 р 480 с 450 т 740 у 150 ф 20 х 90 ц 60 ч 140 ш 60 щ 30 ъ 190 ь 10 "
        "ю 30 я 200 "}, // Bulgarian
    {1, "а 1100 б 160 в 380 г 180 д 370 ђ 40 е 880 ж 60 з 170 и 900 ј 480 к 360 л 310 љ 50 "
        "м 330 н 470 њ 50 о 930 п 280 р 450 с 460 т 450 ћ 90 у 410 ф 20 х 80 ц 90 ч 130 "
        "џ 5 ш 90 "},                                                      // Serbian
    {2, "à 49 â 5 ç 9 è 27 é 271 ê 23 ë 1 î 5 ï 1 ô 2 ù 6 û 6 œ 2 ÿ 1 "},  // French
    {2, "ä 58 ö 44 ü 100 ß 31 "},                                          // German
    {2, "á 50 é 43 í 73 ñ 31 ó 83 ú 17 ü 1 "},                             // Spanish
    {2, "à 7 â 56 á 12 ã 73 ç 53 é 34 ê 45 í 13 ó 30 ô 64 õ 4 ú 21 ü 3 "}, // Portuguese
    {2, "à 64 è 26 é 3 ì 3 ò 1 ó 1 ù 17 "},                                // Italian
    {2, "å 134 ä 180 ö 131 é 1 "},                                         // Swedish
    {2, "æ 87 ø 94 å 119 é 1 "},                                           // Danish
    {2, "ä 358 ö 44 å 1 "},                                                // Finnish
    {3, "α 1200 ά 190 β 60 γ 170 δ 180 ε 790 έ 140 ζ 30 η 450 ή 110 θ 100 ι 800 ί 160 ϊ 2 "
        "ΐ 1 κ 400 λ 250 μ 340 ν 650 ξ 30 ο 900 ό 160 π 400 ρ 450 σ 430 ς 260 τ 790 υ 430 "
        "ύ 80 ϋ 1 ΰ 1 φ 80 χ 110 ψ 10 ω 140 ώ 50 "}, // Greek
};

// Against a letter that no word of the language holds, or a byte that breaks its word.
constexpr std::int64_t FOREIGN = -500;
constexpr std::int64_t NO_CHARACTER = -800;

// A letter beyond ASCII in a code page, as one of its languages weighs it.
struct weighed_byte {
    char kind = '!';
    std::string letter;
    bool ends_word = false; // Greek's final sigma
};

// The UTF-8 letter at `index` of a string of 128 such letters.
std::string letter_at(const char* letters, std::size_t index) {
    auto length = [](unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3; };
    const char* at = letters;
    for (std::size_t i = 0; i < index; ++i) {
        at += length(static_cast<unsigned char>(*at));
    }
    return std::string(at, static_cast<std::size_t>(length(static_cast<unsigned char>(*at))));
}

// How often `letter` comes in `l`; FOREIGN where its words hold it not.
std::int64_t count_in(const language& l, const std::string& letter) {
    std::string text = std::string(" ") + l.letters;
    std::size_t at = text.find(" " + letter + " ");
    return at == std::string::npos ? FOREIGN : std::stoll(text.substr(at + letter.size() + 2));
}

} // namespace

// What the guesser weighs with, worked out once from the tables above.
struct code_page_guesser::tables {
    struct reading {
        std::size_t candidate;
        std::array<std::int64_t, 128> weight; // before the word's own rules
    };
    std::vector<reading> readings;
    std::array<std::array<weighed_byte, 128>, CANDIDATES> bytes;

    tables() {
        for (std::size_t c = 0; c < CANDIDATES; ++c) {
            for (std::size_t b = 0; b < 128; ++b) {
                weighed_byte& w = bytes[c][b];
                w.kind = ::CANDIDATES[c].kinds[b];
                w.letter = letter_at(::CANDIDATES[c].letters, b);
                w.ends_word = w.letter == "\u03c2";
            }
            for (const language& l : LANGUAGES) {
                if (l.family == ::CANDIDATES[c].family) {
                    readings.push_back({c, weights_in(c, l)});
                }
            }
        }
    }

    std::array<std::int64_t, 128> weights_in(std::size_t c, const language& l) const {
        std::array<std::int64_t, 128> weight{};
        for (std::size_t b = 0; b < 128; ++b) {
            const weighed_byte& w = bytes[c][b];
            bool letter = w.kind == 'a' || w.kind == 'A';
            weight[b] = w.kind == '!'   ? NO_CHARACTER
                        : w.kind == '.' ? FOREIGN
                        : letter        ? count_in(l, w.letter)
                                        : 0;
        }
        return weight;
    }
};

const code_page_guesser::tables& code_page_guesser::shared_tables() {
    static const tables made;
    return made;
}

code_page_guesser::code_page_guesser()
    : tables_(shared_tables()), scores_(tables_.readings.size()) {}

namespace {

enum class letter_case { none, lower, upper };

// Whether the character that byte `b` is in code page `c` breaks the word it stands in,
// with `before` and `after` its neighbours (-1 for none): a symbol between letters, an
// upper-case letter after a lower-case one or before one after a letter, a letter of
// another script beside ASCII letters, Greek's final sigma before a letter.
template <class Bytes>
bool breaks_word(const Bytes& bytes, bool latin, int b, int before, int after) {
    auto case_of = [&](int byte) {
        if (byte < 0) {
            return letter_case::none;
        }
        if (byte < 0x80) {
            return byte >= 'a' && byte <= 'z'   ? letter_case::lower
                   : byte >= 'A' && byte <= 'Z' ? letter_case::upper
                                                : letter_case::none;
        }
        char kind = bytes[static_cast<std::size_t>(byte - 0x80)].kind;
        return kind == 'a'   ? letter_case::lower
               : kind == 'A' ? letter_case::upper
                             : letter_case::none;
    };
    auto ascii_letter = [&](int byte) {
        return byte >= 0 && byte < 0x80 && case_of(byte) != letter_case::none;
    };
    const auto& w = bytes[static_cast<std::size_t>(b - 0x80)];
    letter_case previous = case_of(before);
    letter_case next = case_of(after);
    if (w.kind != 'a' && w.kind != 'A') {
        return w.kind == '_' && previous != letter_case::none && next != letter_case::none;
    }
    bool upper_inside =
        w.kind == 'A' && (previous == letter_case::lower ||
                          (previous != letter_case::none && next == letter_case::lower));
    bool other_script = !latin && (ascii_letter(before) || ascii_letter(after));
    return upper_inside || other_script || (w.ends_word && next != letter_case::none);
}

} // namespace

void code_page_guesser::add(std::string_view name) {
    // A name with control characters is no text that anyone wrote, but bytes that a broken
    // chain of entries reads as one.
    if (classify_name(name) != name_bytes::other ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return;
    }
    auto at = [&](std::size_t i) {
        return i < name.size() ? static_cast<int>(static_cast<unsigned char>(name[i])) : -1;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        int b = at(i);
        if (b < 0x80) {
            continue;
        }
        int before = i > 0 ? at(i - 1) : -1;
        for (std::size_t r = 0; r < tables_.readings.size(); ++r) {
            const auto& reading = tables_.readings[r];
            const candidate& c = ::CANDIDATES[reading.candidate];
            const auto& bytes = tables_.bytes[reading.candidate];
            bool latin = c.family == 0 || c.family == 2;
            scores_[r] += breaks_word(bytes, latin, b, before, at(i + 1))
                              ? FOREIGN
                              : reading.weight[static_cast<std::size_t>(b - 0x80)];
        }
        for (std::size_t c = 0; c < CANDIDATES; ++c) {
            for (std::size_t d = 0; d < CANDIDATES; ++d) {
                const weighed_byte& x = tables_.bytes[c][static_cast<std::size_t>(b - 0x80)];
                const weighed_byte& y = tables_.bytes[d][static_cast<std::size_t>(b - 0x80)];
                differs_[c][d] = differs_[c][d] || x.kind != y.kind || x.letter != y.letter;
            }
        }
    }
}

void code_page_guesser::add(const scanned_entry& entry) {
    const entry_layout& layout = entry.layout;
    if (layout.gap_is_one_line_feed != 0 && layout.length_has_digits != 0 &&
        layout.length_saturated == 0 && entry.length >= 0 && layout.separator_bytes == 2 &&
        layout.separator[0] == '\r' && layout.separator[1] == '\n' && !entry.name_has_zero_byte &&
        !entry.name_too_long) {
        add(entry.name);
    }
}

std::optional<code_page> code_page_guesser::guess() const {
    // Each code page's score is that of its likeliest language.
    std::array<std::optional<std::int64_t>, CANDIDATES> best{};
    for (std::size_t r = 0; r < tables_.readings.size(); ++r) {
        std::size_t c = tables_.readings[r].candidate;
        best[c] = std::max(best[c].value_or(scores_[r]), scores_[r]);
    }
    std::size_t chosen = 0;
    for (std::size_t c = 1; c < CANDIDATES; ++c) {
        chosen = best[c] > best[chosen] ? c : chosen;
    }
    if (best[chosen].value_or(0) <= 0) {
        return std::nullopt;
    }
    // A code page for other languages whose words the bytes make as well, as many or the
    // very same letters, makes it a tie.
    for (std::size_t c = 0; c < CANDIDATES; ++c) {
        if (::CANDIDATES[c].family != ::CANDIDATES[chosen].family && best[c] > 0 &&
            (best[c] == best[chosen] || !differs_[chosen][c])) {
            return std::nullopt;
        }
    }
    return ::CANDIDATES[chosen].page;
}
