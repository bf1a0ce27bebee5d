// Guessing the code page of names that are not UTF-8: one row per kind of collection, the
// names as its code page writes them.
#include "code_page_guess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct guess_case {
    const char* title;
    std::vector<std::string> names;
    const char* guessed; // nullptr for no guess
};

TEST(CodePageGuess, NamesTheCodePageWhoseLettersMakeWords) {
    const guess_case cases[] = {
        {"Romanian", {"C\xe2nt\xe3ri de Doamne", "Imnul 069", "Tat\xe3l nostru"}, "CP1250"},
        {"Polish",
         {"Bo\xbf"
          "e, co\x9c Polsk\xea"},
         "CP1250"},
        {"Polish in ISO-8859-2",
         {"Bo\xbf"
          "e, co\xb6 Polsk\xea"},
         "ISO-8859-2"},
        {"Czech",
         {"P\xf8"
          "ed tr\xf9nem",
          "Kristus vst\xe1l z mrtv\xfd"
          "ch"},
         "CP1250"},
        {"Russian", {"\xc3\xee\xf1\xef\xee\xe4\xe8 \xef\xee\xec\xe8\xeb\xf3\xe9"}, "CP1251"},
        {"Greek", {"\xca\xfd\xf1\xe9\xe5 \xe5\xeb\xdd\xe7\xf3\xef\xed"}, "CP1253"},
        {"German",
         {"Gro\xdf"
          "er Gott, wir loben dich",
          "O Haupt voll Blut und Wunden",
          "Lobe den Herren, den m\xe4"
          "chtigen K\xf6nig"},
         "CP1252"},
        {"French", {"P\xe8re \xe9ternel", "\xc0 toi la gloire", "J\xe9sus"}, "CP1252"},
        // \xe9 is \xc3\xa9 in CP1250 too, a letter of Hungarian and Czech.
        {"French with only \xe9", {"J\xe9sus, que ma joie demeure", "Ch\xe9rubins"}, nullptr},
        {"an apostrophe", {"Lord\x92s Prayer", "O Jesu s\xfc\xdf"}, "CP1252"},
        {"German on DOS",
         {"Gro\xe1"
          "er Gott",
          "den m\x84"
          "chtigen K\x94nig"},
         "CP437"},
        {"Portuguese on DOS",
         {"Cora\x87\xc6o", "M\xc6"
                           "e de Deus"},
         "CP850"},
        // \xe2 is \xc3\xa2 in CP1250 and CP1252 alike, and nothing tells them apart.
        {"a tie", {"C\xe2nt"}, nullptr},
        {"nothing but symbols", {"Hymn \xb0 1"}, nullptr},
        {"UTF-8 names", {"C\xc3\xa2nt\xc4\x83ri"}, nullptr},
        {"ASCII names", {"Amazing Grace"}, nullptr},
        // What a broken chain reads as names: bytes of MIDI files.
        {"control characters", {"\x90\x3c\x01\x80\xe4\x01", "M\xe4\x0a"}, nullptr},
    };
    for (const guess_case& c : cases) {
        code_page_guesser guesser;
        for (const std::string& name : c.names) {
            guesser.add(name);
        }
        std::optional<code_page> guessed = guesser.guess();
        EXPECT_EQ(guessed ? std::string(guessed->name) : "none",
                  c.guessed != nullptr ? c.guessed : "none")
            << c.title;
    }
}

} // namespace
