/*
 * Builds a search key by way of UTF-16: the text is decoded, put in NFD so that accents stand as
 * separate marks, then read one code point at a time. Marks are dropped, the letters NFD leaves
 * whole are replaced by ASCII, and the rest is lowercased and encoded again. When ICU reports a
 * failure, the input comes back unfolded.
 */
#include "search_folding.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

namespace {

// The letters whose strokes and ligatures are no combining marks, and so survive NFD.
bool append_base_letters(UChar32 c, std::string& out) {
    switch (c) {
    case 0x0141: // Ł
    case 0x0142: // ł
        out += 'l';
        return true;
    case 0x0110: // Đ
    case 0x0111: // đ
        out += 'd';
        return true;
    case 0x00D8: // Ø
    case 0x00F8: // ø
        out += 'o';
        return true;
    case 0x00DF: // ß
    case 0x1E9E: // ẞ
        out += "ss";
        return true;
    default:
        return false;
    }
}

bool is_combining_mark(UChar32 c) {
    auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0;
}

void append_utf8(UChar32 c, std::string& out) {
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
    if (!error) {
        out.append(bytes, static_cast<std::size_t>(length));
    }
}

} // namespace

std::string fold_for_search(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never becomes more UTF-16 units than it has bytes (four bytes make at most two), so
    // this always fits; the extra one is for the terminator.
    std::vector<UChar> wide(utf8.size() + 1);
    std::int32_t wide_length = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length,
                         utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // One check serves both calls, since ICU functions do nothing once the status is a failure.
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    // NFD takes at most a few code units per one; ask again when it needs more.
    std::vector<UChar> decomposed(static_cast<std::size_t>(wide_length) * 4 + 16);
    std::int32_t length = unorm2_normalize(nfd, wide.data(), wide_length, decomposed.data(),
                                           static_cast<std::int32_t>(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        // `length` is the full size needed even on overflow. An exact fit leaves no terminator,
        // which is a warning and not a failure.
        decomposed.resize(static_cast<std::size_t>(length));
        length =
            unorm2_normalize(nfd, wide.data(), wide_length, decomposed.data(), length, &status);
    }
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, length, c);
        // The replacements are already lowercase, so they skip u_tolower: "Đà" gives "d", then
        // "a", and its grave is dropped.
        if (is_combining_mark(c) || append_base_letters(c, out)) {
            continue;
        }
        append_utf8(u_tolower(c), out);
    }
    return out;
}
