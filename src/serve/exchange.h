// One request as the routes see it, and the reply they make: the status, the headers and
// where the body comes from, which the connection then sends block by block.
#ifndef HYMNES_EXCHANGE_H
#define HYMNES_EXCHANGE_H

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace http = boost::beast::http;

// Where a reply's body comes from, a block at a time.
class body_source {
  public:
    virtual ~body_source() = default;
    enum class outcome { block, end, broken, would_wait };
    // The next block, valid until the next call. `broken`: what has been sent cannot be
    // finished truthfully, and the connection is to be cut without a clean end.
    virtual outcome next(boost::asio::const_buffer& block) = 0;
    // The same, on the I/O thread, from what is in memory: `would_wait` when the next block
    // is to be read by next() on the pool, as one of a file on the disk is.
    virtual outcome next_without_waiting(boost::asio::const_buffer& block) { return next(block); }
};

struct reply {
    http::status status = http::status::ok;
    http::fields fields;
    std::shared_ptr<body_source> body; // none: an empty body
    std::uint64_t length = 0;          // of the body, as Content-Length says
    bool close = false;                // the connection ends after it
};

struct request_info {
    const http::request_header<>& head;
    std::vector<std::string> parts; // of the path, decoded: "/api/entries" is {"api", "entries"}
    bool gzip = false;              // Accept-Encoding takes it
};

using answer_function = std::function<void(reply)>;

// A reply of plain text, which no cache keeps.
reply plain_reply(http::status status, const std::string& text);

// Bytes held by `owner`, sent as they are.
std::shared_ptr<body_source> bytes_body(std::shared_ptr<const void> owner, const char* data,
                                        std::size_t size);

#endif
