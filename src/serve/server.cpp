#include "server.h"

#include "entry_document.h"
#include "name_encoding.h"
#include "printable.h"
#include "web_assets.h"

#include <httplib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int THREADS = 16;
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
const char* const PAGE_POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'%s; "
                                "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
                                "form-action 'none'";
const char* const ENTRY_NUMBER = "([1-9][0-9]{0,18})"; // never 0, never a leading zero

void plain(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The entry number of a matched path, which fits: at most 19 digits.
std::uint64_t entry_number(const httplib::Request& req) {
    std::uint64_t index = 0;
    const std::string digits = req.matches[1];
    std::from_chars(digits.data(), digits.data() + digits.size(), index);
    return index;
}

// A file opened for one response, closed when the response is done with it.
struct open_file_descriptor {
    explicit open_file_descriptor(int opened) : fd(opened) {}
    ~open_file_descriptor() { ::close(fd); }
    open_file_descriptor(const open_file_descriptor&) = delete;
    open_file_descriptor& operator=(const open_file_descriptor&) = delete;
    int fd;
};

// Streams `length` bytes from `read`, block by block: never the whole payload in memory.
template <class Read>
void stream_bytes(httplib::Response& res, std::uint64_t length, const char* type, Read read) {
    if (length == 0) {
        res.set_content("", type);
        return;
    }
    auto buffer = std::make_shared<std::vector<char>>(BLOCK_SIZE);
    res.set_content_provider(
        static_cast<std::size_t>(length), type,
        [buffer, read](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
            std::size_t got = read(offset, buffer->data(), std::min(wanted, buffer->size()));
            return got > 0 && sink.write(buffer->data(), got);
        });
}

bool is_safe_fallback_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '-' || c == '_' || c == '(' || c == ')' || c == ',' || c == '+' ||
           c == '&' || c == '\'';
}

std::string percent_encoded(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return out;
}

// The HTTP library compresses with brotli at its slowest quality, which takes seconds for the
// list of a large collection; gzip makes it nearly as small a hundred times sooner.
void offer_only_gzip(httplib::Request& req) {
    if (!req.has_header("Accept-Encoding")) {
        return;
    }
    bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    req.headers.erase("Accept-Encoding");
    if (gzip) {
        req.headers.emplace("Accept-Encoding", "gzip");
    }
}

// Says why a request is refused, when it is: one that does not name this server, one that
// would change something, one with a body, one from another site's page.
bool refused(const httplib::Request& req, httplib::Response& res, int port) {
    // A page of another site that a DNS name points here names that name: refused.
    if (req.get_header_value_count("Host") != 1 ||
        !host_allowed(req.get_header_value("Host"), port)) {
        plain(res, 403,
              "forbidden: this server answers only at http://127.0.0.1:" + std::to_string(port) +
                  "/");
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        plain(res, 405, "this server only reads: GET and HEAD");
        return true;
    }
    if (req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
        res.set_header("Connection", "close");
        plain(res, 400, "a request with a body is not taken here");
        return true;
    }
    std::string site = req.get_header_value("Sec-Fetch-Site");
    bool navigation = req.get_header_value("Sec-Fetch-Mode") == "navigate" &&
                      req.get_header_value("Sec-Fetch-Dest") == "document";
    if ((site == "cross-site" || site == "same-site") && !navigation) {
        plain(res, 403, "forbidden: requests from other sites are refused");
        return true;
    }
    return false;
}

} // namespace

std::string attachment_header(const std::string& name) {
    std::string fallback;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80) {
            // One _ for each character, not for each of its bytes.
            while (i + 1 < name.size() &&
                   (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
                ++i;
            }
            fallback += '_';
        } else {
            fallback += is_safe_fallback_character(name[i]) ? name[i] : '_';
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encoded(name);
}

bool host_allowed(const std::string& host, int port) {
    std::string wanted = ":" + std::to_string(port);
    std::string given = lower(host);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (given == name + wanted) {
            return true;
        }
    }
    return false;
}

