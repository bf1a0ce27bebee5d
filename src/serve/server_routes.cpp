/*
 * Turns a parsed request into a reply: `answer` first lets `refused` turn it away, then picks a
 * listing, an entry, the SoundFont or one of the page's files. The handlers set type, tag and
 * caching fields, then let `settle_conditions` or `in_range` decide between the full reply, 304,
 * 412, 206 and 416. Bodies are `body_source` objects pulled block by block, and they share
 * ownership of the snapshot, string or SoundFont they read from. Slow work leaves the calling
 * thread: documents are made through `documents_`, and the SoundFont is looked at on `workers_`,
 * so `work_on` must come before such requests. Handlers that wait keep a reference to the request
 * head, which must live until `done` has run.
 */
#include "server_routes.h"

#include "entry_document.h"
#include "gzip.h"
#include "http_rules.h"
#include "name_encoding.h"
#include "soundfont_file.h"
#include "web_assets.h"

#include <boost/asio/post.hpp>

#include <charconv>

namespace {

#if defined(_WIN32)
// Each block read costs a hop between threads, dear under wine: 100 downloads of 8 MiB took
// 24.5 s in blocks of 64 KiB, 11.8 s in blocks of 256 KiB (9.9 s in blocks of 1 MiB).
constexpr std::size_t BLOCK_SIZE = 256 * 1024;
#else
// Also the size of the buffer that a `gunzip_source` or `file_source` holds for its whole life, so
// a larger block costs memory for each response under way. At 64 KiB a file of 8 MiB goes out in
// 128 full blocks.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
#endif
// What the page says where the server has no SoundFont: where to put one on this system,
// and the places looked at.
std::string no_soundfont_text() {
    std::string text;
    std::vector<std::string> folders = soundfont_folders();
    // No folder to name means that the advice is to install a package; otherwise it names the
    // first folder and, if there is one, the second, though the search list further down names
    // them all.
    if (folders.empty()) {
        text = "No SoundFont is installed, so the page cannot play. Install one, for example "
               "with apt install " +
               std::string(SOUNDFONT_PACKAGE) + ",";
    } else {
        text = "No SoundFont was found, so the page cannot play. Put a General MIDI SoundFont "
               "(an .sf2 or .sf3 file) in " +
               folders[0] + (folders.size() > 1 ? " or in " + folders[1] : "") + ",";
    }
    text += " and start hymnes serve again, or give one with hymnes serve --soundfont FILE.";
    // Returns before the list of places is built, since with the search turned off none of them
    // was looked at.
    if (searching_nowhere()) {
        return text + " HYMNES_SOUNDFONT_SEARCH=none: no place was looked at.";
    }
    std::string looked;
    if (folders.empty()) {
        for (const std::string& place : system_soundfont_places()) {
            looked += (looked.empty() ? "" : ", ") + place;
        }
    } else {
        looked = "hymnes.sf2, hymnes.sf3 and any other .sf2 or .sf3 file in " + folders[0];
        for (std::size_t i = 1; i < folders.size(); ++i) {
            looked += ", then in " + folders[i];
        }
    }
    return text + " Looked for " + looked + ".";
}
// Text of both 409 replies: a request that names an old generation, and a document that could not
// be had for the snapshot it was asked of.
const char* const CHANGED = "the collection has changed since: read the list again";

// Bytes that something else keeps alive, sent in blocks.
class bytes_source : public body_source {
  public:
    // `data` must stay valid as long as `owner` lives; a null `owner` is for bytes that need no
    // keeping alive. A size of 0 makes the first `next` return `end`.
    bytes_source(std::shared_ptr<const void> owner, const char* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), left_(size) {}
    outcome next(boost::asio::const_buffer& block) override {
        if (left_ == 0) {
            return outcome::end;
        }
        // The block points into the owner's bytes and nothing is copied. With blocks of 64 KiB,
        // 150,000 bytes go out as 65,536, 65,536 and 18,928, and the fourth call returns `end`.
        std::size_t size = std::min(left_, BLOCK_SIZE);
        block = boost::asio::const_buffer(data_, size);
        data_ += size;
        left_ -= size;
        return outcome::block;
    }

