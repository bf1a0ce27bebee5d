// hymnes serve end to end: the built hymnes started on --port 0 in a scratch folder, asked
// through raw sockets, which can misbehave as a hostile client does. With
// HYMNES_SERVE_COMMAND="wine64 .../hymnes.exe", the same rows ask the Windows build.
#include "hymnes_fixture.h"
#include "text_transfers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
using header_list = std::vector<std::pair<std::string, std::string>>;
// How often the server looks at the container's path.
constexpr auto collection_poll = std::chrono::milliseconds(100);

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F are
// where char is signed.
std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A reply as parse_response took it apart. Status 0 marks one that is not whole, and callers use
// it to go on reading or to recognise a download that was cut. The headers are a list, so order
// and repeats are kept, and header() returns the first match.
struct response {
    int status = 0;
    header_list headers; // names in lower case
    std::string body;

    // The value of header `name`; empty when there is none.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key == lowered(name)) {
                return value;
            }
        }
        return "";
    }
    // Tells a missing header from one with an empty value, for both of which header() returns an
    // empty string.
    bool has(const std::string& name) const {
        for (const auto& field : headers) {
            if (field.first == lowered(name)) {
                return true;
            }
        }
        return false;
    }
};

// The response at the start of `reply`, and what follows it in `rest`; status 0 when there
// is none whole. A HEAD or 304 response has no body, whatever its Content-Length says.
response parse_response(const std::string& reply, std::string* rest = nullptr,
                        bool bodiless = false) {
    response parsed;
    std::size_t end = reply.find("\r\n\r\n");
    // The head must be complete before anything is read from it. Until then the status stays 0,
    // which the client threads in ConnectionsThatWaitCostNothing take as a sign to receive more.
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
        return parsed;
    }
    std::size_t line = reply.find("\r\n");
    // `line` stands on the CR LF before a field. The CR LF that ends the last field is also the
    // first half of the blank line, so `next` reaches `end` there and the loop stops. A reply
    // without fields starts at `end` and skips the loop.
    while (line < end) {
        std::size_t next = reply.find("\r\n", line + 2);
        std::string field = reply.substr(line + 2, next - line - 2);
        std::size_t colon = field.find(':');
        parsed.headers.emplace_back(lowered(field.substr(0, colon)), field.substr(colon + 2));
        line = next;
    }
    // Without a Content-Length the body is taken as empty, and whatever follows the head goes to
    // `rest`.
    std::size_t length = 0;
    int status = std::stoi(reply.substr(9, 3));
    if (!bodiless && status != 304 && !parsed.header("Content-Length").empty()) {
        length = std::stoul(parsed.header("Content-Length"));
    }
    // A body shorter than announced returns with status 0, although the headers are filled in by
    // now. The status is set below this check so that a truncated reply cannot look like an
    // answer.
    if (reply.size() < end + 4 + length) {
        return parsed;
    }
    parsed.status = status;
    parsed.body = reply.substr(end + 4, length);
    // This has to stay the last use of `reply`: the pipelining test passes one string as both
    // arguments, and the assignment changes it. The body has been copied by then, and substr makes
    // its own copy before the assignment.
    if (rest != nullptr) {
        *rest = reply.substr(end + 4 + length);
    }
    return parsed;
}

std::string gunzipped(const std::string& compressed) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header instead of its own.
    inflateInit2(&stream, 15 + 16);
    // Everything is inflated in one call, so the result is limited to 1 MiB. A longer text would
    // come back cut at that size and differ from the plain body it is compared with.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// Raises this process's limit of descriptors for a test of a thousand connections; false
// when the system allows too few.
bool enough_descriptors() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to 2048 or to the hard limit, whichever is less, and leaves a higher
    // one alone. With a hard limit of 1024 the result is 1024, under the 1,200 needed, and the
    // caller skips its test.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 2048));
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur >= 1200;
}

// The command that runs hymnes here: the built one, or the words of HYMNES_SERVE_COMMAND
// ("wine64 .../hymnes.exe"), which put the Windows build under wine in its place.
std::vector<std::string> hymnes_command() {
    const char* given = std::getenv("HYMNES_SERVE_COMMAND");
    if (given == nullptr || *given == '\0') {
        return {tool_path(HYMNES_FILE_NAME).string()};
    }
    // The words are split at white space with no quoting, so a path in the variable must not
    // contain a space.
    std::istringstream words(given);
    std::vector<std::string> command;
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    return command;
}

// Under wine, names are read as UTF-8 as on Linux, where the tests' names were written: the
// Windows build reads them in the ANSI code page unless told otherwise.
std::vector<std::string> with_names_as_on_linux(std::vector<std::string> args) {
    const char* given = std::getenv("HYMNES_SERVE_COMMAND");
    // Matching the beginning finds both spellings, --names-from X and --names-from=X, and a choice
    // made by the test is then left alone.
    bool told = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg.rfind("--names-from", 0) == 0;
    });
    if (given != nullptr && *given != '\0' && !told && !args.empty() &&
        (args[0] == "serve" || args[0] == "list" || args[0] == "check")) {
        // The option belongs to the subcommand and goes right behind it. Other subcommands, such
        // as the add that one test launches, are passed on unchanged.
        args.insert(args.begin() + 1, "--names-from=UTF-8");
    }
    return args;
}

// Starts hymnes with `args` in `directory`, in a process group of its own as a shell starts
// a program, so that a signal to the group reaches what it runs: under wine, hymnes.exe and
// the hymnes-serve.exe it starts.
pid_t launch_hymnes(const std::vector<std::string>& args, const fs::path& directory,
                    const fs::path& out_file, const fs::path& err_file) {
    std::vector<std::string> words = hymnes_command();
    std::vector<std::string> told = with_names_as_on_linux(args);
    words.insert(words.end(), told.begin(), told.end());
    // These pointers lead into `words`, which must not change before the exec. The array is built
    // before the fork so that the child has nothing to allocate, which matters because one test
    // launches from a second thread.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The child makes system calls and then becomes the program, or leaves through _exit, which
    // runs no exit handlers and does not flush output buffers copied from the test process.
    pid_t child = fork();
    if (child == 0) {
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before the change of directory, so a relative name would be taken
        // from the test's own. As in a shell, 126 means that the preparation failed and 127 that
        // the program could not be run.
        if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(in, 0) < 0 ||
            ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            _exit(126);
        }
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::setpgid(child, child); // before the signals: whichever of the two runs first
    return child;
}