entry_server::entry_server(collection& served, server_settings settings)
    : served_(served), settings_(std::move(settings)), http_(std::make_unique<httplib::Server>()) {
    http_->new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    http_->set_read_timeout(5, 0);
    http_->set_write_timeout(5, 0);
    http_->set_keep_alive_timeout(1);
    http_->set_keep_alive_max_count(100);
    http_->set_tcp_nodelay(true);
    // Not the library's default, which adds SO_REUSEPORT: another program could then listen
    // on the same port, and a busy port would go unnoticed.
    http_->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Cross-Origin-Resource-Policy", "same-origin"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
    add_rules();
    add_routes();
}

entry_server::~entry_server() = default;

bool entry_server::bind(int port) {
    if (port == 0) {
        port_ = http_->bind_to_any_port("127.0.0.1");
        return port_ > 0;
    }
    port_ = port;
    return http_->bind_to_port("127.0.0.1", port);
}

bool entry_server::listen() {
    return http_->listen_after_bind();
}

void entry_server::stop() {
    http_->stop();
}

void entry_server::add_rules() {
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (refused(req, res, port_)) {
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library would cut every response to the requested ranges itself, without
        // checking them against its length; only the SoundFont is served in ranges, by the
        // route's own reading of the Range header.
        const_cast<httplib::Request&>(req).ranges.clear();
        offer_only_gzip(const_cast<httplib::Request&>(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("X-Container-Generation")) {
            auto now = served_.current();
            res.set_header("X-Container-Generation", now->generation_text());
            res.set_header("ETag", "\"" + now->generation_text() + "\"");
        }
    });
    http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && res.status == 404) {
            plain(res, 404, "not found");
        }
    });
    if (settings_.verbose) {
        http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "hymnes: %s %s %d\n", printable(req.method).c_str(),
                         printable(req.path).c_str(), res.status);
        });
    }
}

namespace {

void mark_generation(httplib::Response& res, const snapshot& now) {
    res.set_header("X-Container-Generation", now.generation_text());
    res.set_header("ETag", "\"" + now.generation_text() + "\"");
}

// The generation a request for an entry says it was made in: its If-Match header, or its
// generation parameter where it cannot send headers (a link, an image); empty for none.
std::string generation_asked(const httplib::Request& req) {
    if (req.has_param("generation")) {
        return req.get_param_value("generation");
    }
    std::string tag = req.get_header_value("If-Match");
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
        return tag.substr(1, tag.size() - 2);
    }
    return tag == "*" ? "" : tag;
}

// The entry a request names, in the newest generation; nullptr after the response says why:
// 409 when the request carries a generation that is no longer the container's, so that the
// page reads the list again rather than show another entry under an old number.
const served_entry* requested_entry(const httplib::Request& req, httplib::Response& res,
                                    const snapshot& now) {
    mark_generation(res, now);
    std::string asked = generation_asked(req);
    if (!asked.empty() && asked != now.generation_text()) {
        plain(res, 409, "the collection has changed since: read the list again");
        return nullptr;
    }
    const served_entry* entry = now.entry(entry_number(req));
    if (entry == nullptr) {
        plain(res, 404, "not found");
    }
    return entry;
}

std::unique_ptr<name_decoder> decoder_for(const collection& served) {
    return served.names_from().empty() ? name_decoder::open_system()
                                       : name_decoder::open(served.names_from());
}

} // namespace

