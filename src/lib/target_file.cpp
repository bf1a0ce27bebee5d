#include "target_file.h"

#include "platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int TEMPORARY_ATTEMPTS = 100;
constexpr char TEMPORARY_PREFIX[] = ".hymnes-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";

// Six letters or digits that no other run is likely to pick at the same moment; the create
// is exclusive all the same.
std::string temporary_stem() {
    static std::uint64_t state = 0;
    if (state == 0) {
        auto clock =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        state = clock ^ (static_cast<std::uint64_t>(std::time(nullptr)) << 32) ^
                reinterpret_cast<std::uintptr_t>(&state) ^ (process_number() << 16) ^ 1;
    }
    static const char LETTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::uint64_t bits = state >> 16;
    std::string stem;
    for (int i = 0; i < 6; ++i, bits /= 62) {
        stem += LETTERS[bits % 62];
    }
    return TEMPORARY_PREFIX + stem + TEMPORARY_SUFFIX;
}

std::FILE* unbuffered(std::FILE* stream) {
    if (stream != nullptr) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

// Closes the stream; false when any byte may not have reached the file, with errno set.
bool close_stream(std::FILE*& stream, int write_error) {
    bool written = std::ferror(stream) == 0;
    bool closed = std::fclose(stream) == 0;
    int reason = errno;
    stream = nullptr;
    if (written && closed) {
        return true;
    }
    errno = write_error != 0 ? write_error : (reason != 0 ? reason : EIO);
    return false;
}

// The temporary file being written, for the signal handler to remove. The name is written
// before `armed` is set and cleared only after it is unset, so the handler sees it whole.
#if defined(_WIN32)
struct unfinished_file {
    std::atomic<bool> armed{false};
    wchar_t path[32768];
};
#else
struct unfinished_file {
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    char name[32];
};
#endif
unfinished_file unfinished;

} // namespace

#if defined(_WIN32)

namespace {

bool is_separator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// The name that the narrow file functions make of bytes in the ANSI code page.
std::wstring from_code_page(const std::string& name) {
    int size =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return wide;
}

DWORD attributes_of(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

// Takes away a symbolic link or junction at the target name, never what it points to.
bool remove_reparse_point(const std::wstring& path, DWORD attributes) {
    bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str())
                                                                : DeleteFileW(path.c_str());
    if (!removed) {
        errno = EACCES;
    }
    return removed;
}

// Follows the folders named before the last component of `name`, from `base`, each only when
// it is a real folder, not a reparse point; false with errno set when one is not.
bool enter_folders(const std::wstring& base, const std::wstring& name, std::wstring& folder,
                   std::wstring& last) {
    folder = base;
    std::size_t start = 0;
    for (std::size_t end; (end = name.find_first_of(L"/\\", start)) != std::wstring::npos;
         start = end + 1) {
        // The long form takes "." as a name: the folder itself is meant.
        if (end == start || (end == start + 1 && name[start] == L'.')) {
            continue;
        }
        folder += name.substr(start, end - start);
        DWORD attributes = attributes_of(folder);
        errno = attributes == INVALID_FILE_ATTRIBUTES              ? ENOENT
                : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0     ? ENOTDIR
                                                                   : 0;
        if (errno != 0) {
            return false;
        }
        folder += L'\\';
    }
    last = name.substr(start);
    return true;
}

// What stands at the target: nothing, a file, or a reparse point, which is taken away; false
// with errno set for a folder, or for anything when it is to be kept.
bool clear_the_way(const std::wstring& path, target_write how) {
    DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    if (how == target_write::keep_existing) {
        errno = EEXIST;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return remove_reparse_point(path, attributes);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    return true;
}

void arm(const std::wstring& path) {
    if (path.size() < sizeof unfinished.path / sizeof unfinished.path[0]) {
        std::wmemcpy(unfinished.path, path.c_str(), path.size() + 1);
        unfinished.armed = true;
    }
}

void disarm() {
    unfinished.armed = false;
}

BOOL WINAPI remove_unfinished(DWORD) {
    if (unfinished.armed) {
        // Opened with FILE_SHARE_DELETE: it goes as soon as the process has ended.
        DeleteFileW(unfinished.path);
    }
    return FALSE; // and the system ends the program as it would have
}

// A new file, shared for deletion so that Ctrl+C can take it away while it is open.
std::FILE* create_temporary(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
                : code == ERROR_PATH_NOT_FOUND                            ? ENOENT
                : code == ERROR_DISK_FULL                                 ? ENOSPC
                                                                          : EACCES;
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return unbuffered(stream);
}

bool open_temporary(target_file& target) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        target.temporary = target.folder + native_path(temporary_stem());
        arm(target.temporary);
        target.stream = create_temporary(target.temporary);
        if (target.stream != nullptr) {
            return true;
        }
        disarm();
        if (errno != EEXIST) {
            break;
        }
    }
    target.temporary.clear();
    return false;
}

