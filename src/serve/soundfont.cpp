#include "soundfont.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace {

// A decimal number of up to 19 digits, all of `text`.
bool whole_number(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size();
}

} // namespace

range_verdict parse_range(const std::string& header, std::uint64_t size, byte_range& range) {
    std::string_view value = header;
    if (value.substr(0, 6) != "bytes=" || value.find(',') != std::string_view::npos) {
        return range_verdict::whole;
    }
    value.remove_prefix(6);
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return range_verdict::whole;
    }
    std::string_view from = value.substr(0, dash);
    std::string_view to = value.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (from.empty()) {
        // The last `to` bytes.
        if (!whole_number(to, last) || last == 0 || size == 0) {
            return last == 0 && !to.empty() ? range_verdict::unsatisfiable : range_verdict::whole;
        }
        range = {last >= size ? 0 : size - last, size - 1};
        return range_verdict::single;
    }
    if (!whole_number(from, first) || (!to.empty() && !whole_number(to, last))) {
        return range_verdict::whole;
    }
    if (to.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (last < first) {
        return range_verdict::whole; // not a valid range: the header is ignored
    }
    if (first >= size) {
        return range_verdict::unsatisfiable;
    }
    range = {first, std::min(last, size - 1)};
    return range_verdict::single;
}
