/*
 * Turns raw request text into decisions and builds a few header values, each function working from
 * its arguments alone, with no state kept between calls. Small parsers at the top cut text into
 * views that borrow the caller's characters, and the conditional-request, encoding and range rules
 * below are built on them. Paths and query values are first split and then decoded, into strings
 * of their own. Malformed input throws nothing: it comes back as an empty optional, a false or the
 * verdict that ignores the header. Download names take the opposite way, from arbitrary bytes to
 * text that fits in a header.
 */
#include "http_rules.h"

#include <charconv>
#include <cstdio>

namespace {

// ASCII only and free of the locale: bytes from 0x80 up pass unchanged, so UTF-8 text is not
// damaged.
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowered(a[i]) != lowered(b[i])) {
            return false;
        }
    }
    return true;
}

// The value 0 to 15, or -1 for anything else, which callers must test before they combine digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lowered(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decodes `text`; nothing when an escape is cut short or is no hex, or gives a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives -1 here. For "%2F", high is
        // 2 and low is 15, which makes 47, a slash.
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Steps over the two digits; the loop's own step passes the percent sign. The decoded byte
        // is not looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits `list` at its commas, each element trimmed, empty elements left out as HTTP's
// list syntax allows.
std::vector<std::string_view> list_elements(std::string_view list) {
    std::vector<std::string_view> elements;
    while (true) {
        std::size_t comma = list.find(',');
        // Without a comma, substr takes npos as its length and so the whole rest. " a, ,b" gives
        // "a" and "b", both views into the caller's text.
        std::string_view element = trimmed(list.substr(0, comma));
        if (!element.empty()) {
            elements.push_back(element);
        }
        if (comma == std::string_view::npos) {
            return elements;
        }
        list.remove_prefix(comma + 1);
    }
}

struct entity_tag {
    bool weak = false;
    std::string_view opaque; // with its quotes
};

// One entity tag, W/"..." or "...", with no quote inside; nothing when it is none.
std::optional<entity_tag> parse_entity_tag(std::string_view text) {
    entity_tag tag;
    if (text.substr(0, 2) == "W/") {
        tag.weak = true;
        text.remove_prefix(2);
    }
    // The size test comes first because a lone quote is both front and back, and would make the
    // length in substr wrap round.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"' ||
        text.substr(1, text.size() - 2).find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    tag.opaque = text;
    return tag;
}

// Whether `list` is * or names `etag`: by strong comparison (both strong, the same), or by
// weak comparison (the same opaque tag).
bool list_names(std::string_view list, std::string_view etag, bool strong) {
    if (trimmed(list) == "*") {
        return true;
    }
    // A tag of ours that does not parse matches nothing in the list; only * can then succeed.
    std::optional<entity_tag> ours = parse_entity_tag(etag);
    for (std::string_view element : list_elements(list)) {
        std::optional<entity_tag> theirs = parse_entity_tag(element);
        if (!theirs || !ours) {
            continue;
        }
        // Against our "a", the element W/"a" matches weakly but not strongly. The opaque parts
        // keep their quotes, and their case counts.
        if (theirs->opaque == ours->opaque && (!strong || (!theirs->weak && !ours->weak))) {
            return true;
        }
    }
    return false;
}

// A decimal number of up to 19 digits, all of `text`.
bool whole_number(std::string_view text, std::uint64_t& value) {
    // Nineteen nines are still below 2 to the 64th, so the limit rules out overflow, at the price
    // of refusing numbers of 20 digits that would fit.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, or "12x" would pass as 12. For an unsigned type from_chars takes no
    // sign and no leading space.
    return failure == std::errc() && end == text.data() + text.size();
}

bool is_safe_fallback_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '-' || c == '_' || c == '(' || c == ')' || c == ',' || c == '+' ||
           c == '&' || c == '\'';
}

std::string percent_encoded(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Quotes, spaces, percent signs, apostrophes, asterisks and all bytes from 0x80 up fall
        // outside this set: "é" becomes %C3%A9.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return out;
}

// The length in bytes of a format character that starts `text` (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069: each reorders what follows it); 0 for any other.
std::size_t format_character_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) {
        return 2;
    }
    if (text.size() < 3 || byte(0) != 0xE2) {
        return 0;
    }
    bool marks = byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F);
    bool embeddings = byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE;
    bool isolates = byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
    return marks || embeddings || isolates ? 3 : 0;
}

std::string without_format_characters(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = format_character_length(std::string_view(name).substr(i));
        if (length > 0) {
            out += '_';
            i += length;
        } else {
            // Moving on by one byte inside a longer character is harmless: UTF-8 continuation
            // bytes are 0x80 to 0xBF, so none can be taken for the 0xD8 or 0xE2 that starts a
            // match.
            out += name[i++];
        }
    }
    return out;
}

} // namespace

std::optional<std::vector<std::string>> path_parts(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    path.remove_prefix(1);
    while (true) {
        std::size_t slash = path.find('/');
        // Decoding after the split is what keeps "/a%2Fb/c" at two parts, "a/b" and "c". Empty
        // parts are kept: "/" gives one empty part, and "/a/" gives "a" and an empty one.
        std::optional<std::string> part = percent_decoded(path.substr(0, slash));
        if (!part) {
            return std::nullopt;
        }
        parts.push_back(std::move(*part));
        if (slash == std::string_view::npos) {
            return parts;
        }
        path.remove_prefix(slash + 1);
    }
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t equals = pair.find('=');
        // The name is compared as sent, without decoding, and the first match decides: "?a=1&a=2"
        // gives "1". A bare "a" gives an empty value, while a bad escape gives nothing, just as a
        // missing parameter does. A plus sign stays a plus.
        if (pair.substr(0, equals) == name) {
            return percent_decoded(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
        }
        query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    }
    return std::nullopt;
}

