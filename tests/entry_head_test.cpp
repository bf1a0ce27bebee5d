// The one reading of an entry's head, from bytes at an offset: what each head gives, and
// which heads read as a writer writes them.
#include "entry_head.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct head_case {
    const char* label;
    std::string bytes;
    bool found;         // a CR ends a name
    bool digits;        // the length field has digits
    std::int32_t value; // as hymnes-extract uses it
    bool written;       // as a writer writes a head
};

std::ostream& operator<<(std::ostream& out, const head_case& c) {
    return out << c.label;
}

class Heads : public ::testing::TestWithParam<head_case> {};

TEST_P(Heads, ReadAsTheExtractionReadsThem) {
    const head_case& c = GetParam();
    const std::string& bytes = c.bytes;
    auto at = [&](std::uint64_t offset) {
        return offset < bytes.size() ? int{static_cast<unsigned char>(bytes[offset])} : -1;
    };
    std::optional<entry_head> head = read_head(at, 0);
    ASSERT_EQ(head.has_value(), c.found);
    if (!head) {
        return;
    }
    EXPECT_EQ(head->has_digits(), c.digits);
    if (c.digits) {
        EXPECT_EQ(head->field.value(), c.value);
    }
    EXPECT_EQ(is_written_head(*head), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Heads,
    ::testing::Values(
        head_case{"usual", "Amen\r\n12\r\nMThd", true, true, 12, true},
        head_case{"plus_sign", "A\r\n+7\r\n", true, true, 7, true},
        head_case{"no_gap", "A\r12\r\n", true, true, 12, false},
        head_case{"negative", "A\r\n-5\r\n", true, true, -5, false},
        head_case{"no_digits", "A\r\nx\r\n", true, false, 0, false},
        head_case{"sign_alone", "A\r\n+\r\n", true, false, 0, false},
        head_case{"zero_byte_in_name", std::string("A\0B\r\n3\r\n", 8), true, true, 3, false},
        head_case{"beyond_32_bits", "A\r\n99999999999\r\n", true, true, INT32_MAX, false},
        head_case{"most_negative", "A\r\n-99999999999\r\n", true, true, INT32_MIN, false},
        head_case{"no_cr", "no end", false, false, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LengthField, KeepsTheGapAndLeavesTheByteAfterIt) {
    length_field_reader field;
    for (char c : std::string("\n 42")) {
        EXPECT_TRUE(field.take(c));
    }
    EXPECT_FALSE(field.take('\r')); // the separator's, not the field's
    EXPECT_EQ(field.gap_bytes(), 2u);
    EXPECT_FALSE(field.gap_is_one_line_feed());
    EXPECT_EQ(field.value(), 42);
}

} // namespace
