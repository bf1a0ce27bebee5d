/*
 * Converts entry names between UTF-8 and a legacy encoding, with one implementation on Windows
 * code pages and another on iconv, chosen at compile time. A decoder or encoder comes from a
 * static open function that gives nullptr for an encoding it cannot use, so an object in hand
 * holds a usable code page or an open converter. On Windows a name passes through UTF-16 in both
 * directions; elsewhere one converter handle serves all calls on an object and is reset at the
 * start of each conversion. The functions after the platform split inspect UTF-8 names byte by
 * byte and turn a command-line choice of encoding into an object or an error message.
 */
#include "name_encoding.h"

#include "messages.h"
#include "printable.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#if defined(_WIN32)
namespace {

// Windows knows encodings by code page number: "CP1250", "windows-1250", "IBM437",
// "ISO-8859-2" (28592) and "UTF-8" (65001) name them here.
unsigned code_page_for(std::string name) {
    // Upper case by hand for ASCII letters, so that "cp1250" and "CP1250" compare equal whatever
    // the locale.
    for (char& c : name) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // The number that follows `prefix` when the rest of the name is one to five digits, else 0.
    // The limit of five keeps the value at 99999 or less, so it cannot overflow: "IBM437" gives
    // 437, "IBM437A" gives 0.
    auto number_after = [&](const std::string& prefix) -> unsigned {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            name.size() > prefix.size() + 5) {
            return 0;
        }
        unsigned value = 0;
        for (std::size_t i = prefix.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return 0;
            }
            value = value * 10 + static_cast<unsigned>(name[i] - '0');
        }
        return value;
    };
    if (name == "UTF-8" || name == "UTF8") {
        return CP_UTF8;
    }
    // Windows numbers this family from 28591, so part 2 gives 28592. A part outside 1 to 16
    // matches none of the prefixes below either and ends as 0, unknown.
    if (unsigned part = number_after("ISO-8859-"); part >= 1 && part <= 16) {
        return 28590 + part;
    }
    for (const char* prefix : {"CP", "WINDOWS-", "IBM"}) {
        if (unsigned number = number_after(prefix); number != 0) {
            return number;
        }
    }
    return 0;
}

// `text` in UTF-16; nothing when MB_ERR_INVALID_CHARS is among `flags` and a byte is not valid.
std::optional<std::wstring> widen(unsigned code_page, DWORD flags, std::string_view text) {
    // MultiByteToWideChar reports a zero length as an error, so without this an empty name would
    // count as one that does not convert.
    if (text.empty()) {
        return std::wstring();
    }
    int size = static_cast<int>(text.size());
    // The first call has no buffer and measures the UTF-16 length; the second fills a string of
    // that size. The length is passed, so no closing zero is counted or needed.
    int wide = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (wide <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), size, out.data(), wide);
    return out;
}

} // namespace

// Code page 0 has to be refused before Windows is asked, since to Windows that number means the
// ANSI code page and here it means a name that was not recognised. The constructor is private,
// hence the plain new.
std::unique_ptr<name_decoder> name_decoder::open(const std::string& encoding) {
    unsigned code_page = code_page_for(encoding);
    if (code_page == 0 || !IsValidCodePage(code_page)) {
        return nullptr;
    }
    std::unique_ptr<name_decoder> decoder(new name_decoder);
    decoder->code_page_ = code_page;
    return decoder;
}

std::unique_ptr<name_decoder> name_decoder::open_system() {
    std::unique_ptr<name_decoder> decoder(new name_decoder);
    decoder->code_page_ = GetACP();
    decoder->system_ = true;
    return decoder;
}

name_decoder::~name_decoder() = default;

// The `system_` flag picks the strictness: a decoder opened by name returns nothing for an invalid
// byte, while the system's passes no flag and lets Windows put a substitute character there.
std::optional<std::string> name_decoder::to_utf8(std::string_view name) {
    // The system's names convert as the narrow file functions convert them: nothing refused.
    auto wide = widen(code_page_, system_ ? 0 : MB_ERR_INVALID_CHARS, name);
    if (!wide) {
        return std::nullopt;
    }
    return narrow_to_utf8(*wide);
}

namespace {

// One character of a name, one or two bytes, as messages show it.
std::string shown_character(unsigned code_page, std::string_view bytes) {
    auto wide = widen(code_page, MB_ERR_INVALID_CHARS, bytes);
    // Shown as text only when the bytes give a single UTF-16 unit that is no control character
    // (below 0x20, or 0x7F to 0x9F) and not the replacement character. What fails this is escaped
    // byte by byte, so a refused pair gives two \xNN.
    bool text = wide && wide->size() == 1 && (*wide)[0] >= 0x20 &&
                ((*wide)[0] < 0x7F || (*wide)[0] > 0x9F) && (*wide)[0] != 0xFFFD;
    if (text) {
        return printable(narrow_to_utf8(*wide));
    }
    std::string escaped;
    for (char byte : bytes) {
        escaped += "\\x" + to_hex(std::string_view(&byte, 1));
    }
    return escaped;
}

} // namespace