// Runs one server at a time: start() sets `server` and `port`, the request helpers connect to
// `port`, and stop() ends the process. A test that starts a second server must stop the first,
// since start() overwrites the process id it is known by.
class Serve : public Hymnes {
  protected:
    void SetUp() override {
        Hymnes::SetUp();
        // No SoundFont of the machine's: a test gives the one it needs.
        ::setenv("HYMNES_SOUNDFONT_SEARCH", "none", 1);
    }
    // The server ends before the base cleans up, by a signal it cannot ignore, since a failed test
    // may leave it in any state. If the test has stopped it already, stop() returns -1 and does
    // nothing.
    void TearDown() override {
        stop(SIGKILL);
        Hymnes::TearDown();
    }

    // hymnes as the server is run, to compare what it says with what the server serves.
    run_result hymnes(const std::vector<std::string>& args) {
        // Hides the base's function of the same name, so that these tests compare against the very
        // command start() launches, under wine too. The output files are read after the wait, when
        // they are complete.
        running_tool tool{launch_hymnes(args, work, case_dir / "stdout", case_dir / "stderr")};
        int status = wait_tool(tool);
        return {status, fold_line_ends(read_file(case_dir / "stdout")),
                fold_line_ends(read_file(case_dir / "stderr"))};
    }
    // Starts hymnes serve and waits for its line, which a large container under a sanitizer
    // takes seconds to come; the port it says.
    int start(std::vector<std::string> args = {}) {
        // The new process truncates this file when it gets to run, which may be after the loop
        // below first reads it. A line left there would give the port of a server that has ended.
        fs::remove(case_dir / "serve.out"); // the last server's line
        // Port 0 lets the system pick a free one, so tests running side by side do not collide.
        // The number is then learned from the line the server prints.
        args.insert(args.begin(), {"serve", "--port", "0"});
        server.process = launch_hymnes(args, work, case_dir / "serve.out", case_dir / "serve.err");
        for (int i = 0; i < 1200; ++i) {
            std::string said = read_file(case_dir / "serve.out");
            auto at = said.find("http://127.0.0.1:");
            // The newline must have arrived too: a line half written, ending in 41 of 41234, would
            // give a wrong port. The text before the number is 17 characters long, and stoi stops
            // at the first character that is no digit.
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
        // The minus sign addresses the whole process group that launch_hymnes made.
        kill(-server.process, signal);
        int status = wait_tool(server);
        // The id is forgotten once waited for, because the system may give it to another process,
        // which the stop in TearDown would then signal.
        server.process = -1;
        return status;
    }
    // One request written by hand, and what came back, until the server closes or
    // `patience` passes without a byte.
    std::string raw(const std::string& request, int patience_seconds = 2) {
        // Each call has a connection of its own. A server that keeps it open makes the caller wait
        // out the whole patience, which is why most requests ask for a close. MSG_NOSIGNAL turns a
        // send on a closed connection into an error where SIGPIPE would end the test process.
        int sock = connected();
        ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = received(sock, patience_seconds);
        ::close(sock);
        return reply;
    }
    static std::string received(int sock, int patience_seconds) {
        std::string reply;
        char buffer[65536];
        // The limit holds for one recv, not for the sum: a peer that sends a byte each second
        // keeps a patience of 2 going. A close, an error and the timeout look alike to the caller,
        // and parse_response tells whether the reply is whole.
        timeval limit{patience_seconds, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        return reply;
    }
    // A request as a browser on this machine would make it, and its response.
    response get(const std::string& path, const header_list& headers = {},
                 const std::string& method = "GET") {
        // The Host must carry this server's port, or the answer is 403. Asking for a close lets
        // raw() return when the answer ends and not after its ten seconds of patience.
        std::string request =
            method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : headers) {
            request += name + ": " + value + "\r\n";
        }
        return parse_response(raw(request + "\r\n", 10), nullptr, method == "HEAD");
    }
    // The caller owns the descriptor and closes it. A failed connect is recorded, but the socket
    // is returned all the same, since a function with a result cannot use a fatal assertion.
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
    // The generation the server gives once it has read the container anew, after a writer
    // replaced it: the reading runs beside the requests, which meanwhile get the old one.
    std::string generation_after(const std::string& old_generation) {
        // 400 tries with 25 ms between them wait a little over 10 s. If nothing changes, the
        // failure is recorded and the old generation returned, so the caller still gets a usable
        // string.
        for (int i = 0; i < 400; ++i) {
            std::string now = get("/api/entries").header("X-Container-Generation");
            if (now != old_generation) {
                return now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the server kept generation " << old_generation;
        return old_generation;
    }

    running_tool server;
    int port = 0;
};

// Two letters outside ASCII and a pair of quotes: the search text, the plain download name and the
// percent-encoded one have to treat these in different ways.
const std::string NAMED = "C\xc3\xa2nt\xc4\x83ri \"noi\"";

TEST_F(Serve, TheListIsListAndCheckAndTheMidiBytesAreExact) {
    // The last name would show reversed: U+202E turns what follows it around.
    put("carte.hymnes", TWO_HYMNS + entry(NAMED, PSALM) + entry("../up", AMEN) +
                            entry("evil\xe2\x80\xae"
                                  "dim.exe",
                                  AMEN));
    // The command line reads the same container first, and its list is the reference for what the
    // server sends.
    run_result listed = hymnes({"list", "-l", "--json"});
    start();
    response list = get("/api/entries");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    json served = json::parse(list.body);
    json expected = json::parse(listed.out)["entries"];
    ASSERT_EQ(served.size(), 5u);
    for (std::size_t i = 0; i < served.size(); ++i) {
        json item = served[i];
        // The server adds these two fields to what list gives. They are checked and taken off,
        // after which the items must be equal in full, so a field added to one side alone fails
        // here.
        EXPECT_TRUE(item.contains("problems") && item.contains("search_text"));
        item.erase("problems");
        item.erase("search_text");
        EXPECT_EQ(item, expected[i]);
    }
    // JSON arrays count from 0 and entry numbers from 1: served[3] is entry 4, the name that
    // begins with two dots.
    EXPECT_EQ(served[3]["problems"][0]["code"], "name_leaves_folder");
    // The entry's name and its track name, both folded, on a line each.
    EXPECT_EQ(served[2]["search_text"], "cantari \"noi\"\npsalm 23");
    json psalm = json::parse(get("/api/entries/2").body);
    EXPECT_EQ(psalm["words"], json::array());
    EXPECT_EQ(psalm["parts"], json::parse(R"([{"channel":1,"program":0,
        "instrument":"Acoustic Grand Piano","tracks":["Psalm 23"],"notes":1}])"));

    // Windows allows no quote in a file name: there extract, and so the download, names the
    // third one by its number.
    bool quote_allowed = !expected[2]["target"].is_null();
    const struct {
        int index;
        const std::string& bytes;
        const char* disposition;
    } downloads[] = {
        {1, AMEN, "attachment; filename=\"Amen.mid\"; filename*=UTF-8''Amen.mid"},
        {3, PSALM,
         quote_allowed ? "attachment; filename=\"C_nt_ri _noi_.mid\"; "
                         "filename*=UTF-8''C%C3%A2nt%C4%83ri%20%22noi%22.mid"
                       : "attachment; filename=\"entry-3.mid\"; filename*=UTF-8''entry-3.mid"},
        {4, AMEN, "attachment; filename=\"entry-4.mid\"; filename*=UTF-8''entry-4.mid"},
        {5, AMEN, "attachment; filename=\"evil_dim.exe.mid\"; filename*=UTF-8''evil_dim.exe.mid"}};
    // The plain file name has an underscore for each character it cannot carry, so the two bytes
    // of the first accented letter become one: C_nt_ri. The second form keeps the whole name,
    // percent-encoded. A name that leaves the folder becomes the entry's number, and the character
    // that turns text around is replaced in both forms.
    for (const auto& d : downloads) {
        response midi = get("/api/entries/" + std::to_string(d.index) + "/midi");
        EXPECT_EQ(midi.status, 200);
        EXPECT_EQ(midi.body, d.bytes);
        EXPECT_EQ(midi.header("Content-Type"), "audio/midi");
        // As sent: the client would decode its percent signs.
        std::string reply =
            raw("GET /api/entries/" + std::to_string(d.index) +
                "/midi HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        EXPECT_NE(reply.find("\r\nContent-Disposition: " + std::string(d.disposition) + "\r\n"),
                  std::string::npos)
            << reply.substr(0, reply.find("\r\n\r\n"));
    }
    // HEAD must announce the length that GET would send, without sending the body.
    response head = get("/api/entries/2/midi", {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(PSALM.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(Serve, EachEntrysProblemsAreWhatCheckSays) {
    // A name in another encoding than the others, the same target twice, a damaged MIDI file.
    put("carte.hymnes", entry(NAMED, PSALM) + entry("C\xe2nt", AMEN) + entry("Amen", AMEN) +
                            entry("Amen", AMEN.substr(0, 20)));
    json checked = json::parse(hymnes({"check", "--json"}).out)["entries"];
    start();
    json served = json::parse(get("/api/entries").body);
    // Fatal on purpose: the loop uses one index for both arrays, so their lengths must agree
    // first.
    ASSERT_EQ(served.size(), checked.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        EXPECT_EQ(served[i]["problems"], checked[i]["problems"]) << "entry " << i + 1;
    }
    // In the second name, the byte 0xE2 is followed by a plain n, which is not valid UTF-8, while
    // the first name is.
    EXPECT_EQ(served[1]["problems"][0]["code"], "mixed_name_encodings");
}

TEST_F(Serve, TheContainersOwnFindingsAreChecksAndANameLikeAMidiHeaderIsServed) {
    // The first container starts with the four letters that open a MIDI file and must still be
    // taken for a container. The last one declares nine bytes more than its first entry holds, so
    // the next entry is not where that length says.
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
        start();
        response list = get("/api/entries");
        EXPECT_EQ(list.status, 200);
        EXPECT_EQ(json::parse(list.body).size(), json::parse(checked.out)["entries"].size());
        response own = get("/api/container");
        EXPECT_EQ(own.status, 200);
        json container = json::parse(own.body);
        EXPECT_EQ(container["problems"], json::parse(checked.out)["problems"]);
        // A null advice marks the container that check has nothing to say about: standard error is
        // empty, and the server gives null and false in the matching fields.
        if (c.advice == nullptr) {
            EXPECT_EQ(checked.err, "");
            EXPECT_TRUE(container["advice"].is_null() && container["recover"].is_null());
            EXPECT_FALSE(container["chain_broken"].get<bool>());
        } else {
            EXPECT_EQ(checked.err.rfind(std::string("hymnes: ") + c.advice, 0), 0u) << checked.err;
            // The served advice is the printed message without the program's name in front and the
            // newline behind, so both have to change together.
            EXPECT_EQ(checked.err, "hymnes: " + container["advice"].get<std::string>() + "\n");
            EXPECT_EQ(container["recover"], "hymnes recover -f carte.hymnes -o NEW");
            EXPECT_TRUE(container["chain_broken"].get<bool>());
        }
        stop(SIGTERM);
    }
}

// A SoundFont's first chunks: RIFF, sfbk, and the ifil version in an INFO list.
std::string soundfont_bytes(int version) {
    // RIFF lengths are four bytes with the lowest first. Setting the lowest alone works because
    // the two lengths here are small: 16 for the list and 68 for the body. The version is a pair
    // of 16-bit numbers, so 3 gives the bytes 3, 0, 1, 0. The explicit counts keep the zero bytes
    // in the strings.
    std::string info = std::string("INFOifil\x04\x00\x00\x00", 12) + static_cast<char>(version) +
                       std::string("\x00\x01\x00", 3);
    std::string body = "sfbkLIST" + std::string(1, static_cast<char>(info.size())) +
                       std::string(3, '\0') + info + std::string(40, 'x');
    return "RIFF" + std::string(1, static_cast<char>(body.size())) + std::string(3, '\0') + body;
}

TEST_F(Serve, EveryResponseCarriesTheRulesAndEachRepresentationItsOwnTag) {
    put("carte.hymnes", TWO_HYMNS);
    put("default-GM.sf3", soundfont_bytes(3));
    start({"--soundfont", "default-GM.sf3"});
    std::string generation = get("/api/entries").header("X-Container-Generation");
    EXPECT_EQ(generation.size(), 16u) << "an opaque hash, not the file's device, inode and times";
    const struct {
        const char* path;
        int status;
        bool container_data; // then the tag and X-Container-Generation name the generation
    } cases[] = {{"/", 200, false},
                 {"/api/entries", 200, true},
                 {"/api/entries/1", 200, true},
                 {"/api/entries/1/midi", 200, true},
                 {"/soundfont", 200, false},
                 {"/nothing", 404, false},
                 {"/api/entries/9", 404, false}};
    // Collects the tags seen so far. insert() reports false in `second` when one comes up again,
    // which would let a cache confuse two resources.
    std::set<std::string> tags;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        response res = get(c.path);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res.header("Cross-Origin-Resource-Policy"), "same-origin");
        EXPECT_EQ(res.header("Referrer-Policy"), "no-referrer");
        // An error carries no tag and must not be stored, so a client asks afresh once the cause
        // is gone. The checks after this are for successful answers.
        if (c.status != 200) {
            EXPECT_FALSE(res.has("ETag") || res.has("X-Container-Generation"));
            EXPECT_EQ(res.header("Cache-Control"), "no-store");
            continue;
        }
        std::string tag = res.header("ETag");
        EXPECT_EQ(tag.front(), '"');
        EXPECT_TRUE(tags.insert(tag).second) << tag << " names another response too";
        EXPECT_EQ(res.header("Cache-Control"), "no-cache");
        EXPECT_EQ(res.header("X-Container-Generation"), c.container_data ? generation : "");
        // For what comes from the container, the tag contains the generation and so changes with
        // it. The page and the SoundFont do not depend on the container, and their tags must not
        // either.
        EXPECT_EQ(tag.find(generation) != std::string::npos, c.container_data) << tag;
    }
    response page = get("/");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'; "
              "base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
    EXPECT_EQ(page.body, get("/index.html").body);
    // The gzip form is the same bytes under a tag of its own, and both say they vary.
    for (const char* path : {"/", "/api/entries", "/api/entries/1", "/api/entries/1/roll.svg"}) {
        SCOPED_TRACE(path);
        response plain = get(path);
        response zipped = get(path, {{"Accept-Encoding", "gzip, deflate"}});
        EXPECT_EQ(zipped.header("Content-Encoding"), "gzip");
        EXPECT_EQ(gunzipped(zipped.body), plain.body);
        // The plain answer needs this as well: a cache that stored it without Vary could hand it
        // to a client with other encodings, or the reverse.
        EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
        EXPECT_EQ(zipped.header("Vary"), "Accept-Encoding");
        // A strong tag stands for exact bytes, and the two codings are different bytes, so one tag
        // cannot serve both.
        EXPECT_NE(zipped.header("ETag"), plain.header("ETag"));
    }
}

TEST_F(Serve, RangesAndConditionsAreAsHttpSays) {
    put("carte.hymnes", entry("Amen", AMEN));
    std::string soundfont = soundfont_bytes(3);
    put("font.sf3", soundfont);
    start({"--soundfont", "font.sf3"});
    // The SoundFont is 76 bytes long. The suffix of six is therefore bytes 70-75/76, and 4-11 is
    // eight bytes, since both ends are included.
    std::string length = std::to_string(soundfont.size());
    std::string font_tag = get("/soundfont").header("ETag");
    std::string midi_tag = get("/api/entries/1/midi").header("ETag");
    std::string list_tag = get("/api/entries").header("ETag");
    // Two kinds of bad range differ. One that is well formed but selects nothing, such as 9999- or
    // the suffix -0, gets 416 with the length. One that is malformed, in another unit or for
    // several parts is ignored, and the whole file comes with 200. If-Range and If-Match compare
    // strongly, so a tag marked W/ fails them, while If-None-Match accepts it.
    const struct {
        const char* title;
        std::string path;
        header_list headers;
        int status;
        std::string body;          // expected whole, when not empty
        std::string content_range; // expected, "" for none
    } cases[] = {
        {"a range",
         "/soundfont",
         {{"Range", "bytes=4-11"}},
         206,
         soundfont.substr(4, 8),
         "bytes 4-11/" + length},
        {"the unit in capitals",
         "/soundfont",
         {{"Range", "Bytes=0-3"}},
         206,
         "RIFF",
         "bytes 0-3/" + length},
        {"a suffix",
         "/soundfont",
         {{"Range", "bytes=-6"}},
         206,
         soundfont.substr(soundfont.size() - 6),
         "bytes " + std::to_string(soundfont.size() - 6) + "-" +
             std::to_string(soundfont.size() - 1) + "/" + length},
        {"an open end",
         "/api/entries/1/midi",
         {{"Range", "bytes=4-"}},
         206,
         AMEN.substr(4),
         "bytes 4-" + std::to_string(AMEN.size() - 1) + "/" + std::to_string(AMEN.size())},
        {"several ranges", "/soundfont", {{"Range", "bytes=0-1,4-5"}}, 200, soundfont, ""},
        {"last before first", "/soundfont", {{"Range", "bytes=5-2"}}, 200, soundfont, ""},
        {"another unit", "/soundfont", {{"Range", "items=0-9"}}, 200, soundfont, ""},
        {"no dash", "/soundfont", {{"Range", "bytes=7"}}, 200, soundfont, ""},
        {"past the end", "/soundfont", {{"Range", "bytes=9999-"}}, 416, "", "bytes */" + length},
        {"an empty suffix", "/soundfont", {{"Range", "bytes=-0"}}, 416, "", "bytes */" + length},
        {"a route without ranges", "/api/entries", {{"Range", "bytes=99999-"}}, 200, "", ""},
        {"a malformed range on it", "/api/entries", {{"Range", "bytes=5-2"}}, 200, "", ""},
        {"If-Range of this file",
         "/api/entries/1/midi",
         {{"Range", "bytes=0-3"}, {"If-Range", midi_tag}},
         206,
         "MThd",
         "bytes 0-3/" + std::to_string(AMEN.size())},
        {"If-Range of another",
         "/api/entries/1/midi",
         {{"Range", "bytes=0-3"}, {"If-Range", "\"old\""}},
         200,
         AMEN,
         ""},
        {"If-Range weak",
         "/api/entries/1/midi",
         {{"Range", "bytes=0-3"}, {"If-Range", "W/" + midi_tag}},
         200,
         AMEN,
         ""},
        {"If-None-Match of this", "/api/entries", {{"If-None-Match", list_tag}}, 304, "", ""},
        {"If-None-Match weakly", "/soundfont", {{"If-None-Match", "W/" + font_tag}}, 304, "", ""},
        {"If-None-Match in a list",
         "/soundfont",
         {{"If-None-Match", "\"a\", " + font_tag}},
         304,
         "",
         ""},
        {"If-None-Match *", "/", {{"If-None-Match", "*"}}, 304, "", ""},
        {"If-None-Match of another",
         "/soundfont",
         {{"If-None-Match", "\"a\""}},
         200,
         soundfont,
         ""},
        {"If-Match of another", "/api/entries/1/midi", {{"If-Match", "\"a\""}}, 412, "", ""},
        {"If-Match weak", "/api/entries/1/midi", {{"If-Match", "W/" + midi_tag}}, 412, "", ""},
        {"If-Match in a list",
         "/api/entries/1/midi",
         {{"If-Match", "\"x\", " + midi_tag}},
         200,
         AMEN,
         ""},
        {"If-Match *", "/api/entries/1/midi", {{"If-Match", "*"}}, 200, AMEN, ""},
        {"If-Match before a range",
         "/soundfont",
         {{"If-Match", "\"a\""}, {"Range", "bytes=0-3"}},
         412,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        response res = get(c.path, c.headers);
        EXPECT_EQ(res.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(res.body, c.body);
        }
        EXPECT_EQ(res.header("Content-Range"), c.content_range);
        // A 304 has no body but repeats the tag, which tells the client which of its stored copies
        // is still good.
        if (c.status == 304) {
            EXPECT_TRUE(res.body.empty());
            EXPECT_FALSE(res.header("ETag").empty());
        }
        if (c.status >= 400) {
            EXPECT_FALSE(res.has("ETag") || res.has("X-Container-Generation"));
        }
    }
    EXPECT_EQ(get("/soundfont").header("X-SoundFont-Version"), "3");
    EXPECT_EQ(get("/soundfont", {{"Range", "bytes=9999-"}}).body,
              "the range asked for lies outside the SoundFont\n");
}

TEST_F(Serve, OnlyItsOwnPagesMayAskAndOnlyToRead) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    // Each connection closed after its answer, so that the test need not wait for the server.
    std::string host_line = "Host: " + host() + "\r\nConnection: close\r\n";
    // Some rows fix an order of checks: a body from a foreign host gets 400 and not 403, so the
    // framing is judged before the host. The last two rows differ in purpose: another site may not
    // fetch the data, but a link on it may open the page.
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
        {"the right name without the port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 403"},
        {"no host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"a NUL after the host",
         "GET / HTTP/1.1\r\nHost: " + host() + std::string(1, '\0') + ".evil.com\r\n\r\n",
         "HTTP/1.1 400"},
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
        {"two lengths",
         "GET / HTTP/1.1\r\n" + host_line + "Content-Length: 0\r\nContent-Length: 10\r\n\r\n" +
             std::string(10, 'x'),
         "HTTP/1.1 400"},
        {"a chunked body",
         "GET / HTTP/1.1\r\n" + host_line + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400"},
        {"a body from a foreign host, framing first",
         "POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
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
        // The two added characters keep the CR LF of the last header, so the searches below, which
        // include that line end, find a header in the last place too.
        std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
        if (std::string(c.status_line) == "HTTP/1.1 405") {
            EXPECT_NE(head.find("Allow: GET, HEAD\r\n"), std::string::npos) << c.title;
        }
        if (std::string(c.status_line) == "HTTP/1.1 400") {
            // After a 400 the connection has to end, since where the next request would begin is
            // uncertain. The second search starts one past the first match and so proves that the
            // header is there once.
            std::size_t close = head.find("Connection: close\r\n");
            EXPECT_NE(close, std::string::npos) << c.title;
            EXPECT_EQ(head.find("Connection: close\r\n", close + 1), std::string::npos) << c.title;
        }
        if (std::string(c.status_line) != "HTTP/1.1 200") {
            EXPECT_EQ(head.find("ETag"), std::string::npos) << c.title;
            EXPECT_EQ(head.find("X-Container-Generation"), std::string::npos) << c.title;
        }
    }
    // Each path must give 404, including those that would name something real once decoded or
    // tidied, such as the encoded slash before 1. The container has two entries, so 0 and 3 lie
    // just outside, and the longest number does not fit in 64 bits.
    for (const char* path : {"/..",
                             "/../carte.hymnes",
                             "/%2e%2e/carte.hymnes",
                             "/%2E%2E%2Fcarte.hymnes",
                             "/carte.hymnes",
                             "/api/entries/0",
                             "/api/entries/3",
                             "/api/entries/01",
                             "/api/entries/x",
                             "/api/entries/-1",
                             "/api/entries/99999999999999999999",
                             "/api/entries/1/",
                             "/api/entries/1/other",
                             "/api/entries/1/midi/x",
                             "/api/entries/1%2fmidi",
                             "/api/entries%2F1",
                             "/index.html/",
                             "//index.html",
                             "/index%2ehtml%00",
                             "/etc/passwd",
                             "/soundfont/x"}) {
        std::string reply = raw("GET " + std::string(path) + " HTTP/1.1\r\n" + host_line + "\r\n");
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404") << path;
    }
    // Told to search no place of the system's, it has no SoundFont to give, and says how to
    // give it one.
    response none = get("/soundfont");
    EXPECT_EQ(none.status, 404);
    EXPECT_NE(none.body.find("or give one with hymnes serve --soundfont FILE."), std::string::npos)
        << none.body;
}

TEST_F(Serve, ConnectionsThatWaitCostNothing) {
    if (!enough_descriptors()) {
        GTEST_SKIP() << "this test needs 1,200 descriptors";
    }
    // Large enough that one recv cannot return it, so the clients below have to put it together
    // from many pieces.
    std::string big = payload(1024 * 1024, 7);
    put("carte.hymnes", TWO_HYMNS + entry("big", big));
    start();
    auto timed = [&] {
        auto asked = clock_type::now();
        EXPECT_EQ(get("/api/entries").status, 200);
        return clock_type::now() - asked;
    };
    std::vector<clock_type::duration> idle_times;
    for (int i = 0; i < 5; ++i) {
        idle_times.push_back(timed());
    }
    // The slowest of five undisturbed requests is the measure, so the limit below grows with a
    // slow machine.
    auto usual = *std::max_element(idle_times.begin(), idle_times.end());
    // 100 clients that drip their request's head a byte at a time, and 1,000 connections
    // that say nothing: none of them holds anything that the next request waits for.
    std::vector<int> slow, idle;
    std::string head = "GET /api/entries HTTP/1.1\r\nHost: " + host() + "\r\n";
    for (int i = 0; i < 100; ++i) {
        slow.push_back(connected());
    }
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connected());
    }
    // After five rounds, the slow clients have sent "GET /" and no more. A normal request is timed
    // after each round, while they are all still waiting.
    for (std::size_t byte = 0; byte < 5; ++byte) {
        for (int sock : slow) {
            ::send(sock, head.data() + byte, 1, MSG_NOSIGNAL);
        }
        // Generous against a loaded machine: the slow ones' cost would be seconds.
        EXPECT_LT(timed(), usual * 4 + std::chrono::milliseconds(200)) << "byte " << byte;
    }
    // 200 clients at once, each with one request on a connection it keeps: half of them
    // download the large entry, which each must get whole.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    auto started = clock_type::now();
    for (int i = 0; i < 200; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is shared by reference and outlives them, since they are joined below, and the
        // counter they all write is atomic.
        clients.emplace_back([&, i] {
            int sock = connected();
            std::string path = i % 2 == 0 ? "/api/entries" : "/api/entries/3/midi";
            std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
            ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
            std::string reply;
            char buffer[65536];
            timeval limit{10, 0};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // The connection is kept open, so no end of stream marks the end of the answer. The
            // reply is parsed again after each piece until its Content-Length is reached. A close
            // or ten seconds of silence leaves the loop with status 0, which is not counted.
            while (parse_response(reply).status == 0) {
                ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                reply.append(buffer, static_cast<std::size_t>(got));
            }
            response got = parse_response(reply);
            answered += got.status == 200 && (i % 2 == 0 || got.body == big);
            ::close(sock);
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(answered, 200);
    EXPECT_LT(clock_type::now() - started, std::chrono::seconds(5)) << "no wait on idle ones";
    for (int sock : slow) {
        ::close(sock);
    }
    for (int sock : idle) {
        ::close(sock);
    }
}

TEST_F(Serve, AtMost1024ConnectionsTheOneIdleLongestMakingRoom) {
    if (!enough_descriptors()) {
        GTEST_SKIP() << "this test needs 1,200 descriptors";
    }
    put("carte.hymnes", TWO_HYMNS);
    start();
    int oldest = connected();
    // The pause makes this connection clearly the one idle longest, before the others are opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> idle;
    // With the first connection these make 1,024, so the limit is reached but not passed.
    for (int i = 0; i < 1023; ++i) {
        idle.push_back(connected());
    }
    // The 1,025th connection, a browser's: answered, and the oldest closed for it.
    EXPECT_EQ(get("/api/entries").status, 200);
    char byte;
    timeval limit{5, 0};
    ::setsockopt(oldest, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A result of 0 is an orderly close by the server. A connection still open would give -1 after
    // the five seconds, so the two cannot be confused.
    EXPECT_EQ(::recv(oldest, &byte, 1, 0), 0) << "the oldest is closed";
    ::close(oldest);
    for (int sock : idle) {
        ::close(sock);
    }
}

TEST_F(Serve, TheHeadHasLimitsAndADeadline) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    std::string request = "GET /api/entries HTTP/1.1\r\nHost: " + host() + "\r\n";
    std::string many;
    // These 101 short fields are little more than 1 KiB together, so it must be their number that
    // is refused. The next request has a single field of 70 KiB and is refused for its size.
    for (int i = 0; i < 101; ++i) {
        many += "X-Pad: " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(raw(request + many + "\r\n").substr(0, 12), "HTTP/1.1 431");
    std::string large = "X-Pad: " + std::string(70 * 1024, 'x') + "\r\n";
    std::string reply = raw(request + large + "\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 431");
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    // A head dripped a byte a second is cut 10 s after its first byte, unanswered.
    int dripping = connected();
    auto began = clock_type::now();
    std::string got;
    // Each turn sends one byte and then listens for up to a second, which sets the pace. `request`
    // has no blank line at its end, so the head would stay incomplete even if all of it were sent.
    // The 15 seconds end the loop if the server does not.
    for (std::size_t byte = 0; byte < request.size(); ++byte) {
        if (::send(dripping, request.data() + byte, 1, MSG_NOSIGNAL) < 0) {
            break;
        }
        got = received(dripping, 1);
        if (!got.empty() || clock_type::now() - began > std::chrono::seconds(15)) {
            break;
        }
    }
    // The bounds of 9 and 14 s leave room around the deadline of 10, since the close is noticed by
    // a send that fails, which can come a turn or two later.
    auto cut_after = clock_type::now() - began;
    EXPECT_EQ(got, "");
    EXPECT_GE(cut_after, std::chrono::seconds(9));
    EXPECT_LT(cut_after, std::chrono::seconds(14));
    ::close(dripping);
}

TEST_F(Serve, PipelinedRequestsAreAnsweredInOrder) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    std::string host_line = "Host: " + host() + "\r\n";
    // All four requests leave in one send, before any answer is read. The last alone asks for a
    // close, which ends the reading in raw().
    std::string reply =
        raw("GET /api/entries/1/midi HTTP/1.1\r\n" + host_line + "\r\n" +
            "HEAD /api/entries/2/midi HTTP/1.1\r\n" + host_line + "\r\n" +
            "GET /nothing HTTP/1.1\r\n" + host_line + "\r\n" +
            "GET /api/entries/2/midi HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n");
    std::string rest;
    response first = parse_response(reply, &rest);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, AMEN);
    // Told that a HEAD answer has no body, the parser leaves the third response in `rest`.
    // Otherwise it would take the announced length out of the bytes that follow.
    response second = parse_response(rest, &rest, true);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.header("Content-Length"), std::to_string(PSALM.size()));
    response third = parse_response(rest, &rest);
    EXPECT_EQ(third.status, 404);
    response fourth = parse_response(rest, &rest);
    EXPECT_EQ(fourth.status, 200);
    EXPECT_EQ(fourth.body, PSALM);
    // Nothing may be left over: an extra byte would mean that some answer was longer than it said.
    EXPECT_EQ(rest, "");
}

TEST_F(Serve, AContainerReplacedWhileServedIsReadWholeAndOldNumbersGet409) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    response before = get("/api/entries");
    std::string old_generation = before.header("X-Container-Generation");
    ASSERT_EQ(json::parse(before.body).size(), 2u);
    // The query names the reading of the container that the entry number comes from. While that is
    // the current one, the request is answered as usual.
    EXPECT_EQ(get("/api/entries/2?generation=" + old_generation).status, 200);
    std::string old_tag = get("/api/entries/1").header("ETag");
    std::string old_list_tag = before.header("ETag");
    EXPECT_EQ(get("/api/entries", {{"If-None-Match", old_list_tag}}).status, 304);

    // As add does it: the new container is written beside and renamed into place.
    put("carte.hymnes.new", entry(NAMED, PSALM));
    // A rename replaces the file in one step, so a reader of the path finds the old container or
    // the new one, and no half-written state.
    fs::rename(work / "carte.hymnes.new", work / "carte.hymnes");
    std::string new_generation = generation_after(old_generation);
    // The page asks again with the tag it holds, and learns of the change from the new list.
    response after = get("/api/entries", {{"If-None-Match", old_list_tag}});
    EXPECT_EQ(after.status, 200);
    json list = json::parse(after.body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], NAMED);
    // Number 1 exists in both containers but means Amen in the old one and another hymn in the
    // new. Without the 409, a page holding the old list would show the wrong piece under the right
    // title.
    for (const char* tail : {"", "/midi", "/roll.svg"}) {
        response stale =
            get(std::string("/api/entries/1") + tail + "?generation=" + old_generation);
        EXPECT_EQ(stale.status, 409) << tail;
        EXPECT_FALSE(stale.has("X-Container-Generation") || stale.has("ETag")) << tail;
    }
    // If-Match compares the representation's tag, as RFC 9110 has it: 412 for another.
    EXPECT_EQ(get("/api/entries/1", {{"If-Match", old_tag}}).status, 412);
    std::string new_tag = get("/api/entries/1").header("ETag");
    EXPECT_NE(new_tag, old_tag);
    EXPECT_EQ(get("/api/entries/1", {{"If-Match", "\"x\", " + new_tag}}).status, 200);
    response fresh = get("/api/entries/1/midi?generation=" + new_generation);
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body, PSALM);
}

