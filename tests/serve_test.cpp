// hymnes serve end to end: the built hymnes started on --port 0 in a scratch folder, asked
// by an HTTP client, and by raw sockets where a client would not misbehave enough.
#include "hymnes_fixture.h"
#include "text_transfers.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

class Serve : public Hymnes {
  protected:
    // No test depends on a SoundFont that the machine may have: those that need one make it.
    static void SetUpTestSuite() { setenv("HYMNES_SOUNDFONT_SEARCH", "none", 1); }
    void TearDown() override {
        stop(SIGKILL);
        Hymnes::TearDown();
    }

    // Starts hymnes serve and waits for its line; the port it says.
    int start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"serve", "--port", "0"});
        server = launch_tool(HYMNES_FILE_NAME, work, args, case_dir / "serve.out",
                             case_dir / "serve.err");
        for (int i = 0; i < 200; ++i) {
            std::string said = read_file(case_dir / "serve.out");
            auto at = said.find("http://127.0.0.1:");
            if (at != std::string::npos && said.find('\n', at) != std::string::npos) {
                port = std::stoi(said.substr(at + 17));
                return port;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "no line from hymnes serve: " << read_file(case_dir / "serve.err");
        return 0;
    }
    // Signals the server and waits for it; its exit status.
    int stop(int signal) {
        if (server.process < 0) {
            return -1;
        }
        kill(server.process, signal);
        int status = wait_tool(server);
        server.process = -1;
        return status;
    }
    httplib::Client client() {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(10, 0);
        return http;
    }
    // One request written by hand, and what came back, until the server closes or 2 s pass.
    std::string raw(const std::string& request) {
        int sock = connected();
        ::send(sock, request.data(), request.size(), 0);
        std::string reply;
        char buffer[4096];
        timeval limit{2, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(sock);
        return reply;
    }
    int connected() {
        int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return sock;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    running_tool server;
    int port = 0;
};

const std::string NAMED = "C\xc3\xa2nt\xc4\x83ri \"noi\"";

TEST_F(Serve, TheListIsListAndCheckAndTheMidiBytesAreExact) {
    put("carte.hymnes", TWO_HYMNS + entry(NAMED, PSALM) + entry("../up", AMEN));
    run_result listed = hymnes({"list", "-l", "--json"});
    start();
    auto http = client();
    auto list = http.Get("/api/entries");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
    json served = json::parse(list->body);
    json expected = json::parse(listed.out)["entries"];
    ASSERT_EQ(served.size(), 4u);
    for (std::size_t i = 0; i < served.size(); ++i) {
        json item = served[i];
        EXPECT_TRUE(item.contains("problems") && item.contains("search_text"));
        item.erase("problems");
        item.erase("search_text");
        EXPECT_EQ(item, expected[i]);
    }
    EXPECT_EQ(served[3]["problems"][0]["code"], "name_leaves_folder");
    EXPECT_EQ(served[2]["search_text"], "cantari \"noi\"\npsalm 23");

    const struct {
        int index;
        const std::string& bytes;
        const char* disposition;
    } downloads[] = {
        {1, AMEN, "attachment; filename=\"Amen.mid\"; filename*=UTF-8''Amen.mid"},
        {3, PSALM,
         "attachment; filename=\"C_nt_ri _noi_.mid\"; "
         "filename*=UTF-8''C%C3%A2nt%C4%83ri%20%22noi%22.mid"},
        {4, AMEN, "attachment; filename=\"entry-4.mid\"; filename*=UTF-8''entry-4.mid"}};
    for (const auto& d : downloads) {
        auto midi = http.Get("/api/entries/" + std::to_string(d.index) + "/midi");
        ASSERT_TRUE(midi);
        EXPECT_EQ(midi->status, 200);
        EXPECT_EQ(midi->body, d.bytes);
        EXPECT_EQ(midi->get_header_value("Content-Type"), "audio/midi");
        // As sent: the client would decode its percent signs.
        std::string reply =
            raw("GET /api/entries/" + std::to_string(d.index) +
                "/midi HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        EXPECT_NE(reply.find("\r\nContent-Disposition: " + std::string(d.disposition) + "\r\n"),
                  std::string::npos)
            << reply.substr(0, reply.find("\r\n\r\n"));
    }
    auto head = http.Head("/api/entries/2/midi");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(PSALM.size()));
    EXPECT_TRUE(head->body.empty());
}

TEST_F(Serve, EachEntrysProblemsAreWhatCheckSays) {
    // A name in another encoding than the others, the same target twice, a damaged MIDI file.
    put("carte.hymnes", entry(NAMED, PSALM) + entry("C\xe2nt", AMEN) + entry("Amen", AMEN) +
                            entry("Amen", AMEN.substr(0, 20)));
    json checked = json::parse(hymnes({"check", "--json"}).out)["entries"];
    start();
    json served = json::parse(client().Get("/api/entries")->body);
    ASSERT_EQ(served.size(), checked.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        EXPECT_EQ(served[i]["problems"], checked[i]["problems"]) << "entry " << i + 1;
    }
    EXPECT_EQ(served[1]["problems"][0]["code"], "mixed_name_encodings");
}

TEST_F(Serve, TheContainersOwnFindingsAreChecksAndANameLikeAMidiHeaderIsServed) {
    const struct {
        const char* label;
        std::string container;
        const char* advice; // the start of what check says on standard error, or null
    } cases[] = {
        {"a first name that begins like a MIDI file", entry("MThd chorale", AMEN) + TWO_HYMNS,
         nullptr},
        {"a text-mode transfer", text_transfers::every_lf_made_crlf(TWO_HYMNS),
         "carte.hymnes went through a text-mode transfer (every LF made CR LF)"},
        {"a raised digit",
         entry_declaring("Amen", std::to_string(AMEN.size() + 9), AMEN) + entry("Psalm 23", PSALM) +
             entry("Amen", AMEN),
         "the chain of entries is broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        put("carte.hymnes", c.container);
        run_result checked = hymnes({"check", "--json"});
        fs::remove(case_dir / "serve.out"); // the last server's line
        start();
        auto http = client();
        auto list = http.Get("/api/entries");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->status, 200);
        EXPECT_EQ(json::parse(list->body).size(), json::parse(checked.out)["entries"].size());
        auto own = http.Get("/api/container");
        ASSERT_TRUE(own);
        EXPECT_EQ(own->status, 200);
        json container = json::parse(own->body);
        EXPECT_EQ(container["problems"], json::parse(checked.out)["problems"]);
        if (c.advice == nullptr) {
            EXPECT_EQ(checked.err, "");
            EXPECT_TRUE(container["advice"].is_null() && container["recover"].is_null());
            EXPECT_FALSE(container["chain_broken"].get<bool>());
        } else {
            EXPECT_EQ(checked.err.rfind(std::string("hymnes: ") + c.advice, 0), 0u) << checked.err;
            EXPECT_EQ(checked.err, "hymnes: " + container["advice"].get<std::string>() + "\n");
            EXPECT_EQ(container["recover"], "hymnes recover -f carte.hymnes -o NEW");
            EXPECT_TRUE(container["chain_broken"].get<bool>());
        }
        stop(SIGTERM);
    }
}

// A SoundFont's first chunks: RIFF, sfbk, and the ifil version in an INFO list.
std::string soundfont_bytes(int version) {
    std::string info = std::string("INFOifil\x04\x00\x00\x00", 12) + static_cast<char>(version) +
                       std::string("\x00\x01\x00", 3);
    std::string body = "sfbkLIST" + std::string(1, static_cast<char>(info.size())) +
                       std::string(3, '\0') + info + std::string(40, 'x');
    return "RIFF" + std::string(1, static_cast<char>(body.size())) + std::string(3, '\0') + body;
}

TEST_F(Serve, EveryResponseCarriesTheRulesAndTheSoundFontComesInRanges) {
    put("carte.hymnes", TWO_HYMNS);
    std::string soundfont = soundfont_bytes(3);
    put("default-GM.sf3", soundfont);
    start({"--soundfont", "default-GM.sf3"});
    auto http = client();
    for (const char* path : {"/", "/api/entries", "/api/entries/1", "/nothing", "/soundfont"}) {
        SCOPED_TRACE(path);
        auto res = http.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
        EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
        std::string generation = res->get_header_value("X-Container-Generation");
        EXPECT_FALSE(generation.empty());
        EXPECT_EQ(res->get_header_value("ETag"), "\"" + generation + "\"");
    }
    auto page = http.Get("/");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'; "
              "base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
    EXPECT_EQ(page->body, http.Get("/index.html")->body);

    auto part = http.Get("/soundfont", {{"Range", "bytes=4-11"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, soundfont.substr(4, 8));
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes 4-11/" + std::to_string(soundfont.size()));
    EXPECT_EQ(part->get_header_value("X-SoundFont-Version"), "3");
    auto tail = http.Get("/soundfont", {{"Range", "bytes=-6"}});
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, soundfont.substr(soundfont.size() - 6));
    auto several = http.Get("/soundfont", {{"Range", "bytes=0-1,4-5"}});
    EXPECT_EQ(several->status, 200);
    EXPECT_EQ(several->body, soundfont);
    auto outside = http.Get("/soundfont", {{"Range", "bytes=9999-"}});
    EXPECT_EQ(outside->status, 416);
    EXPECT_EQ(outside->get_header_value("Content-Range"),
              "bytes */" + std::to_string(soundfont.size()));
    // Other responses are whole, whatever range is asked for.
    auto list = http.Get("/api/entries", {{"Range", "bytes=99999-"}});
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, http.Get("/api/entries")->body);
}

TEST_F(Serve, OnlyItsOwnPagesMayAskAndOnlyToRead) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    // Each connection closed after its answer, so that the test need not wait for the server.
    std::string host_line = "Host: " + host() + "\r\nConnection: close\r\n";
    const struct {
        const char* title;
        std::string request;
        const char* status_line;
    } cases[] = {
        {"a foreign host",
         "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403"},
        {"the right name on another port",
         "GET / HTTP/1.1\r\nHost: localhost:1\r\nConnection: close\r\n\r\n", "HTTP/1.1 403"},
        {"no host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"localhost in capitals",
         "GET / HTTP/1.1\r\nHost: LocalHost:" + std::to_string(port) +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200"},
        {"[::1]",
         "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200"},
        {"POST", "POST /api/entries HTTP/1.1\r\n" + host_line + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 405"},
        {"PUT", "PUT /carte.hymnes HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 405"},
        {"DELETE", "DELETE /api/entries/1 HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 405"},
        {"PATCH", "PATCH / HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 405"},
        {"OPTIONS", "OPTIONS * HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 405"},
        {"TRACE", "TRACE / HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 405"},
        {"an unknown method", "BREW / HTTP/1.1\r\n" + host_line + "\r\n", "HTTP/1.1 400"},
        {"a body", "GET / HTTP/1.1\r\n" + host_line + "Content-Length: 3\r\n\r\nabc",
         "HTTP/1.1 400"},
        {"a cross-site fetch",
         "GET /api/entries HTTP/1.1\r\n" + host_line + "Sec-Fetch-Site: cross-site\r\n\r\n",
         "HTTP/1.1 403"},
        {"a cross-site navigation",
         "GET / HTTP/1.1\r\n" + host_line +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: "
             "document\r\n\r\n",
         "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        std::string reply = raw(c.request);
        EXPECT_EQ(reply.substr(0, 12), c.status_line) << c.title << ": " << reply;
        if (std::string(c.status_line) == "HTTP/1.1 405") {
            EXPECT_NE(reply.find("Allow: GET, HEAD\r\n"), std::string::npos) << c.title;
        }
    }
    for (const char* path :
         {"/..", "/../carte.hymnes", "/%2e%2e/carte.hymnes", "/%2E%2E%2Fcarte.hymnes",
          "/carte.hymnes", "/api/entries/0", "/api/entries/3", "/api/entries/01", "/api/entries/x",
          "/api/entries/-1", "/api/entries/99999999999999999999", "/api/entries/1/",
          "/api/entries/1/other", "/api/entries/1/midi/x", "/index.html/", "//index.html",
          "/etc/passwd", "/soundfont/x"}) {
        std::string reply = raw("GET " + std::string(path) + " HTTP/1.1\r\n" + host_line + "\r\n");
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404") << path;
    }
    // Without a SoundFont anywhere it looks, there is none to give.
    EXPECT_EQ(client().Get("/soundfont")->status, 404);
}

TEST_F(Serve, DownloadsGoOnBesideStalledAndIdleConnections) {
    std::string big = payload(3 * 1024 * 1024, 7);
    put("carte.hymnes", entry("big", big));
    start();
    // Half a request that never ends, and 16 connections that say nothing: each holds a
    // thread until its timeout.
    int stalled = connected();
    std::string half = "GET /api/entries HTTP/1.1\r\nHost: " + host() + "\r\n";
    ::send(stalled, half.data(), half.size(), 0);
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(connected());
    }
    auto asked = clock_type::now();
    auto first = client().Get("/api/entries");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_LT(clock_type::now() - asked, std::chrono::milliseconds(2500));

    std::atomic<int> exact{0};
    std::vector<std::thread> downloads;
    for (int i = 0; i < 100; ++i) {
        downloads.emplace_back([&] {
            auto res = client().Get("/api/entries/1/midi");
            if (res && res->status == 200 && res->body == big) {
                ++exact;
            }
        });
    }
    for (std::thread& t : downloads) {
        t.join();
    }
    EXPECT_EQ(exact, 100);
    ::close(stalled);
    for (int sock : idle) {
        ::close(sock);
    }
}

TEST_F(Serve, AContainerReplacedWhileServedIsReadWholeAndOldNumbersGet409) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    auto http = client();
    auto before = http.Get("/api/entries");
    std::string old_generation = before->get_header_value("X-Container-Generation");
    ASSERT_EQ(json::parse(before->body).size(), 2u);
    EXPECT_EQ(http.Get("/api/entries/2?generation=" + old_generation)->status, 200);

    // As add does it: the new container is written beside and renamed into place.
    put("carte.hymnes.new", entry(NAMED, PSALM));
    fs::rename(work / "carte.hymnes.new", work / "carte.hymnes");
    auto after = http.Get("/api/entries");
    std::string new_generation = after->get_header_value("X-Container-Generation");
    EXPECT_NE(new_generation, old_generation);
    json list = json::parse(after->body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], NAMED);
    for (const char* tail : {"", "/midi", "/roll.svg"}) {
        auto stale =
            http.Get(std::string("/api/entries/1") + tail + "?generation=" + old_generation);
        EXPECT_EQ(stale->status, 409) << tail;
        EXPECT_EQ(stale->get_header_value("X-Container-Generation"), new_generation);
    }
    // The page sends the generation as If-Match.
    EXPECT_EQ(http.Get("/api/entries/1", {{"If-Match", "\"" + old_generation + "\""}})->status,
              409);
    EXPECT_EQ(http.Get("/api/entries/1", {{"If-Match", "\"" + new_generation + "\""}})->status,
              200);
    auto fresh = http.Get("/api/entries/1/midi?generation=" + new_generation);
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(fresh->body, PSALM);
}

