#include "server.h"

#include "exchange.h"
#include "file_access.h"
#include "http_rules.h"
#include "printable.h"
#include "server_routes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <list>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int WORKERS = 4;                           // threads that read files
constexpr auto DRAIN_TIME = std::chrono::seconds(1); // what the client still sends, at a close
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(20);

class connection;

} // namespace

struct entry_server::core {
    core(collection& served, server_settings given)
        : settings(std::move(given)), acceptor(io), retry(io),
          routes(served,
                 settings.soundfont ? std::make_unique<soundfont_holder>(settings.soundfont)
                                    : nullptr,
                 io) {}

    void accept();
    void admit(tcp::socket socket);
    void make_room();
    void close_all();

    server_settings settings;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    server_routes routes;
    std::optional<asio::thread_pool> workers, builder;
    std::list<std::weak_ptr<connection>> open; // on the I/O thread only
    int port = 0;
};

namespace {

// One client's connection: its requests are read one after the other, each answered in
// order, within the limits of connection_limits.
class connection : public std::enable_shared_from_this<connection> {
  public:
    connection(tcp::socket socket, entry_server::core& core)
        : stream_(std::move(socket)), buffer_(connection_limits::HEAD_BYTES), core_(core) {}

    void start(std::list<std::weak_ptr<connection>>::iterator place) {
        place_ = place;
        wait_for_request();
    }
    // Ends the connection at once, from the server.
    void shut() { close_now(); }
    // When it last got or sent anything: the one that waited longest makes room first.
    clock_type::time_point since() const { return since_; }

  private:
    void wait_for_request();
    void read_head();
    void on_head(beast::error_code failure);
    bool refused_framing(const http::request_header<>& head);
    void fail(http::status status, const std::string& text);
    void respond(reply answer);
    std::string head_text() const;
    void send_block();
    void on_block(body_source::outcome outcome);
    void finish();
    void drain();
    void cut();
    void close_now();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    reply reply_;
    std::string head_;
    asio::const_buffer block_;
    std::array<char, 512> drained_{};
    std::string logged_; // "GET /path", for --verbose
    bool keep_alive_ = false, head_only_ = false, closed_ = false;
    clock_type::time_point since_ = clock_type::now();
    entry_server::core& core_;
    std::list<std::weak_ptr<connection>>::iterator place_;
};

void connection::wait_for_request() {
    since_ = clock_type::now();
    if (buffer_.size() > 0) {
        read_head(); // pipelined: the next request is there already
        return;
    }
    stream_.expires_after(connection_limits::IDLE_TIME);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](
                                                       beast::error_code failure, std::size_t got) {
        if (failure) {
            self->close_now();
            return;
        }
        self->buffer_.commit(got);
        self->read_head();
    });
}

// The request line and headers, within HEAD_TIME of their first byte.
void connection::read_head() {
    since_ = clock_type::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(connection_limits::HEAD_BYTES));
    stream_.expires_after(connection_limits::HEAD_TIME);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                                self->on_head(failure);
                            });
}

void connection::on_head(beast::error_code failure) {
    const auto& http_errors = beast::http::make_error_code(http::error::end_of_stream).category();
    if (failure == http::error::header_limit || failure == http::error::buffer_overflow) {
        fail(http::status::request_header_fields_too_large,
             "the request's headers are too large: at most 64 KiB and 100 lines");
    } else if (failure && failure.category() == http_errors &&
               failure != http::error::end_of_stream && failure != http::error::partial_message) {
        fail(http::status::bad_request, "a malformed request");
    } else if (failure) {
        close_now(); // the client went, or took too long
    } else if (const auto& head = parser_->get(); !refused_framing(head)) {
        // The request waits for its answer, however long that takes to make, untimed; the
        // write of the answer has its own time.
        stream_.expires_never();
        since_ = clock_type::now();
        keep_alive_ = head.keep_alive();
        head_only_ = head.method() == http::verb::head;
        logged_ = std::string(head.method_string()) + " " +
                  std::string(head.target().substr(0, head.target().find('?')));
        request_info info{head,
                          path_parts(head.target()).value_or(std::vector<std::string>{"", ""}),
                          accepts_gzip(head[http::field::accept_encoding])};
        core_.routes.answer(
            info, [self = shared_from_this()](reply answer) { self->respond(std::move(answer)); });
    }
}

