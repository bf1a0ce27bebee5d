// Unit tests of the four reading operations, on real stdio streams over scratch files:
// what each one consumes, what it pushes back, and when the end-of-file indicator is set.
#include "container_reader.h"
#include "fixture_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using fixture::payload;

// Feeds hand-made bytes to the entry readers and checks the state they leave behind. An entry is a
// name ended by a carriage return, a decimal length after optional whitespace, two separator bytes
// and then the payload. The fixture holds one `extraction_state`, through which the readers pass
// streams, length, counter and flags to one another. A test loads a container, presets the fields
// the operation reads, calls it, and then looks at the fields, the target and the next unread
// byte. The end indicator has to be checked before that next byte is fetched, because fetching may
// set it. Tables of cases start from a fresh state on each round.
class ContainerReader : public ::testing::Test {
  protected:
    // Each test process keeps its files in a folder of its own: tmpfile() is not used, as
    // some Windows C libraries open another process's temporary file under the same name.
    static void SetUpTestSuite() {
#if defined(_WIN32)
        int process = _getpid();
#else
        int process = static_cast<int>(getpid());
#endif
        folder = fs::temp_directory_path() / ("hymnes-unit-" + std::to_string(process));
        // Process numbers are reused, so a folder left by an earlier run that did not finish may
        // already have this name.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    static void TearDownTestSuite() {
        fs::remove_all(folder);
    }

    // The counter runs on for the life of the process, so two calls get different files even after
    // `reset()`. Mode "w+b" lets one stream be written and then read back, and binary mode keeps
    // "\r\n" from being translated on Windows.
    static std::FILE* scratch_file() {
        static int count = 0;
        fs::path path = folder / std::to_string(count++);
        return std::fopen(path.string().c_str(), "w+b");
    }

    // Streams are closed after each test, before the suite removes the folder, since Windows does
    // not delete files that are still open.
    void TearDown() override {
        close_streams();
    }

    void close_streams() {
        if (state->container_stream != nullptr) {
            std::fclose(state->container_stream);
        }
        if (state->target_stream != nullptr) {
            std::fclose(state->target_stream);
        }
        // Cleared pointers make a second call harmless: a test may close its streams itself and
        // `TearDown` then runs over the same state.
        state->container_stream = state->target_stream = nullptr;
    }

    // Starts over with a fresh state, for tests that loop over a table of cases.
    void reset() {
        // The streams must be closed while the old state still holds their pointers; replacing it
        // first would lose them.
        close_streams();
        state = std::make_unique<extraction_state>();
    }

    // Makes `bytes` the container, read from its first byte.
    void load(const std::string& bytes) {
        // Overwrites the pointer without closing an earlier container, so a test that loads more
        // than once calls `reset()` in between.
        state->container_stream = scratch_file();
        ASSERT_NE(state->container_stream, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), state->container_stream);
        // C requires a flush or a repositioning between writing and reading the same stream; this
        // does both and puts the first byte next.
        std::rewind(state->container_stream);
    }

    void open_target() {
        state->target_stream = scratch_file();
        ASSERT_NE(state->target_stream, nullptr);
    }

    // Reads the target back through the stream it was written with, which leaves the position at
    // the end of the file. It is meant to be called once copying is over.
    std::string target_contents() {
        std::FILE* target = state->target_stream;
        std::fflush(target);
        std::rewind(target);
        std::string bytes;
        // `c` is an int so that a payload byte of 0xFF stays distinct from EOF.
        for (int c; (c = std::fgetc(target)) != EOF;) {
            bytes += static_cast<char>(c);
        }
        return bytes;
    }

    // The indicator is set by a read that runs into the end, not by having consumed the last byte.
    // This tells whether the operation under test tried to read further than the file goes.
    bool at_eof() const {
        return std::feof(state->container_stream) != 0;
    }

    int next_byte() {
        return std::fgetc(state->container_stream);
    }

    // Stops at the first zero byte, so a name containing one has to be compared through the buffer
    // itself.
    std::string name() const {
        return state->name_buffer;
    }

    // Value-initialised, which `close_streams()` relies on: both stream pointers must be null
    // until a test opens something.
    std::unique_ptr<extraction_state> state = std::make_unique<extraction_state>();
    static fs::path folder;
};