  private:
    std::shared_ptr<const void> owner_;
    const char* data_;
    std::size_t left_;
};

// A gzipped document given uncompressed, block by block.
class gunzip_source : public body_source {
  public:
    // Memory stays at one buffer whatever the document's full size, because each call inflates
    // just the next piece. The buffer is reused, so a block must be sent before `next` is called
    // again.
    explicit gunzip_source(std::shared_ptr<const std::string> compressed)
        : blocks_(std::move(compressed)), buffer_(BLOCK_SIZE) {}
    outcome next(boost::asio::const_buffer& block) override {
        // Nothing more to give shows as 0 bytes, so there is no count of what is left as in the
        // other sources.
        std::size_t got = blocks_.next(buffer_.data(), buffer_.size());
        block = boost::asio::const_buffer(buffer_.data(), got);
        return got == 0 ? outcome::end : outcome::block;
    }

  private:
    gunzip_blocks blocks_;
    std::vector<char> buffer_;
};

// A part of a file, read block by block, each block checked to come from the file as it was
// when the response began: a file changed in place breaks the response.
class file_source : public body_source {
  public:
    // Reads up to `size` bytes at `offset`, or, told not to wait, nothing when it would.
    using reader = std::function<std::optional<std::size_t>(std::uint64_t offset, char* into,
                                                            std::size_t size, bool wait)>;
    using checker = std::function<bool()>;
    // `first` and `length` must lie within the file: running out of bytes before `length` is
    // reached counts as a broken response, not as its end.
    file_source(reader read, checker unchanged, std::uint64_t first, std::uint64_t length)
        : read_(std::move(read)), unchanged_(std::move(unchanged)), offset_(first), left_(length),
          buffer_(BLOCK_SIZE) {}
    outcome next(boost::asio::const_buffer& block) override { return read(block, true); }
    // Lets the caller try for a block at once and fall back on `next`, on a thread that may block,
    // when the answer is `would_wait`.
    outcome next_without_waiting(boost::asio::const_buffer& block) override {
        return read(block, false);
    }

  private:
    // Shared by both ways of reading; `wait` is handed on to the reader. The block points into
    // `buffer_`, which the next read overwrites.
    outcome read(boost::asio::const_buffer& block, bool wait) {
        if (left_ == 0) {
            return outcome::end;
        }
        // The smaller value is taken in 64 bits before the cast, so a length over 4 GiB is not cut
        // short where `std::size_t` has 32 bits.
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, BLOCK_SIZE));
        std::optional<std::size_t> got = read_(offset_, buffer_.data(), wanted, wait);
        // Neither `offset_` nor `left_` has moved yet, so the same block can be asked for again.
        if (!got) {
            return outcome::would_wait;
        }
        // The check comes after the read on purpose: made before it, a change between the two
        // would let altered bytes through. Reading 0 bytes while `left_` is above 0 means that the
        // file ended early.
        if (*got == 0 || !unchanged_()) {
            return outcome::broken;
        }
        // Advances by what was read, not by what was wanted, so a short read is simply followed by
        // another from where it stopped.
        offset_ += *got;
        left_ -= *got;
        block = boost::asio::const_buffer(buffer_.data(), *got);
        return outcome::block;
    }

    reader read_;
    checker unchanged_;
    // `offset_` counts from the start of what the reader reads, not from the start of the range;
    // `left_` is what the response still owes.
    std::uint64_t offset_, left_;
    std::vector<char> buffer_;
};

// HTTP writes an entity tag within double quotes. The quoted form goes into the header, and
// `settle_conditions` compares that same form.
std::string quoted(const std::string& tag) {
    return "\"" + tag + "\"";
}

// Asked in two places that must agree: the constructor, to decide which page files get a gzipped
// form, and `representation`, to decide on Vary. Text types match by prefix, so a charset may
// follow; the other two must match exactly.
bool is_compressed_type(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "application/json" || type == "image/svg+xml";
}