// Whether the request's framing is refused, and answered so: too many headers, a body, or
// a header that holds a control byte. These come before any other rule.
bool connection::refused_framing(const http::request_header<>& head) {
    std::size_t lines = 0;
    bool control = false;
    for (const auto& field : head) {
        ++lines;
        control = control || has_control_byte(field.value());
    }
    if (lines > connection_limits::HEAD_LINES) {
        fail(http::status::request_header_fields_too_large,
             "the request's headers are too large: at most 64 KiB and 100 lines");
        return true;
    }
    if (head.count(http::field::transfer_encoding) > 0 ||
        head.count(http::field::content_length) > 1 ||
        (head.count(http::field::content_length) == 1 &&
         head[http::field::content_length] != "0")) {
        fail(http::status::bad_request, "a request with a body is not taken here");
        return true;
    }
    if (control) {
        fail(http::status::bad_request, "a malformed request");
        return true;
    }
    return false;
}

// A request that cannot be read on: answered, and the connection closed after.
void connection::fail(http::status status, const std::string& text) {
    reply answer = plain_reply(status, text);
    answer.close = true;
    head_only_ = false;
    logged_ = "- -";
    respond(std::move(answer));
}

void connection::respond(reply answer) {
    reply_ = std::move(answer);
    if (reply_.close) {
        keep_alive_ = false;
    }
    if (core_.settings.verbose) {
        std::fprintf(stderr, "hymnes: %s %d\n", printable(logged_).c_str(),
                     static_cast<int>(reply_.status));
    }
    head_ = head_text();
    if (head_only_ || reply_.body == nullptr) {
        on_block(body_source::outcome::end);
    } else {
        send_block(); // the head goes out with the first block
    }
}

std::string connection::head_text() const {
    std::string text = "HTTP/1.1 " + std::to_string(static_cast<int>(reply_.status)) + " " +
                       std::string(http::obsolete_reason(reply_.status)) + "\r\n";
    for (const auto& field : reply_.fields) {
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    if (reply_.fields.count(http::field::cache_control) == 0) {
        text += "Cache-Control: no-store\r\n";
    }
    text += "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\n"
            "Referrer-Policy: no-referrer\r\n";
    if (reply_.status != http::status::not_modified) {
        text += "Content-Length: " + std::to_string(reply_.length) + "\r\n";
    }
    if (!keep_alive_) {
        text += "Connection: close\r\n";
    } else if (parser_ && parser_->get().version() == 10) {
        text += "Connection: keep-alive\r\n";
    }
    return text + "\r\n";
}

// The body's next block, after the head while that is unsent: taken here when it is in
// memory, and read on a worker when it would have to wait on the disk.
void connection::send_block() {
    body_source::outcome outcome = reply_.body->next_without_waiting(block_);
    if (outcome != body_source::outcome::would_wait) {
        on_block(outcome);
        return;
    }
    asio::post(*core_.workers, [self = shared_from_this()] {
        body_source::outcome outcome = self->reply_.body->next(self->block_);
        asio::post(self->core_.io, [self, outcome] { self->on_block(outcome); });
    });
}

void connection::on_block(body_source::outcome outcome) {
    if (closed_) {
        return;
    }
    if (outcome == body_source::outcome::broken) {
        cut();
        return;
    }
    bool last = outcome == body_source::outcome::end;
    if (last && head_.empty()) {
        finish();
        return;
    }
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                              last ? asio::const_buffer() : block_};
    since_ = clock_type::now();
    stream_.expires_after(connection_limits::WRITE_TIME);
    asio::async_write(stream_, buffers,
                      [self = shared_from_this(), last](beast::error_code failure, std::size_t) {
                          self->head_.clear();
                          if (failure) {
                              self->close_now();
                          } else if (last) {
                              self->finish();
                          } else {
                              self->send_block();
                          }
                      });
}