fs::path ContainerReader::folder;

// --- read_entry_name -------------------------------------------------------------------

TEST_F(ContainerReader, NameEndsAtCarriageReturnWhichIsConsumed) {
    load("Psalm 23\r\n12");
    read_entry_name(*state);
    EXPECT_EQ(name(), "Psalm 23");
    EXPECT_EQ(state->container_ended, 0);
    EXPECT_EQ(state->name_too_long, 0);
    // The line feed stays in the stream; `read_entry_length` later passes over it as leading
    // whitespace.
    EXPECT_EQ(next_byte(), '\n');
}

TEST_F(ContainerReader, NameKeepsLineFeedsAndZeroBytes) {
    // The explicit size of 5 is needed because a string built from the bare literal would stop at
    // the embedded zero.
    load(std::string("\nA\0B\r", 5));
    read_entry_name(*state);
    // The fifth byte compared is the terminator, which stands where the carriage return was in the
    // input.
    EXPECT_EQ(std::string(state->name_buffer, 5), std::string("\nA\0B\0", 5));
    EXPECT_EQ(state->container_ended, 0);
}

TEST_F(ContainerReader, EmptyNameIsAnEntry) {
    // A carriage return straight away gives an empty name, and the entry still counts; an empty
    // name must not be taken for the end of the container.
    load("\r\n0\r\n");
    read_entry_name(*state);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(state->container_ended, 0);
}

TEST_F(ContainerReader, EndOfContainerSetsContainerEnded) {
    // A name that reaches the end of the file without its carriage return is no entry, just like
    // an empty file.
    for (const char* bytes : {"", "cut-off name"}) {
        SCOPED_TRACE(bytes);
        reset();
        load(bytes);
        read_entry_name(*state);
        EXPECT_EQ(state->container_ended, 1);
    }
}

TEST_F(ContainerReader, EndRightAfterANameIsMetByTheNextCall) {
    load("A\r");
    read_entry_name(*state);
    EXPECT_EQ(name(), "A");
    EXPECT_EQ(state->container_ended, 0);
    EXPECT_FALSE(at_eof()); // reading the last byte does not set the indicator
    read_entry_name(*state);
    EXPECT_EQ(state->container_ended, 1);
}

TEST_F(ContainerReader, OverlongNameIsCutToFitAndReadToItsEnd) {
    struct row {
        std::size_t length;
        bool too_long;
    };
    // The longest name that fits, one byte more, and one several times the buffer's size, so that
    // the reader has far more to discard than it can store.
    for (row r : {row{MAX_ENTRY_NAME_LENGTH, false}, row{MAX_ENTRY_NAME_LENGTH + 1, true},
                  row{3 * NAME_BUFFER_SIZE, true}}) {
        SCOPED_TRACE(r.length);
        reset();
        std::string long_name = payload(r.length);
        for (char& c : long_name) {
            // A carriage return would end the name early, and a zero byte would shorten what
            // `name()` returns.
            c = c == '\r' || c == '\0' ? 'x' : c;
        }
        load(long_name + "\rN");
        read_entry_name(*state);
        EXPECT_EQ(state->name_too_long, r.too_long ? 1 : 0);
        EXPECT_EQ(name(), long_name.substr(0, MAX_ENTRY_NAME_LENGTH));
        // Reaching 'N' shows that the surplus was consumed too; otherwise the rest of the name
        // would be read as the entry's length.
        EXPECT_EQ(next_byte(), 'N');
    }
}