// The target name as the folder already spells it, so that a name in other case keeps the
// spelling an in-place write would keep.
std::wstring existing_spelling(const target_file& target) {
    WIN32_FIND_DATAW found;
    std::wstring path = target.folder + target.name;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return path;
    }
    FindClose(search);
    return target.folder + found.cFileName;
}

// A player, an indexer or a virus scanner holding the old file makes the rename fail for
// a while: try again for a second.
bool move_into_place(const target_file& target) {
    constexpr int ATTEMPTS = 20;
    constexpr DWORD PAUSE_MS = 50;
    bool replace = target.how == target_write::replace;
    std::wstring destination = replace ? existing_spelling(target) : target.folder + target.name;
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(target.temporary.c_str(), destination.c_str(), flags)) {
            return true;
        }
        DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
            errno = EEXIST;
            return false;
        }
        bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
        if (!held || attempt + 1 == ATTEMPTS) {
            errno = held ? EBUSY : EACCES;
            return false;
        }
        Sleep(PAUSE_MS);
    }
}

} // namespace

target_folder::target_folder(const std::string& path, bool names_in_code_page)
    : names_in_code_page_(names_in_code_page) {
    // Names add to the folder's path: in the long form, however long they make it.
    path_ = long_native_path(path);
    DWORD attributes = attributes_of(path_);
    valid_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!valid_) {
        errno = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
    }
    if (!path_.empty() && !is_separator(path_.back())) {
        path_ += L'\\';
    }
}

target_folder::~target_folder() = default;

bool target_folder::valid() const {
    return valid_;
}

bool target_folder::open(const std::string& name, target_write how, target_file& target) const {
    target = target_file{};
    target.how = how;
    std::wstring wide = names_in_code_page_ ? from_code_page(name) : native_path(name);
    if (!enter_folders(path_, wide, target.folder, target.name)) {
        return false;
    }
    target.in_base = target.folder == path_;
    std::wstring path = target.folder + target.name;
    if (!clear_the_way(path, how)) {
        return false;
    }
    if (how == target_write::in_place) {
        target.stream = unbuffered(_wfopen(path.c_str(), L"wb"));
        return target.stream != nullptr;
    }
    return open_temporary(target);
}

bool finish_target(target_file& target, int write_error) {
    if (!close_stream(target.stream, write_error)) {
        abandon_target(target);
        return false;
    }
    if (target.temporary.empty()) {
        return true;
    }
    bool moved = move_into_place(target);
    int reason = errno;
    if (!moved) {
        DeleteFileW(target.temporary.c_str());
    }
    disarm();
    target.temporary.clear();
    errno = reason;
    return moved;
}

void abandon_target(target_file& target) {
    if (target.stream != nullptr) {
        std::fclose(target.stream);
        target.stream = nullptr;
    }
    if (!target.temporary.empty()) {
        DeleteFileW(target.temporary.c_str());
        disarm();
        target.temporary.clear();
    }
}

void remove_temporary_files_on_interrupt() {
    SetConsoleCtrlHandler(remove_unfinished, TRUE);
}

#else

