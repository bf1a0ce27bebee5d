/*
 * Compresses text into gzip with zlib, and unpacks it again a block at a time. A gzip_writer takes
 * its text in as many add() calls as needed and gives the result once, from finish();
 * gunzip_blocks fills the caller's buffer at each next() until that returns 0. Each keeps its zlib
 * stream in a `state` defined here, opened by the constructor and ended by the destructor.
 */
#include "gzip.h"

#include <zlib.h>

namespace {

constexpr int GZIP_WINDOW = 15 + 16; // zlib's largest window, in gzip's wrapping
constexpr int MEMORY_LEVEL = 8;

} // namespace

std::string gzipped(std::string_view text) {
    gzip_writer writer;
    writer.add(text);
    return writer.finish();
}

struct gzip_writer::state {
    // Zeroed, because zlib reads the allocator fields when it is set up, and null there selects
    // its own.
    z_stream stream{};
};

gzip_writer::gzip_writer() : state_(std::make_unique<state>()) {
    deflateInit2(&state_->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW, MEMORY_LEVEL,
                 Z_DEFAULT_STRATEGY);
}

gzip_writer::~gzip_writer() {
    deflateEnd(&state_->stream);
}

void gzip_writer::add(std::string_view text) {
    size_in_ += text.size();
    deflate_all(text, Z_NO_FLUSH);
}

std::string gzip_writer::finish() {
    // Z_FINISH writes what zlib still holds and gzip's trailer; nothing can be added after it.
    deflate_all({}, Z_FINISH);
    out_.shrink_to_fit();
    return std::move(out_);
}

// Compresses all of `text` into out_, a block of output at a time.
void gzip_writer::deflate_all(std::string_view text, int flush) {
    constexpr std::size_t BLOCK = 16 * 1024;
    z_stream& stream = state_->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    do {
        std::size_t before = out_.size();
        out_.resize(before + BLOCK);
        stream.next_out = reinterpret_cast<Bytef*>(out_.data() + before);
        stream.avail_out = static_cast<uInt>(BLOCK);
        int result = deflate(&stream, flush);
        // Cuts off the unused part of the block: with 16,000 of 16,384 bytes left free, out_ grows
        // by 384.
        out_.resize(before + BLOCK - stream.avail_out);
        if (result == Z_STREAM_END || result == Z_STREAM_ERROR) {
            break;
        }
    } while (stream.avail_in > 0 || stream.avail_out == 0 || flush == Z_FINISH);
}

struct gunzip_blocks::state {
    z_stream stream{};
    bool done = false;
};

gunzip_blocks::gunzip_blocks(std::shared_ptr<const std::string> compressed)
    : compressed_(std::move(compressed)), state_(std::make_unique<state>()) {
    inflateInit2(&state_->stream, GZIP_WINDOW);
    // zlib only reads through this pointer. It points into the string that compressed_ keeps
    // alive.
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed_->data()));
    state_->stream.avail_in = static_cast<uInt>(compressed_->size());
}

gunzip_blocks::~gunzip_blocks() {
    inflateEnd(&state_->stream);
}

std::size_t gunzip_blocks::next(char* buffer, std::size_t size) {
    if (state_->done) {
        return 0;
    }
    state_->stream.next_out = reinterpret_cast<Bytef*>(buffer);
    state_->stream.avail_out = static_cast<uInt>(size);
    int result = inflate(&state_->stream, Z_NO_FLUSH);
    // The call that meets the end can still have filled part of the buffer, so its count is
    // returned and only the next call gives 0.
    if (result != Z_OK) {
        state_->done = true; // the end, or a broken stream: nothing more either way
    }
    return size - state_->stream.avail_out;
}
