/*
 * Builds gzipped documents on builder_ and keeps them for one generation, up to a byte limit.
 * get() answers from kept_ or queues the caller; made(), posted back to io_, answers the queue.
 * Neither locks the maps, so get() must run on the same thread as made().
 */
#include "document_cache.h"

#include "gzip.h"

#include <boost/asio/post.hpp>

void document_cache::get(const std::shared_ptr<const snapshot>& now, const std::string& key,
                         maker make, ready done) {
    if (now->generation_text() != generation_) {
        // Nothing kept of an older generation is asked for again: its requests get 409.
        kept_.clear();
        kept_bytes_ = 0;
        generation_ = now->generation_text();
    }
    if (auto kept = kept_.find(key); kept != kept_.end()) {
        done(kept->second);
        return;
    }
    std::string waiting_key = now->generation_text() + "/" + key;
    auto& waiters = waiting_[waiting_key];
    waiters.push_back(std::move(done));
    // Only the first caller for a key starts a build; later ones wait for its result.
    if (waiters.size() > 1) {
        return;
    }
    boost::asio::post(*builder_, [this, now, key, make = std::move(make)] {
        std::shared_ptr<cached_document> document;
        gzip_writer writer;
        make([&writer](std::string_view piece) { writer.add(piece); });
        // If the file changed during the build, document stays null and the waiters receive that.
        if (now->unchanged()) {
            document = std::make_shared<cached_document>();
            document->size = writer.size_in();
            document->gzipped = std::make_shared<const std::string>(writer.finish());
        }
        boost::asio::post(io_, [this, generation = now->generation_text(), key, document] {
            made(generation, key, document);
        });
    });
}

void document_cache::made(const std::string& generation, const std::string& key,
                          std::shared_ptr<const cached_document> document) {
    // A document that is outdated or over the limit is not kept, but its waiters still get it.
    if (document != nullptr && generation == generation_ &&
        kept_bytes_ + document->gzipped->size() <= byte_limit_) {
        kept_[key] = document;
        kept_bytes_ += document->gzipped->size();
    }
    auto waiting = waiting_.find(generation + "/" + key);
    // Moved out and erased first, since a callback may call get() and alter waiting_.
    std::vector<ready> waiters = std::move(waiting->second);
    waiting_.erase(waiting);
    for (ready& done : waiters) {
        done(document);
    }
}