TEST_F(ContainerReader, NameTooLongIsClearedByTheNextName) {
    load(std::string(MAX_ENTRY_NAME_LENGTH + 1, 'n') + "\rshort\r");
    read_entry_name(*state);
    ASSERT_EQ(state->name_too_long, 1);
    read_entry_name(*state);
    EXPECT_EQ(state->name_too_long, 0);
    EXPECT_EQ(name(), "short");
}

// --- read_entry_length -----------------------------------------------------------------

struct length_case {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* title;
    std::string bytes;
    std::int32_t expected_length;
    int expected_next; // the byte read next, or EOF
};

class ReadEntryLength : public ContainerReader,
                        public ::testing::WithParamInterface<length_case> {};

TEST_P(ReadEntryLength, ReadsLikePercentDAndPushesBackTheByteAfter) {
    const length_case& c = GetParam();
    load(c.bytes);
    state->entry_length = 77; // the previous entry's length
    read_entry_length(*state);
    EXPECT_EQ(state->entry_length, c.expected_length);
    // Must come before `next_byte()`, which would itself set the indicator when nothing is left.
    // For "\n12" the search for another digit has already met the end; for "\n512\r\n" the
    // carriage return is pushed back and the indicator stays clear.
    EXPECT_EQ(at_eof(), c.expected_next == EOF);
    EXPECT_EQ(next_byte(), c.expected_next);
}

// Must equal the length preset in the test body above; a case expecting it says that the field was
// left untouched.
constexpr std::int32_t STALE = 77;

// With no digits the old length survives: "\nx12" leaves 'x' unread and the length at 77, while
// "\n-x" also uses up the sign. Values outside 32 bits are clamped, not wrapped, so 2147483648
// gives 2147483647. The digits of an oversized number are still consumed to the last one, which is
// why the next byte is the carriage return and the payload can still be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEntryLength,
    ::testing::Values(
        length_case{"crlf_form", "\n512\r\n", 512, '\r'},
        length_case{"every_whitespace_in_the_gap", "\n\t\v\f \r7X", 7, 'X'},
        length_case{"no_gap", "9\r\n", 9, '\r'}, length_case{"plus_sign", "\n+12\r\n", 12, '\r'},
        length_case{"minus_sign", "\n-5\r\n", -5, '\r'},
        length_case{"leading_zeros", "\n007\r\n", 7, '\r'}, length_case{"zero", "\n0\r\n", 0, '\r'},
        length_case{"digits_up_to_the_end", "\n12", 12, EOF},
        length_case{"no_digit_keeps_stale_length", "\nx12\r\n", STALE, 'x'},
        length_case{"sign_without_digit_is_consumed", "\n-x", STALE, 'x'},
        length_case{"empty_field_at_the_end", "\n", STALE, EOF},
        length_case{"nothing_left", "", STALE, EOF},
        length_case{"sign_at_the_end", "\n+", STALE, EOF},
        length_case{"int32_max", "\n2147483647\r", INT32_MAX, '\r'},
        length_case{"just_above_int32_max_saturates", "\n2147483648\r", INT32_MAX, '\r'},
        length_case{"huge_saturates_after_all_digits", "\n99999999999999999999999\r", INT32_MAX,
                    '\r'},
        length_case{"int32_min", "\n-2147483648\r", INT32_MIN, '\r'},
        length_case{"just_below_int32_min_saturates", "\n-2147483649\r", INT32_MIN, '\r'},
        length_case{"huge_negative_saturates", "\n-99999999999999999999999\r", INT32_MIN, '\r'}),
    [](const auto& info) { return std::string(info.param.title); });

// --- copy_payload and skip_payload -----------------------------------------------------