// The entry number of a path part: 1 to 19 digits, never 0, never a leading zero.
std::optional<std::uint64_t> entry_number(const std::string& part) {
    // Refusing a leading zero gives each entry one spelling: "7" passes, "07" does not. The
    // largest number of 19 digits, 9999999999999999999, is below the 64-bit limit of
    // 18446744073709551615, so the conversion below cannot overflow and its result needs no check.
    if (part.empty() || part.size() > 19 || part[0] == '0' ||
        part.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    std::uint64_t index = 0;
    std::from_chars(part.data(), part.data() + part.size(), index);
    return index;
}

// A representation's reply: its type and entity tag, gzipped when the client takes it and
// there is a gzipped form, which has a tag of its own.
reply representation(const request_info& req, std::string_view type, const std::string& tag,
                     const std::shared_ptr<const std::string>& gzipped, std::uint64_t size,
                     const std::function<std::shared_ptr<body_source>()>& identity) {
    reply r;
    r.fields.set(http::field::content_type, type);
    r.fields.set(http::field::cache_control, "no-cache");
    // Set on the uncompressed reply too: a cache has to know that the answer depends on
    // Accept-Encoding whichever form it happens to store.
    if (is_compressed_type(type)) {
        r.fields.set(http::field::vary, "Accept-Encoding");
    }
    // Both conditions are needed: callers pass a null `gzipped` when there is no such form, and
    // the client may not take gzip. The suffix keeps the tags apart, for example "T" and "T-gzip",
    // as the two forms differ in their bytes.
    if (gzipped != nullptr && req.gzip) {
        r.fields.set(http::field::content_encoding, "gzip");
        r.fields.set(http::field::etag, quoted(tag + "-gzip"));
        r.body = bytes_body(gzipped, gzipped->data(), gzipped->size());
        r.length = gzipped->size();
    } else {
        r.fields.set(http::field::etag, quoted(tag));
        // `identity` is called here and not kept, so callers may capture locals by reference, and
        // no source is made when the gzipped form is sent. `size` is the uncompressed length.
        r.body = identity();
        r.length = size;
    }
    return r;
}

// The reply that a request's If-Match or If-None-Match makes of `r`, a 2xx one: 412 when
// If-Match names another representation, 304 when If-None-Match names this one.
reply settle_conditions(const request_info& req, reply r) {
    // Read from the reply itself, so the tag compared is that of the form chosen, gzipped or not.
    // The ETag and the fields to be kept must be set before this call.
    std::string etag(r.fields[http::field::etag]);
    auto if_match = req.head.find(http::field::if_match);
    // Looked at before If-None-Match, as HTTP orders them: a request that fails the first gets 412
    // even if the second would have given 304.
    if (if_match != req.head.end() && !if_match_passes(if_match->value(), etag)) {
        return plain_reply(http::status::precondition_failed,
                           "precondition failed: what was asked for has changed since");
    }
    auto if_none_match = req.head.find(http::field::if_none_match);
    if (if_none_match != req.head.end() && if_none_match_matches(if_none_match->value(), etag)) {
        // Built afresh rather than cut down from `r`, so that no body, length or content field of
        // the full reply comes along. Fields that `r` lacks are skipped.
        reply unchanged;
        unchanged.status = http::status::not_modified;
        for (http::field kept :
             {http::field::etag, http::field::cache_control, http::field::vary}) {
            if (r.fields.count(kept) > 0) {
                unchanged.fields.set(kept, r.fields[kept]);
            }
        }
        if (r.fields.count("X-Container-Generation") > 0) {
            unchanged.fields.set("X-Container-Generation", r.fields["X-Container-Generation"]);
        }
        return unchanged;
    }
    return r;
}

using part_maker =
    std::function<std::shared_ptr<body_source>(std::uint64_t first, std::uint64_t length)>;

// A file's reply, `size` bytes, cut to the request's Range where it asks for one that
// applies: If-Range naming this representation, or none. `what` names the file in a 416.
reply in_range(const request_info& req, reply whole, std::uint64_t size, const part_maker& part,
               const std::string& what) {
    // Sent with the full reply too, so that a client learns it may ask for ranges.
    whole.fields.set(http::field::accept_ranges, "bytes");
    whole.length = size;
    whole.body = part(0, size);
    // Conditions are settled on the whole file before Range is looked at, so a 304 or 412 leaves
    // through the status test below and is never cut.
    reply r = settle_conditions(req, std::move(whole));
    auto range = req.head.find(http::field::range);
    auto if_range = req.head.find(http::field::if_range);
    if (r.status != http::status::ok || range == req.head.end() ||
        (if_range != req.head.end() &&
         !if_range_passes(if_range->value(), std::string(r.fields[http::field::etag])))) {
        return r;
    }
    byte_range asked;
    switch (parse_range(range->value(), size, asked)) {
    // A Range that the parser says to set aside gets the full reply, with status 200, rather than
    // an error.
    case range_verdict::whole:
        return r;
    case range_verdict::unsatisfiable: {
        reply refused = plain_reply(http::status::range_not_satisfiable,
                                    "the range asked for lies outside " + what);
        refused.fields.set(http::field::content_range, "bytes */" + std::to_string(size));
        return refused;
    }
    case range_verdict::single:
        break;
    }
    // From here `parse_range` has filled `asked`, whose `last` is the last byte itself and not one
    // past it. For bytes 200 to 499 of 1000 the header reads "bytes 200-499/1000" and the length
    // is 499 - 200 + 1 = 300. The source for the whole file is replaced by one for the part.
    r.status = http::status::partial_content;
    r.fields.set(http::field::content_range, "bytes " + std::to_string(asked.first) + "-" +
                                                 std::to_string(asked.last) + "/" +
                                                 std::to_string(size));
    r.length = asked.last - asked.first + 1;
    r.body = part(asked.first, r.length);
    return r;
}

// The parts of an entry's payload, read from the generation's open file.
part_maker payload_parts(const std::shared_ptr<const snapshot>& now, const served_entry& entry) {
    // A plain pointer, so `entry` must belong to `now`: the lambdas hold the snapshot, and with it
    // the entry, for as long as the source lives.
    const served_entry* payload = &entry;
    return [now, payload](std::uint64_t first, std::uint64_t length) {
        return std::make_shared<file_source>(
            [now, payload](std::uint64_t offset, char* into, std::size_t size,
                           bool wait) -> std::optional<std::size_t> {
                if (wait) {
                    return now->read_payload(*payload, offset, into, size);
                }
                return now->read_payload_without_waiting(*payload, offset, into, size);
            },
            [now] { return now->unchanged(); }, first, length);
    };
}

// The parts of the SoundFont, read from its open descriptor.
part_maker soundfont_parts(const std::shared_ptr<const open_soundfont>& soundfont) {
    // Each source shares ownership of this `open_soundfont`, so a response under way goes on with
    // the file it began with even if the holder has since opened another.
    return [soundfont](std::uint64_t first, std::uint64_t length) {
        return std::make_shared<file_source>(
            [soundfont](std::uint64_t offset, char* into, std::size_t size,
                        bool wait) -> std::optional<std::size_t> {
                if (wait) {
                    return read_at(soundfont->fd, offset, into, size);
                }
                return read_at_without_waiting(soundfont->fd, offset, into, size);
            },
            [soundfont] {
                // The identity is taken again from the descriptor after each block and compared
                // with the one recorded at opening. Failing to get it counts as a change and
                // breaks the response.
                file_identity now;
                return identity_of(soundfont->fd, now) && soundfont->identity.same_bytes_as(now);
            },
            first, length);
    };
}

// An entry's MIDI file, to download under the name extract would write.
reply midi_reply(const request_info& req, const std::shared_ptr<const snapshot>& now,
                 const served_entry& entry, const std::string& number) {
    reply whole;
    whole.fields.set(http::field::content_type, "audio/midi");
    whole.fields.set(http::field::cache_control, "no-cache");
    // Made of generation, number and kind, so a new generation changes the tag even where the
    // entry's bytes are the same. With generation G and entry 12 it is "G-12-midi".
    whole.fields.set(http::field::etag, quoted(now->generation_text() + "-" + number + "-midi"));
    // Must be set before `in_range`, since `settle_conditions` copies it into a 304.
    whole.fields.set("X-Container-Generation", now->generation_text());
    whole.fields.set(http::field::content_disposition,
                     attachment_header(entry.download_name.value_or("entry-" + number + ".mid")));
    return in_range(req, std::move(whole), entry.stored, payload_parts(now, entry), "the entry");
}

// The tag comes from the file's identity at opening, so a SoundFont put in its place gets another
// tag, and an If-Range from an earlier download then yields the whole new file instead of a part
// that does not fit. `soundfont` must not be null.
reply soundfont_reply(const request_info& req,
                      const std::shared_ptr<const open_soundfont>& soundfont) {
    reply whole;
    whole.fields.set(http::field::content_type, "application/octet-stream");
    whole.fields.set(http::field::cache_control, "no-cache");
    whole.fields.set(http::field::etag, quoted("soundfont-" + soundfont->identity.hashed()));
    whole.fields.set("X-SoundFont-Version", std::to_string(soundfont->version));
    return in_range(req, std::move(whole), soundfont->identity.size, soundfont_parts(soundfont),
                    "the SoundFont");
}

// An empty `names_from` selects the system's decoder. Each call opens a new one, so documents
// being made at the same time share none.
std::unique_ptr<name_decoder> decoder_for(const collection& served) {
    return served.names_from().empty() ? name_decoder::open_system()
                                       : name_decoder::open(served.names_from());
}

} // namespace

