// What differs between the systems: paths in messages, file names that are one file, and the
// code page in which this system's names are stored. The tables hold both systems' answers.
#include "name_encoding.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

TEST(Platform, PathsInMessagesKeepThisSystemsSeparators) {
    struct row {
        std::string path;
        std::string on_linux;
        std::string on_windows;
    };
    const std::vector<row> rows{
        {"hymns/carte.hymnes", "hymns/carte.hymnes", "hymns/carte.hymnes"},
        {"C:\\Users\\\xc8\x98tefan\\carte.hymnes",
         "C:\\x5cUsers\\x5c\xc8\x98tefan\\x5ccarte.hymnes",
         "C:\\Users\\\xc8\x98tefan\\carte.hymnes"},
        {"a\x1b[2J\\b\xff", "a\\x1b[2J\\x5cb\\xff", "a\\x1b[2J\\b\\xff"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(printable_path(r.path), ON_WINDOWS ? r.on_windows : r.on_linux) << r.path;
    }
}

TEST(Platform, FileNamesThatAreOneFile) {
    struct row {
        std::string a, b;
        bool same_on_windows;
    };
    const std::vector<row> rows{
        {"Psalm.mid", "Psalm.mid", true},
        {"Psalm.mid", "PSALM.MID", true},
        {"\xc3\x8ent\xc3\xa2i.mid", "\xc3\xaent\xc3\x82I.mid", true}, // Întâi, întÂI
        {"\xce\xa8\xce\xb1\xce\xbb\xce\xbc\xce\xbf\xce\xb9",
         "\xce\xa8\xce\x91\xce\x9b\xce\x9c\xce\x9f\xce\x99", true}, // Ψαλμοι, ΨΑΛΜΟΙ
        {"Psalm 1.mid", "Psalm 2.mid", false},
        {"Psalm.mid", "Psalm.mid ", false},
    };
    for (const row& r : rows) {
        bool same = ON_WINDOWS ? r.same_on_windows : r.a == r.b;
        EXPECT_EQ(same_file_name(r.a, r.b), same) << r.a << " " << r.b;
        file_name_order before;
        EXPECT_EQ(!before(r.a, r.b) && !before(r.b, r.a), same) << r.a << " " << r.b;
    }
}

// The ANSI code page, taken from the system; the rows hold for the code pages they name.
unsigned ansi_code_page() {
#if defined(_WIN32)
    return GetACP();
#else
    return 0;
#endif
}

TEST(Platform, NamesAreStoredInTheAnsiCodePageOnWindowsOnly) {
    auto decoder = name_decoder::open_system();
    auto encoder = name_encoder::open_system();
    if (!ON_WINDOWS) {
        // Names are the file names' bytes: nothing converts them.
        EXPECT_EQ(decoder, nullptr);
        EXPECT_EQ(encoder, nullptr);
        return;
    }
    ASSERT_NE(decoder, nullptr);
    ASSERT_NE(encoder, nullptr);
    EXPECT_TRUE(decoder->is_system());
    EXPECT_EQ(encoder->name(), "CP" + std::to_string(ansi_code_page()));
    // What every code page agrees on: ASCII, and control characters escaped as bytes.
    EXPECT_EQ(decoder->shown("Psalm 23"), "Psalm 23");
    EXPECT_EQ(decoder->shown("a\x1b[2J\\b"), "a\\x1b[2J\\x5cb");
    EXPECT_EQ(encoder->from_utf8("Psalm 23"), std::string("Psalm 23"));
    // "Ștefan" with a comma below is in no ANSI code page.
    EXPECT_EQ(encoder->from_utf8("\xc8\x98tefan"), std::nullopt);

    struct row {
        unsigned code_page;
        std::string stored;
        std::string utf8;  // what the file is named, where that is sure
        std::string shown; // how messages show it
    };
    const std::vector<row> rows{
        {1252, "\xcent\xe2i", "\xc3\x8ent\xc3\xa2i", "\xc3\x8ent\xc3\xa2i"},       // Întâi
        {1250, "C\xe2nt\xe3ri", "C\xc3\xa2nt\xc4\x83ri", "C\xc3\xa2nt\xc4\x83ri"}, // Cântări
        {1253, "\xd5\xec\xed\xef\xe9", "\xce\xa5\xce\xbc\xce\xbd\xce\xbf\xce\xb9",
         "\xce\xa5\xce\xbc\xce\xbd\xce\xbf\xce\xb9"}, // Υμνοι
        // A character whose second byte is the backslash, and a lead byte cut off.
        {932, "\x95\x5c", "\xe8\xa1\xa8", "\xe8\xa1\xa8"},
        {932, "a\x95", "", "a\\x95"}, // the file name is Windows' guess
    };
    bool any = false;
    for (const row& r : rows) {
        if (r.code_page != ansi_code_page()) {
            continue;
        }
        any = true;
        if (!r.utf8.empty()) {
            EXPECT_EQ(decoder->to_utf8(r.stored), r.utf8) << r.utf8;
        }
        EXPECT_EQ(decoder->shown(r.stored), r.shown) << r.utf8;
    }
    if (!any) {
        GTEST_SKIP() << "no rows for code page " << ansi_code_page();
    }
}

#if !defined(_WIN32)
// The progress line gives way only to lines that land on its own terminal.
TEST(Platform, StreamsOnOneTerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    std::string name = ptsname(master);
    std::FILE* one = std::fopen(name.c_str(), "w");
    std::FILE* other = std::fopen(name.c_str(), "w");
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_TRUE(one != nullptr && other != nullptr && null != nullptr);
    EXPECT_TRUE(same_terminal(one, other));
    EXPECT_FALSE(same_terminal(one, null));
    EXPECT_FALSE(same_terminal(null, null));
    std::fclose(one);
    std::fclose(other);
    std::fclose(null);
    close(master);
}
#endif

// Windows' wide functions take a path of 260 units and more only in the \\?\ form.
TEST(Platform, PathsLongerThanWindowsTakesAsTheyAre) {
    std::string folder = (fs::temp_directory_path() / "hymnes-long-path").u8string();
    std::string deep = folder;
    for (int i = 0; i < 4; ++i) {
        deep += "/" + std::string(80, static_cast<char>('a' + i));
    }
    ASSERT_TRUE(make_folders(deep));
    EXPECT_TRUE(is_directory(deep));
    std::string file = deep + "/" + std::string(200, 'h') + ".mid";
    std::FILE* stream = open_file(file, "wb");
    ASSERT_NE(stream, nullptr);
    std::fputs("MThd", stream);
    std::fclose(stream);
    file_info info{};
    EXPECT_TRUE(stat_path(file, info));
    EXPECT_EQ(info.st_size, 4);
    EXPECT_TRUE(remove_file(file));
#if defined(_WIN32)
    // The tests' own file functions take no such path: folder by folder, in the long form.
    std::wstring wide = fs::u8path("\\\\?\\" + deep).make_preferred().wstring();
    for (int up = 0; up < 5; ++up) {
        RemoveDirectoryW(wide.c_str());
        wide.resize(wide.rfind(L'\\'));
    }
#else
    fs::remove_all(fs::u8path(folder));
#endif
}

} // namespace
