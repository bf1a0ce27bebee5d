// Writes a container so that it is never half-written: the new container goes to a temporary
// file beside the old one, is synced to disk, and only then takes the old one's place by a
// rename. Until commit() the old container is untouched; on any error, and on SIGINT,
// SIGTERM and SIGHUP (Ctrl+C on Windows), the temporary file is removed.
//
// The temporary file is named ".NAME.tmp-XXXXXX" in the container's folder, NAME being the
// container's file name: a kill that no handler can catch may leave one behind.
#ifndef HYMNES_CONTAINER_WRITER_H
#define HYMNES_CONTAINER_WRITER_H

#include "container_lock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class container_writer {
  public:
    // Starts a new container to replace `container_path` (which need not exist yet).
    // nullptr with `error` set when the temporary file cannot be made.
    static std::unique_ptr<container_writer> start(const std::string& container_path,
                                                   std::string& error);
    ~container_writer(); // removes the temporary file unless committed
    container_writer(const container_writer&) = delete;
    container_writer& operator=(const container_writer&) = delete;

    // An entry's head in the usual layout: name, CR LF, decimal length, CR LF.
    bool write_entry_head(std::string_view name, std::int32_t length);
    bool write(const void* data, std::size_t size);
    // Copies `count` bytes of `from`, starting at `offset`, in the kernel where it can.
    // False on a write error, or with `read_failed` set when `from` ends or fails first.
    bool copy_range(std::FILE* from, std::uint64_t offset, std::uint64_t count, bool& read_failed);

    // How the new container takes its place: over the old one, whose lock the caller holds,
    // or as a container that was not there, replacing nothing that appeared meanwhile.
    enum class publish { replace, create };
    enum class outcome {
        done,
        failed,   // `error` says why; the old container is as it was
        appeared, // publish::create found a container there; it is as it was
        busy,     // Windows: readers kept the old container open for as long as `wait` allowed
    };

    // Flushes and syncs the new container, renames it into place and syncs the folder. On
    // Windows, a rename that open readers prevent is tried again as `wait` allows.
    outcome commit(publish how, writer_wait& wait, std::string& error);

    // Tells `written` how many bytes the new container holds after each write and each step
    // of a copy.
    void report_progress_to(std::function<void(std::uint64_t)> written) {
        report_written_ = std::move(written);
    }

    const std::string& temporary_path() const { return temporary_path_; }
    int last_error() const { return last_error_; } // errno of the first failed write

  private:
    container_writer() = default;
    void start_writeback();

    std::string container_path_; // what the rename replaces: a symbolic link's target
    std::string temporary_path_;
    std::unique_ptr<char[]> stream_buffer_; // freed only after the stream is closed
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
    int last_error_ = 0;
    std::uint64_t written_ = 0;             // bytes given to the stream or copied so far
    std::uint64_t writeback_requested_ = 0; // how far the disk has been asked to write
    std::function<void(std::uint64_t)> report_written_;
};

#endif