// For refusals and errors: no-store keeps caches from giving the message again once its cause is
// gone. The length counts the added newline, so "not found" takes 10 bytes.
reply plain_reply(http::status status, const std::string& text) {
    reply r;
    r.status = status;
    r.fields.set(http::field::content_type, "text/plain; charset=utf-8");
    r.fields.set(http::field::cache_control, "no-store");
    auto body = std::make_shared<const std::string>(text + "\n");
    r.length = body->size();
    r.body = bytes_body(body, body->data(), body->size());
    return r;
}

// `owner` is held until the source is destroyed and is otherwise unused; `data` need not be its
// own pointer, as when it points into a string that a snapshot holds.
std::shared_ptr<body_source> bytes_body(std::shared_ptr<const void> owner, const char* data,
                                        std::size_t size) {
    return std::make_shared<bytes_source>(std::move(owner), data, size);
}

server_routes::server_routes(collection& served, std::unique_ptr<soundfont_holder> soundfont,
                             boost::asio::io_context& io)
    : served_(served), soundfont_(std::move(soundfont)), io_(io), documents_(CACHE_LIMIT, io),
      page_policy_(page_policy(WEB_EXTRA_SCRIPT_SOURCES)) {
    // The page's files never change while the server runs: their tags and gzipped forms are
    // made once, before the first request.
    for (std::size_t i = 0; i < WEB_ASSET_COUNT; ++i) {
        std::string_view bytes(reinterpret_cast<const char*>(WEB_ASSETS[i].bytes->data),
                               WEB_ASSETS[i].bytes->size);
        asset_forms forms;
        // Hashed from the bytes, so an unchanged file keeps its tag when the server restarts and a
        // browser's copy stays valid.
        forms.etag = "page-" + hex64(fnv1a(bytes));
        // For other types `gzipped` stays null, which makes `representation` send the bytes as
        // they are.
        if (is_compressed_type(web_content_type(WEB_ASSETS[i].path))) {
            forms.gzipped = std::make_shared<const std::string>(gzipped(bytes));
        }
        // Pushed in the order of `WEB_ASSETS`, one for each: `answer_asset` finds the forms by the
        // asset's index, so skipping one here would give later files the wrong tags.
        assets_.push_back(std::move(forms));
    }
}

