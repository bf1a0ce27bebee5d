// Undoing a text-mode transfer inside one MIDI payload. Such a transfer (FTP in ASCII mode,
// a tool that "fixes" line ends) changed every LF into CR LF, or put a CR only before an LF
// that had none, or made every CR LF an LF. The first is undone byte by byte; the other two
// lose which CRs were there, and the MIDI file's own lengths decide: a parse that backtracks
// over each place where a CR may have been, and that stops at the first event that does not
// read, finds every way of putting the CRs back (or taking them out) that makes the chunk
// lengths and the payload's stored length agree. Only a way that is the only one, and that
// the strict checker accepts, is taken.
#ifndef HYMNES_LINE_END_UNDO_H
#define HYMNES_LINE_END_UNDO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum class line_end_change { none, lf_to_crlf, lf_to_crlf_where_bare, crlf_to_lf };

// The change's name for scripts ("lf_to_crlf", ...), and what it did in plain words ("every
// LF made CR LF"); nullptr for none.
const char* line_end_change_name(line_end_change change);
const char* line_end_change_said(line_end_change change);

// The container's bytes by offset: 0 to 255, or -1 past its end; and, where the reader
// has them in memory, the bytes from an offset on as far as they lie there (0 past the
// end), which the search copies a block at a time.
struct byte_lookup {
    template <class At> byte_lookup(At at) : at(std::move(at)) {} // NOLINT: a lookup is one
    int operator()(std::uint64_t offset) const { return at(offset); }

    std::function<int(std::uint64_t offset)> at;
    std::function<std::size_t(std::uint64_t offset, const unsigned char*& bytes)> span;
};

// Places in a container, each after the one before: kept as the distance from the one
// before in 7-bit groups, so that a place costs a byte where they lie close together, as
// the line ends of a long run do.
class site_list {
  public:
    void push_back(std::uint64_t at) {
        if (at - last_ < 0x80) { // one group: the common case, kept inline
            distances_.push_back(static_cast<unsigned char>(at - last_));
            last_ = at;
            ++count_;
        } else {
            push_far(at);
        }
    }
    // The places `at`, `at` + 1 and so on, `count` of them.
    void push_consecutive(std::uint64_t at, std::uint64_t count) {
        if (count > 0) {
            push_back(at);
            distances_.insert(distances_.end(), count - 1, 1); // a group of 1 each
            last_ = at + count - 1;
            count_ += count - 1;
        }
    }
    // Room for `count` more places at least.
    void reserve_more(std::uint64_t count);
    std::uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The places in order.
    class reader {
      public:
        explicit reader(const site_list& list) : list_(list) { load(); }
        // The next place, if there is one left.
        bool has_next() const { return left_ > 0; }
        std::uint64_t next_place() const { return place_; }
        void advance() {
            if (left_ == 0 || --left_ == 0) {
                return;
            }
            unsigned char group = list_.distances_[byte_];
            if (group < 0x80) { // one group
                ++byte_;
                place_ += group;
            } else {
                advance_far();
            }
        }

        // Passes the places at `at`, `at` + 1 and so on, `most` of them at most; how many.
        std::uint64_t pass_consecutive(std::uint64_t at, std::uint64_t most);

      private:
        static std::uint64_t distance_at(const unsigned char* groups, std::size_t& byte);
        void load();
        void advance_far();
        const site_list& list_;
        std::size_t byte_ = 0;
        std::uint64_t left_;
        std::uint64_t place_ = 0;
    };

  private:
    void push_far(std::uint64_t at);

    std::vector<unsigned char> distances_;
    std::uint64_t last_ = 0;
    std::uint64_t count_ = 0;
};

// How a payload's bytes are put back as they were.
struct undo_way {
    std::uint64_t end = 0; // the offset right after the payload in the container
    // Where each change is undone: the CRs taken out (a CR added before an LF), or the LFs
    // that get their CR back. Every CR before an LF goes where every LF was made CR LF.
    site_list sites;
    std::uint64_t changes = 0; // CRs taken out or put back
};

enum class undo_outcome { undone, ambiguous, search_limit_reached, no_way };

struct undo_result {
    undo_outcome outcome = undo_outcome::no_way;
    undo_way way; // when undone
};

// The search stops after this many bytes parsed per byte of the payload.
inline constexpr std::uint64_t UNDO_STEPS_PER_BYTE = 64;

// How the payload of `length` bytes (as stored before the transfer) that starts at `start`
// is put back. `may_end_at` tells where a payload can end: where the next head or the
// container's end is.
undo_result undo_line_ends(const byte_lookup& bytes, std::uint64_t start, std::uint64_t length,
                           line_end_change change,
                           const std::function<bool(std::uint64_t)>& may_end_at);

class byte_cache;

// The bytes of [start, way.end) as they were before `change`, block by block.
class undone_bytes {
  public:
    undone_bytes(const byte_lookup& bytes, std::uint64_t start, const undo_way& way,
                 line_end_change change)
        : undone_bytes(bytes, start, way.end, way.sites, change) {}
    // The same for a way kept as its end and its sites.
    undone_bytes(const byte_lookup& bytes, std::uint64_t start, std::uint64_t end,
                 const site_list& sites, line_end_change change);
    ~undone_bytes();
    undone_bytes(const undone_bytes&) = delete;
    undone_bytes& operator=(const undone_bytes&) = delete;
    // The next block, 0 at the end.
    std::size_t next(const unsigned char** block);
    // As byte_source's refill function, with `context` an undone_bytes.
    static std::size_t refill(void* context, const unsigned char** block);

  private:
    std::size_t copy_without_crs(const unsigned char* from, std::size_t count, unsigned char* to);

    std::unique_ptr<byte_cache> bytes_;
    std::uint64_t at_;
    std::uint64_t end_;
    line_end_change change_;
    site_list::reader next_site_;
    std::uint64_t site_; // the next site, UINT64_MAX after the last
    std::unique_ptr<unsigned char[]> buffer_;
};

#endif
