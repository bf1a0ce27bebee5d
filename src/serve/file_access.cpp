/*
 * Opens, identifies and reads files, written once on Windows handles and once on POSIX calls.
 * Opening a file also fills in its identity, taken from the open descriptor and not from the path,
 * so that it describes the file actually read even if the path is given another one meanwhile. A
 * later identity_of on that descriptor can be compared with it to see whether the bytes are still
 * the same. Reads name their own offset, and failures come back as false, -1, nullptr, an empty
 * optional or a short count.
 */
#include "file_access.h"

#include "http_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#if defined(_WIN32)
#include "platform.h"

#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

// `links` is left out, since another name for a file does not make it another file. Nanoseconds
// count, so that two writes within one second can be told apart.
bool file_identity::operator==(const file_identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_seconds == other.modified_seconds &&
           modified_nanoseconds == other.modified_nanoseconds &&
           changed_seconds == other.changed_seconds &&
           changed_nanoseconds == other.changed_nanoseconds;
}

bool file_identity::same_bytes_as(const file_identity& now) const {
    // The change time catches a write in place whose modification time was set back afterwards. It
    // is excused only when `now` has no name left, so the comparison is not symmetric: call it on
    // the earlier identity.
    bool changed_same =
        changed_seconds == now.changed_seconds && changed_nanoseconds == now.changed_nanoseconds;
    return device == now.device && inode == now.inode && size == now.size &&
           modified_seconds == now.modified_seconds &&
           modified_nanoseconds == now.modified_nanoseconds && (changed_same || now.links == 0);
}

std::string file_identity::hashed() const {
    // The same fields as operator== compares, so equal identities get equal hashes. The separators
    // keep 1 and 23 from reading like 12 and 3.
    std::string fields =
        std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) + " " +
        std::to_string(modified_seconds) + "." + std::to_string(modified_nanoseconds) + " " +
        std::to_string(changed_seconds) + "." + std::to_string(changed_nanoseconds);
    return hex64(fnv1a(fields));
}

#if defined(_WIN32)

namespace {

// Windows counts time in 100 ns units.
void split_file_time(std::int64_t units, std::int64_t& seconds, std::int64_t& nanoseconds) {
    // 12345678 units are 1 s and 234567800 ns. The count still starts at Windows' own epoch, 1601,
    // so it is not Unix time.
    seconds = units / 10000000;
    nanoseconds = units % 10000000 * 100;
}

// The handle still belongs to the descriptor: closing it here would leave `fd` pointing at
// nothing.
HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Volume and file index stand for device and inode; the change time comes from the basic
// information, which GetFileInformationByHandle lacks.
bool identity_of_handle(HANDLE file, file_identity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // Pipes and consoles fail the type test, and directories the attribute test. `identity` is
    // written only after all tests pass, so on false it is as the caller left it.
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    identity.device = info.dwVolumeSerialNumber;
    // Widened before the shift, as a 32-bit value cannot be shifted by 32: a high half of 1 and a
    // low half of 5 make 4294967301.
    identity.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    split_file_time(basic.LastWriteTime.QuadPart, identity.modified_seconds,
                    identity.modified_nanoseconds);
    split_file_time(basic.ChangeTime.QuadPart, identity.changed_seconds,
                    identity.changed_nanoseconds);
    identity.links = info.nNumberOfLinks;
    return true;
}

// Every kind of sharing: a writer may replace, rename or delete the file while it is open.
HANDLE open_shared(const std::string& path, DWORD access) {
    // OPEN_EXISTING creates nothing, and without the flag for backup semantics Windows refuses to
    // open a directory.
    return CreateFileW(native_path(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The common failures get the C library's words for the matching errno, so that they read as on
// POSIX; the rest keep their number.
std::string windows_error_text(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    case ERROR_SHARING_VIOLATION:
        return "the file is in use by another program";
    default:
        return "Windows error " + std::to_string(code);
    }
}

} // namespace

bool regular_file_at(const std::string& path, file_identity& identity) {
    // Asking for attributes alone is not held up by another program's sharing mode, so a file
    // locked against reading can still be identified.
    HANDLE file = open_shared(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool regular = identity_of_handle(file, identity);
    CloseHandle(file);
    return regular;
}

bool identity_of(int fd, file_identity& identity) {
    return identity_of_handle(handle_of(fd), identity);
}

int open_regular_file(const std::string& path, file_identity& identity, std::string& error) {
    HANDLE file = open_shared(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before any other call, which could replace the last error.
        error = windows_error_text(GetLastError());
        return -1;
    }
    if (!identity_of_handle(file, identity)) {
        CloseHandle(file);
        error = "not a regular file";
        return -1;
    }
    // From here the descriptor owns the handle, and _close ends both. Until this succeeds the
    // handle has to be closed by hand, as the failing branches do.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        error = std::strerror(errno);
    }
    return fd;
}

// Takes the -1 of a failed open and does nothing.
void close_file(int fd) {
    if (fd >= 0) {
        _close(fd);
    }
}

std::FILE* stream_over(int fd) {
    // fclose closes the descriptor under its stream, so the stream gets a copy and `fd` stays open
    // for its owner.
    int copy = _dup(fd);
    std::FILE* stream = copy >= 0 ? _fdopen(copy, "rb") : nullptr;
    if (stream == nullptr && copy >= 0) {
        _close(copy);
    }
    // The copy shares the position, which ReadFile at an offset moves.
    if (stream != nullptr && !seek_to(stream, 0)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

std::size_t read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    HANDLE file = handle_of(fd);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile counts in 32 bits, so one call asks for at most 1 GiB and the loop does the
        // rest: 3 GiB take at least three calls.
        auto wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, static_cast<char*>(buffer) + done, wanted, &got, &at) || got == 0) {
            break; // ERROR_HANDLE_EOF at the end
        }
        done += got;
    }
    return done;
}