// To be called before requests are answered, as `answer_soundfont` follows `workers_` without a
// test. Just the pool's address is kept, so it must outlive its use here.
void server_routes::work_on(boost::asio::thread_pool& workers, boost::asio::thread_pool& builder) {
    workers_ = &workers;
    documents_.build_on(builder);
}

// True means that `done` has been called and the caller must stop, or the request would be
// answered twice. A Host that is missing or repeated is refused outright, since the lookup by name
// gives a single value and could not show a second one.
bool server_routes::refused(const request_info& req, answer_function& done) const {
    // A page of another site that a DNS name points here names that name: refused.
    if (req.head.count(http::field::host) != 1 ||
        !host_allowed(req.head[http::field::host], port_)) {
        done(plain_reply(http::status::forbidden,
                         "forbidden: this server answers only at http://127.0.0.1:" +
                             std::to_string(port_) + "/"));
        return true;
    }
    http::verb method = req.head.method();
    if (method != http::verb::get && method != http::verb::head) {
        // A method that the HTTP library does not know gives 400, while a known one such as POST
        // gives 405.
        reply r = plain_reply(method == http::verb::unknown ? http::status::bad_request
                                                            : http::status::method_not_allowed,
                              "this server only reads: GET and HEAD");
        r.fields.set(http::field::allow, "GET, HEAD");
        done(std::move(r));
        return true;
    }
    // A header that is absent reads as empty, so clients that send no Sec-Fetch headers, as
    // command-line tools do, pass this test.
    std::string_view site = req.head["Sec-Fetch-Site"];
    // Following a link from another site to the page is let through. A frame is not: it navigates
    // too, but its destination is "iframe" and not "document".
    bool navigation =
        req.head["Sec-Fetch-Mode"] == "navigate" && req.head["Sec-Fetch-Dest"] == "document";
    if ((site == "cross-site" || site == "same-site") && !navigation) {
        done(plain_reply(http::status::forbidden,
                         "forbidden: requests from other sites are refused"));
        return true;
    }
    return false;
}