TEST_F(ContainerReader, CopyDropsAnySeparatorPairAndCopiesExactlyTheLength) {
    std::string data = payload(1000);
    // The pair is "xy" to show that the two separator bytes are dropped by count and not compared
    // with "\r\n".
    load("xy" + data + "NEXT");
    open_target();
    state->entry_length = 1000;
    copy_payload(*state);
    EXPECT_EQ(target_contents(), data);
    EXPECT_EQ(state->byte_counter, 1000);
    EXPECT_EQ(state->last_byte, static_cast<unsigned char>(data.back()));
    EXPECT_EQ(next_byte(), 'N');
}

TEST_F(ContainerReader, SkipDropsSeparatorAndPayloadAndLeavesLastByte) {
    load("\r\n" + payload(1000) + "NEXT");
    state->entry_length = 1000;
    // An arbitrary preset that would reveal a write: skipping counts the bytes but does not record
    // the last one.
    state->last_byte = 0x5A;
    skip_payload(*state);
    EXPECT_EQ(state->byte_counter, 1000);
    EXPECT_EQ(state->last_byte, 0x5A);
    EXPECT_EQ(next_byte(), 'N');
}

TEST_F(ContainerReader, LengthOfZeroOrLessMovesOnlyTheSeparatorPair) {
    for (std::int32_t length : {0, -1, INT32_MIN}) {
        for (bool copying : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (copying ? " copy" : " skip"));
            reset();
            load("\r\nNEXT");
            state->entry_length = length;
            // A nonzero preset shows that the counter is really reset to 0, not merely left alone;
            // `last_byte`, by contrast, must keep its old value.
            state->byte_counter = 99;
            state->last_byte = 0x5A;
            if (copying) {
                open_target();
                copy_payload(*state);
                EXPECT_EQ(target_contents(), "");
            } else {
                skip_payload(*state);
            }
            EXPECT_EQ(state->byte_counter, 0);
            EXPECT_EQ(state->last_byte, 0x5A);
            EXPECT_EQ(next_byte(), 'N');
        }
    }
}

// Payloads that end exactly at the end of the file, or one byte short of their declared
// length, around the size of the block the copy moves at a time.
TEST_F(ContainerReader, PayloadEndingAtEndOfFileLeavesTheIndicatorClear) {
    // The last size takes two full blocks and a remainder of 7 bytes. Size 1 with one byte missing
    // leaves a separator with no payload behind it.
    for (std::size_t size : {std::size_t{1}, COPY_BUFFER_SIZE - 1, COPY_BUFFER_SIZE,
                             COPY_BUFFER_SIZE + 1, 2 * COPY_BUFFER_SIZE + 7}) {
        for (std::size_t missing : {0, 1}) {
            for (bool copying : {true, false}) {
                SCOPED_TRACE(std::to_string(size) + " missing " + std::to_string(missing) +
                             (copying ? " copy" : " skip"));
                reset();
                std::string data = payload(size, static_cast<unsigned>(size));
                load("\r\n" + data.substr(0, size - missing));
                state->entry_length = static_cast<std::int32_t>(size);
                if (copying) {
                    open_target();
                    copy_payload(*state);
                    EXPECT_EQ(target_contents(), data.substr(0, size - missing));
                } else {
                    skip_payload(*state);
                }
                EXPECT_EQ(state->byte_counter, static_cast<std::int32_t>(size - missing));
                // A whole payload is read without asking for a byte beyond it, so the indicator
                // stays clear even at the very end of the file. One missing byte makes the read
                // run into the end and sets it.
                EXPECT_EQ(at_eof(), missing != 0);
                EXPECT_EQ(container_has_ended(*state), missing != 0);
            }
        }
    }
}

