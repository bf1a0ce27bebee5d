// What a text-mode transfer does to a file's line ends, for the tests and fuzz targets that
// undo one.
#ifndef HYMNES_TESTS_TEXT_TRANSFERS_H
#define HYMNES_TESTS_TEXT_TRANSFERS_H

#include <cstddef>
#include <string>

namespace text_transfers {

inline std::string every_lf_made_crlf(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

inline std::string bare_lfs_made_crlf(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r') ? "\r\n" : bytes.substr(i, 1);
    }
    return out;
}

inline std::string every_crlf_made_lf(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            out += bytes[i];
        }
    }
    return out;
}

} // namespace text_transfers

#endif
