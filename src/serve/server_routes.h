// What the server answers: the rules that keep everyone but the user's own browser out, then
// the API, the SoundFont and the page's own files, with their entity tags and conditions.
#ifndef HYMNES_SERVER_ROUTES_H
#define HYMNES_SERVER_ROUTES_H

#include "collection.h"
#include "document_cache.h"
#include "exchange.h"
#include "soundfont.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <vector>

class server_routes {
  public:
    // The byte limit of the documents kept gzipped.
    static constexpr std::size_t CACHE_LIMIT = 32 * 1024 * 1024;

    server_routes(collection& served, std::unique_ptr<soundfont_holder> soundfont,
                  boost::asio::io_context& io);
    void set_port(int port) { port_ = port; }
    // The pools on which files are read and documents made, from when they run.
    void work_on(boost::asio::thread_pool& workers, boost::asio::thread_pool& builder);

    // Answers `req` through `done`, on the I/O thread, now or once a pool has done its part.
    void answer(const request_info& req, answer_function done);

  private:
    struct asset_forms {
        std::string etag;                           // of the identity form
        std::shared_ptr<const std::string> gzipped; // none when the type is not compressed
    };

    bool refused(const request_info& req, answer_function& done) const;
    void answer_asset(const request_info& req, answer_function& done) const;
    void answer_listing(const request_info& req, answer_function done, bool list);
    // `tail`: "midi", "roll.svg", or "/" for the entry's own JSON.
    void answer_entry(const request_info& req, const std::string& number, const std::string& tail,
                      answer_function done);
    void answer_document(const request_info& req, const std::shared_ptr<const snapshot>& now,
                         std::uint64_t index, bool roll, answer_function done);
    void answer_soundfont(const request_info& req, answer_function done);

    collection& served_;
    std::unique_ptr<soundfont_holder> soundfont_;
    boost::asio::io_context& io_;
    boost::asio::thread_pool* workers_ = nullptr;
    document_cache documents_;
    std::vector<asset_forms> assets_; // as WEB_ASSETS
    std::string page_policy_;
    int port_ = 0;
};

#endif
