// Entry names in a legacy encoding, converted by the platform's own converter: iconv from the
// C library, or MultiByteToWideChar on Windows.
#ifndef HYMNES_NAME_ENCODING_H
#define HYMNES_NAME_ENCODING_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class name_decoder {
  public:
    // A decoder from `encoding` (CP1250, ISO-8859-2 ...); nullptr when the platform does not
    // know it.
    static std::unique_ptr<name_decoder> open(const std::string& encoding);
    // The encoding of the names that this system's narrow file functions take, in which
    // hymnes-extract's names become files: on Windows the ANSI code page; nullptr elsewhere,
    // where a name's bytes are the file name.
    static std::unique_ptr<name_decoder> open_system();
    ~name_decoder();
    name_decoder(const name_decoder&) = delete;
    name_decoder& operator=(const name_decoder&) = delete;

    // The name in UTF-8, or nothing when its bytes are not valid in the encoding. The
    // system's decoder always gives one: the name that the narrow file functions make of them.
    std::optional<std::string> to_utf8(std::string_view name);

    // The name as messages show it: its characters, with control characters and bytes that
    // are not valid in the encoding as \xNN.
    std::string shown(std::string_view name);

    // Whether this is the system's decoder, whose names are judged on their bytes, as the
    // narrow file functions of hymnes-extract meet them.
    bool is_system() const { return system_; }

  private:
    name_decoder() = default;
    bool system_ = false;
#if defined(_WIN32)
    unsigned code_page_ = 0;
#else
    void* converter_ = nullptr; // an iconv_t
#endif
};

// Entry names written in a legacy encoding: the counterpart of name_decoder, for the names
// that pack and add store.
class name_encoder {
  public:
    // An encoder to `encoding`; nullptr when the platform does not know it, or when its text
    // can hold zero bytes (UTF-16, UTF-32), which would cut a name short.
    static std::unique_ptr<name_encoder> open(const std::string& encoding);
    // The counterpart of name_decoder::open_system(): names as hymnes-extract on this system
    // gives them back as files; nullptr where names are stored as the file names' bytes.
    static std::unique_ptr<name_encoder> open_system();
    ~name_encoder();
    name_encoder(const name_encoder&) = delete;
    name_encoder& operator=(const name_encoder&) = delete;

    // The UTF-8 `name` in the encoding, or nothing when the encoding cannot hold it.
    std::optional<std::string> from_utf8(std::string_view name);

    // The first character of the UTF-8 `name` that the encoding cannot hold, found by
    // converting one character at a time; none when it holds them all.
    std::optional<std::string> first_unheld(std::string_view name);

    // The encoding's name, as messages give it ("CP1252").
    const std::string& name() const { return name_; }
    bool is_system() const { return system_; }

  private:
    name_encoder() = default;
    std::string name_;
    bool system_ = false;
#if defined(_WIN32)
    unsigned code_page_ = 0;
#else
    void* converter_ = nullptr; // an iconv_t
#endif
};

// How a stored name is written, as far as its bytes tell: a container whose names are UTF-8
// beside names that are not holds two encodings, which one --names-from cannot both read.
enum class name_bytes { ascii, utf8, other };
name_bytes classify_name(std::string_view name);
// The code point of the UTF-8 character `character`, as "U+0219"; "" when it is not one.
std::string code_point_of(std::string_view character);

// A stored name as messages show it: through `decoder` where there is one, else its bytes
// made printable.
std::string shown_name(name_decoder* decoder, std::string_view name);

#if defined(_WIN32)
// UTF-8 to UTF-16, invalid bytes as U+FFFD, and back.
std::wstring widen_utf8(std::string_view text);
std::string narrow_to_utf8(std::wstring_view text);
#endif

struct streams;

// Opens the encoder --names-to asked for, or without it this system's (none on Linux, where
// names are stored as the file names' bytes); false, after saying why, for an encoding that
// is unknown or cannot be used for names.
bool open_name_encoder(const std::string& encoding, std::unique_ptr<name_encoder>& encoder,
                       const streams& io);

// Opens the decoder --names-from asked for, or without it this system's (none on Linux);
// false, after saying why, for an unknown encoding.
bool open_name_decoder(const std::string& encoding, std::unique_ptr<name_decoder>& decoder,
                       const streams& io);

#endif
