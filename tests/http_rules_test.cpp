// The rules of HTTP the server applies before any route: the Host, the encodings a client
// takes, entity tags in conditions, and the parts of a path.
#include "http_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpRules, OnlyThisMachinesNamesWithThePortOrWithoutItOnPort80) {
    const struct {
        const char* host;
        int port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8423", 8423, true},   {"LOCALHOST:8423", 8423, true},
        {"[::1]:8423", 8423, true},       {"127.0.0.1", 8423, false},
        {"127.0.0.1", 80, true},          {"localhost", 80, true},
        {"127.0.0.1:80", 80, true},       {"127.0.0.1:8423", 80, false},
        {"evil.example:80", 80, false},   {"127.0.0.1:8423.evil", 8423, false},
        {"127.0.0.1:08423", 8423, false}, {"", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.host, c.port), c.allowed) << c.host << " on " << c.port;
    }
}

// The weight given to gzip by name beats the star's: "*, gzip;q=0.0" is a refusal. A coding is
// compared as a whole word, so "gzipped" does not count.
TEST(HttpRules, GzipIsTakenWhenNamedOrStarredAndNotWeighedZero) {
    const struct {
        const char* accept;
        bool gzip;
    } cases[] = {{"gzip", true},
                 {"deflate, gzip;q=0.5", true},
                 {"GZip", true},
                 {"x-gzip", true},
                 {"*", true},
                 {"gzip;q=0", false},
                 {"*, gzip;q=0.0", false},
                 {"deflate, br", false},
                 {"", false},
                 {"*;q=0", false},
                 {"gzipped", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(accepts_gzip(c.accept), c.gzip) << c.accept;
    }
}

// The quotes are part of the tag, which is why the bare g-1-midi below is malformed rather than
// equal.
TEST(HttpRules, ConditionsCompareEntityTagsAsTheRfcSays) {
    const std::string tag = "\"g-1-midi\"";
    // If-Match compares strongly: a weak tag never passes, a malformed list never does.
    EXPECT_TRUE(if_match_passes("\"x\", \"g-1-midi\"", tag));
    EXPECT_TRUE(if_match_passes(" * ", tag));
    EXPECT_FALSE(if_match_passes("W/\"g-1-midi\"", tag));
    EXPECT_FALSE(if_match_passes("g-1-midi", tag));
    EXPECT_FALSE(if_match_passes("\"g-1-midi", tag));
    // If-None-Match compares weakly.
    EXPECT_TRUE(if_none_match_matches("W/\"g-1-midi\"", tag));
    // An empty element between two commas is skipped and does not spoil the list.
    EXPECT_TRUE(if_none_match_matches("\"a\",,\"g-1-midi\"", tag));
    EXPECT_FALSE(if_none_match_matches("\"g-1\"", tag));
    // If-Range takes one strong tag.
    EXPECT_TRUE(if_range_passes(tag, tag));
    EXPECT_FALSE(if_range_passes("W/" + tag, tag));
    // A date is the header's other form; it fails here, as it is no entity tag.
    EXPECT_FALSE(if_range_passes("Wed, 21 Oct 2015 07:28:00 GMT", tag));
}

// Decoding first would turn "1%2fmidi" into two parts and let it pass for the four-part path above
// it. Split first, the slash stays inside the third part.
TEST(HttpRules, APathIsSplitBeforeItIsDecoded) {
    using parts = std::vector<std::string>;
    EXPECT_EQ(path_parts("/api/entries/1/midi?generation=x"),
              (parts{"api", "entries", "1", "midi"}));
    EXPECT_EQ(path_parts("/api/entries/1%2fmidi"), (parts{"api", "entries", "1/midi"}));
    // The root is one empty part, not an empty list.
    EXPECT_EQ(path_parts("/"), (parts{""}));
    EXPECT_EQ(path_parts("/%41b"), (parts{"Ab"}));
    // No value at all, unlike the empty part of "/": this target has no leading slash, the next
    // decodes to a NUL, and the last has an escape cut short.
    EXPECT_FALSE(path_parts("*"));
    EXPECT_FALSE(path_parts("/a%00b"));
    EXPECT_FALSE(path_parts("/a%4"));
    EXPECT_EQ(query_value("/x?a=1&generation=ab%20c", "generation"), "ab c");
    // The parameter's name must match whole; a longer one that starts the same is another
    // parameter.
    EXPECT_FALSE(query_value("/x?generations=1", "generation"));
}

TEST(HttpRules, FormatCharactersOfADownloadNameAreMadeUnderscores) {
    // The literal is broken in two because b is a hex digit and would be read into the \xae
    // escape. The character's three bytes become a single underscore, in both forms of the name.
    EXPECT_EQ(attachment_header("a\xe2\x80\xae"
                                "b.mid"),
              "attachment; filename=\"a_b.mid\"; filename*=UTF-8''a_b.mid");
    EXPECT_EQ(attachment_header("\xd8\x9cx\xe2\x81\xa6y\xe2\x80\x8f.mid"),
              "attachment; filename=\"_x_y_.mid\"; filename*=UTF-8''_x_y_.mid");
    // Other characters beyond ASCII stay in the UTF-8 name.
    EXPECT_EQ(attachment_header("\xc3\xa2.mid"),
              "attachment; filename=\"_.mid\"; filename*=UTF-8''%C3%A2.mid");
}

} // namespace
