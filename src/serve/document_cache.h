// Each entry's JSON and roll, and the list, made once per generation and kept gzipped up to
// a byte limit: one builder makes one document at a time, and every request that asks for
// it meanwhile waits for that one making and shares its bytes.
#ifndef HYMNES_DOCUMENT_CACHE_H
#define HYMNES_DOCUMENT_CACHE_H

#include "collection.h"
#include "entry_document.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct cached_document {
    std::shared_ptr<const std::string> gzipped;
    std::uint64_t size = 0; // uncompressed
};

// Used on the I/O thread only: it takes no lock.
class document_cache {
  public:
    using ready = std::function<void(std::shared_ptr<const cached_document>)>;
    // Writes the document's text, which is compressed as it comes.
    using maker = std::function<void(const text_sink&)>;

    document_cache(std::size_t byte_limit, boost::asio::io_context& io)
        : byte_limit_(byte_limit), io_(io) {}
    void build_on(boost::asio::thread_pool& builder) { builder_ = &builder; }

    // Calls `done` on the I/O thread with the document `key` of the generation `now`, made
    // by `make` on the builder unless it is kept or being made; with nullptr when the
    // container changed in place while it was made, which is then kept nowhere.
    void get(const std::shared_ptr<const snapshot>& now, const std::string& key, maker make,
             ready done);

  private:
    void made(const std::string& generation, const std::string& key,
              std::shared_ptr<const cached_document> document);

    std::size_t byte_limit_;
    boost::asio::io_context& io_;
    boost::asio::thread_pool* builder_ = nullptr;
    std::string generation_;
    std::map<std::string, std::shared_ptr<const cached_document>> kept_;
    std::size_t kept_bytes_ = 0;
    std::map<std::string, std::vector<ready>> waiting_; // by generation and key
};

#endif