// Passing a payload by seeking must leave what reading past it leaves: the count of stored
// bytes, the offset, the end indicator and the next entry's first byte. Short payloads are
// read past, long ones sought over; both sides of that line, whole and cut short.
TEST_F(ContainerReader, PassLeavesWhatSkipLeaves) {
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{16383}, std::size_t{16384},
                             COPY_BUFFER_SIZE + 1}) {
        for (std::size_t missing : {0, 1}) {
            // An empty payload has no byte to lose, and `size - missing` would wrap around in
            // unsigned arithmetic.
            if (size == 0 && missing != 0) {
                continue;
            }
            SCOPED_TRACE(std::to_string(size) + " missing " + std::to_string(missing));
            // A cut payload gets nothing after it, since following bytes would be taken for the
            // missing part.
            std::string bytes =
                "\r\n" + payload(size).substr(0, size - missing) + (missing != 0 ? "" : "NEXT");
            // Runs the same bytes from a fresh state, with the seekable flag as the difference
            // between the two runs, and returns what can be observed afterwards.
            auto run = [&](bool seekable) {
                reset();
                load(bytes);
                state->container_seekable = seekable ? 1 : 0;
                state->container_size = bytes.size();
                state->entry_length = static_cast<std::int32_t>(size);
                pass_payload(*state);
                return std::make_tuple(state->byte_counter, state->container_offset,
                                       container_has_ended(*state), next_byte());
            };
            auto skipped = run(false);
            EXPECT_EQ(run(true), skipped);
            EXPECT_EQ(std::get<0>(skipped), static_cast<std::int32_t>(size - missing));
            // A whole payload stops before the 4 bytes of "NEXT", a cut one at the end of the
            // file. For size 5 that is offset 7 of 11 bytes when whole, and offset 6 of 6 when one
            // byte is missing.
            EXPECT_EQ(std::get<1>(skipped), bytes.size() - (missing != 0 ? 0 : 4));
        }
    }
}

// Long payloads of a file are copied by the kernel, by offset, beside the stream, where they
// keep their place within a page (else read and write are faster): it must leave what
// reading them leaves, whole and cut short, where the kernel copy begins to be used and where
// it is split into parts, and where it declines.
TEST_F(ContainerReader, CopyInTheKernelLeavesWhatReadingLeaves) {
    // With the two separator bytes the payload starts at offset 2 or at 4096, while the target
    // starts at 0. Only the second start has the same place within a 4096-byte page as the target.
    for (std::size_t before : {std::size_t{0}, std::size_t{4094}}) {
        // One byte below the threshold, exactly on it, and a size that needs a second part of 5
        // bytes.
        for (std::size_t size : {std::size_t{KERNEL_COPY_FROM} - 1, std::size_t{KERNEL_COPY_FROM},
                                 std::size_t{KERNEL_COPY_PART} + 5}) {
            for (std::size_t missing : {0, 1}) {
                SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(size) +
                             " missing " + std::to_string(missing));
                std::string data =
                    payload(size, static_cast<unsigned>(size)).substr(0, size - missing);
                std::string bytes =
                    std::string(before, 'x') + "\r\n" + data + (missing != 0 ? "" : "NEXT");
                auto run = [&](bool seekable) {
                    reset();
                    load(bytes);
                    open_target();
                    // Moves the stream past the filler. `next_byte()` does not update the state,
                    // so the offset is set by hand below; the two must agree, because the kernel
                    // copy works by offset and the plain one by stream position.
                    for (std::size_t i = 0; i < before; ++i) {
                        next_byte();
                    }
                    state->container_offset = before;
                    state->container_seekable = seekable ? 1 : 0;
                    state->container_size = bytes.size();
                    state->entry_length = static_cast<std::int32_t>(size);
                    copy_payload(*state);
                    // The target is reduced to a yes or no, so a mismatch does not print a whole
                    // payload.
                    return std::make_tuple(target_contents() == data, state->byte_counter,
                                           state->container_offset, container_has_ended(*state),
                                           state->last_byte, next_byte());
                };
                auto read = run(false);
                EXPECT_EQ(run(true), read);
                // Equal runs could both be wrong, so the reading run is also checked against the
                // data itself.
                EXPECT_TRUE(std::get<0>(read));
                EXPECT_EQ(std::get<1>(read), static_cast<std::int32_t>(data.size()));
            }
        }
    }
}