std::optional<std::size_t> read_at_without_waiting(int, std::uint64_t, void*, std::size_t) {
    return std::nullopt; // Windows cannot tell what its cache holds
}

void raise_open_file_limit(std::uint64_t) {} // sockets are no descriptors of the C library
#else

namespace {

file_identity identity_from(const struct stat& info) {
    file_identity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    identity.modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    identity.changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    identity.changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    identity.links = static_cast<std::uint64_t>(info.st_nlink);
    return identity;
}

} // namespace

// stat follows symbolic links, so a link to a regular file counts as one. `identity` is left alone
// on false.
bool regular_file_at(const std::string& path, file_identity& identity) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    identity = identity_from(info);
    return true;
}

bool identity_of(int fd, file_identity& identity) {
    struct stat info;
    // Asks about the open file, whatever its path names by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    identity = identity_from(info);
    return true;
}

int open_regular_file(const std::string& path, file_identity& identity, std::string& error) {
    // O_NONBLOCK keeps a FIFO without a writer from holding up the open, and is taken off again
    // once the file proves regular. O_NOCTTY keeps a terminal from becoming the controlling one,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Tested after opening, on the descriptor: a test of the path beforehand could be about a
    // different file.
    if (!identity_of(fd, identity)) {
        ::close(fd);
        error = "not a regular file";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void close_file(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::FILE* stream_over(int fd) {
    // The stream closes only this copy, so `fd` stays the caller's to close.
    int copy = ::dup(fd);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (stream == nullptr && copy >= 0) {
        ::close(copy);
    }
    return stream;
}

// Loops because one pread may give less than asked. Of a 100-byte file, 64 bytes from offset 60
// give 40, then 0, and the result is 40. An error ends it in the same way, so only a caller who
// knows the size can tell the two apart.
std::size_t read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's position alone, so reads at different offsets do not
        // disturb each other.
        ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A value of 0 means the end of the file, while an empty optional means that read_at has to be
// asked. A short count is returned as it is, without a second try for the rest.
std::optional<std::size_t> read_at_without_waiting(int fd, std::uint64_t offset, void* buffer,
                                                   std::size_t size) {
#ifdef RWF_NOWAIT
    iovec into{buffer, size};
    while (true) {
        ssize_t got = ::preadv2(fd, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // A signal is no answer, so the call is repeated. Any other error gives nothing, and a
        // real one shows again in read_at.
        if (errno != EINTR) {
            return std::nullopt; // EAGAIN: on the disk; or no RWF_NOWAIT in this kernel
        }
    }
#else
    (void)fd, (void)offset, (void)buffer, (void)size;
    return std::nullopt;
#endif
}

void raise_open_file_limit(std::uint64_t wanted) {
    struct rlimit limit;
    // A soft limit that is already high enough is never lowered.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) {
        return;
    }
    // With 65536 wanted and a hard limit of 4096, the soft limit becomes 4096. If setrlimit fails,
    // the old limit simply stays.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted
                         ? static_cast<rlim_t>(wanted)
                         : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

#endif
