// The writers' lock on a container. Every command that changes a container takes it before it
// reads the container and holds it until the new container is in place, so that writers take
// turns and none of them loses another's change. Readers never take it.
//
// On Linux and other Unix systems the lock is flock() on the open container itself: it goes
// with its holder, even one killed by SIGKILL, and leaves no file behind. The holder reads and
// copies from that same open file. On Windows, which renames nothing over an open file, it is
// a lock file beside the container, "NAME.lock", deleted by the system when its holder's
// handle closes.
#ifndef HYMNES_CONTAINER_LOCK_H
#define HYMNES_CONTAINER_LOCK_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// What a writer is waiting for.
enum class waiting_for { other_writer, readers_to_close };

// How long a writer may wait for others, and how it says that it waits.
class writer_wait {
  public:
    // A negative `limit_seconds` waits as long as it takes. `say_waiting` is called once per
    // kind of wait, when it has lasted about a second.
    writer_wait(double limit_seconds, std::function<void(waiting_for)> say_waiting);

    // Sleeps a little before the next try; false, at once, when the limit has passed.
    bool pause(waiting_for reason);
    // The wait is over: the next pause starts a new one.
    void settled() { waiting_ = false; }

  private:
    double limit_seconds_;
    std::function<void(waiting_for)> say_waiting_;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point since_;
    std::chrono::milliseconds step_{1};
    bool said_[2] = {false, false};
};

class container_lock {
  public:
    enum class outcome {
        locked,     // the lock is ours, and container() is the file the path names
        missing,    // there is no container to lock
        busy,       // other writers held it for as long as the wait allowed
        refused,    // the file system does not lock it; `error` says why
        unreadable, // the container cannot be opened; `error` says why
    };

    // Opens the container and takes its lock, waiting for other writers as `wait` allows.
    static outcome take(const std::string& path, writer_wait& wait,
                        std::unique_ptr<container_lock>& lock, std::string& error);
    ~container_lock(); // lets go of the lock
    container_lock(const container_lock&) = delete;
    container_lock& operator=(const container_lock&) = delete;

    // The locked container, open for reading from its start; null after before_replace().
    std::FILE* container() const { return container_; }

    // Call before the new container is renamed over this one. Windows replaces no open file,
    // so there the container is closed and the lock file keeps the lock; elsewhere the open
    // container is the lock and stays open.
    void before_replace();

  private:
    container_lock() = default;

    std::FILE* container_ = nullptr;
#if defined(_WIN32)
    void* lock_file_ = nullptr; // a HANDLE
#endif
};

#endif
