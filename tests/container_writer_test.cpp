// End-to-end rows for what every change to a container promises: a dry run changes nothing,
// a damaged container is refused, and a failure or a kill leaves the old container as it was.
#include "hymnes_fixture.h"

namespace {

// The container is put once and shared by all rows: as no row may change it, each one starts from
// the same two entries, and a row that did write would show up at its own check.
TEST_F(Hymnes, DryRunSaysWhatAndChangesNothing) {
    put("carte.hymnes", TWO_HYMNS);
    put("Amen.mid", hymn("new"));
    put("Gloria.mid", hymn("Gloria"));
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    // The expected text follows the container's order, with replaced entries in place and new ones
    // at the end. Sizes are taken from the payloads, so the rows hold whatever hymn() builds.
    for (const row& r : std::vector<row>{
             {{"pack", "--dry-run", "-f", "other.hymnes", "Gloria.mid"},
              "would pack Gloria (" + std::to_string(hymn("Gloria").size()) +
                  " bytes) from Gloria.mid\n"},
             {{"add", "--dry-run", "Amen.mid", "Gloria.mid"},
              "would replace Amen (" + std::to_string(hymn("new").size()) +
                  " bytes) from Amen.mid\nwould append Gloria (" +
                  std::to_string(hymn("Gloria").size()) + " bytes) from Gloria.mid\n"},
             // Only what changes, then the summary; -v every entry.
             {{"remove", "--dry-run", "Amen"}, "would remove Amen\nwould remove 1 entry, keep 1\n"},
             {{"remove", "--dry-run", "-v", "Amen"},
              "would remove Amen\nwould keep Psalm 23\nwould remove 1 entry, keep 1\n"},
             {{"add", "--dry-run", "-v", "Gloria.mid"},
              "would keep Amen\nwould keep Psalm 23\nwould append Gloria (" +
                  std::to_string(hymn("Gloria").size()) + " bytes) from Gloria.mid\n"},
         }) {
        run_result result = hymnes(r.args);
        EXPECT_EQ(result.status, 0) << r.args[0] << result.err;
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(container(), TWO_HYMNS);
        // The pack row names this file with -f. It must not come into being, not even empty.
        EXPECT_FALSE(fs::exists(work / "other.hymnes"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Silent when all went well; -v names each entry written or removed, once it is in place.
TEST_F(Hymnes, WritersAreQuietUnlessVerbose) {
    put("Amen.mid", hymn("new"));
    put("Gloria.mid", hymn("Gloria"));
    put("Psalm 23.mid", PSALM);
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    // The rows build on each other and must stay in this order: pack makes a container of Psalm 23
    // and Amen, Gloria is added and removed again, and the second pack needs --force because a
    // container now stands there. The last two rows give Gloria before Amen, yet expect Amen
    // first: messages come in the order of the container, not of the arguments.
    for (const row& r : std::vector<row>{
             {{"pack", "Psalm 23.mid", "Amen.mid"}, ""},
             {{"add", "Gloria.mid"}, ""},
             {{"remove", "Gloria"}, ""},
             {{"pack", "--force", "-v", "Psalm 23.mid", "Amen.mid"},
              "packed Psalm 23\npacked Amen\n"},
             {{"add", "-v", "Gloria.mid", "Amen.mid"}, "replaced Amen\nadded Gloria\n"},
             {{"remove", "--verbose", "Gloria", "Amen"}, "removed Amen\nremoved Gloria\n"},
         }) {
        run_result result = hymnes(r.args);
        EXPECT_EQ(result.status, 0) << r.args[0] << result.err;
        EXPECT_EQ(result.out, r.out) << r.args[0];
        EXPECT_EQ(result.err, "");
    }
    // After the last row has removed Amen and Gloria, Psalm 23 is left, byte for byte as it was
    // packed.
    EXPECT_EQ(container(), entry("Psalm 23", PSALM));
}

TEST_F(Hymnes, AddAndRemoveRefuseADamagedContainer) {
    put("Amen.mid", AMEN);
    // Three ways for the second entry to be broken: it declares 100 bytes but has only the 3 of
    // "cut", its name runs to the end of the file with no length, or its length field "zz" is no
    // number. Entry A is whole in each, so removing A is refused for damage elsewhere in the
    // container, not because A cannot be found.
    for (const std::string& damaged :
         {entry("A", AMEN) + entry_declaring("B", "100", "cut"), entry("A", AMEN) + "Bcut",
          entry("A", AMEN) + "B\r\nzz" + AMEN}) {
        put("carte.hymnes", damaged);
        for (const auto& args :
             std::vector<std::vector<std::string>>{{"add", "Amen.mid"}, {"remove", "A"}}) {
            run_result result = hymnes(args);
            EXPECT_EQ(result.status, 1) << args[0];
            EXPECT_NE(result.err.find("is damaged"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("'hymnes check -f carte.hymnes'"), std::string::npos);
            EXPECT_EQ(container(), damaged);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }
}

#if !defined(_WIN32)
TEST_F(Hymnes, TheNewContainerKeepsTheOldPermissionsAndLinks) {
    put("real.hymnes", TWO_HYMNS);
    // The mode has to differ from what a newly created file would usually get, or losing the old
    // permissions could go unnoticed.
    fs::permissions(work / "real.hymnes", fs::perms(0640));
    fs::create_symlink("real.hymnes", work / "carte.hymnes");
    put("Gloria.mid", hymn("Gloria"));
    ASSERT_EQ(hymnes({"add", "Gloria.mid"}).status, 0);
    // Renaming a new file onto the link's own path would turn the link into a plain file and leave
    // real.hymnes old. This check and the next one catch both halves of that.
    EXPECT_TRUE(fs::is_symlink(work / "carte.hymnes"));
    EXPECT_EQ(read_file(work / "real.hymnes"), TWO_HYMNS + entry("Gloria", hymn("Gloria")));
    EXPECT_EQ(fs::status(work / "real.hymnes").permissions(), fs::perms(0640));
}

TEST_F(Hymnes, AnInputThatCannotBeReadWholeLeavesTheContainerAlone) {
    // /proc files claim a size of 0 and then give more: the bytes are not the size read.
    put("carte.hymnes", TWO_HYMNS);
    // A readable input comes first in both commands, so the failure comes with a good entry
    // already named, and that entry must not reach the container either.
    put("Gloria.mid", hymn("Gloria"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "--force", "Gloria.mid", "/proc/self/status"},
             {"add", "Gloria.mid", "/proc/self/status"}}) {
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("/proc/self/status could not be read whole"), std::string::npos)
            << result.err;
        EXPECT_EQ(container(), TWO_HYMNS);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A small file system that fills up; mounting needs root, so elsewhere the test is skipped.
class FullDisk : public Hymnes {
  protected:
    void SetUp() override {
        Hymnes::SetUp();
        disk = case_dir / "disk";
        fs::create_directories(disk);
        std::string mount =
            "mount -t tmpfs -o size=4m hymnes-test " + disk.string() + " 2>/dev/null";
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is. The
        // flag below stays false in that case, so nothing is unmounted that was not mounted.
        if (std::system(mount.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            // Unmounting comes before the base class's TearDown, which then finds an ordinary
            // directory and not a busy mount point.
            std::system(("umount " + disk.string()).c_str());
        }
        Hymnes::TearDown();
    }
    std::vector<std::string> disk_names() { return names_in(disk); }

    fs::path disk;
    bool mounted = false;
};

TEST_F(FullDisk, PackAndAddLeaveTheOldContainer) {
    write_file(disk / "carte.hymnes", TWO_HYMNS);
    put("big.mid", payload(3 << 20, 7)); // the new container cannot fit beside the old one
    // 3 MiB and 1 MiB of payload make 4 MiB, the whole size of the file system before any name,
    // length or old entry is counted. The inputs lie in the work folder, so they take none of that
    // space.
    put("more.mid", payload(1 << 20, 8));
    std::string where = (disk / "carte.hymnes").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pack", "--force", "-f", where, "big.mid", "more.mid"},
             {"add", "-f", where, "big.mid", "more.mid"}}) {
        run_result result = hymnes(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("it is as it was"), std::string::npos) << result.err;
        EXPECT_EQ(read_file(disk / "carte.hymnes"), TWO_HYMNS);
        EXPECT_EQ(disk_names(), std::vector<std::string>{"carte.hymnes"});
    }
}

TEST_F(Hymnes, AKillDuringAPackLeavesTheOldContainer) {
    put("carte.hymnes", TWO_HYMNS);
    std::vector<std::string> args{"pack", "--force"};
    // Six files of 32 MiB give 192 MiB to write, so that the pack is still busy when the loop
    // below notices its temporary file.
    for (int i = 0; i < 6; ++i) {
        std::string name = "big" + std::to_string(i) + ".mid";
        put(name, payload(32 << 20, static_cast<unsigned>(i)));
        args.push_back(name);
    }
    for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        pid_t child =
            launch_tool(HYMNES_FILE_NAME, work, args, case_dir / "stdout", case_dir / "stderr")
                .process;
        // Wait until it writes the new container, then stop it.
        for (int i = 0; i < 20000 && leftovers().empty(); ++i) {
            // 20000 waits of 100 microseconds bound the polling at about two seconds of sleep, so
            // a pack that does not start fails the test instead of hanging it.
            usleep(100);
        }
        ASSERT_EQ(leftovers().size(), 1u);
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        // The tool must die of the signal itself, even where it tidies up first. A normal exit,
        // whatever its status, fails here, and so does a pack that finished before the signal
        // came.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_EQ(container(), TWO_HYMNS);
        std::vector<std::string> left = leftovers();
        if (signal_number == SIGKILL) {
            // No handler runs: the leftover is named as the man page says.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind(".carte.hymnes.tmp-", 0), 0u) << left[0];
            // The next round takes any leftover as the sign that its own pack is writing, and
            // expects exactly one, so this one has to go first.
            fs::remove(work / left[0]);
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}
#endif

} // namespace