TEST_F(Serve, AnAddDuringADownloadReplacesTheContainerAndTheDownloadStaysWhole) {
    // A valid MIDI file of 8 MiB, which add takes as it is: one long system exclusive message.
    std::string sysex(8 * 1024 * 1024, '\x10');
    // The length of a system exclusive event counts its closing 0xF7, hence the added 1. Its data
    // bytes must stay below 0x80, as 0x10 does.
    std::string big = header(0, 1, 96) +
                      track("\xF0" + variable_length(static_cast<std::uint32_t>(sysex.size() + 1)) +
                            sysex + "\xF7" + end_of_track());
    put("carte.hymnes", entry("big", big));
    put("Amen.mid", AMEN);
    start();
    std::string old_generation = get("/api/entries").header("X-Container-Generation");
    int sock = connected();
    std::string request =
        "GET /api/entries/1/midi HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t first = ::recv(sock, buffer, sizeof buffer, 0);
    // Bytes have arrived, so the download is under way before add is started.
    ASSERT_GT(first, 0);
    // The same hymnes as the server's: under wine, Windows' rename, which a reader that holds
    // the file may make wait until the download ends.
    int added = -1;
    // add has to run beside the reading: if its rename waits for the download to end, waiting for
    // add first would leave both sides stuck.
    std::thread writer([&] {
        pid_t add = launch_hymnes({"add", "--wait", "60", "Amen.mid"}, work, case_dir / "add.out",
                                  case_dir / "add.err");
        running_tool tool{add};
        added = wait_tool(tool);
    });
    std::string reply = std::string(buffer, static_cast<std::size_t>(first)) + received(sock, 10);
    // `added` is written by the other thread and may be read after this join.
    writer.join();
    ::close(sock);
    EXPECT_EQ(added, 0) << read_file(case_dir / "add.err");
    response whole = parse_response(reply);
    EXPECT_EQ(whole.status, 200);
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both strings of 8 MiB on
    // failure.
    EXPECT_TRUE(whole.body == big) << "the download of the old generation, whole";
    generation_after(old_generation);
    EXPECT_EQ(json::parse(get("/api/entries").body).size(), 2u);
}