// UTF-8 and encodings of more than two bytes a character are converted as a whole, and one invalid
// byte sends the raw name to printable(). The others are walked one character at a time, so that a
// bad byte is escaped alone and its neighbours stay readable.
std::string name_decoder::shown(std::string_view name) {
    CPINFO info{};
    if (code_page_ == CP_UTF8 || !GetCPInfo(code_page_, &info) || info.MaxCharSize > 2) {
        auto text = widen(code_page_, MB_ERR_INVALID_CHARS, name);
        return printable(text ? narrow_to_utf8(*text) : std::string(name));
    }
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        // A lead byte at the very end has no partner to take, so it is handled as a single byte
        // and the walk stays inside the name.
        bool pair =
            info.MaxCharSize == 2 && i + 1 < name.size() && IsDBCSLeadByteEx(code_page_, byte);
        std::size_t width = pair ? 2 : 1;
        out += shown_character(code_page_, name.substr(i, width));
        i += width;
    }
    return out;
}

std::unique_ptr<name_encoder> name_encoder::open(const std::string& encoding) {
    unsigned code_page = code_page_for(encoding);
    // UTF-16 and UTF-32 write zero bytes, which would cut a name short.
    bool holds_zero_bytes =
        code_page == 1200 || code_page == 1201 || code_page == 12000 || code_page == 12001;
    if (code_page == 0 || holds_zero_bytes || !IsValidCodePage(code_page)) {
        return nullptr;
    }
    std::unique_ptr<name_encoder> encoder(new name_encoder);
    encoder->code_page_ = code_page;
    encoder->name_ = encoding;
    return encoder;
}

std::unique_ptr<name_encoder> name_encoder::open_system() {
    std::unique_ptr<name_encoder> encoder(new name_encoder);
    encoder->code_page_ = GetACP();
    encoder->name_ = "CP" + std::to_string(encoder->code_page_);
    encoder->system_ = true;
    return encoder;
}

name_encoder::~name_encoder() = default;

// The name is checked as UTF-8 first, even when the target is UTF-8 too, so invalid input is
// refused whatever the encoding.
std::optional<std::string> name_encoder::from_utf8(std::string_view name) {
    auto wide = widen(CP_UTF8, MB_ERR_INVALID_CHARS, name);
    if (!wide) {
        return std::nullopt;
    }
    // This return has to come before the calls below: for UTF-8 WideCharToMultiByte fails when it
    // is given the `lossy` pointer.
    if (code_page_ == CP_UTF8) {
        return std::string(name);
    }
    int size = static_cast<int>(wide->size());
    BOOL lossy = FALSE;
    // Without WC_NO_BEST_FIT_CHARS Windows would put a similar letter in place of one the code
    // page lacks and not report it. With it, such a letter sets `lossy` and the name is refused.
    int bytes = WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide->data(), size, nullptr,
                                    0, nullptr, &lossy);
    // An empty name also yields 0 bytes, which is no failure, hence the test on `size`.
    if (size > 0 && (bytes <= 0 || lossy)) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(code_page_, WC_NO_BEST_FIT_CHARS, wide->data(), size, out.data(), bytes,
                        nullptr, &lossy);
    return out;
}

std::wstring widen_utf8(std::string_view text) {
    return widen(CP_UTF8, 0, text).value_or(std::wstring());
}

std::string narrow_to_utf8(std::wstring_view text) {
    int size = static_cast<int>(text.size());
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

#else

std::unique_ptr<name_decoder> name_decoder::open(const std::string& encoding) {
    // iconv_open takes the target first and the source second; the encoder's open passes them the
    // other way round.
    iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return nullptr;
    }
    std::unique_ptr<name_decoder> decoder(new name_decoder);
    decoder->converter_ = converter;
    return decoder;
}

// The open function sets `converter_` before it hands the object out, so the handle closed here is
// one that iconv_open gave.
name_decoder::~name_decoder() {
    iconv_close(static_cast<iconv_t>(converter_));
}

