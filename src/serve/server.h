// The HTTP side of hymnes serve: one I/O thread answers every connection from an event loop,
// where a connection that waits costs no thread; files are read and documents made on pools
// beside it. The routes and their rules are in server_routes.h.
#ifndef HYMNES_SERVER_H
#define HYMNES_SERVER_H

#include "collection.h"
#include "soundfont.h"

#include <chrono>
#include <memory>
#include <string>

struct server_settings {
    std::shared_ptr<const open_soundfont> soundfont; // opened and checked; none without one
    bool verbose = false;                            // each request on standard error
};

// What a connection may take, and how long it may wait.
struct connection_limits {
    static constexpr std::size_t MAX_CONNECTIONS = 1024;
    static constexpr std::size_t HEAD_BYTES = 64 * 1024;  // the request line and headers
    static constexpr std::size_t HEAD_LINES = 100;        // headers
    static constexpr std::chrono::seconds HEAD_TIME{10};  // from its first byte
    static constexpr std::chrono::seconds IDLE_TIME{5};   // between requests
    static constexpr std::chrono::seconds WRITE_TIME{30}; // without progress
};

class entry_server {
  public:
    entry_server(collection& served, server_settings settings);
    ~entry_server();
    entry_server(const entry_server&) = delete;
    entry_server& operator=(const entry_server&) = delete;

    // Listens on 127.0.0.1:`port`, 0 for one the system chooses; false, errno set, when it
    // cannot. Connections wait from then on until listen() answers them.
    bool bind(int port);
    int port() const;
    // Answers requests until stop(). Its pools start here, so that they take the signal
    // mask of the thread that calls it.
    bool listen();
    // From any thread.
    void stop();

    struct core; // what the connections share, in server.cpp

  private:
    std::unique_ptr<core> core_;
};

#endif