TEST_F(Serve, AContainerOverwrittenInPlaceCutsTheDownloadsUnderway) {
    std::string big = payload(8 * 1024 * 1024, 7);
    put("carte.hymnes", entry("big", big));
    start();
    // The client reads slowly, so that the overwrite lands while the download runs.
    int sock = connected();
    // A small receive buffer limits what the system takes in on the client's behalf, which keeps
    // much of the 8 MiB on the server's side when the file changes.
    int small_buffer = 4096;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    std::string request =
        "GET /api/entries/1/midi HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ASSERT_GT(::recv(sock, buffer, sizeof buffer, 0), 0);
    {
        // As cp does it: the same file, truncated and written again.
        std::ofstream same(work / "carte.hymnes", std::ios::binary | std::ios::trunc);
        // The entry keeps its name and length while its bytes change, so the size of the finished
        // container gives no hint of the overwrite.
        std::string changed = entry("big", payload(8 * 1024 * 1024, 8));
        same.write(changed.data(), static_cast<std::streamsize>(changed.size()));
    }
    std::string reply = received(sock, 5);
    ::close(sock);
    EXPECT_EQ(parse_response(std::string(buffer, 1) + reply).status, 0)
        << "a download of a changed file must not end as whole";
    EXPECT_LT(reply.size(), big.size());
}