namespace {

// `text` through an iconv converter; nothing when a byte or a character does not convert.
std::optional<std::string> convert(void* handle, std::string_view text) {
    auto converter = static_cast<iconv_t>(handle);
    iconv(converter, nullptr, nullptr, nullptr, nullptr); // a fresh shift state for each name
    std::vector<char> input(text.begin(), text.end());
    // A first guess at the room needed, at least 16 bytes even for an empty name. The loop doubles
    // it when iconv says it is too small.
    std::string out(text.size() * 4 + 16, '\0');
    char* in_position = input.data();
    std::size_t in_left = input.size();
    char* out_position = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(converter, &in_position, &in_left, &out_position, &out_left) ==
            static_cast<std::size_t>(-1)) {
            if (errno != E2BIG) {
                return std::nullopt; // a byte the encoding does not define, or a cut sequence
            }
            // iconv has moved its positions past what it converted, so the loop resumes there.
            // Resizing may move the string's storage, so the output pointer is rebuilt from the
            // count of bytes used.
            std::size_t used = out.size() - out_left;
            out.resize(out.size() * 2);
            out_position = out.data() + used;
            out_left = out.size() - used;
        }
    }
    // Stateful encodings may have a closing sequence to write.
    if (iconv(converter, nullptr, nullptr, &out_position, &out_left) ==
        static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

} // namespace

// A null decoder is a valid result: open_name_decoder reports success with it, and shown_name then
// works on the bytes alone.
std::unique_ptr<name_decoder> name_decoder::open_system() {
    return nullptr;
}

std::optional<std::string> name_decoder::to_utf8(std::string_view name) {
    return convert(converter_, name);
}

// One byte that does not convert makes the whole name appear from its raw bytes, not just that
// byte.
std::string name_decoder::shown(std::string_view name) {
    auto text = to_utf8(name);
    return printable(text ? *text : name);
}

std::unique_ptr<name_encoder> name_encoder::open_system() {
    return nullptr;
}

std::unique_ptr<name_encoder> name_encoder::open(const std::string& encoding) {
    iconv_t converter = iconv_open(encoding.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return nullptr;
    }
    std::unique_ptr<name_encoder> encoder(new name_encoder);
    encoder->converter_ = converter;
    encoder->name_ = encoding;
    // An encoding that writes a plain letter with a zero byte would cut names there.
    auto letter = encoder->from_utf8("A");
    if (!letter || letter->find('\0') != std::string::npos) {
        return nullptr;
    }
    return encoder;
}

name_encoder::~name_encoder() {
    iconv_close(static_cast<iconv_t>(converter_));
}

std::optional<std::string> name_encoder::from_utf8(std::string_view name) {
    return convert(converter_, name);
}

#endif

std::string shown_name(name_decoder* decoder, std::string_view name) {
    return decoder != nullptr ? decoder->shown(name) : printable(name);
}

// One byte sequence that is not UTF-8 settles the answer as `other` at once; `utf8` needs at least
// one longer character and no such sequence. A length of 1 for a byte of 0x80 or more is what
// marks it.
name_bytes classify_name(std::string_view name) {
    name_bytes kind = name_bytes::ascii;
    for (std::size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = character_length(name, i);
        if (length == 1) {
            return name_bytes::other;
        }
        kind = name_bytes::utf8;
        i += length;
    }
    return kind;
}

// Meant for after from_utf8 has refused a whole name, to say which character to blame. An invalid
// byte is refused as well and is returned as it stands.
std::optional<std::string> name_encoder::first_unheld(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = character_length(name, i);
        std::string_view character = name.substr(i, length);
        if (!from_utf8(character)) {
            return std::string(character);
        }
        i += length;
    }
    return std::nullopt;
}

std::string code_point_of(std::string_view character) {
    if (character.empty()) {
        return "";
    }
    auto lead = static_cast<unsigned char>(character[0]);
    std::size_t length = character.size();
    static const unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Keeps `length` within LEAD_BITS, whose index it is, and turns away a lone byte that is not
    // ASCII.
    if (length > 4 || (length == 1 && lead >= 0x80)) {
        return "";
    }
    // The lead byte gives its low bits and each later byte six more: C8 99 gives 0x08, then 0x08
    // << 6 | 0x19 = 0x219, written "U+0219".
    std::uint32_t code = lead & LEAD_BITS[length];
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    }
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

// Success is told by the return value alone, because the system's encoder may be null where names
// are stored as bytes.
bool open_name_encoder(const std::string& encoding, std::unique_ptr<name_encoder>& encoder,
                       const streams& io) {
    if (encoding.empty()) {
        encoder = name_encoder::open_system();
        return true;
    }
    encoder = name_encoder::open(encoding);
    if (encoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) +
                          "' for --names-to, or one whose text holds zero bytes");
        return false;
    }
    return true;
}

// As with the encoder, true with a null decoder means that names are used as they are.
bool open_name_decoder(const std::string& encoding, std::unique_ptr<name_decoder>& decoder,
                       const streams& io) {
    if (encoding.empty()) {
        decoder = name_decoder::open_system();
        return true;
    }
    decoder = name_decoder::open(encoding);
    if (decoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) + "' for --names-from");
        return false;
    }
    return true;
}
