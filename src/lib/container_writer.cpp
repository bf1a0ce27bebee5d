#include "container_writer.h"

#include "container_reader.h"
#include "platform.h"
#include "system_error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t STREAM_BUFFER_SIZE = 1 << 20;
// How much is written between two requests to start writing back to the disk.
constexpr std::uint64_t WRITEBACK_STEP = 4 << 20;

// The folder part of a path, with its separator, or "" for a bare name.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file's path, kept where a signal handler can reach it without allocating.
// One container is written at a time.
#if defined(_WIN32)
wchar_t pending_wide_path[4096];
#else
char pending_path[4096];
#endif

#if defined(_WIN32)
// Ctrl+C, Ctrl+Break, a closed console: remove the temporary file, then let Windows go on.
BOOL WINAPI remove_pending_on_console_event(DWORD) {
    if (pending_wide_path[0] != L'\0') {
        DeleteFileW(pending_wide_path);
    }
    return FALSE;
}

void guard(const std::string& path) {
    std::wstring wide = native_path(path);
    if (wide.size() < sizeof pending_wide_path / sizeof(wchar_t)) {
        std::wcscpy(pending_wide_path, wide.c_str());
    }
    SetConsoleCtrlHandler(remove_pending_on_console_event, TRUE);
}

void unguard() {
    pending_wide_path[0] = L'\0';
    SetConsoleCtrlHandler(remove_pending_on_console_event, FALSE);
}

