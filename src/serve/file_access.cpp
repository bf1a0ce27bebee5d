#include "file_access.h"

#include "http_rules.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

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

bool file_identity::operator==(const file_identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_seconds == other.modified_seconds &&
           modified_nanoseconds == other.modified_nanoseconds &&
           changed_seconds == other.changed_seconds &&
           changed_nanoseconds == other.changed_nanoseconds;
}

bool file_identity::same_bytes_as(const file_identity& now) const {
    bool changed_same =
        changed_seconds == now.changed_seconds && changed_nanoseconds == now.changed_nanoseconds;
    return device == now.device && inode == now.inode && size == now.size &&
           modified_seconds == now.modified_seconds &&
           modified_nanoseconds == now.modified_nanoseconds && (changed_same || now.links == 0);
}

std::string file_identity::hashed() const {
    std::string fields =
        std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) + " " +
        std::to_string(modified_seconds) + "." + std::to_string(modified_nanoseconds) + " " +
        std::to_string(changed_seconds) + "." + std::to_string(changed_nanoseconds);
    return hex64(fnv1a(fields));
}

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
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    identity = identity_from(info);
    return true;
}

int open_regular_file(const std::string& path, file_identity& identity, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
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

std::size_t read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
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

std::optional<std::size_t> read_at_without_waiting(int fd, std::uint64_t offset, void* buffer,
                                                   std::size_t size) {
#ifdef RWF_NOWAIT
    iovec into{buffer, size};
    while (true) {
        ssize_t got = ::preadv2(fd, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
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
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) {
        return;
    }
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted
                         ? static_cast<rlim_t>(wanted)
                         : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