namespace {

void serve_details(httplib::Response& res, const snapshot& now, const served_entry& entry,
                   const collection& served) {
    auto decoder = decoder_for(served);
    res.set_content(entry_details(now.entry_json(entry), now.read_facts(entry, decoder.get())),
                    "application/json");
}

void serve_midi(const httplib::Request& req, httplib::Response& res,
                const std::shared_ptr<const snapshot>& now, const served_entry& entry) {
    std::string name =
        entry.download_name.value_or("entry-" + std::to_string(entry_number(req)) + ".mid");
    res.set_header("Content-Disposition", attachment_header(name));
    const served_entry* payload = &entry;
    stream_bytes(res, entry.stored, "audio/midi",
                 [now, payload](std::size_t offset, char* into, std::size_t size) {
                     return now->read_payload(*payload, offset, into, size);
                 });
}

void serve_roll(httplib::Response& res, const snapshot& now, const served_entry& entry) {
    res.set_header("Content-Security-Policy", "default-src 'none'");
    res.set_content(piano_roll_svg(now.read_facts(entry, nullptr)), "image/svg+xml");
}

// The page's own files; / is index.html.
void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const web_asset* asset = find_web_asset(req.path);
    if (asset == nullptr) {
        plain(res, 404, "not found");
        return;
    }
    const char* type = web_content_type(asset->path);
    if (std::string_view(type).substr(0, 9) == "text/html") {
        char policy[512];
        std::snprintf(policy, sizeof policy, PAGE_POLICY, WEB_EXTRA_SCRIPT_SOURCES);
        res.set_header("Content-Security-Policy", policy);
    }
    res.set_content(reinterpret_cast<const char*>(asset->bytes->data), asset->bytes->size, type);
}

} // namespace

// A route of one entry: the handler runs only for an entry of the newest generation.
template <class Serve> void entry_server::add_entry_route(const std::string& tail, Serve serve) {
    http_->Get(std::string("/api/entries/") + ENTRY_NUMBER + tail,
               [this, serve](const httplib::Request& req, httplib::Response& res) {
                   auto now = served_.current();
                   if (const served_entry* entry = requested_entry(req, res, *now)) {
                       serve(req, res, now, *entry);
                   }
               });
}

void entry_server::add_routes() {
    using snapshot_ptr = std::shared_ptr<const snapshot>;
    http_->Get("/api/entries", [this](const httplib::Request&, httplib::Response& res) {
        auto now = served_.current();
        mark_generation(res, *now);
        res.set_content(now->entries_json(), "application/json");
    });
    http_->Get("/api/container", [this](const httplib::Request&, httplib::Response& res) {
        auto now = served_.current();
        mark_generation(res, *now);
        res.set_content(now->container_json(), "application/json");
    });
    add_entry_route(
        "", [this](const httplib::Request&, httplib::Response& res, const snapshot_ptr& now,
                   const served_entry& entry) { serve_details(res, *now, entry, served_); });
    add_entry_route("/midi", serve_midi);
    add_entry_route("/roll\\.svg",
                    [](const httplib::Request&, httplib::Response& res, const snapshot_ptr& now,
                       const served_entry& entry) { serve_roll(res, *now, entry); });
    http_->Get("/soundfont", [this](const httplib::Request& req, httplib::Response& res) {
        serve_soundfont(req, res);
    });
    http_->Get("/.*", serve_asset);
}

void entry_server::serve_soundfont(const httplib::Request& req, httplib::Response& res) {
    int fd =
        settings_.soundfont ? ::open(settings_.soundfont->path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        plain(res, 404,
              settings_.soundfont ? "the SoundFont cannot be read"
                                  : "no SoundFont: install one, for example with "
                                    "'apt install fluidr3mono-gm-soundfont'");
        return;
    }
    auto file = std::make_shared<open_file_descriptor>(fd);
    auto size = static_cast<std::uint64_t>(info.st_size);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("X-SoundFont-Version", std::to_string(settings_.soundfont->version));
    byte_range range{0, size == 0 ? 0 : size - 1};
    range_verdict verdict = req.has_header("Range")
                                ? parse_range(req.get_header_value("Range"), size, range)
                                : range_verdict::whole;
    if (verdict == range_verdict::unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        plain(res, 416, "the range asked for lies outside the SoundFont");
        return;
    }
    std::uint64_t length = size;
    if (verdict == range_verdict::single) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
        length = range.last - range.first + 1;
    } else {
        range.first = 0;
    }
    std::uint64_t start = range.first;
    stream_bytes(res, length, "application/octet-stream",
                 [file, start](std::size_t offset, char* into, std::size_t wanted) -> std::size_t {
                     ssize_t got =
                         ::pread(file->fd, into, wanted, static_cast<off_t>(start + offset));
                     return got > 0 ? static_cast<std::size_t>(got) : 0;
                 });
}