void hold_signals() {}
void release_signals() {}
#else
const int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary file, then dies of the signal as if there were no handler.
extern "C" void remove_pending_and_die(int signal_number) {
    if (pending_path[0] != '\0') {
        unlink(pending_path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void guard(const std::string& path) {
    if (path.size() < sizeof pending_path) {
        std::memcpy(pending_path, path.c_str(), path.size() + 1);
    }
    for (int signal_number : GUARDED_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

void unguard() {
    for (int signal_number : GUARDED_SIGNALS) {
        std::signal(signal_number, SIG_DFL);
    }
    pending_path[0] = '\0';
}

// Keeps the guarded signals waiting, and lets them come again.
sigset_t held_signals;
void hold_signals() {
    sigset_t guarded;
    sigemptyset(&guarded);
    for (int signal_number : GUARDED_SIGNALS) {
        sigaddset(&guarded, signal_number);
    }
    sigprocmask(SIG_BLOCK, &guarded, &held_signals);
}
void release_signals() {
    sigprocmask(SIG_SETMASK, &held_signals, nullptr);
}
#endif

// The path that a rename must replace: a symbolic link's target, so the link survives.
std::string resolved_container(const std::string& path) {
#if !defined(_WIN32)
    struct stat info;
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
#endif
    return path;
}

// Creates the temporary file exclusively, with a name no other run can have chosen.
int create_temporary(const std::string& container, std::string& temporary) {
    std::string base = folder_of(container) + "." + file_name_of(container) + ".tmp-";
#if defined(_WIN32)
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06lx",
                      (GetCurrentProcessId() * 2654435761u + GetTickCount() + attempt * 7919u) &
                          0xFFFFFFu);
        temporary = base + suffix;
        int descriptor = _wopen(native_path(temporary).c_str(),
                                _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    return -1;
#else
    std::string pattern = base + "XXXXXX";
    int descriptor = mkstemp(pattern.data());
    temporary = pattern;
    return descriptor;
#endif
}

// Gives the new container the old one's permission bits (and owner, where we may), or those
// a new file would get.
void copy_permissions(int descriptor, const std::string& container) {
#if defined(_WIN32)
    (void)descriptor;
    (void)container;
#else
    struct stat old_info;
    if (stat(container.c_str(), &old_info) == 0) {
        if (fchown(descriptor, old_info.st_uid, old_info.st_gid) != 0) {
            // Only the superuser may give a file away: the new container is then ours.
        }
        fchmod(descriptor, old_info.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
#endif
}

// Syncs the folder so that the rename itself survives a crash.
void sync_folder(const std::string& container) {
#if !defined(_WIN32)
    std::string folder = folder_of(container);
    int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
#else
    (void)container;
#endif
}

bool sync_file(std::FILE* stream) {
#if defined(_WIN32)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != 0;
#else
#if defined(__linux__)
    // The data and what is needed to read it back, such as the size: all a rename needs.
    return fdatasync(fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0;
#endif
#endif
}

using publish = container_writer::publish;
using outcome = container_writer::outcome;

#if defined(_WIN32)
// FileRenameInfoEx, which mingw-w64's header hides behind a version test no Windows passes:
// 22, after FileDispositionInfoEx, as in Windows' own.
constexpr auto RENAME_INFO_EX =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(FileIdExtdDirectoryRestartInfo + 2);

// Replaces `to` by `from` as POSIX does: at once, while readers that opened the old file with
// FILE_SHARE_DELETE (hymnes serve does) read on from it. False where the file system or the
// Windows has no such rename (FAT, before Windows 10 1607), or another reader forbids it.
bool replace_as_posix_does(const std::wstring& from, const std::string& to) {
    HANDLE file = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The kernel's own form of the absolute path: \??\ where Win32 writes \\?\.
    std::wstring target = long_native_path(to);
    target[1] = L'?';
    std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, target.data(), name_bytes);
    bool done = SetFileInformationByHandle(file, RENAME_INFO_EX, rename,
                                           static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(file);
    return done;
}

// Windows' usual rename replaces no file that any process has open: a reader makes it fail
// with access denied or a sharing violation until it closes the container. The rename of
// POSIX comes first, where the system has it.
outcome put_in_place(const std::string& temporary, const std::string& container, publish how,
                     writer_wait& wait) {
    DWORD flags =
        MOVEFILE_WRITE_THROUGH | (how == publish::replace ? MOVEFILE_REPLACE_EXISTING : 0);
    std::wstring from = native_path(temporary);
    std::wstring to = native_path(container);
    while (!(how == publish::replace && replace_as_posix_does(from, container)) &&
           !MoveFileExW(from.c_str(), to.c_str(), flags)) {
        DWORD code = GetLastError();
        if (how == publish::create && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            return outcome::appeared;
        }
        if (how != publish::replace ||
            (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
            return outcome::failed;
        }
        if (!wait.pause(waiting_for::readers_to_close)) {
            return outcome::busy;
        }
    }
    wait.settled();
    return outcome::done;
}
#else
// A name for the new container that replaces nothing: the kernel's no-replace rename, else a
// hard link (NFS rejects the flag), else, where there are no links either (vfat, exFAT), a
// plain rename.
outcome create_in_place(const std::string& temporary, const std::string& container) {
#if defined(__linux__)
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, container.c_str(), RENAME_NOREPLACE) ==
        0) {
        return outcome::done;
    }
    if (errno == EEXIST) {
        return outcome::appeared;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return outcome::failed;
    }
#endif
    if (link(temporary.c_str(), container.c_str()) == 0) {
        unlink(temporary.c_str());
        return outcome::done;
    }
    if (errno == EEXIST) {
        return outcome::appeared;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK) {
        return outcome::failed;
    }
    return std::rename(temporary.c_str(), container.c_str()) == 0 ? outcome::done : outcome::failed;
}

outcome put_in_place(const std::string& temporary, const std::string& container, publish how,
                     writer_wait&) {
    if (how == publish::create) {
        return create_in_place(temporary, container);
    }
    return std::rename(temporary.c_str(), container.c_str()) == 0 ? outcome::done : outcome::failed;
}
#endif

} // namespace

std::unique_ptr<container_writer> container_writer::start(const std::string& container_path,
                                                          std::string& error) {
    std::unique_ptr<container_writer> writer(new container_writer);
    writer->container_path_ = resolved_container(container_path);
    // A signal between the file's creation and its guard would leave the file behind.
    hold_signals();
    int descriptor = create_temporary(writer->container_path_, writer->temporary_path_);
    int reason = errno;
    if (descriptor >= 0) {
        guard(writer->temporary_path_);
    }
    release_signals();
    if (descriptor < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(reason);
        return nullptr;
    }
    copy_permissions(descriptor, writer->container_path_);
#if defined(_WIN32)
    writer->stream_ = _fdopen(descriptor, "wb");
#else
    writer->stream_ = fdopen(descriptor, "wb");
#endif
    if (writer->stream_ == nullptr) {
        error = std::strerror(errno);
        return nullptr; // the destructor removes the file; the descriptor goes with the process
    }
    // A buffer of our own: given none, glibc keeps to the file system's block size.
    writer->stream_buffer_.reset(new char[STREAM_BUFFER_SIZE]);
    std::setvbuf(writer->stream_, writer->stream_buffer_.get(), _IOFBF, STREAM_BUFFER_SIZE);
    return writer;
}

container_writer::~container_writer() {
    if (committed_) {
        return;
    }
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    remove_file(temporary_path_);
    unguard();
}

bool container_writer::write_entry_head(std::string_view name, std::int32_t length) {
    std::string head(name);
    head += "\r\n" + std::to_string(length) + "\r\n";
    return write(head.data(), head.size());
}

bool container_writer::write(const void* data, std::size_t size) {
    if (last_error_ != 0) {
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, size, stream_) != size) {
        last_error_ = errno != 0 ? errno : EIO;
        return false;
    }
    written_ += size;
    start_writeback();
    return last_error_ == 0;
}

// Tells the progress how far the new container is, and asks the kernel to start writing what
// is written so far to the disk, every WRITEBACK_STEP: the disk then works while the copy
// goes on, and commit's sync has little left to wait for. Only a hint: commit's sync is what
// makes the container durable.
void container_writer::start_writeback() {
    if (report_written_) {
        report_written_(written_);
    }
#if defined(__linux__)
    if (written_ - writeback_requested_ < WRITEBACK_STEP) {
        return;
    }
    if (std::fflush(stream_) != 0) {
        last_error_ = errno != 0 ? errno : EIO;
        return;
    }
    sync_file_range(fileno(stream_), static_cast<off_t>(writeback_requested_),
                    static_cast<off_t>(written_ - writeback_requested_), SYNC_FILE_RANGE_WRITE);
    writeback_requested_ = written_;
#endif
}

bool container_writer::copy_range(std::FILE* from, std::uint64_t offset, std::uint64_t count,
                                  bool& read_failed) {
    read_failed = false;
    if (last_error_ != 0) {
        return false;
    }
#if defined(__linux__)
    // Within the kernel: no copy through user space, and reflinks where the file system has
    // them. Whatever it cannot do is copied below.
    if (std::fflush(stream_) != 0) {
        last_error_ = errno != 0 ? errno : EIO;
        return false;
    }
    auto in_offset = static_cast<off_t>(offset);
    while (count > 0) {
        ssize_t copied = copy_file_range(
            fileno(from), &in_offset, fileno(stream_), nullptr,
            static_cast<std::size_t>(std::min<std::uint64_t>(count, WRITEBACK_STEP)), 0);
        if (copied <= 0) {
            break;
        }
        count -= static_cast<std::uint64_t>(copied);
        written_ += static_cast<std::uint64_t>(copied);
        start_writeback();
        if (last_error_ != 0) {
            return false;
        }
    }
    offset = static_cast<std::uint64_t>(in_offset);
#endif
    if (count == 0) {
        return true;
    }
    bool placed = seek_to(from, offset);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[COPY_BUFFER_SIZE]);
    while (placed && count > 0) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, COPY_BUFFER_SIZE));
        std::size_t got = std::fread(buffer.get(), 1, wanted, from);
        if (got < wanted) {
            placed = false;
        } else if (!write(buffer.get(), got)) {
            return false;
        }
        count -= got;
    }
    read_failed = !placed;
    return placed;
}

container_writer::outcome container_writer::commit(publish how, writer_wait& wait,
                                                   std::string& error) {
    errno = 0;
    bool written = last_error_ == 0 && std::fflush(stream_) == 0 && std::ferror(stream_) == 0 &&
                   sync_file(stream_);
    int reason = last_error_ != 0 ? last_error_ : errno;
    bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        error = std::string("cannot write the new container: ") + std::strerror(reason != 0 ? reason
                                                                                : errno != 0 ? errno
                                                                                             : EIO);
        return outcome::failed;
    }
    outcome placed = put_in_place(temporary_path_, container_path_, how, wait);
    if (placed == outcome::failed) {
        error = "cannot put the new container in place: " + last_system_error();
    }
    if (placed != outcome::done) {
        return placed;
    }
    committed_ = true;
    unguard();
    sync_folder(container_path_);
    return outcome::done;
}