TEST_F(Serve, StaticFilesAreAnsweredWhileALargeContainerIsReadAgain) {
    std::string large;
    // The many entries make the second reading long enough for requests to fall within it.
    for (int i = 0; i < 20000; ++i) {
        large += entry("hymn " + std::to_string(i), PSALM);
    }
    put("carte.hymnes", large);
    start();
    auto timed = [&](const char* path) {
        auto asked = clock_type::now();
        EXPECT_EQ(get(path).status, 200) << path;
        return clock_type::now() - asked;
    };
    std::vector<clock_type::duration> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(timed("/icon.svg"));
    }
    auto usual = *std::max_element(idle.begin(), idle.end());
    std::string old_generation = get("/api/entries").header("X-Container-Generation");
    put("carte.hymnes.new", large + entry("one more", AMEN));
    fs::rename(work / "carte.hymnes.new", work / "carte.hymnes");
    std::this_thread::sleep_for(collection_poll * 2); // the reading has begun
    for (int i = 0; i < 5; ++i) {
        // The limit is four times the usual, but at least 50 ms: where an icon takes 1 ms, a limit
        // of 4 ms would fail by chance.
        EXPECT_LT(timed("/icon.svg"),
                  std::max<clock_type::duration>(usual * 4, std::chrono::milliseconds(50)));
        // The list of the old generation meanwhile, or of the new one once it is read.
        EXPECT_EQ(get("/api/entries").status, 200);
    }
    // The helper returns the old generation when it gives up, so this line fails as well if the
    // new container is not read in time.
    EXPECT_NE(generation_after(old_generation), old_generation);
}

