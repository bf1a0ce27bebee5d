// hymnes-serve: what hymnes serve runs. Reads the container, listens on 127.0.0.1, says
// where in one line, and answers until SIGINT or SIGTERM, or on Windows a console event.
#include "collection.h"
#include "messages.h"
#include "name_encoding.h"
#include "platform.h"
#include "printable.h"
#include "serve_options.h"
#include "server.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

constexpr auto STOP_WITHIN = std::chrono::milliseconds(900);

// Parses the arguments as hymnes serve does; the exit status when the program should end now.
std::optional<int> parse(int argc, char** argv, serve_options& options, const streams& io) {
    CLI::App command(SERVE_DESCRIPTION, "hymnes serve");
    command.allow_windows_style_options(false);
    add_serve_options(command, options);
    // In UTF-8 on every system: Windows' narrow argv has lost what the ANSI code page lacks.
    std::vector<std::string> args = program_arguments(argc, argv);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        command.parse(reversed);
    } catch (const CLI::Success& success) {
        std::ostringstream text;
        command.exit(success, text, text);
        write_text(io.out, text.str());
        return EXIT_OK;
    } catch (const CLI::ParseError& failure) {
        say_error(io, serve_usage_message(failure));
        write_text(io.err, "Try 'hymnes serve --help' for more information.\n");
        return EXIT_USAGE;
    }
    return std::nullopt;
}

// What the options name, checked before anything listens.
bool vet(const serve_options& options, server_settings& settings, const streams& io) {
    if (options.container == "-") {
        say_error(io, "serve needs a container file: standard input cannot be served");
        return false;
    }
    std::unique_ptr<name_decoder> decoder;
    if (!open_name_decoder(options.names_from, decoder, io)) {
        return false;
    }
    if (!options.soundfont.empty()) {
        std::string error;
        settings.soundfont = open_soundfont::open(options.soundfont, error);
        if (!settings.soundfont) {
            say_error(io,
                      "cannot use the SoundFont " + shown_path(options.soundfont) + ": " + error);
            return false;
        }
    } else {
        settings.soundfont = open_system_soundfont();
    }
    settings.verbose = options.verbose;
    return true;
}

// $BROWSER, where it is set: the program to open the page with, in place of the system's.
std::string browser_from_environment() {
#if defined(_WIN32)
    const wchar_t* browser = _wgetenv(L"BROWSER");
    return browser != nullptr ? narrow_to_utf8(browser) : "";
#else
    const char* browser = std::getenv("BROWSER");
    return browser != nullptr ? browser : "";
#endif
}

std::string cannot_open(const std::string& how, const std::string& url) {
    return "could not open the page " + how + "; open " + url + " in a browser";
}

#if defined(_WIN32)
// Opens the page with $BROWSER, else in the default browser through ShellExecuteW, warning
// when that cannot be done; the server serves on.
void open_page(const std::string& url, const streams& io) {
    std::string browser = browser_from_environment();
    if (!browser.empty()) {
        std::string warning = cannot_open("with " + printable(browser), url);
        if (!start_program(browser, {url})) {
            say_warning(io, warning + " (" + std::strerror(errno) + ")");
        }
        return;
    }
    std::wstring page = widen_utf8(url);
    auto done = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (done <= 32) { // what ShellExecuteW returns on failure
        say_warning(io, cannot_open("in the default browser", url));
    }
}