void connection::finish() {
    reply_ = reply{}; // lets go of the generation and the document it held
    if (keep_alive_) {
        wait_for_request();
        return;
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(DRAIN_TIME);
    drain();
}

// Reads what the client still sends after the last response, so that closing does not
// reset the connection before the client has read that response.
void connection::drain() {
    stream_.async_read_some(asio::buffer(drained_),
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                                if (failure) {
                                    self->close_now();
                                } else {
                                    self->drain();
                                }
                            });
}

// Ends the connection without a clean end: the client cannot take what it got for whole.
void connection::cut() {
    beast::error_code ignored;
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    close_now();
}

void connection::close_now() {
    if (closed_) {
        return;
    }
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().close(ignored);
    core_.open.erase(place_);
}

} // namespace

void entry_server::core::accept() {
    acceptor.async_accept([this](beast::error_code failure, tcp::socket socket) {
        if (!acceptor.is_open()) {
            return;
        }
        if (failure) {
            // Out of descriptors, most likely: make room, and try again shortly.
            make_room();
            retry.expires_after(ACCEPT_RETRY);
            retry.async_wait([this](beast::error_code) { accept(); });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void entry_server::core::admit(tcp::socket socket) {
    if (open.size() >= connection_limits::MAX_CONNECTIONS) {
        make_room();
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto fresh = std::make_shared<connection>(std::move(socket), *this);
    fresh->start(open.insert(open.end(), fresh));
}

// Closes the connection that has waited longest since it last got or sent anything.
void entry_server::core::make_room() {
    std::shared_ptr<connection> oldest;
    for (const auto& weak : open) {
        auto candidate = weak.lock();
        if (candidate && (!oldest || candidate->since() < oldest->since())) {
            oldest = candidate;
        }
    }
    if (oldest) {
        oldest->shut();
    }
}

void entry_server::core::close_all() {
    beast::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    while (!open.empty()) {
        if (auto each = open.front().lock()) {
            each->shut();
        } else {
            open.pop_front();
        }
    }
}

entry_server::entry_server(collection& served, server_settings settings)
    : core_(std::make_unique<core>(served, std::move(settings))) {}

entry_server::~entry_server() = default;

bool entry_server::bind(int port) {
    beast::error_code failure;
    tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    core_->acceptor.open(where.protocol(), failure);
    if (!failure) {
#if defined(_WIN32)
        // Windows' SO_REUSEADDR would let this bind over another program's listening socket:
        // a busy port would go unnoticed. Exclusive use is what SO_REUSEADDR is elsewhere.
        using exclusive_address_use =
            asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        core_->acceptor.set_option(exclusive_address_use(true), failure);
#else
        // Only SO_REUSEADDR, never SO_REUSEPORT: another program could then listen on the
        // same port, and a busy port would go unnoticed.
        core_->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
#endif
    }
    if (!failure) {
        core_->acceptor.bind(where, failure);
    }
    if (!failure) {
        core_->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        // Windows' socket errors are numbers of their own.
        errno = failure == asio::error::address_in_use  ? EADDRINUSE
                : failure == asio::error::access_denied ? EACCES
                                                        : failure.value();
        return false;
    }
    core_->port = core_->acceptor.local_endpoint().port();
    core_->routes.set_port(core_->port);
    return true;
}

int entry_server::port() const {
    return core_->port;
}

bool entry_server::listen() {
    raise_open_file_limit(connection_limits::MAX_CONNECTIONS + 64);
    core_->workers.emplace(WORKERS);
    core_->builder.emplace(1);
    core_->routes.work_on(*core_->workers, *core_->builder);
    core_->accept();
    core_->io.run();
    core_->workers->stop();
    core_->builder->stop();
    core_->workers->join();
    core_->builder->join();
    return true;
}

void entry_server::stop() {
    asio::post(core_->io, [this] {
        core_->close_all();
        core_->io.stop();
    });
}
