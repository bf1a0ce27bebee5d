#include "container_lock.h"

#include "system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include "platform.h"

#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

constexpr std::chrono::milliseconds LONGEST_STEP{50};
constexpr std::chrono::seconds SAY_WAITING_AFTER{1};

} // namespace

writer_wait::writer_wait(double limit_seconds, std::function<void(waiting_for)> say_waiting)
    : limit_seconds_(limit_seconds), say_waiting_(std::move(say_waiting)) {}

bool writer_wait::pause(waiting_for reason) {
    auto now = std::chrono::steady_clock::now();
    if (!waiting_) {
        waiting_ = true;
        since_ = now;
        step_ = std::chrono::milliseconds(1);
    }
    std::chrono::duration<double> waited = now - since_;
    if (limit_seconds_ >= 0 && waited.count() >= limit_seconds_) {
        return false;
    }
    auto index = static_cast<std::size_t>(reason);
    if (!said_[index] && waited >= SAY_WAITING_AFTER) {
        said_[index] = true;
        if (say_waiting_) {
            say_waiting_(reason);
        }
    }
    auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(step_);
    if (limit_seconds_ >= 0) {
        // Never sleep past the limit: the last try comes when it runs out.
        auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(limit_seconds_) - waited);
        step = std::min(step, left);
    }
    std::this_thread::sleep_for(step);
    // Back off, so that many waiting writers do not keep the machine busy.
    step_ = std::min(step_ * 2, LONGEST_STEP);
    return true;
}

#if defined(_WIN32)

namespace {

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Whether `lock_file` is still the file that `path` names: a waiter can win the lock on a
// lock file that its last holder has just had deleted while a newcomer made a fresh one.
bool still_named_by(HANDLE lock_file, const std::wstring& path) {
    HANDLE named =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool same = same_file(lock_file, named);
    CloseHandle(named);
    return same;
}

// One try at the lock file: its handle when the lock is ours, else null with `retry` telling
// whether another writer (or a lock file being deleted) is in the way.
HANDLE try_lock_file(const std::wstring& path, bool& retry, std::string& error) {
    retry = false;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A lock file whose deletion is pending cannot be opened until it is gone.
        retry = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        error = "cannot open its lock file: " + windows_error_message(code);
        return nullptr;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        retry = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
        error = windows_error_message(code);
        return nullptr;
    }
    if (!still_named_by(file, path)) {
        CloseHandle(file);
        retry = true;
        return nullptr;
    }
    return file;
}

} // namespace

container_lock::outcome container_lock::take(const std::string& path, writer_wait& wait,
                                             std::unique_ptr<container_lock>& lock,
                                             std::string& error) {
    std::wstring wide_path = native_path(path);
    std::wstring lock_path = wide_path + L".lock";
    for (;;) {
        if (GetFileAttributesW(wide_path.c_str()) == INVALID_FILE_ATTRIBUTES &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            return outcome::missing;
        }
        bool retry = false;
        HANDLE file = try_lock_file(lock_path, retry, error);
        if (file == nullptr) {
            if (!retry) {
                return outcome::refused;
            }
            if (!wait.pause(waiting_for::other_writer)) {
                return outcome::busy;
            }
            continue;
        }
        wait.settled();
        std::FILE* container = _wfopen(wide_path.c_str(), L"rb");
        if (container == nullptr) {
            int reason = errno;
            CloseHandle(file);
            if (reason == ENOENT) {
                return outcome::missing; // removed before we had the lock
            }
            error = std::strerror(reason);
            return outcome::unreadable;
        }
        lock.reset(new container_lock);
        lock->lock_file_ = file;
        lock->container_ = container;
        return outcome::locked;
    }
}

container_lock::~container_lock() {
    before_replace();
    CloseHandle(static_cast<HANDLE>(lock_file_));
}

void container_lock::before_replace() {
    if (container_ != nullptr) {
        std::fclose(container_);
        container_ = nullptr;
    }
}

#else

namespace {

// Opens the container for writing where that is allowed, only for reading where not: NFS
// grants an exclusive flock() only on a file open for writing, while a local file system
// locks a read-only container (mode 0444) as well. Nothing is ever written through it.
int open_container(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    return descriptor;
}

// Whether the open container is still the file that `path` names: the writer that held the
// lock before may have renamed a new container over it.
bool still_named_by(int descriptor, const std::string& path) {
    struct stat locked, named;
    return fstat(descriptor, &locked) == 0 && stat(path.c_str(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

} // namespace

container_lock::outcome container_lock::take(const std::string& path, writer_wait& wait,
                                             std::unique_ptr<container_lock>& lock,
                                             std::string& error) {
    for (;;) {
        int descriptor = open_container(path);
        if (descriptor < 0) {
            if (errno == ENOENT) {
                return outcome::missing;
            }
            error = std::strerror(errno);
            return outcome::unreadable;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            int reason = errno;
            close(descriptor);
            if (reason != EWOULDBLOCK && reason != EINTR) {
                error = std::strerror(reason);
                return outcome::refused;
            }
            if (!wait.pause(waiting_for::other_writer)) {
                return outcome::busy;
            }
            continue;
        }
        if (!still_named_by(descriptor, path)) {
            close(descriptor); // replaced meanwhile: lock the new one
            continue;
        }
        wait.settled();
        std::FILE* container = fdopen(descriptor, "rb");
        if (container == nullptr) {
            error = std::strerror(errno);
            close(descriptor);
            return outcome::unreadable;
        }
        lock.reset(new container_lock);
        lock->container_ = container;
        return outcome::locked;
    }
}

container_lock::~container_lock() {
    if (container_ != nullptr) {
        std::fclose(container_); // and with it the lock
    }
}

void container_lock::before_replace() {}

#endif