bool has_control_byte(std::string_view value) {
    for (char c : value) {
        // Where char is signed, bytes of UTF-8 text would be negative and count as below 0x20
        // without this cast.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

bool host_allowed(std::string_view host, int port) {
    std::string wanted = ":" + std::to_string(port);
    for (std::string name : {"127.0.0.1", "localhost", "[::1]"}) {
        // The whole value must match, so a longer name that merely begins with localhost is
        // refused, and so is an empty one. On port 80 both "localhost" and "localhost:80" pass.
        if (same_ignoring_case(host, name + wanted) ||
            (port == 80 && same_ignoring_case(host, name))) {
            return true;
        }
    }
    return false;
}

bool accepts_gzip(std::string_view accept_encoding) {
    bool star = false, named = false, refused = false;
    for (std::string_view element : list_elements(accept_encoding)) {
        std::size_t semicolon = element.find(';');
        std::string_view coding = trimmed(element.substr(0, semicolon));
        bool zero = false;
        if (semicolon != std::string_view::npos) {
            std::string_view weight = trimmed(element.substr(semicolon + 1));
            // A weight is zero when only zeros and dots follow "q=": "q=0" and "q=0.000" are,
            // "q=0.001" is not. The length test guards the two indexed reads. Any other parameter
            // leaves the coding accepted.
            zero = weight.size() >= 3 && lowered(weight[0]) == 'q' && weight[1] == '=' &&
                   weight.substr(2).find_first_not_of("0.") == std::string_view::npos;
        }
        if (same_ignoring_case(coding, "gzip") || same_ignoring_case(coding, "x-gzip")) {
            (zero ? refused : named) = true;
        } else if (coding == "*" && !zero) {
            star = true;
        }
    }
    // An explicit refusal outranks the star whatever their order: "gzip;q=0, *" gives false, and
    // "*" alone gives true. An empty header gives false.
    return named || (star && !refused);
}

bool if_match_passes(std::string_view if_match, std::string_view etag) {
    return list_names(if_match, etag, true);
}

bool if_none_match_matches(std::string_view if_none_match, std::string_view etag) {
    return list_names(if_none_match, etag, false);
}

bool if_range_passes(std::string_view if_range, std::string_view etag) {
    std::optional<entity_tag> theirs = parse_entity_tag(trimmed(if_range));
    // The opaque part is compared with the whole of `etag`, so `etag` must come with its quotes;
    // one that begins with W/ never passes.
    return theirs && !theirs->weak && theirs->opaque == etag;
}

// `range` is written only when the verdict is single; otherwise it keeps what the caller had in
// it.
range_verdict parse_range(std::string_view value, std::uint64_t size, byte_range& range) {
    std::size_t equals = value.find('=');
    if (equals == std::string_view::npos || !same_ignoring_case(value.substr(0, equals), "bytes") ||
        value.find(',') != std::string_view::npos) {
        return range_verdict::whole;
    }
    value = trimmed(value.substr(equals + 1));
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return range_verdict::whole;
    }
    std::string_view from = value.substr(0, dash), to = value.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (from.empty()) {
        // The last `to` bytes: none of them is there when the file is empty or to is 0.
        if (!whole_number(to, last)) {
            return range_verdict::whole;
        }
        if (last == 0 || size == 0) {
            return range_verdict::unsatisfiable;
        }
        // Of 1000 bytes, "-50" gives 950 to 999, and "-5000" gives the whole file, 0 to 999, since
        // the subtraction would otherwise wrap round.
        range = {last >= size ? 0 : size - last, size - 1};
        return range_verdict::single;
    }
    // Syntax is judged before size, so "9-5" is ignored even for an empty file. An open end such
    // as "100-" skips both tests of `to`.
    if (!whole_number(from, first) || (!to.empty() && !whole_number(to, last)) ||
        (!to.empty() && last < first)) {
        return range_verdict::whole; // not a valid range: the header is ignored
    }
    if (first >= size) {
        return range_verdict::unsatisfiable;
    }
    // An end past the file is cut to its last byte: "900-5000" of 1000 bytes gives 900 to 999. The
    // test above ensures that size is at least 1 here, so size - 1 cannot wrap.
    range = {first, to.empty() ? size - 1 : std::min(last, size - 1)};
    return range_verdict::single;
}

std::string attachment_header(const std::string& name) {
    std::string fallback;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80) {
            // One _ for each character, not for each of its bytes.
            while (i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
                ++i;
            }
            fallback += '_';
        } else {
            // Quotes, backslashes and line breaks all become _, so the name cannot end the quoted
            // string or the header line.
            fallback += is_safe_fallback_character(name[i]) ? name[i] : '_';
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" +
           percent_encoded(without_format_characters(name));
}

std::string page_policy(std::string_view extra_script_sources) {
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'" +
           std::string(extra_script_sources) +
           "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (char c : bytes) {
        // The product wraps modulo 2 to the 64th, as unsigned arithmetic does. The cast gives the
        // same hash whether char is signed or not. Passing one result as the next seed hashes
        // pieces as if they were joined.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::string hex64(std::uint64_t value) {
    // Sixteen digits and the closing NUL. Zeros pad on the left, so the length is fixed: 255 gives
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}
