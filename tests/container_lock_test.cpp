// The writers' lock: first the lock itself, taken in this process, then the built hymnes run
// as many writers at once, which must take turns and lose nothing.
#include "container_lock.h"
#include "fixture_builder.h"
#include "midi_builder.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace tool_runner;
using fixture::entry;
using file_map = std::map<std::string, std::string>;

std::string hymn(const std::string& title) {
    using namespace midi_builder;
    return header(0, 1, 96) + track(text_event(0x03, title) + note_on_off() + end_of_track());
}

// A scratch folder per test, below one folder per test process.
class Writers : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = identifier(std::string(info->test_suite_name()) + "_" + info->name());
        case_dir =
            fs::temp_directory_path() / ("hymnes-lock-" + std::to_string(process_id())) / name;
        fs::remove_all(case_dir);
        work = case_dir / "work";
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(case_dir.parent_path()); }

    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories((work / name).parent_path());
        write_file(work / name, bytes);
    }
    fs::path container() const { return work / "carte.hymnes"; }

    // The streams of the n-th tool started, kept apart from every other's.
    fs::path out_of(int n) const { return case_dir / ("out-" + std::to_string(n)); }
    fs::path err_of(int n) const { return case_dir / ("err-" + std::to_string(n)); }
    running_tool launch(int n, const std::vector<std::string>& args) {
        return launch_tool(HYMNES_FILE_NAME, work, args, out_of(n), err_of(n));
    }
    std::vector<running_tool>
    launch_together(const std::vector<std::vector<std::string>>& commands) {
        return tool_runner::launch_together(HYMNES_FILE_NAME, work, commands, [this](int n) {
            return std::pair<fs::path, fs::path>(out_of(n), err_of(n));
        });
    }
    int hymnes(int n, const std::vector<std::string>& args) {
        running_tool tool = launch(n, args);
        return wait_tool(tool);
    }

    // Every entry of the container, by name, as hymnes extract gives it back.
    file_map entries() {
        fs::path out = case_dir / "extracted";
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(hymnes(1000, {"extract", "-C", out.string()}), 0) << read_file(err_of(1000));
        file_map found = files_left(out, "");
        fs::remove_all(out);
        return found;
    }
    // What a writer may leave in the folder: temporary files, and with `lock_files` lock files.
    std::vector<std::string> leftovers(bool lock_files = true) {
        std::vector<std::string> found;
        for (const std::string& name : names_in(work)) {
            if (name.find(".tmp-") != std::string::npos ||
                (lock_files && name.find(".lock") != std::string::npos)) {
                found.push_back(name);
            }
        }
        return found;
    }

    fs::path case_dir;
    fs::path work;
};

// --- the lock itself ------------------------------------------------------------------------

