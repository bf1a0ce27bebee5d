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
    ~name_decoder();
    name_decoder(const name_decoder&) = delete;
    name_decoder& operator=(const name_decoder&) = delete;

    // The name in UTF-8, or nothing when its bytes are not valid in the encoding.
    std::optional<std::string> to_utf8(std::string_view name);
#if defined(_WIN32)
    // The name in UTF-16, for Windows' wide file functions.
    std::optional<std::wstring> to_wide(std::string_view name);
#endif

  private:
    name_decoder() = default;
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
    ~name_encoder();
    name_encoder(const name_encoder&) = delete;
    name_encoder& operator=(const name_encoder&) = delete;

    // The UTF-8 `name` in the encoding, or nothing when the encoding cannot hold it.
    std::optional<std::string> from_utf8(std::string_view name);

  private:
    name_encoder() = default;
#if defined(_WIN32)
    unsigned code_page_ = 0;
#else
    void* converter_ = nullptr; // an iconv_t
#endif
};

// A file name or an argument as the program got it, in UTF-8: on Windows narrow arguments
// are in the ANSI code page; elsewhere they are taken as UTF-8 already.
std::string argument_to_utf8(std::string_view text);

#if defined(_WIN32)
// UTF-8, or the ANSI code page of narrow arguments, to UTF-16, and back to UTF-8.
std::wstring widen_utf8(std::string_view text);
std::wstring widen_ansi(std::string_view text);
std::string narrow_to_utf8(std::wstring_view text);
#endif

#endif
