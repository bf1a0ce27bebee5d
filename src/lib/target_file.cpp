#include "target_file.h"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

std::FILE* unbuffered(std::FILE* stream) {
    if (stream != nullptr) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

#if defined(_WIN32)
constexpr int EXCLUSIVE_FLAGS = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int EXCLUSIVE_MODE = _S_IREAD | _S_IWRITE;
#endif

// Wraps a descriptor from an exclusive create in a stream, or closes it.
std::FILE* stream_for(int descriptor) {
    if (descriptor < 0) {
        return nullptr;
    }
#if defined(_WIN32)
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
#else
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
    }
#endif
    return stream;
}

} // namespace

std::FILE* open_target_file(const std::string& path, bool exclusive) {
    if (!exclusive) {
        return unbuffered(std::fopen(path.c_str(), "wb"));
    }
#if defined(_WIN32)
    return unbuffered(stream_for(_open(path.c_str(), EXCLUSIVE_FLAGS, EXCLUSIVE_MODE)));
#else
    return unbuffered(
        stream_for(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)));
#endif
}

#if defined(_WIN32)
std::FILE* open_target_file(const std::wstring& path, bool exclusive) {
    if (!exclusive) {
        return unbuffered(_wfopen(path.c_str(), L"wb"));
    }
    return unbuffered(stream_for(_wopen(path.c_str(), EXCLUSIVE_FLAGS, EXCLUSIVE_MODE)));
}
#endif

bool close_target_file(std::FILE* stream) {
    bool written = std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && written;
}
