// Gzip through zlib: a document compressed whole once, and given back block by block to a
// client that does not take gzip, so that no request holds it uncompressed.
#ifndef HYMNES_GZIP_H
#define HYMNES_GZIP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// `text` in gzip's format.
std::string gzipped(std::string_view text);

// Text compressed as it comes, a piece at a time.
class gzip_writer {
  public:
    gzip_writer();
    ~gzip_writer();
    gzip_writer(const gzip_writer&) = delete;
    gzip_writer& operator=(const gzip_writer&) = delete;

    void add(std::string_view text);
    // The whole gzip stream; the writer takes nothing after it.
    std::string finish();
    std::uint64_t size_in() const { return size_in_; }

  private:
    void deflate_all(std::string_view text, int flush);

    struct state;
    std::unique_ptr<state> state_;
    std::string out_;
    std::uint64_t size_in_ = 0;
};

// The bytes that a gzip stream holds, a block at a time.
class gunzip_blocks {
  public:
    explicit gunzip_blocks(std::shared_ptr<const std::string> compressed);
    ~gunzip_blocks();
    gunzip_blocks(const gunzip_blocks&) = delete;
    gunzip_blocks& operator=(const gunzip_blocks&) = delete;

    // Up to `size` bytes into `buffer`; 0 at the end, or when the stream is broken.
    std::size_t next(char* buffer, std::size_t size);

  private:
    struct state;
    std::shared_ptr<const std::string> compressed_;
    std::unique_ptr<state> state_;
};

#endif