TEST_F(Serve, SigintStopsItWithinASecond) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    // A connection kept alive, which the stop must not wait for.
    int open = connected();
    auto asked = clock_type::now();
    EXPECT_EQ(stop(SIGINT), 0);
    EXPECT_LT(clock_type::now() - asked, std::chrono::milliseconds(1500));
    ::close(open);
    EXPECT_EQ(read_file(case_dir / "serve.err"), "");
}

TEST_F(Serve, WhatCannotBeServedStopsItBeforeItListens) {
    put("carte.hymnes", TWO_HYMNS);
    put("amen.mid", AMEN);
    start();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"serve", "--port", std::to_string(port)},
         1,
         "is in use, perhaps by another hymnes serve; choose another with --port"},
        {{"serve", "-f", "-"}, 2, "standard input cannot be served"},
        {{"serve", "-f", "amen.mid"}, 2, "it is a MIDI file, not a container"},
        {{"serve", "-f", "missing.hymnes"}, 2, "cannot serve missing.hymnes"},
        {{"serve", "--soundfont", "amen.mid"}, 2, "not an SF2 or SF3 SoundFont"},
        {{"serve", "--port", "80000"},
         2,
         "hymnes: --port takes a port number from 0 to 65535, not '80000'\n"},
    };
    for (const auto& c : cases) {
        run_result result = hymnes(c.args);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // The server's own parser, run by hand, speaks as hymnes does.
    for (const char* port : {"80000", "-1", "x"}) {
        run_result direct = run("hymnes-serve", {"--port", port}, work);
        EXPECT_EQ(direct.status, 2);
        EXPECT_EQ(direct.err.rfind("hymnes: --port takes a port number from 0 to 65535, not '" +
                                       std::string(port) + "'\n",
                                   0),
                  0u)
            << direct.err;
    }
    run_result unknown = run("hymnes-serve", {"--bogus"}, work);
    EXPECT_EQ(unknown.err.rfind("hymnes: serve has no option '--bogus'\n", 0), 0u) << unknown.err;
}

} // namespace