// May return before `done` is called, as listings, documents and the SoundFont can finish later.
// `req.head` must therefore outlive this call.
void server_routes::answer(const request_info& req, answer_function done) {
    if (refused(req, done)) {
        return;
    }
    const std::vector<std::string>& parts = req.parts;
    if (parts.size() == 2 && parts[0] == "api" &&
        (parts[1] == "entries" || parts[1] == "container")) {
        answer_listing(req, std::move(done), parts[1] == "entries");
    } else if (parts.size() >= 3 && parts.size() <= 4 && parts[0] == "api" &&
               parts[1] == "entries") {
        // "/" stands for a path with no fourth part: /api/entries/12 asks for the entry's JSON,
        // /api/entries/12/midi for its file.
        answer_entry(req, parts[2], parts.size() == 4 ? parts[3] : "/", std::move(done));
    } else if (parts.size() == 1 && parts[0] == "soundfont") {
        answer_soundfont(req, std::move(done));
    } else {
        answer_asset(req, done);
    }
}

// The page's own files; / is index.html.
void server_routes::answer_asset(const request_info& req, answer_function& done) const {
    std::string path;
    for (const std::string& part : req.parts) {
        // A slash inside a part would, once joined, look like a boundary between two parts and
        // could name a file by another path. The emptied path leads to the 404 below.
        if (part.find('/') != std::string::npos) {
            path.clear();
            break;
        }
        path += "/" + part;
    }
    const web_asset* asset = path.empty() ? nullptr : find_web_asset(path);
    if (asset == nullptr) {
        done(plain_reply(http::status::not_found, "not found"));
        return;
    }
    // The index is the distance from the start of `WEB_ASSETS`, so `find_web_asset` must return a
    // pointer into that array.
    const asset_forms& forms = assets_[static_cast<std::size_t>(asset - WEB_ASSETS)];
    const char* data = reinterpret_cast<const char*>(asset->bytes->data);
    std::size_t size = asset->bytes->size;
    std::string_view type = web_content_type(asset->path);
    reply r = representation(req, type, forms.etag, forms.gzipped, size,
                             [&] { return bytes_body(nullptr, data, size); });
    // Compared by prefix because a charset may follow the type.
    if (type.substr(0, 9) == "text/html") {
        r.fields.set("Content-Security-Policy", page_policy_);
    }
    done(settle_conditions(req, std::move(r)));
}

// The list of entries, or the container's own findings.
void server_routes::answer_listing(const request_info& req, answer_function done, bool list) {
    std::shared_ptr<const snapshot> now = served_.current();
    // A reference into the snapshot, valid because `respond` holds `now`, and the uncompressed
    // body takes `now` as its owner.
    const std::string& text = list ? now->entries_json() : now->container_json();
    std::string tag = now->generation_text() + (list ? "-entries" : "-container");
    // Shared by the direct and the waiting path. The gzip flag is copied, but the head is held by
    // reference until `respond` runs, as its conditions are read then.
    auto respond = [req_gzip = req.gzip, &head = req.head, now, &text, tag,
                    done](std::shared_ptr<const std::string> gzipped) {
        request_info same{head, {}, req_gzip};
        reply r = representation(same, "application/json", tag, gzipped, text.size(),
                                 [&] { return bytes_body(now, text.data(), text.size()); });
        r.fields.set("X-Container-Generation", now->generation_text());
        done(settle_conditions(same, std::move(r)));
    };
    // The uncompressed text is already in the snapshot, so nothing has to be made and the reply is
    // given at once.
    if (!req.gzip) {
        respond(nullptr);
        return;
    }
    // The maker merely writes out the finished text; what is wanted from the cache is its gzipped
    // form. If there is no document, the null pointer makes `respond` send the plain text, so a
    // listing still gets its answer.
    documents_.get(
        now, list ? "entries" : "container", [&text](const text_sink& sink) { sink(text); },
        [respond](std::shared_ptr<const cached_document> document) {
            respond(document ? document->gzipped : nullptr);
        });
}

