// The small text rules that both programs lean on: which target names may become files,
// how names are shown safely, and how names are converted.
#include "name_encoding.h"
#include "printable.h"
#include "target_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(TargetName, JudgesByTheRulesOfEverySystem) {
    struct row {
        const char* name;
        target_verdict posix;
        target_verdict windows;
    };
    constexpr auto ok = target_verdict::allowed;
    constexpr auto leaves = target_verdict::leaves_folder;
    constexpr auto refused = target_verdict::windows_refuses;
    for (const row& r : {
             row{"Psalm 23.mid", ok, ok},
             row{"sub/x.mid", ok, ok},
             row{".mid", ok, ok},
             row{"../x.mid", leaves, leaves},
             row{"a/../x.mid", leaves, leaves},
             row{"a\\..\\x.mid", leaves, leaves},
             row{"..", leaves, leaves},
             row{"/x.mid", leaves, leaves},
             row{"\\x.mid", leaves, leaves},
             row{"C:x.mid", leaves, leaves},
             row{"z:/x.mid", leaves, leaves},
             row{"...mid", ok, ok},
             row{"a..b.mid", ok, ok},
             row{"CON.mid", ok, refused},
             row{"con .mid", ok, refused},
             row{"sub/nul.mid", ok, refused},
             row{"COM1.mid", ok, refused},
             row{"LPT\xb9.mid", ok, refused},     // superscript one, ANSI code page
             row{"COM\xc2\xb2.mid", ok, refused}, // superscript two, UTF-8
             row{"COM10.mid", ok, ok},
             row{"CONSOLE.mid", ok, ok},
             row{"a?b.mid", ok, refused},
             row{"a\tb.mid", ok, refused},
             row{"dot./x.mid", ok, refused},
             row{"C\xc3\xa2nt\xc4\x83ri.mid", ok, ok},
         }) {
        EXPECT_EQ(judge_target_name(r.name, false), r.posix) << r.name;
        EXPECT_EQ(judge_target_name(r.name, true), r.windows) << r.name;
    }
}

TEST(TargetName, CountsTheLongestComponentAsEachSystemDoes) {
    struct row {
        std::string name;
        std::size_t linux_bytes;
        std::size_t windows_units;
    };
    std::string cyrillic; // 2 bytes, 1 unit each
    std::string clef;     // U+1D11E: 4 bytes, 2 units (a surrogate pair)
    for (int i = 0; i < 10; ++i) {
        cyrillic += "\xd0\xb6";
        clef += "\xf0\x9d\x84\x9e";
    }
    for (const row& r : {
             row{"Psalm 23.mid", 12, 12},
             row{"long folder/x.mid", 11, 11},
             row{"a\\b.mid", 7, 5}, // a backslash separates only on Windows
             row{cyrillic + ".mid", 24, 14},
             row{clef + ".mid", 44, 24},
             row{"\xff\xfe.mid", 6, 6}, // not UTF-8: a unit per byte
             row{"", 0, 0},
         }) {
        EXPECT_EQ(longest_component(r.name, false), r.linux_bytes) << r.name;
        EXPECT_EQ(longest_component(r.name, true), r.windows_units) << r.name;
    }
}