TEST_F(ContainerReader, PayloadCutShortIsNeverPadded) {
    load("\r\nabcd");
    open_target();
    // The declared length is far larger than the four bytes present; the counter reports what was
    // stored, not what was declared.
    state->entry_length = 1000000;
    copy_payload(*state);
    EXPECT_EQ(target_contents(), "abcd");
    EXPECT_EQ(state->byte_counter, 4);
    EXPECT_EQ(state->last_byte, 'd');
    EXPECT_TRUE(container_has_ended(*state));
}

TEST_F(ContainerReader, SeparatorPairCutShortCopiesNothing) {
    // Half a separator: the end is met before the payload starts, so the length of 5 has no effect
    // on the counter.
    load("\r");
    open_target();
    state->entry_length = 5;
    copy_payload(*state);
    EXPECT_EQ(target_contents(), "");
    EXPECT_EQ(state->byte_counter, 0);
    EXPECT_TRUE(container_has_ended(*state));
}

#if defined(__linux__)
TEST_F(ContainerReader, WriteErrorStillConsumesThePayload) {
    std::size_t size = 3 * COPY_BUFFER_SIZE;
    load("\r\n" + payload(size) + "NEXT");
    // On Linux this device accepts opening but fails writes as if the disk were full.
    state->target_stream = std::fopen("/dev/full", "wb");
    ASSERT_NE(state->target_stream, nullptr);
    state->entry_length = static_cast<std::int32_t>(size);
    copy_payload(*state);
    EXPECT_NE(std::ferror(state->target_stream), 0);
    EXPECT_EQ(state->byte_counter, static_cast<std::int32_t>(size));
    // The container must be read on after the failed write, or the next name would be taken from
    // the middle of this payload. The error itself stays visible on the target stream.
    EXPECT_EQ(next_byte(), 'N');
}
#endif

// --- read errors -----------------------------------------------------------------------

#if defined(__GLIBC__)
// A stream that hands out `good` bytes and then fails every read, as a bad disk does.
struct failing_source {
    std::string good;
    std::size_t position = 0;
};

ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<failing_source*>(cookie);
    if (source->position == source->good.size()) {
        // For a custom stream -1 reports an error, whereas 0 would report an ordinary end of file.
        return -1;
    }
    // Handing out fewer bytes than requested is allowed; the failure comes with the call after the
    // last good byte.
    std::size_t n = std::min(size, source->good.size() - source->position);
    std::memcpy(buffer, source->good.data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

TEST_F(ContainerReader, ReadErrorCountsAsTheEndWhereverItStrikes) {
    std::string container = fixture::entry("A", payload(100));
    // From a failure on the very first read to one that strikes just after the complete entry.
    for (std::size_t good : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6},
                             container.size() - 1, container.size()}) {
        SCOPED_TRACE(good);
        reset();
        failing_source source{container.substr(0, good)};
        // Only reading is supplied; without a seek function the stream cannot be repositioned.
        cookie_io_functions_t io{read_then_fail, nullptr, nullptr, nullptr};
        state->container_stream = fopencookie(&source, "r", io);
        ASSERT_NE(state->container_stream, nullptr);
        read_entry_name(*state);
        if (state->container_ended == 0) {
            read_entry_length(*state);
            skip_payload(*state);
            // When the whole entry is available, skipping ends exactly on its last byte and need
            // not meet the error; the next name read does.
            EXPECT_TRUE(container_has_ended(*state) || good == container.size());
            read_entry_name(*state);
        }
        EXPECT_EQ(state->container_ended, 1);
        // The state reports an ordinary end, so the stream's error flag is what still tells a
        // failed read from a finished file.
        EXPECT_NE(std::ferror(state->container_stream), 0);
        close_streams(); // before `source` goes away
    }
}
#endif

} // namespace