namespace {

#if defined(O_PATH)
// Enough to open what lies inside, without needing the right to list the folder.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

void arm(int folder, const std::string& name) {
    std::memcpy(unfinished.name, name.c_str(), name.size() + 1);
    unfinished.folder = folder;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished.armed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void disarm() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished.armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void remove_unfinished(int signal_number) {
    int saved = errno;
    if (unfinished.armed != 0) {
        unlinkat(unfinished.folder, unfinished.name, 0);
    }
    // Ends the program as the signal would have, once this handler returns.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signal_number, &by_default, nullptr);
    raise(signal_number);
    errno = saved;
}

// Enters the folders named before the last component of `name`, from `base`, each only when
// it is a real folder; the descriptor of the last one (`base` itself for a bare name), or -1.
int enter_folders(int base, const std::string& name, std::string& last) {
    int folder = base;
    std::size_t start = 0;
    for (std::size_t end; (end = name.find('/', start)) != std::string::npos; start = end + 1) {
        if (end == start) {
            continue; // "a//b" is "a/b"
        }
        std::string component = name.substr(start, end - start);
        int inner = openat(folder, component.c_str(), FOLDER_FLAGS);
        int reason = errno;
        struct stat seen;
        if (inner < 0 && reason == ENOTDIR &&
            fstatat(folder, component.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(seen.st_mode)) {
            reason = ELOOP; // O_PATH opens the link itself, which then is no folder
        }
        if (folder != base) {
            close(folder);
        }
        if (inner < 0) {
            errno = reason;
            return -1;
        }
        folder = inner;
    }
    last = name.substr(start);
    return folder;
}

std::FILE* stream_for(int descriptor) {
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
    }
    return unbuffered(stream);
}

constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A regular file there is written in place; anything else that is no folder (a link, a
// pipe, a device) is taken away first, so that nothing is written through it.
std::FILE* open_in_place(int folder, const std::string& name, const struct stat* existing) {
    if (existing != nullptr && !S_ISREG(existing->st_mode)) {
        if (unlinkat(folder, name.c_str(), 0) != 0) {
            return nullptr;
        }
        return stream_for(openat(folder, name.c_str(), CREATE_FLAGS, 0666));
    }
    // O_NONBLOCK: a pipe slipped in meanwhile must not make the run wait for a reader.
    int descriptor =
        openat(folder, name.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat opened;
    if (descriptor >= 0 && (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        close(descriptor);
        errno = EEXIST;
        return nullptr;
    }
    return stream_for(descriptor);
}

bool open_temporary(target_file& target) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        target.temporary = temporary_stem();
        // Armed before the create: a signal right after it must still find the name.
        arm(target.folder, target.temporary);
        target.stream = stream_for(openat(target.folder, target.temporary.c_str(), CREATE_FLAGS,
                                          0666)); // the umask applies, as to any new file
        if (target.stream != nullptr) {
            return true;
        }
        int reason = errno;
        disarm();
        errno = reason;
        if (reason != EEXIST) {
            break;
        }
    }
    target.temporary.clear();
    return false;
}

// A name that replaces nothing: the kernel's no-replace rename, else a hard link (NFS rejects
// the flag), else, where there are no links either (vfat, exFAT), a rename after a look.
bool publish_without_replacing(const target_file& target) {
    const char* from = target.temporary.c_str();
    const char* to = target.name.c_str();
#if defined(__linux__)
    if (renameat2(target.folder, from, target.folder, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
#endif
    if (linkat(target.folder, from, target.folder, to, 0) == 0) {
        unlinkat(target.folder, from, 0);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK) {
        return false;
    }
    struct stat existing;
    if (fstatat(target.folder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(target.folder, from, target.folder, to) == 0;
}

void release_folder(target_file& target) {
    if (target.owns_folder) {
        close(target.folder);
    }
    target.folder = -1;
    target.owns_folder = false;
}

} // namespace

target_folder::target_folder(const std::string& path, bool) {
    descriptor_ =
        path.empty() ? AT_FDCWD : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

target_folder::~target_folder() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

bool target_folder::valid() const {
    return descriptor_ >= 0 || descriptor_ == AT_FDCWD;
}

bool target_folder::open(const std::string& name, target_write how, target_file& target) const {
    target = target_file{};
    target.how = how;
    target.folder = enter_folders(descriptor_, name, target.name);
    if (target.folder == -1) {
        return false;
    }
    target.in_base = target.folder == descriptor_;
    target.owns_folder = !target.in_base;
    struct stat existing;
    bool exists = fstatat(target.folder, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    int reason = exists ? (how == target_write::keep_existing ? EEXIST
                           : S_ISDIR(existing.st_mode)        ? EISDIR
                                                              : 0)
                        : 0;
    if (reason == 0) {
        if (how == target_write::in_place) {
            target.stream = open_in_place(target.folder, target.name, exists ? &existing : nullptr);
        } else {
            open_temporary(target);
        }
        reason = target.stream != nullptr ? 0 : errno;
    }
    if (reason != 0) {
        release_folder(target);
        errno = reason;
        return false;
    }
    return true;
}

bool finish_target(target_file& target, int write_error) {
    if (!close_stream(target.stream, write_error)) {
        int reason = errno;
        abandon_target(target);
        errno = reason;
        return false;
    }
    bool published = true;
    if (!target.temporary.empty()) {
        published = target.how == target_write::replace
                        ? renameat(target.folder, target.temporary.c_str(), target.folder,
                                   target.name.c_str()) == 0
                        : publish_without_replacing(target);
        int reason = errno;
        if (!published) {
            unlinkat(target.folder, target.temporary.c_str(), 0);
        }
        disarm(); // only now: until the rename, the temporary file is there to remove
        target.temporary.clear();
        errno = reason;
    }
    int reason = errno;
    release_folder(target);
    errno = reason;
    return published;
}

void abandon_target(target_file& target) {
    int reason = errno;
    if (target.stream != nullptr) {
        std::fclose(target.stream);
        target.stream = nullptr;
    }
    if (!target.temporary.empty()) {
        unlinkat(target.folder, target.temporary.c_str(), 0);
        disarm();
        target.temporary.clear();
    }
    release_folder(target);
    errno = reason;
}

void remove_temporary_files_on_interrupt() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) {
            continue; // nohup, or a shell's background job: leave it ignored
        }
        struct sigaction handler {};
        handler.sa_handler = remove_unfinished;
        sigemptyset(&handler.sa_mask);
        sigaction(signal_number, &handler, nullptr);
    }
}

#endif