TEST_F(Writers, ASecondLockWaitsForTheFirstThenGivesUpOnce) {
    put("carte.hymnes", entry("Amen", hymn("Amen")));
    std::vector<waiting_for> said;
    writer_wait forever(-1, nullptr);
    std::unique_ptr<container_lock> first, second;
    std::string error;
    ASSERT_EQ(container_lock::take(container().string(), forever, first, error),
              container_lock::outcome::locked)
        << error;
    ASSERT_NE(first->container(), nullptr);

    writer_wait never(0, [&](waiting_for reason) { said.push_back(reason); });
    EXPECT_EQ(container_lock::take(container().string(), never, second, error),
              container_lock::outcome::busy);
    EXPECT_TRUE(said.empty()); // not waited a second
    writer_wait briefly(1.3, [&](waiting_for reason) { said.push_back(reason); });
    EXPECT_EQ(container_lock::take(container().string(), briefly, second, error),
              container_lock::outcome::busy);
    EXPECT_EQ(said, std::vector<waiting_for>{waiting_for::other_writer});

    first.reset();
    EXPECT_EQ(container_lock::take(container().string(), never, second, error),
              container_lock::outcome::locked)
        << error;
    second.reset();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Writers, AWaiterLocksTheContainerThatReplacedTheOneItWaitedFor) {
    put("carte.hymnes", entry("Old", hymn("Old")));
    put("new.hymnes", entry("New", hymn("New")));
    writer_wait forever(-1, nullptr);
    std::unique_ptr<container_lock> holder, waiter;
    std::string error;
    ASSERT_EQ(container_lock::take(container().string(), forever, holder, error),
              container_lock::outcome::locked);
    std::atomic<bool> done{false};
    container_lock::outcome got = container_lock::outcome::busy;
    std::thread waiting([&] {
        writer_wait patient(-1, nullptr);
        got = container_lock::take(container().string(), patient, waiter, error);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    holder->before_replace();
    fs::rename(work / "new.hymnes", container());
    holder.reset();
    waiting.join();
    ASSERT_EQ(got, container_lock::outcome::locked) << error;
    std::string seen;
    for (int c; (c = std::fgetc(waiter->container())) != EOF;) {
        seen += static_cast<char>(c);
    }
    EXPECT_EQ(seen, entry("New", hymn("New")));
}

TEST_F(Writers, AWaiterFindsNothingWhenTheContainerWasRemovedMeanwhile) {
    put("carte.hymnes", entry("Old", hymn("Old")));
    writer_wait forever(-1, nullptr);
    std::unique_ptr<container_lock> holder, waiter;
    std::string error;
    ASSERT_EQ(container_lock::take(container().string(), forever, holder, error),
              container_lock::outcome::locked);
    container_lock::outcome got = container_lock::outcome::locked;
    std::thread waiting([&] {
        writer_wait patient(-1, nullptr);
        got = container_lock::take(container().string(), patient, waiter, error);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder->before_replace();
    fs::remove(container());
    holder.reset();
    waiting.join();
    EXPECT_EQ(got, container_lock::outcome::missing); // add then makes one; remove says so
}

TEST_F(Writers, ThereIsNothingToLockWhereNoContainerIs) {
    writer_wait never(0, nullptr);
    std::unique_ptr<container_lock> lock;
    std::string error;
    EXPECT_EQ(container_lock::take(container().string(), never, lock, error),
              container_lock::outcome::missing);
    EXPECT_EQ(container_lock::take((work / "no" / "carte.hymnes").string(), never, lock, error),
              container_lock::outcome::missing);
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
}

// --- many writers at once -------------------------------------------------------------------

constexpr int WRITERS = 16;

// Writers that add new names, remove old ones, and add one name twice from two folders. Every
// change must be in the container afterwards, the name added twice as one of its versions.
TEST_F(Writers, AtOnceOnOneContainerTheyLoseNothing) {
    const int removes = WRITERS / 4;
    const int adds = WRITERS - removes - 2;
    std::string old_container;
    file_map expected;
    for (int i = 0; i < removes + 2; ++i) {
        std::string name = "old" + std::to_string(i);
        old_container += entry(name, hymn(name));
        expected[name + ".mid"] = hymn(name);
    }
    put("carte.hymnes", old_container);
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < adds; ++i) {
        std::string name = "new" + std::to_string(i);
        put("in/" + name + ".mid", hymn(name));
        expected[name + ".mid"] = hymn(name);
        commands.push_back({"add", "in/" + name + ".mid"});
    }
    for (int i = 0; i < removes; ++i) {
        std::string name = "old" + std::to_string(i);
        expected.erase(name + ".mid");
        commands.push_back({"remove", name});
    }
    put("a/twice.mid", hymn("twice, from a"));
    put("b/twice.mid", hymn("twice, from b"));
    commands.push_back({"add", "a/twice.mid"});
    commands.push_back({"add", "b/twice.mid"});

    std::vector<running_tool> running = launch_together(commands);
    for (std::size_t n = 0; n < running.size(); ++n) {
        EXPECT_EQ(wait_tool(running[n]), 0)
            << commands[n][0] << " " << commands[n][1] << ": " << read_file(err_of(int(n)));
    }

    file_map found = entries();
    ASSERT_EQ(found.count("twice.mid"), 1u);
    EXPECT_TRUE(found["twice.mid"] == hymn("twice, from a") ||
                found["twice.mid"] == hymn("twice, from b"));
    found.erase("twice.mid");
    EXPECT_EQ(found, expected);
    EXPECT_EQ(hymnes(1001, {"check"}), 0) << read_file(out_of(1001));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Writers, AtOnceMakingTheContainerTheyLoseNothing) {
    file_map expected;
    std::vector<std::vector<std::string>> commands;
    for (int n = 0; n < WRITERS; ++n) {
        std::string name = "hymn" + std::to_string(n);
        put("in/" + name + ".mid", hymn(name));
        expected[name + ".mid"] = hymn(name);
        commands.push_back({"add", "in/" + name + ".mid"});
    }
    std::vector<running_tool> running = launch_together(commands);
    for (int n = 0; n < WRITERS; ++n) {
        EXPECT_EQ(wait_tool(running[std::size_t(n)]), 0) << read_file(err_of(n));
    }
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(hymnes(1001, {"check"}), 0) << read_file(out_of(1001));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Writers, PackWithoutForceRefusesAContainerThatAnotherWriterMade) {
    put("in/a.mid", hymn("a"));
    put("in/b.mid", hymn("b"));
    std::vector<running_tool> running =
        launch_together({{"pack", "in/a.mid"}, {"pack", "in/b.mid"}});
    int statuses[] = {wait_tool(running[0]), wait_tool(running[1])};
    // One made it; the other found it there, before it started or when it was to publish.
    EXPECT_EQ(std::multiset<int>(std::begin(statuses), std::end(statuses)),
              (std::multiset<int>{0, 1}));
    file_map found = entries();
    EXPECT_TRUE(found == (file_map{{"a.mid", hymn("a")}}) ||
                found == (file_map{{"b.mid", hymn("b")}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Writers, WaitTakesANumberOfSeconds) {
    put("in/a.mid", hymn("a"));
    for (const char* bad : {"-1", "soon"}) {
        EXPECT_EQ(hymnes(0, {"add", "--wait", bad, "in/a.mid"}), 2) << bad;
        EXPECT_NE(read_file(err_of(0)).find("--wait"), std::string::npos) << read_file(err_of(0));
    }
    EXPECT_EQ(hymnes(0, {"add", "--wait", "0.5", "in/a.mid"}), 0) << read_file(err_of(0));
    EXPECT_EQ(hymnes(0, {"remove", "--wait", "0", "a"}), 0) << read_file(err_of(0));
    EXPECT_EQ(hymnes(0, {"pack", "--force", "--wait", "2", "in/a.mid"}), 0) << read_file(err_of(0));
}

// A large add, started and caught once it writes its new container, with the lock held.
class Interrupted : public Writers {
  protected:
    void SetUp() override {
        Writers::SetUp();
        put("carte.hymnes", entry("Amen", hymn("Amen")));
        std::vector<std::string> args{"add"};
        for (int i = 0; i < 4; ++i) {
            std::string name = "in/big" + std::to_string(i) + ".mid";
            put(name, fixture::payload(32 << 20, static_cast<unsigned>(i)));
            args.push_back(name);
        }
        put("in/small.mid", hymn("small"));
        put("in/later.mid", hymn("later"));
        big = launch(100, args);
        for (int i = 0; i < 20000 && leftovers(false).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_EQ(leftovers(false).size(), 1u);
    }

    running_tool big;
};

TEST_F(Interrupted, AKilledWriterLeavesTheOldContainerAndNoLock) {
    kill_tool(big);
    EXPECT_NE(wait_tool(big), 0);
    EXPECT_EQ(read_file(container()), entry("Amen", hymn("Amen")));
    std::vector<std::string> left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".carte.hymnes.tmp-", 0), 0u) << left[0];
    fs::remove(work / left[0]);
    // The lock went with its holder: the next writer need not wait at all.
    EXPECT_EQ(hymnes(0, {"add", "--wait", "0", "in/small.mid"}), 0) << read_file(err_of(0));
    EXPECT_EQ(entries(), (file_map{{"Amen.mid", hymn("Amen")}, {"small.mid", hymn("small")}}));
}

#if defined(_WIN32)
// Windows renames nothing over a file that a reader has open: the writer waits for it.
TEST_F(Writers, AReaderThatKeepsTheContainerOpenMakesAWriterWaitOrGiveUp) {
    put("carte.hymnes", entry("Amen", hymn("Amen")));
    put("in/small.mid", hymn("small"));
    // Opened as a reader opens it, and not inherited by the tools this test starts.
    HANDLE reader =
        CreateFileW(container().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(hymnes(0, {"add", "--wait", "0.5", "in/small.mid"}), 3);
    EXPECT_NE(read_file(err_of(0)).find("kept it open"), std::string::npos) << read_file(err_of(0));
    EXPECT_EQ(read_file(container()), entry("Amen", hymn("Amen")));

    running_tool patient = launch(1, {"add", "in/small.mid"});
    std::string said;
    for (int i = 0; i < 300 && said.empty(); ++i) {
        Sleep(10);
        said = read_file(err_of(1));
    }
    EXPECT_NE(said.find("waiting for the programs that have carte.hymnes open"), std::string::npos)
        << said;
    EXPECT_EQ(WaitForSingleObject(patient.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(reader);
    EXPECT_EQ(wait_tool(patient), 0) << read_file(err_of(1));
    EXPECT_EQ(entries(), (file_map{{"Amen.mid", hymn("Amen")}, {"small.mid", hymn("small")}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
#else
TEST_F(Interrupted, AStoppedWriterMakesTheOthersWaitOrGiveUp) {
    kill(big.process, SIGSTOP);
    std::string before = read_file(container());
    EXPECT_EQ(hymnes(0, {"add", "--wait", "1", "in/small.mid"}), 3);
    EXPECT_NE(read_file(err_of(0)).find("is busy"), std::string::npos) << read_file(err_of(0));
    EXPECT_EQ(read_file(container()), before);
    EXPECT_EQ(leftovers(false).size(), 1u); // the stopped writer's own

    running_tool patient = launch(1, {"add", "in/later.mid"});
    std::string said;
    for (int i = 0; i < 300 && said.empty(); ++i) {
        usleep(10000);
        said = read_file(err_of(1));
    }
    EXPECT_NE(said.find("waiting for another change to carte.hymnes"), std::string::npos) << said;
    EXPECT_EQ(waitpid(patient.process, nullptr, WNOHANG), 0); // still waiting
    kill(big.process, SIGCONT);
    EXPECT_EQ(wait_tool(big), 0) << read_file(err_of(100));
    EXPECT_EQ(wait_tool(patient), 0) << read_file(err_of(1));
    file_map found = entries();
    EXPECT_EQ(found.size(), 6u);
    EXPECT_EQ(found["later.mid"], hymn("later"));
    EXPECT_EQ(found["big3.mid"], fixture::payload(32 << 20, 3));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Writers, ReadersAlwaysFindAWholeContainerWhileWritersWork) {
    std::string old_container;
    for (int i = 0; i < 8; ++i) {
        std::string name = "old" + std::to_string(i);
        old_container += entry(name, hymn(name));
    }
    put("carte.hymnes", old_container);
    std::vector<running_tool> running;
    for (int n = 0; n < 8; ++n) {
        std::string name = "new" + std::to_string(n);
        put("in/" + name + ".mid", hymn(name));
        running.push_back(launch(n, {"add", "in/" + name + ".mid"}));
        running.push_back(launch(100 + n, {"remove", "old" + std::to_string(n)}));
    }
    int checks = 0;
    auto writing = [&] {
        return std::any_of(running.begin(), running.end(), [](const running_tool& tool) {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(tool.process), &info,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == 0;
        });
    };
    while (checks < 20 || writing()) {
        ASSERT_EQ(hymnes(1002, {"check"}), 0) << read_file(out_of(1002));
        ++checks;
    }
    for (running_tool& tool : running) {
        EXPECT_EQ(wait_tool(tool), 0);
    }
    EXPECT_EQ(entries().size(), 8u);
}
#endif

} // namespace