// A route of one entry: answered only for an entry of the newest generation, and with 409
// when the request carries a generation that is no longer the container's, so that the page
// reads the list again rather than show another entry under an old number.
void server_routes::answer_entry(const request_info& req, const std::string& number,
                                 const std::string& tail, answer_function done) {
    std::optional<std::uint64_t> index = entry_number(number);
    // The path is checked before the generation, so a malformed number or unknown tail is 404 even
    // when the request also carries an old generation.
    if (!index || (tail != "/" && tail != "midi" && tail != "roll.svg")) {
        done(plain_reply(http::status::not_found, "not found"));
        return;
    }
    std::shared_ptr<const snapshot> now = served_.current();
    std::optional<std::string> asked = query_value(req.head.target(), "generation");
    // An empty value counts as none given. The test comes before the entry is looked up, so a
    // number that has vanished with an old generation gives 409 and not 404.
    if (asked && !asked->empty() && *asked != now->generation_text()) {
        done(plain_reply(http::status::conflict, CHANGED));
        return;
    }
    const served_entry* entry = now->entry(*index);
    if (entry == nullptr) {
        done(plain_reply(http::status::not_found, "not found"));
        return;
    }
    if (tail != "midi") {
        answer_document(req, now, *index, tail == "roll.svg", std::move(done));
        return;
    }
    done(midi_reply(req, now, *entry, number));
}

// An entry's JSON or roll, from the documents kept or made for this generation.
void server_routes::answer_document(const request_info& req,
                                    const std::shared_ptr<const snapshot>& now, std::uint64_t index,
                                    bool roll, answer_function done) {
    // Not null, as `answer_entry` has found this index in the same snapshot. The makers below
    // capture `now` along with the pointer because they may run after this call has returned.
    const served_entry* entry = now->entry(index);
    // Serves as cache key and as the end of the tag: entry 12 gives "entry-12" or "roll-12".
    // Neither can meet the listings' keys, "entries" and "container".
    std::string key = (roll ? "roll-" : "entry-") + std::to_string(index);
    document_cache::maker make;
    if (roll) {
        make = [now, entry](const text_sink& sink) {
            write_piano_roll_svg(now->read_facts(*entry, nullptr), sink);
        };
    } else {
        // Captures `this` for `served_`, so the routes must outlive the making of documents.
        make = [this, now, entry](const text_sink& sink) {
            auto decoder = decoder_for(served_);
            write_entry_details(now->entry_json(*entry), now->read_facts(*entry, decoder.get()),
                                sink);
        };
    }
    std::string tag = now->generation_text() + "-" + key;
    bool gzip = req.gzip;
    const http::request_header<>& head = req.head;
    documents_.get(
        now, key, std::move(make),
        [&head, gzip, now, tag, roll, done](std::shared_ptr<const cached_document> made) {
            // Unlike a listing, there is no other text to fall back on, so a missing document is
            // reported as a change of the collection.
            if (made == nullptr) {
                done(plain_reply(http::status::conflict, CHANGED));
                return;
            }
            request_info same{head, {}, gzip};
            // Documents are kept gzipped. For a client that does not take gzip the body is
            // inflated as it is sent, and `made->size` gives the length that must be announced
            // beforehand.
            reply r = representation(
                same, roll ? "image/svg+xml" : "application/json", tag, made->gzipped, made->size,
                [&] { return std::make_shared<gunzip_source>(made->gzipped); });
            r.fields.set("X-Container-Generation", now->generation_text());
            if (roll) {
                // Forbids the drawing to load or run anything when it is opened as a page of its
                // own.
                r.fields.set("Content-Security-Policy", "default-src 'none'");
            }
            done(settle_conditions(same, std::move(r)));
        });
}

// The SoundFont, in ranges: looked at, and opened again if it changed, on a worker.
void server_routes::answer_soundfont(const request_info& req, answer_function done) {
    if (soundfont_ == nullptr) {
        done(plain_reply(http::status::not_found, no_soundfont_text()));
        return;
    }
    // The head is taken by reference and the flag by value, because both are used again after two
    // hops between threads.
    const http::request_header<>& head = req.head;
    bool gzip = req.gzip;
    boost::asio::post(*workers_, [this, &head, gzip, done] {
        std::shared_ptr<const open_soundfont> soundfont = soundfont_->current();
        // Goes back to the I/O context before `done` is called, so the reply is built and handed
        // over there and not on a worker. The shared pointer carries the SoundFont across,
        // whatever the holder does in the meantime.
        boost::asio::post(io_, [&head, gzip, done, soundfont] {
            done(soundfont_reply(request_info{head, {}, gzip}, soundfont));
        });
    });
}
