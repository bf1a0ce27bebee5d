// What the server asks of the operating system about files: the few POSIX calls (on Windows,
// the wide API), in one place, so that another system needs only these functions of its own.
#ifndef HYMNES_FILE_ACCESS_H
#define HYMNES_FILE_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Which file, of which size and age, a descriptor or a path is: a writer that replaces the
// file, or changes it in place, changes this.
struct file_identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_seconds = 0, modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0, changed_nanoseconds = 0;

    std::uint64_t links = 0; // names the file has; not part of what it is

    bool operator==(const file_identity& other) const;
    bool operator!=(const file_identity& other) const { return !(*this == other); }
    // Whether `now`, the same descriptor's identity later, still reads the same bytes: its
    // size and times as they were. Removing the file's last name changes its change time
    // but not its bytes, so a file that has no name left is judged by size and times of
    // modification only.
    bool same_bytes_as(const file_identity& now) const;
    // An opaque name of it: a hash, which says nothing of the file's device or times.
    std::string hashed() const;
};

// The identity of the regular file at `path`; false when there is none there.
bool regular_file_at(const std::string& path, file_identity& identity);
// The identity of what `fd` reads; false when it is no regular file, or fstat fails.
bool identity_of(int fd, file_identity& identity);

// Opens `path` for reading without ever waiting (a FIFO, a device): -1 with `error` set
// when it cannot be opened or is no regular file.
int open_regular_file(const std::string& path, file_identity& identity, std::string& error);
void close_file(int fd);
// A stream of its own over the file `fd` reads, from its start, for reading it through;
// nullptr with errno set when there can be none.
std::FILE* stream_over(int fd);

// Up to `size` bytes from `offset`; fewer only at the end of the file or on an error.
std::size_t read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size);
// The same from what the system holds in memory already, never waiting on the disk: nothing
// when it would have to, or cannot tell; possibly fewer bytes than asked when only those are
// in memory.
std::optional<std::size_t> read_at_without_waiting(int fd, std::uint64_t offset, void* buffer,
                                                   std::size_t size);

// Whether a file held open keeps a writer from putting another in its place: on Windows,
// where the rename of POSIX is missing (FAT, wine, Windows before 10 1607).
#if defined(_WIN32)
inline constexpr bool HOLDING_BLOCKS_WRITERS = true;
#else
inline constexpr bool HOLDING_BLOCKS_WRITERS = false;
#endif

// Raises the limit of open descriptors to `wanted`, or as near as the hard limit allows.
void raise_open_file_limit(std::uint64_t wanted);

#endif