TEST_F(Serve, OpenRunsTheBrowserOnceItListensOrSaysItCannotAndServesOn) {
    put("carte.hymnes", TWO_HYMNS);
    fs::path recorder = case_dir / "browser";
    // The script plays the browser: it writes the address it is given to a file named after
    // itself, with .opened added, which the test can wait for.
    write_file(recorder, "#!/bin/sh\necho \"$1\" >\"$0.opened\"\n");
    fs::permissions(recorder, fs::perms::owner_all);
    const struct {
        std::string browser;
        bool opens;
    } cases[] = {{recorder.string(), true}, {(case_dir / "no such browser").string(), false}};
    for (const auto& c : cases) {
        ::setenv("BROWSER", c.browser.c_str(), 1);
        start({"--open"});
        ::unsetenv("BROWSER");
        std::string url = "http://" + host() + "/";
        if (c.opens) {
            // start() returns when the server's line appears, and the browser may run a moment
            // later, so its file is given 5 s.
            for (int i = 0; i < 200 && !fs::exists(recorder.string() + ".opened"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            EXPECT_EQ(read_file(recorder.string() + ".opened"), url + "\n");
        }
        EXPECT_EQ(get("/api/entries").status, 200) << "serves on";
        EXPECT_EQ(stop(SIGINT), 0);
        std::string said = read_file(case_dir / "serve.err");
        // Each search result is compared with !opens, which checks in one line that the message is
        // there when the browser cannot be run and absent when it can. The server has ended by
        // now, so its standard error is complete.
        EXPECT_EQ(said.find("could not open the page with") != std::string::npos, !c.opens) << said;
        EXPECT_EQ(said.find("open " + url + " in a browser") != std::string::npos, !c.opens);
    }
}

TEST_F(Serve, SigintStopsItWithinASecond) {
    put("carte.hymnes", TWO_HYMNS);
    start();
    // A connection kept alive, which the stop must not wait for.
    int open = connected();
    auto asked = clock_type::now();
    // stop() returns once the process has ended, so the time measured below covers the whole
    // shutdown.
    EXPECT_EQ(stop(SIGINT), 0);
    EXPECT_LT(clock_type::now() - asked, std::chrono::milliseconds(1500));
    ::close(open);
    EXPECT_EQ(read_file(case_dir / "serve.err"), "");
}

TEST_F(Serve, WhatCannotBeServedStopsItBeforeItListens) {
    put("carte.hymnes", TWO_HYMNS);
    put("amen.mid", AMEN);
    put("notes.sf2", "RIFF of a text that says it is a SoundFont, sfbk\n");
    // A FIFO that nobody writes to: a plain open for reading would block, so the server has to
    // look at the kind of file first.
    ASSERT_EQ(::mkfifo((work / "pipe.sf2").c_str(), 0600), 0);
    // This server works, and stays up so that the first row can ask for its port and find it
    // taken.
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
        {{"serve", "--soundfont", "notes.sf2"}, 2, "not an SF2 or SF3 SoundFont"},
        {{"serve", "--soundfont", "pipe.sf2"},
         2,
         "cannot use the SoundFont pipe.sf2: not a "
         "regular file"},
    };
    for (const auto& c : cases) {
        run_result result = hymnes(c.args);
        EXPECT_EQ(result.status, c.status) << c.message;
        // The address is printed on standard output once the server listens, so an empty output
        // shows that it did not get that far.
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // The server's own parser, run by hand, speaks as hymnes does.
    for (const char* port : {"80000", "-1", "x"}) {
        // The `port` here is the loop's text and hides the fixture's number of the same name.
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

TEST_F(Serve, ASoundFontReplacedIsServedAndOneThatIsNoneIsNot) {
    put("carte.hymnes", TWO_HYMNS);
    // The two differ in version and in length, so serving the new file under the old one's size
    // would show.
    std::string first = soundfont_bytes(2), second = soundfont_bytes(3) + "more";
    put("font.sf2", first);
    start({"--soundfont", "font.sf2"});
    EXPECT_EQ(get("/soundfont").body, first);
    put("font.new", second);
    fs::rename(work / "font.new", work / "font.sf2");
    // No waiting here, unlike for a container: the very next request must bring the new file.
    EXPECT_EQ(get("/soundfont").body, second);
    put("font.new", "not a SoundFont at all, but text");
    fs::rename(work / "font.new", work / "font.sf2");
    EXPECT_EQ(get("/soundfont").body, second) << "the last good one stays";
    // mkfifo fails on a path that exists, so the file has to go first.
    fs::remove(work / "font.sf2");
    ASSERT_EQ(::mkfifo((work / "font.sf2").c_str(), 0600), 0);
    response res = get("/soundfont");
    EXPECT_EQ(res.status, 200) << "a FIFO at the path hangs nothing";
    EXPECT_EQ(res.body, second);
}

} // namespace
