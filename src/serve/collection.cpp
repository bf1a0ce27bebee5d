/*
 * Reads a container file into snapshots, each a list of entries with their JSON, and lets a
 * watcher thread swap in a new one when the file at the path differs. Payload bytes are not kept
 * in memory: requests read them from the snapshot's file, at the offsets read_entries() recorded.
 * load() must succeed before the watcher starts, because look_again() dereferences current().
 * mutex_ guards the current pointer and the stop flag, while each snapshot's file_mutex_ guards
 * its descriptor and use count.
 */
#include "collection.h"

#include "container_scan.h"
#include "entry_document.h"
#include "entry_json.h"
#include "entry_reading.h"
#include "name_encoding.h"
#include "printable.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t BLOCK_SIZE = 64 * 1024;
constexpr int MAX_READS = 3; // of a container that changes in place while it is read
// How long a file that blocks writers stays open after its last use: a download reads block
// after block, and should not open it again for each.
constexpr auto IDLE_HOLD = std::chrono::milliseconds(200);

std::unique_ptr<name_decoder> decoder_for(const std::string& names_from) {
    return names_from.empty() ? name_decoder::open_system() : name_decoder::open(names_from);
}

// A payload read block by block from the open container.
struct payload_blocks {
    const snapshot* from;
    const served_entry* entry;
    std::uint64_t offset = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(BLOCK_SIZE);
};

// Returns 0 once offset has reached the stored size. The block handed out is the one shared
// buffer, so the next call overwrites it.
std::size_t refill_from_payload(void* context, const unsigned char** block) {
    auto* blocks = static_cast<payload_blocks*>(context);
    std::size_t got = blocks->from->read_payload(*blocks->entry, blocks->offset,
                                                 blocks->buffer.data(), BLOCK_SIZE);
    blocks->offset += got;
    *block = blocks->buffer.data();
    return got;
}

} // namespace

snapshot::~snapshot() {
    close_file(fd_);
}

// Entry 1 is entries_[0]. The pointer leads into the snapshot's own vector, so the caller must
// keep the snapshot alive while using it.
const served_entry* snapshot::entry(std::uint64_t index) const {
    if (index == 0 || index > entries_.size()) {
        return nullptr;
    }
    return &entries_[index - 1];
}

std::string snapshot::entry_json(const served_entry& entry) const {
    return entries_json_.substr(entry.json_begin, entry.json_end - entry.json_begin);
}

// Each result other than -1 must be matched by one give_back_file(); a failed take adds no user,
// so it must not be given back.
int snapshot::take_file() const {
    std::lock_guard<std::mutex> hold(file_mutex_);
    if (fd_ < 0) {
        file_identity there;
        std::string ignored;
        fd_ = open_regular_file(path_, there, ignored);
        // The path may name another file by now, and the recorded offsets would be wrong in it.
        if (fd_ >= 0 && !generation_.same_bytes_as(there)) {
            close_file(fd_);
            fd_ = -1;
        }
    }
    if (fd_ >= 0) {
        ++users_;
    }
    last_use_ = std::chrono::steady_clock::now();
    return fd_;
}

void snapshot::give_back_file() const {
    std::lock_guard<std::mutex> hold(file_mutex_);
    --users_;
    last_use_ = std::chrono::steady_clock::now();
}

void snapshot::release_when_idle() const {
    if (!HOLDING_BLOCKS_WRITERS) {
        return;
    }
    std::lock_guard<std::mutex> hold(file_mutex_);
    // Reads run outside the mutex, so only a use count of zero shows that no read is still using
    // the descriptor.
    if (fd_ >= 0 && users_ == 0 && std::chrono::steady_clock::now() - last_use_ > IDLE_HOLD) {
        close_file(fd_);
        fd_ = -1;
    }
}

// The lock is held only to take and give back the file, not during the read, so one slow read does
// not hold up the others.
std::size_t snapshot::read_file_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    int fd = take_file();
    if (fd < 0) {
        return 0;
    }
    std::size_t got = read_at(fd, offset, buffer, size);
    give_back_file();
    return got;
}

std::size_t snapshot::read_payload(const served_entry& entry, std::uint64_t offset, void* buffer,
                                   std::size_t size) const {
    // This test comes before the subtraction, which is unsigned and would wrap. With 100 bytes
    // stored, offset 90 and size 64, wanted becomes 10, so a read never runs into what follows the
    // payload.
    if (offset >= entry.stored) {
        return 0;
    }
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.stored - offset));
    return read_file_at(entry.payload_offset + offset, buffer, wanted);
}

// Zero bytes means the end of the payload or a file that could not be taken; an empty optional
// comes only from the read itself.
std::optional<std::size_t> snapshot::read_payload_without_waiting(const served_entry& entry,
                                                                  std::uint64_t offset,
                                                                  void* buffer,
                                                                  std::size_t size) const {
    if (offset >= entry.stored) {
        return 0;
    }
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.stored - offset));
    int fd = take_file();
    if (fd < 0) {
        return 0;
    }
    auto got = read_at_without_waiting(fd, entry.payload_offset + offset, buffer, wanted);
    give_back_file();
    return got;
}

// A file that can no longer be taken counts as changed.
bool snapshot::unchanged() const {
    int fd = take_file();
    file_identity now;
    bool same = fd >= 0 && identity_of(fd, now) && generation_.same_bytes_as(now);
    if (fd >= 0) {
        give_back_file();
    }
    return same;
}

