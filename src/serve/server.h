// The HTTP side of hymnes serve: the routes of the API, the page and the SoundFont, and the
// rules that keep everyone but the user's own browser out.
#ifndef HYMNES_SERVER_H
#define HYMNES_SERVER_H

#include "collection.h"
#include "soundfont.h"

#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

struct server_settings {
    std::optional<soundfont_file> soundfont;
    bool verbose = false; // each request on standard error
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
    int port() const { return port_; }
    // Answers requests until stop().
    bool listen();
    void stop();

  private:
    void add_routes();
    void add_rules();
    void serve_soundfont(const httplib::Request& req, httplib::Response& res);
    template <class Serve> void add_entry_route(const std::string& tail, Serve serve);

    collection& served_;
    server_settings settings_;
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
};

// The Content-Disposition of a download: an ASCII fallback with every character that is not
// safe in it made _, and the name itself in UTF-8.
std::string attachment_header(const std::string& name);

// Whether a Host header names this server: 127.0.0.1, localhost or [::1], with its port.
bool host_allowed(const std::string& host, int port);

#endif
