// End-to-end rows for hymnes pack.
#include "hymnes_fixture.h"

namespace {

// One container goes through pack, add and remove in turn, so each step relies on what the one
// before it left. The commands take names in UTF-8, while the container must hold the bytes of the
// encoding asked for.
TEST_F(Hymnes, PackAndAddStoreNamesInTheEncodingAsked) {
    // "Întâi" and "Müller", which CP1250 holds as bytes of its own.
    const std::string GLORIA = hymn("Gloria");
    put("\xc3\x8ent\xc3\xa2i.mid", AMEN);
    put("M\xc3\xbcller.mid", PSALM);
    run_result packed =
        hymnes({"pack", "--names-to", "CP1250", "\xc3\x8ent\xc3\xa2i.mid", "M\xc3\xbcller.mid"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Each accented letter is two bytes in the file's name and one in the entry's: C3 8E becomes
    // CE, C3 A2 becomes E2 and C3 BC becomes FC.
    EXPECT_EQ(container(), entry("\xcent\xe2i", AMEN) + entry("M\xfcller", PSALM));
    // add replaces the entry that its name gives in that encoding, in place.
    put("\xc3\x8ent\xc3\xa2i.mid", GLORIA);
    // The encoding's name is taken in lower case too. Were the new name compared before it is
    // converted, it would match no entry, and a third one would be added.
    ASSERT_EQ(hymnes({"add", "--names-to", "cp1250", "\xc3\x8ent\xc3\xa2i.mid"}).status, 0);
    EXPECT_EQ(container(), entry("\xcent\xe2i", GLORIA) + entry("M\xfcller", PSALM));
    // remove takes the name as text, and finds it through --names-from. (On Windows an
    // argument is in the ANSI code page, where this one is the same bytes as in CP1250.)
#if !defined(_WIN32)
    EXPECT_EQ(hymnes({"remove", "M\xc3\xbcller"}).status, 1);
#endif
    run_result removed = hymnes({"remove", "--names-from", "CP1250", "M\xc3\xbcller"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(container(), entry("\xcent\xe2i", GLORIA));
    // UTF-8 both ways.
    ASSERT_EQ(hymnes({"pack", "--names-to", "UTF-8", "-f", "u.hymnes", "M\xc3\xbcller.mid"}).status,
              0);
    fs::create_directory(work / "out");
    ASSERT_EQ(hymnes({"extract", "--names-from", "UTF-8", "-f", "u.hymnes", "-C", "out"}).status,
              0);
    // u8path reads the bytes as UTF-8 on both systems; a plain string would be read in the ANSI
    // code page on Windows.
    EXPECT_EQ(read_file(work / "out" / fs::u8path("M\xc3\xbcller.mid")), PSALM);
}

#if !defined(_WIN32)
TEST_F(Hymnes, ANameTheEncodingCannotHoldIsRefused) {
    // "Ștefan" with a comma below the S, which CP1250 does not have (only the cedilla).
    put("\xc8\x98tefan.mid", AMEN);
    // This name can be held and comes first, so the refusal of the second must also keep the first
    // from being written.
    put("Amen.mid", AMEN);
    run_result refused = hymnes({"pack", "--names-to", "CP1250", "Amen.mid", "\xc8\x98tefan.mid"});
    EXPECT_EQ(refused.status, 1);
    // The letter refused is named, and the cedilla form that Romanian Windows used is hinted.
    EXPECT_EQ(refused.err,
              "hymnes: \xc8\x98tefan.mid has a name that --names-to CP1250 cannot hold '\xc8\x98' "
              "(U+0218); Romanian Windows systems wrote this letter with a cedilla (U+015E), which "
              "CP1250 holds, and --names-to UTF-8 holds it as it is\n");
    // Without -f the container is carte.hymnes, and this test has not made one before, so its
    // absence shows that nothing was written.
    EXPECT_FALSE(fs::exists(work / "carte.hymnes"));
    // Even an ASCII name has zero bytes in these encodings. That is a fault of the option and not
    // of one file's name, hence status 2 where the name above gave 1.
    for (const char* zeros : {"UTF-16", "UTF-32LE"}) {
        run_result wide = hymnes({"pack", "--names-to", zeros, "Amen.mid"});
        EXPECT_EQ(wide.status, 2) << zeros;
        EXPECT_NE(wide.err.find("holds zero bytes"), std::string::npos) << wide.err;
    }
    EXPECT_FALSE(fs::exists(work / "carte.hymnes"));
}
#endif

// --- pack, add, remove ---------------------------------------------------------------------

TEST_F(Hymnes, PackThenHymnesExtractGivesEveryFileBack) {
    // Bytes that a stream in text mode would change on Windows (CR LF, and 1A, which ends the
    // input there), a zero that would end a C string, and one that is not UTF-8. The length 5
    // keeps the zero and what follows it.
    std::string binary("\r\n\x1a\0\xff", 5);
    put("in/Amen.mid", AMEN);
    put("in/Psalm 23.MID", PSALM);
    put("in/raw.bin", binary);
    put("in/empty.mid", "");
    run_result packed =
        hymnes({"pack", "in/Amen.mid", "in/Psalm 23.MID", "in/raw.bin", "in/empty.mid"});
    EXPECT_EQ(packed.status, 0);
    // The ending .mid is dropped whatever its case, and another ending stays in the name. The
    // folder in/ is not part of the name, and an empty file still gets its entry.
    EXPECT_EQ(container(), entry("Amen", AMEN) + entry("Psalm 23", PSALM) +
                               entry("raw.bin", binary) + entry("empty", ""));
    fs::create_directories(work / "back");
    // The extractor is run with no arguments, so it has to find the container in the folder it
    // runs in. A folder of its own lets files_left show just what came out.
    fs::copy_file(work / "carte.hymnes", work / "back" / "carte.hymnes");
    run_result extracted = run(HYMNES_EXTRACT_FILE_NAME, {}, work / "back");
    // Every name gets .mid in lower case, so files come back with their bytes but not always their
    // names: "Psalm 23.MID" returns as "Psalm 23.mid", and raw.bin as raw.bin.mid.
    EXPECT_EQ(files_left(work / "back"), (file_map{{"Amen.mid", AMEN},
                                                   {"Psalm 23.mid", PSALM},
                                                   {"raw.bin.mid", binary},
                                                   {"empty.mid", ""}}));
    // Not MIDI: packed with a warning.
    EXPECT_NE(packed.err.find("hymnes: warning: in/raw.bin is not a valid MIDI file"),
              std::string::npos)
        << packed.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Each file is read in blocks, the last asking for a byte more to find the end: sizes about
// a block's must give every byte, and no more.
TEST_F(Hymnes, FilesAroundTheBlockSizeArePackedWhole) {
    // Must follow COPY_BUFFER_SIZE by hand. If that changes and this does not, the test still
    // passes but no longer tries the sizes where a block ends.
    const std::size_t BLOCK = 256 * 1024; // COPY_BUFFER_SIZE, which this test does not link
    std::vector<std::string> args = {"pack"};
    std::string expected;
    // 262143, 262144, 262145 and 524288 bytes: a block not quite full, one exactly full, one byte
    // into a second, and two full ones, where the end is found only by a read that gives nothing.
    for (std::size_t size : {BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK}) {
        std::string name = "block " + std::to_string(size);
        put(name + ".mid", payload(size, static_cast<unsigned>(size)));
        args.push_back(name + ".mid");
        // The expected bytes are made by a second call, so payload must give the same bytes for
        // the same arguments.
        expected += entry(name, payload(size, static_cast<unsigned>(size)));
    }
    run_result packed = hymnes(args);
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(container(), expected);
}

// One command that must fail and leave everything as it was. The title becomes the test's name, so
// it may hold only ASCII letters, digits and underscores, and must be unique. The message is a
// part of the error output, not the whole of it.
struct refusal_case {
    std::string title;
    file_map inputs;
    std::vector<std::string> args;
    std::string message;
    int status = 1; // a refused name or file; 2 for a file that is not there to read
};

// Lets GoogleTest show a failing case by its title instead of by the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
    return out << c.title;
}

std::vector<refusal_case> refusal_cases() {
    // Commands without -f work on carte.hymnes, which the test has already filled. So a pack
    // without --force, as in empty_name and two_files_one_name, must still report the bad name
    // although the container exists. The cases with --force take that other refusal out of the
    // way, to reach a missing file, the container named as its own input, or --strict.
    std::vector<refusal_case> cases = {
        {"empty_name", {{".mid", AMEN}}, {"pack", ".mid"}, ".mid gives an empty entry name"},
        {"two_files_one_name",
         {{"a/x.mid", AMEN}, {"b/x.mid", PSALM}},
         {"pack", "a/x.mid", "b/x.mid"},
         "b/x.mid gives the same entry name as a/x.mid"},
        {"missing_file",
         {{"x.mid", AMEN}},
         {"pack", "--force", "x.mid", "gone.mid"},
         "gone.mid cannot be read",
         2},
        {"add_missing_file",
         {{"x.mid", AMEN}},
         {"add", "x.mid", "gone.mid"},
         "gone.mid cannot be read",
         2},
        {"standard_input", {}, {"add", "-"}, "hymnes: add takes files, not standard input", 2},
        {"a_folder_as_the_container",
         {{"folder/x.mid", AMEN}},
         {"pack", "-f", "folder", "folder/x.mid"},
         "hymnes: folder is a folder, not a container\n",
         2},
        {"a_container_in_a_missing_folder",
         {{"x.mid", AMEN}},
         {"pack", "-f", "nodir/new.hymnes", "x.mid"},
         "hymnes: the folder nodir does not exist",
         2},
        {"add_to_a_midi_file",
         {{"Amen.mid", AMEN}, {"x.mid", PSALM}},
         {"add", "-f", "Amen.mid", "x.mid"},
         "hymnes: Amen.mid is a MIDI file, not a container; 'hymnes pack -f NEW Amen.mid'",
         2},
        {"remove_from_a_midi_file",
         {{"Amen.mid", AMEN}},
         {"remove", "-f", "Amen.mid", "Amen"},
         "hymnes: Amen.mid is a MIDI file, not a container; 'hymnes pack -f NEW Amen.mid'",
         2},
        {"folder_without_midi_files",
         {{"folder/x.txt", AMEN}},
         {"pack", "folder"},
         "the folder folder holds no file whose name ends in .mid"},
        {"the_container_itself",
         {},
         {"pack", "--force", "carte.hymnes"},
         "carte.hymnes is the container itself"},
        {"existing_container_without_force",
         {{"x.mid", AMEN}},
         {"pack", "x.mid"},
         "carte.hymnes exists; --force replaces it"},
        {"strict_and_not_midi",
         {{"x.mid", "text"}},
         {"pack", "--force", "--strict", "x.mid"},
         "x.mid is not a valid MIDI file"},
        {"add_strict_and_not_midi",
         {{"x.mid", "text"}},
         {"add", "--strict", "x.mid"},
         "x.mid is not a valid MIDI file"},
        {"remove_a_name_that_is_not_there",
         {},
         {"remove", "Amen", "Hymn"},
         "no entry matches Hymn"},
        {"remove_with_mid", {}, {"remove", "Amen.mid"}, "(entry names have no .mid)"},
    };
#if !defined(_WIN32)
    // Names only POSIX file systems can hold.
    cases.push_back(
        {"not_a_regular_file", {}, {"add", "/dev/null"}, "/dev/null is not a regular file", 2});
    cases.push_back({"carriage_return_in_the_name",
                     {{"a\rb.mid", AMEN}},
                     {"pack", "a\rb.mid"},
                     "has a carriage return in its name"});
    // On POSIX the backslash is an ordinary character, so this is one file in the work folder.
    // Windows would read the same entry name as a path to the folder above, and it is refused here
    // as well.
    cases.push_back({"name_that_leaves_the_folder",
                     {{"..\\x.mid", AMEN}},
                     {"pack", "..\\x.mid"},
                     "gives an entry name that would leave the folder"});
    // Here the colon is an ordinary character too, but on Windows C:x means a file in the current
    // folder of drive C.
    cases.push_back({"drive_letter_name",
                     {{"C:x.mid", AMEN}},
                     {"pack", "C:x.mid"},
                     "gives an entry name that would leave the folder"});
#endif
    return cases;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, since the fixture Hymnes already has it as a base.
class Refusal : public Hymnes, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(Refusal, WritesNothing) {
    const refusal_case& c = GetParam();
    // Written for all cases, also those that name another container with -f: one of them packs
    // carte.hymnes into itself, and the others show that it is left alone.
    put("carte.hymnes", TWO_HYMNS);
    for (const auto& [name, bytes] : c.inputs) {
        put(name, bytes);
    }
    run_result result = hymnes(c.args);
    EXPECT_EQ(result.status, c.status);
    // rfind from position 0 finds the text only at the very start, so this asks that the error
    // output begin with the program's name.
    EXPECT_EQ(result.err.rfind("hymnes: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(container(), TWO_HYMNS);
    for (const auto& [name, bytes] : c.inputs) {
        // The inputs matter as much as the container: in the cases where -f names Amen.mid or a
        // folder, the target of the command is an input itself.
        EXPECT_EQ(read_file(work / fs::u8path(name)), bytes) << name;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Only the case of the missing folder names nodir; a refused command must not have made it on
    // the way.
    EXPECT_FALSE(fs::exists(work / "nodir"));
}

// The titles replace the numbers GoogleTest would give, so a single case can be run by its name.
INSTANTIATE_TEST_SUITE_P(Table, Refusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.title; });

#if !defined(_WIN32)
// Files are opened only when they are copied, after earlier ones went into the new container:
// that one must still be dropped, and the status be that of a missing file.
TEST_F(Hymnes, AFileThatCannotBeOpenedLeavesEverythingUnwritten) {
    put("carte.hymnes", TWO_HYMNS);
    put("Gloria.mid", hymn("Gloria"));
    put("Locked.mid", AMEN);
    // Taken away after put, which has to write the file. The owner loses access too, so the
    // program cannot read it when run by the same user.
    fs::permissions(work / "Locked.mid", fs::perms::none);
    // Opening the file is the real question, since root reads it whatever its permissions. Where
    // that works the refusal cannot happen, and the test is skipped after the descriptor is
    // closed.
    if (int readable = ::open((work / "Locked.mid").c_str(), O_RDONLY); readable >= 0) {
        ::close(readable);
        GTEST_SKIP() << "this user reads files whatever their permissions";
    }
    // Gloria.mid comes first, so it has been copied by the time Locked.mid fails. A dry run must
    // fail in the same way: it has to open the files too, or it would promise a success that the
    // real run does not have.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "--force", "Gloria.mid", "Locked.mid"},
             {"pack", "--force", "--dry-run", "Gloria.mid", "Locked.mid"},
             {"add", "Gloria.mid", "Locked.mid"},
             {"add", "--dry-run", "Gloria.mid", "Locked.mid"}}) {
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 2) << args[1];
        EXPECT_NE(result.err.find("hymnes: Locked.mid cannot be read: Permission denied"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(container(), TWO_HYMNS) << args[1];
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}
#endif

TEST_F(Hymnes, PackRefusesAFileOver2GiBAndWarnsOfWindowsNames) {
    put("huge.mid", "");
    // 2147483648 is 2^31, one byte more than the greatest size taken, so this is the smallest file
    // that must be refused.
    fs::resize_file(work / "huge.mid", 2147483648ull); // sparse: no disk is used
    run_result huge = hymnes({"pack", "-f", "new.hymnes", "huge.mid"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("huge.mid is over 2147483647 bytes"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "new.hymnes"));
#if !defined(_WIN32)
    // CON is a device name on Windows, and a question mark cannot stand in a file name there, so
    // these files can only be made elsewhere. They get a warning and not a refusal: the status
    // stays 0 and the names are stored unchanged.
    put("CON.mid", AMEN);
    put("x?y.mid", PSALM);
    run_result windows = hymnes({"pack", "-f", "new.hymnes", "CON.mid", "x?y.mid"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_NE(windows.err.find("warning: CON.mid: Windows cannot create"), std::string::npos);
    EXPECT_NE(windows.err.find("warning: x?y.mid: Windows cannot create"), std::string::npos);
    EXPECT_EQ(read_file(work / "new.hymnes"), entry("CON", AMEN) + entry("x?y", PSALM));
#endif
}

TEST_F(Hymnes, PackForceReplacesByRename) {
    put("carte.hymnes", TWO_HYMNS);
    put("Z.mid", AMEN);
    EXPECT_EQ(hymnes({"pack", "--force", "Z.mid"}).status, 0);
    // The two entries from before are gone; add would have kept them beside the new one.
    EXPECT_EQ(container(), entry("Z", AMEN));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace

namespace {

TEST_F(Hymnes, PackAFolderTakesItsMidFilesInTheByteOrderOfTheirNames) {
    for (const char* name :
         {"Z.MID", "a.mid", "\xc4\x82.mid", ".hidden.mid", "notes.txt", "sub.mid/inner.mid"}) {
        // The contents are made from the name, so an entry that got another file's bytes would
        // show.
        put(std::string("hymns/") + name, hymn(name));
    }
    // In byte order Z (5A) comes before a (61), then l (6C), then the letter whose first byte is
    // C4. An order that ignores case would put Z after a.
    std::string expected = entry("Z", hymn("Z.MID")) + entry("a", hymn("a.mid"));
#if !defined(_WIN32)
    // The target is relative to the link's own folder. The link is followed: its entry has the
    // link's name and the bytes of a.mid.
    fs::create_symlink("a.mid", work / "hymns" / "link.mid");
    expected += entry("link", hymn("a.mid"));
#endif
    expected += entry("\xc4\x82", hymn("\xc4\x82.mid"));
    // Names in UTF-8 on Windows too, whose code page has no A with breve.
    run_result result = hymnes({"pack", "-v", "--names-to", "UTF-8", "hymns/"});
    EXPECT_EQ(result.status, 0) << result.err;
    // What was left out, then each entry packed.
    EXPECT_EQ(result.out.substr(0, result.out.find("packed ")),
              "left out hymns/.hidden.mid: its name begins with a dot\n"
              "left out hymns/notes.txt: its name does not end in .mid\n"
              "left out hymns/sub.mid: it is a folder, and folders in a folder are "
              "not entered\n");
    // Only the first two lines are compared, as the third is the link's, which is not made on
    // Windows.
    EXPECT_EQ(result.out.substr(result.out.find("packed ")).rfind("packed Z\npacked a\n", 0), 0u)
        << result.out;
    EXPECT_EQ(container(), expected);
    // Without -v nothing is printed, and the folder gives the same entries with or without the
    // slash after its name. --force is needed because the container exists by now.
    EXPECT_EQ(hymnes({"pack", "--names-to", "UTF-8", "--force", "hymns"}).out, ""); // quiet
    EXPECT_EQ(container(), expected);
}

TEST_F(Hymnes, PackReadsAListOfFilesFromStandardInputOrAFile) {
    put("a.mid", hymn("a"));
    put("in folder/b.mid", hymn("b"));
    put("hymns/c.mid", hymn("c"));
    // As Notepad writes it: a BOM, CR LF, an empty line; a folder in the list; FILE first.
    put("list.txt", "\xef\xbb\xbfin folder/b.mid\r\n\r\nhymns\r\n");
    run_result result = hymnes({"pack", "-T", "-", "a.mid"}, work / "list.txt");
    EXPECT_EQ(result.status, 0) << result.err;
    // The BOM must not become part of the first name, nor the CR part of any, or those files would
    // not be found. The empty line is passed over, and the folder gives its c.mid where it stands
    // in the list.
    EXPECT_EQ(container(), entry("a", hymn("a")) + entry("b", hymn("b")) + entry("c", hymn("c")));

    // The 27 bytes are 11 for the first name, 1 for the zero and 15 for the second name: the last
    // zero of the literal is left out, so a name that ends with the list must be taken too.
    put("list0", std::string("hymns/c.mid\0in folder/b.mid\0", 27));
    result = hymnes({"pack", "-f", "zero.hymnes", "--null", "--files-from", "list0"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The order is that of the list, c before b; names are sorted only within a folder.
    EXPECT_EQ(read_file(work / "zero.hymnes"), entry("c", hymn("c")) + entry("b", hymn("b")));

    // An empty line names nothing, so this list is as good as empty. It must be an error and not
    // make a container without entries.
    put("empty.txt", "\r\n");
    result = hymnes({"pack", "-f", "none.hymnes", "-T", "empty.txt"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "hymnes: the list empty.txt names no file\n");
    result = hymnes({"pack", "-f", "none.hymnes", "-T", "missing.txt"});
    EXPECT_EQ(result.status, 2);
    // Holds for both runs above, the list without names and the list that does not exist.
    EXPECT_FALSE(fs::exists(work / "none.hymnes"));
}

} // namespace
