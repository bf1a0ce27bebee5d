// The container as the server gives it: read once per generation into one small record per
// entry, and read again, whole, when a writer has put another file in its place.
#ifndef HYMNES_COLLECTION_H
#define HYMNES_COLLECTION_H

#include "midi_facts.h"

class container_scan;

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Which file, of which size and age, the container is: a writer that replaces it, or
// changes it in place, changes this.
struct container_generation {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_seconds = 0, modified_nanoseconds = 0;

    std::string text() const; // "2049-1835013-4711-1766480000.123456789"
    bool operator==(const container_generation& other) const;
};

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

    const container_generation& generation() const { return generation_; }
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
    // Reads the entry's payload whole: the facts of one entry's own page.
    midi_facts read_facts(const served_entry& entry, name_decoder* decoder) const;

  private:
    friend class collection;
    snapshot() = default;

    int fd_ = -1;
    container_generation generation_;
    std::string generation_text_;
    std::string entries_json_;
    std::string container_json_;
    std::vector<served_entry> entries_;
};

class collection {
  public:
    collection(std::string path, std::string names_from)
        : path_(std::move(path)), names_from_(std::move(names_from)) {}

    // Reads the container for the first time; false, with `error` set, when it cannot be
    // served at all.
    bool load(std::string& error);
    // The newest generation: read again when the file at the path is another one than the
    // last read. While the path names nothing, the last one read stays.
    std::shared_ptr<const snapshot> current();

    const std::string& names_from() const { return names_from_; }

  private:
    std::shared_ptr<const snapshot> read(std::string& error) const;
    bool read_entries(snapshot& into, container_scan& scan, name_decoder* decoder) const;

    std::string path_;
    std::string names_from_;
    std::mutex mutex_;
    std::shared_ptr<const snapshot> current_;
};

#endif
