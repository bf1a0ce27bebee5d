#include "gzip.h"

#include <zlib.h>

namespace {

constexpr int GZIP_WINDOW = 15 + 16; // zlib's largest window, in gzip's wrapping
constexpr int MEMORY_LEVEL = 8;

} // namespace

std::string gzipped(std::string_view text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW, MEMORY_LEVEL,
                 Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    out.shrink_to_fit();
    return out;
}

struct gunzip_blocks::state {
    z_stream stream{};
    bool done = false;
};

gunzip_blocks::gunzip_blocks(std::shared_ptr<const std::string> compressed)
    : compressed_(std::move(compressed)), state_(std::make_unique<state>()) {
    inflateInit2(&state_->stream, GZIP_WINDOW);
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
    if (result != Z_OK) {
        state_->done = true; // the end, or a broken stream: nothing more either way
    }
    return size - state_->stream.avail_out;
}
