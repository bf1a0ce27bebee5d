// The container as the server gives it: read once per generation into one small record per
// entry, and read again, whole, by a thread of its own when a writer has put another file in
// its place or changed it; requests are served from the last generation read meanwhile.
#ifndef HYMNES_COLLECTION_H
#define HYMNES_COLLECTION_H

#include "file_access.h"
#include "midi_facts.h"

class container_scan;

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct served_entry {
    std::uint64_t payload_offset = 0;
    std::uint64_t stored = 0;                 // payload bytes the container holds
    std::size_t json_begin = 0, json_end = 0; // its object in the list's JSON
    std::optional<std::string> download_name; // the file extract writes, when it can be one
};

// One generation of the container, open, so that every request reads one whole file even
// while a writer replaces it.
class snapshot {
  public:
    ~snapshot();
    snapshot(const snapshot&) = delete;
    snapshot& operator=(const snapshot&) = delete;

    const file_identity& generation() const { return generation_; }
    // The generation's opaque name, as responses and ?generation= give it.
    const std::string& generation_text() const { return generation_text_; }
    const std::string& entries_json() const { return entries_json_; }
    // The container's own findings, and the recover command that mends it where one does.
    const std::string& container_json() const { return container_json_; }
    // Entry `index` from 1; nullptr for 0 or past the end.
    const served_entry* entry(std::uint64_t index) const;
    // The entry's object in the list, as JSON text.
    std::string entry_json(const served_entry& entry) const;
    // Up to `size` bytes of the payload from `offset` into `buffer`; how many were read.
    std::size_t read_payload(const served_entry& entry, std::uint64_t offset, void* buffer,
                             std::size_t size) const;
    // The same from memory only, as read_at_without_waiting: nothing when it would wait.
    std::optional<std::size_t> read_payload_without_waiting(const served_entry& entry,
                                                            std::uint64_t offset, void* buffer,
                                                            std::size_t size) const;
    // Reads the entry's payload whole: the facts of one entry's own page.
    midi_facts read_facts(const served_entry& entry, name_decoder* decoder) const;
    // Whether the open file is still the one read, unchanged in place: what was read from it
    // since is then this generation's, not a mix of two.
    bool unchanged() const;
    // Where holding the file open keeps writers from replacing it (Windows without the
    // rename of POSIX), closes it when no reading has used it for a while; the next reading
    // opens it again, and finds it unchanged or reads nothing.
    void release_when_idle() const;

  private:
    friend class collection;
    snapshot() = default;

    // The open file, opened again where it was released, for one use; -1 when the file at
    // the path is no longer this generation.
    int take_file() const;
    void give_back_file() const;
    std::size_t read_file_at(std::uint64_t offset, void* buffer, std::size_t size) const;

    std::string path_;
    mutable std::mutex file_mutex_;
    mutable int fd_ = -1;
    mutable int users_ = 0;
    mutable std::chrono::steady_clock::time_point last_use_;
    file_identity generation_;
    std::string generation_text_;
    std::string entries_json_;
    std::string container_json_;
    std::vector<served_entry> entries_;
};

class collection {
  public:
    collection(std::string path, std::string names_from)
        : path_(std::move(path)), names_from_(std::move(names_from)) {}
    ~collection();
    collection(const collection&) = delete;
    collection& operator=(const collection&) = delete;

    // Reads the container for the first time; false, with `error` set, when it cannot be
    // served at all.
    bool load(std::string& error);
    // Starts the thread that looks at the path every POLL_INTERVAL and reads the container
    // again when the file there is another one or has changed. A failed reading is tried
    // again after a pause that doubles, up to MAX_BACKOFF, while the file stays as it is.
    // While the path names nothing, the last generation read stays.
    void keep_current();
    // Stops that thread, once it has finished a reading under way.
    void stop_watching();
    // The newest generation read: never waits for a reading.
    std::shared_ptr<const snapshot> current() const;

    const std::string& names_from() const { return names_from_; }

    static constexpr std::chrono::milliseconds POLL_INTERVAL{100};
    static constexpr std::chrono::seconds MAX_BACKOFF{30};

  private:
    std::shared_ptr<const snapshot> read(std::string& error) const;
    bool read_entries(snapshot& into, container_scan& scan, name_decoder* decoder) const;
    void watch();
    void look_again(file_identity& failed, std::chrono::steady_clock::time_point& retry_at,
                    std::chrono::milliseconds& backoff);

    std::string path_;
    std::string names_from_;
    mutable std::mutex mutex_;
    std::shared_ptr<const snapshot> current_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread watcher_;
};

#endif