// Stops the server on Ctrl+C, Ctrl+Break, the console window closing, logoff or shutdown,
// each of which Windows tells through a handler that it runs on a thread of its own.
class stopper {
  public:
    explicit stopper(entry_server& server) : server_(server) {
        current_ = this;
        SetConsoleCtrlHandler(nullptr, FALSE); // a parent that ignored Ctrl+C passed that on
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
    void finished() {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        done_.notify_all();
    }

  private:
    static BOOL WINAPI on_console_event(DWORD) {
        current_->stop();
        return TRUE; // handled; for a closing window Windows ends the process after this
    }
#else
// Opens the page with $BROWSER, else with xdg-open, warning when that cannot be done; the
// server serves on.
void open_page(const std::string& url, const streams& io) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none); // the child takes Ctrl+C as usual
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = browser_from_environment();
    if (program.empty()) {
        program = "xdg-open";
    }
    std::string page = url;
    char* argv[] = {program.data(), page.data(), nullptr};
    // What xdg-open says of the browsers it tries is noise: the warning below says enough.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int failure = posix_spawnp(&child, program.c_str(), &quiet, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&attributes);
    std::string warning = cannot_open("with " + printable(program), url);
    if (failure != 0) {
        say_warning(io, warning + " (" + std::strerror(failure) + ")");
        return;
    }
    std::thread([child, warning, io] {
        int status = 0;
        if (waitpid(child, &status, 0) == child &&
            !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            say_warning(io, warning);
        }
    }).detach();
}

// Stops the server on SIGINT or SIGTERM, taken here rather than in a handler.
class stopper {
  public:
    explicit stopper(entry_server& server) : server_(server) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        // Every thread started from now on inherits the mask: none but this one takes them.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        std::thread([this] { wait_for_signal(); }).detach();
    }
    void finished() {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        done_.notify_all();
    }

  private:
    void wait_for_signal() {
        int signal = 0;
        while (sigwait(&signals_, &signal) != 0) {
        }
        stop();
    }

    sigset_t signals_;
#endif
    // Ends the process after STOP_WITHIN when the server is slow to finish its responses.
    void stop() {
        server_.stop();
        std::unique_lock<std::mutex> hold(mutex_);
        if (!done_.wait_for(hold, STOP_WITHIN, [this] { return finished_; })) {
            std::fflush(stdout);
            std::_Exit(EXIT_OK);
        }
    }

    entry_server& server_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
#if defined(_WIN32)
    static stopper* current_;
#endif
};

#if defined(_WIN32)
stopper* stopper::current_ = nullptr;
#endif

// Where the page is; in a console window of its own, also how to see it again and how to stop.
void say_serving(const serve_options& options, const std::string& url, const streams& io) {
    write_text(io.out,
               "Serving " + shown_path(options.container) + " at " + url + " (Ctrl+C stops)\n");
#if defined(_WIN32)
    if (is_terminal(io.out)) {
        write_text(io.out, "To see the page again, open " + url +
                               " in a browser. Closing this window stops the server.\n");
    }
#endif
    std::fflush(io.out);
}

int serve(const serve_options& options, const streams& io) {
    server_settings settings;
    if (!vet(options, settings, io)) {
        return EXIT_USAGE;
    }
    collection served(options.container, options.names_from);
    std::string error;
    if (!served.load(error)) {
        say_error(io, "cannot serve " + shown_path(options.container) + ": " + error);
        return EXIT_USAGE;
    }
    entry_server server(served, settings);
    // Never freed: its thread may still be waking up in it while the process ends.
    static stopper* signals = nullptr;
    signals = new stopper(server);
    served.keep_current(); // its thread takes the signal mask too
    if (!server.bind(options.port)) {
        int reason = errno;
        if (reason == EADDRINUSE) {
            say_error(io, "port " + std::to_string(options.port) +
                              " is in use, perhaps by another hymnes serve; choose another with "
                              "--port, or --port 0 for any free one");
        } else {
            say_error(io, "cannot listen on 127.0.0.1 port " + std::to_string(options.port) + ": " +
                              std::strerror(reason));
        }
        return EXIT_PROBLEM;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    say_serving(options, url, io);
    if (options.open) {
        open_page(url, io);
    }
    server.listen();
    // A reading of the container under way may take longer than the stopper waits: the
    // process then ends without it.
    served.stop_watching();
    signals->finished();
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    // Each thread would otherwise keep a heap of its own, as large as the largest document it
    // has built: several times the memory, for a speed no local server needs.
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
    streams io{stdout, stderr};
    serve_options options;
    if (auto status = parse(argc, argv, options, io)) {
        return *status;
    }
    return serve(options, io);
}