midi_facts snapshot::read_facts(const served_entry& entry, name_decoder* decoder) const {
    payload_blocks blocks{this, &entry};
    byte_source source(refill_from_payload, &blocks);
    return read_midi_facts(source, decoder);
}

bool collection::load(std::string& error) {
    auto first = read(error);
    if (first == nullptr) {
        return false;
    }
    // The reading is done before the lock is taken, so the mutex covers only the swap of the
    // pointer.
    std::lock_guard<std::mutex> hold(mutex_);
    current_ = first;
    return true;
}

collection::~collection() {
    stop_watching();
}

void collection::stop_watching() {
    {
        // Setting the flag under the mutex keeps the watcher from missing the wake-up between
        // testing the flag and going to sleep. The joinable() test lets the destructor call this
        // again after an explicit stop.
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

// The copied pointer keeps a request's generation, and its open file, alive after the watcher has
// replaced it.
std::shared_ptr<const snapshot> collection::current() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return current_;
}

void collection::keep_current() {
    watcher_ = std::thread([this] { watch(); });
}

void collection::watch() {
    file_identity failed;
    auto retry_at = std::chrono::steady_clock::now();
    std::chrono::milliseconds backoff{0};
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_.wait_for(hold, POLL_INTERVAL, [this] { return stop_; })) {
        // look_again() locks this same mutex, which is not recursive, and a long reading must not
        // block current().
        hold.unlock();
        look_again(failed, retry_at, backoff);
        hold.lock();
    }
}

// One look at the path, and a reading when the file there is not the current generation's.
void collection::look_again(file_identity& failed, std::chrono::steady_clock::time_point& retry_at,
                            std::chrono::milliseconds& backoff) {
    current()->release_when_idle();
    file_identity there;
    if (!regular_file_at(path_, there) || there == current()->generation()) {
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // Only the file that failed last has to wait; a different one is tried at once.
    if (there == failed && now < retry_at) {
        return;
    }
    std::string error;
    if (auto fresh = read(error)) {
        std::lock_guard<std::mutex> hold(mutex_);
        current_ = fresh;
        backoff = std::chrono::milliseconds{0};
        return;
    }
    // For one file that keeps failing the pauses run 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s.
    backoff = there == failed ? std::min<std::chrono::milliseconds>(backoff * 2, MAX_BACKOFF)
                              : std::chrono::milliseconds{500};
    failed = there;
    retry_at = now + backoff;
}

// Only a file that changed during the reading leads to another attempt; any other failure returns
// at once with its error. The snapshot is shared only after it is complete, so its lists need no
// lock.
std::shared_ptr<const snapshot> collection::read(std::string& error) const {
    for (int attempt = 0; attempt < MAX_READS; ++attempt) {
        // The constructor is private, out of reach of std::make_shared. On an early return the
        // destructor closes the file.
        std::shared_ptr<snapshot> fresh(new snapshot);
        fresh->path_ = path_;
        fresh->fd_ = open_regular_file(path_, fresh->generation_, error);
        if (fresh->fd_ < 0) {
            return nullptr;
        }
        fresh->generation_text_ = fresh->generation_.hashed();
        std::FILE* stream = stream_over(fresh->fd_);
        if (stream == nullptr) {
            error = std::strerror(errno);
            return nullptr;
        }
        auto scan = container_scan::over(stream, error);
        if (scan != nullptr && scan->is_midi_file()) {
            std::fclose(stream);
            error = "it is a MIDI file, not a container of them; 'hymnes pack' makes one";
            return nullptr;
        }
        bool complete = scan != nullptr;
        if (scan != nullptr) {
            std::unique_ptr<name_decoder> decoder = decoder_for(names_from_);
            complete = read_entries(*fresh, *scan, decoder.get());
        }
        // fd_ must outlive this stream: unchanged() and later payload reads use it.
        std::fclose(stream);
        if (!complete) {
            error = error.empty() ? "read error" : error;
            return nullptr;
        }
        if (fresh->unchanged()) {
            return fresh;
        }
    }
    error = "the container keeps changing while it is read";
    return nullptr;
}

// Appends each entry's JSON to one array and records where it lies. The container's report is
// taken after the last entry, and a failed read there rejects the whole snapshot.
bool collection::read_entries(snapshot& into, container_scan& scan, name_decoder* decoder) const {
    facts_options summary;
    summary.notes = false; // the list needs only the text, for search
    entry_reader reader(scan, decoder);
    reader.look_for_transfer();
    into.entries_json_ = "[";
    while (reader.next_entry()) {
        entry_report report = reader.read_facts(summary);
        const scanned_entry& entry = reader.entry();
        const entry_naming& naming = reader.naming();
        if (!into.entries_.empty()) {
            into.entries_json_ += ",";
        }
        served_entry record;
        record.payload_offset = entry.payload_offset;
        record.stored = entry.stored;
        // Taken after the comma, as offsets because the string moves as it grows. If the first
        // object has 50 characters it spans 1 to 51, the comma sits at 51 and the second begins at
        // 52.
        record.json_begin = into.entries_json_.size();
        into.entries_json_ +=
            json_text(entry_summary(entry, naming, report.facts, report.findings, decoder));
        record.json_end = into.entries_json_.size();
        // A name that is not valid UTF-8 leaves download_name empty.
        if (naming.target && is_valid_utf8(*naming.target)) {
            record.download_name = naming.target;
        }
        into.entries_.push_back(std::move(record));
    }
    into.entries_json_ += "]";
    into.entries_json_.shrink_to_fit();
    container_report container = reader.finish();
    into.container_json_ = json_text(container_json(container, path_));
    return !container.read_failed;
}