TEST(Printable, EscapesWhatATerminalWouldObey) {
    struct row {
        std::string bytes;
        std::string shown;
    };
    for (const row& r : {
             row{"Psalm 23", "Psalm 23"},
             row{"C\xc3\xa2nt\xc4\x83ri \xe2\x82\xac \xf0\x9f\x8e\xb5",
                 "C\xc3\xa2nt\xc4\x83ri \xe2\x82\xac \xf0\x9f\x8e\xb5"},
             row{"\x1b[2J", "\\x1b[2J"}, row{std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
             row{"back\\slash", "back\\x5cslash"},
             row{"\xc2\x9b"
                 "31m",
                 "\\xc2\\x9b31m"},        // C1 control CSI
             row{"\xc2\xa0", "\xc2\xa0"}, // no-break space is printable
             row{"\xff\xfe", "\\xff\\xfe"}, row{"\xc0\xaf", "\\xc0\\xaf"}, // overlong '/'
             row{"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a UTF-16 surrogate
             row{"\xe2\x82", "\\xe2\\x82"},                                // cut short
             row{"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},              // past U+10FFFF
         }) {
        EXPECT_EQ(printable(r.bytes), r.shown);
    }
    EXPECT_EQ(to_hex(std::string("\x00\xff"
                                 "A",
                                 3)),
              "00ff41");
}

// A long name in a message is cut after at most 200 bytes, never inside a character or an
// escape, and says how long it was.
TEST(Printable, LongNamesAreCutForMessages) {
    const std::string a199(199, 'a');
    struct row {
        std::string name;
        std::string shown;
    };
    for (const row& r : {
             row{std::string(200, 'a'), std::string(200, 'a')},
             row{std::string(201, 'a'), std::string(200, 'a') + "... (201 bytes)"},
             row{std::string(70000, 'x'), std::string(200, 'x') + "... (70000 bytes)"},
             // A two-byte letter across the 200th byte goes whole to the next line's part.
             row{a199 + "\xc8\x99" + "z", a199 + "... (202 bytes)"},
             // An escape across it likewise.
             row{std::string(198, 'a') + "\x1b" + std::string(10, 'b'),
                 std::string(198, 'a') + "... (209 bytes)"},
         }) {
        EXPECT_EQ(printable_short(r.name), r.shown) << r.name.size();
    }
    // Names of 200 bytes or less keep every escape, however long it makes them.
    EXPECT_EQ(printable_short(std::string(100, '\x01')).size(), 400u);
}

} // namespace

namespace {

TEST(NameEncoding, WritesNamesInTheEncodingAndReadsThemBack) {
    struct row {
        const char* encoding;
        std::string utf8;
        std::optional<std::string> stored; // nothing: the encoding cannot hold the name
    };
    const row rows[] = {
        {"CP1250", "\xc3\x8ent\xc3\xa2i", std::string("\xcent\xe2i")},
        {"CP1250", "\xc5\x9etefan", std::string("\xaatefan")}, // S with cedilla
        {"CP1250", "\xc8\x98tefan", std::nullopt},             // S with comma below
#if !defined(_WIN32)                                           // Windows has no code page for it
        {"ISO-8859-16", "\xc8\x98tefan", std::string("\xaatefan")},
#endif
        {"CP1252", "Caf\xc3\xa9", std::string("Caf\xe9")},
        {"CP1252", "\xce\xb1", std::nullopt}, // Greek alpha
        {"UTF-8", "\xc3\x8ent\xc3\xa2i", std::string("\xc3\x8ent\xc3\xa2i")},
        {"UTF-8", "bad\xff", std::nullopt}, // not UTF-8 to begin with
    };
    for (const row& r : rows) {
        auto encoder = name_encoder::open(r.encoding);
        ASSERT_NE(encoder, nullptr) << r.encoding;
        EXPECT_EQ(encoder->from_utf8(r.utf8), r.stored) << r.encoding << " " << r.utf8;
        if (r.stored) {
            auto decoder = name_decoder::open(r.encoding);
            ASSERT_NE(decoder, nullptr);
            EXPECT_EQ(decoder->to_utf8(*r.stored), r.utf8) << r.encoding;
        }
    }
    // What a refusal names: the first character the encoding cannot hold.
    auto cp1250 = name_encoder::open("CP1250");
    ASSERT_NE(cp1250, nullptr);
    EXPECT_EQ(cp1250->first_unheld("\xc3\x8enc\xc4\x83 \xc8\x99i \xce\xb1"), "\xc8\x99");
    EXPECT_EQ(cp1250->first_unheld("\xc8\x9a"), "\xc8\x9a");
    EXPECT_EQ(cp1250->first_unheld("\xc3\x8ent\xc3\xa2i"), std::nullopt);
    EXPECT_EQ(code_point_of("\xc8\x99"), "U+0219");
    EXPECT_EQ(code_point_of("\xf0\x9f\x8e\xb5"), "U+1F3B5");
    EXPECT_EQ(code_point_of("A"), "U+0041");
    // Encodings whose text holds zero bytes would cut names short; unknown ones are unknown.
    for (const char* refused : {"UTF-16", "UTF-16LE", "UTF-32", "NO-SUCH-CODE-PAGE"}) {
        EXPECT_EQ(name_encoder::open(refused), nullptr) << refused;
    }
}

} // namespace
