// Gzip through zlib: a document compressed whole once, and given back block by block to a
// client that does not take gzip, so that no request holds it uncompressed.
#ifndef HYMNES_GZIP_H
#define HYMNES_GZIP_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// `text` in gzip's format.
std::string gzipped(std::string_view text);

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
