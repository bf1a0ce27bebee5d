// The rules of HTTP that the server applies to a request before any route answers, and the
// header values it reads and writes: no sockets here, so that each rule is tested alone.
#ifndef HYMNES_HTTP_RULES_H
#define HYMNES_HTTP_RULES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path of a request target split at its slashes, each part percent-decoded; nothing
// when the target is no absolute path or decodes to a NUL. A decoded %2F stays in its part.
std::optional<std::vector<std::string>> path_parts(std::string_view target);

// The value of parameter `name` in the target's query, percent-decoded; nothing without it.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// Whether a header value holds a control byte other than HTAB, or DEL.
bool has_control_byte(std::string_view value);

// Whether a Host header names this server: 127.0.0.1, localhost or [::1], with its port, or
// without one when the port is 80, HTTP's own.
bool host_allowed(std::string_view host, int port);

// Whether an Accept-Encoding value takes gzip: named, or through *, with a weight above 0.
bool accepts_gzip(std::string_view accept_encoding);

// Whether an If-Match value lets a request through to a representation tagged `etag`: *, or
// a list that names it by strong comparison.
bool if_match_passes(std::string_view if_match, std::string_view etag);
// Whether an If-None-Match value names `etag` by weak comparison, or is *: then the client
// has it, and gets 304.
bool if_none_match_matches(std::string_view if_none_match, std::string_view etag);
// Whether an If-Range value lets a Range apply: only the strong entity tag `etag` does, as
// these responses carry no Last-Modified.
bool if_range_passes(std::string_view if_range, std::string_view etag);

// A single byte range of a representation of `size` bytes, from a Range header's value.
struct byte_range {
    std::uint64_t first = 0, last = 0; // inclusive
};
enum class range_verdict { whole, single, unsatisfiable };
// "bytes=0-99", "bytes=100-", "bytes=-50", the unit in any case: one range. A malformed one,
// another unit or several ranges are ignored (whole); a valid single range that selects
// nothing of the file is unsatisfiable.
range_verdict parse_range(std::string_view header, std::uint64_t size, byte_range& range);

// The Content-Disposition of a download: an ASCII fallback with every character that is not
// safe in it made _, and the name itself in UTF-8 with its format characters (bidi controls
// and the like, which would show it in another order) made _ as well.
std::string attachment_header(const std::string& name);

// The page's Content-Security-Policy, with what the build adds to its script-src.
std::string page_policy(std::string_view extra_script_sources);

// A 64-bit FNV-1a hash of `bytes` after `seed`, for ETags and the generation's name.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed = 14695981039346656037ULL);
// Sixteen lowercase hex digits.
std::string hex64(std::uint64_t value);

#endif
