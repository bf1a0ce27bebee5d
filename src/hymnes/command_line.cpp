#include "command_line.h"

#include "name_encoding.h"
#include "printable.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <windows.h>
#endif

CLI::App& add_subcommand(CLI::App& hymnes, const std::string& name,
                         const std::string& description) {
    CLI::App* command = hymnes.add_subcommand(name, description);
    command->set_version_flag("--version", std::string("hymnes ") + HYMNES_VERSION);
    command->allow_windows_style_options(false);
    return *command;
}

void set_runner(CLI::App& command, command_runner& chosen, command_runner run) {
    command.callback([&chosen, run] { chosen = run; });
}

void add_file_option(CLI::App& command, std::string& container, bool reads_stdin) {
    container = "carte.hymnes";
    command
        .add_option("-f,--file", container,
                    reads_stdin ? "the container; - for standard input" : "the container")
        ->option_text("CONTAINER (default: ./carte.hymnes)");
}

void add_wait_option(CLI::App& command, double& seconds) {
    seconds = -1;
    command
        .add_option("--wait", seconds,
                    "wait at most SECONDS for other changes to the container to finish, then "
                    "give up with exit status 3; 0 never waits (default: as long as it takes)")
        ->option_text("SECONDS")
        ->check(CLI::NonNegativeNumber);
}

void add_names_from_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-from", encoding,
                    "entry names are in ENCODING (CP1250, CP1252, ISO-8859-2, CP437 ...); "
                    "show and write them in UTF-8")
        ->option_text("ENCODING");
}

void add_names_to_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-to", encoding,
                    "store entry names in ENCODING (CP1250, CP1252, ISO-8859-2 ...), converted "
                    "from the file names")
        ->option_text("ENCODING");
}

bool open_name_encoder(const std::string& encoding, std::unique_ptr<name_encoder>& encoder,
                       const streams& io) {
    if (encoding.empty()) {
        return true;
    }
    encoder = name_encoder::open(encoding);
    if (encoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) +
                          "' for --names-to, or one whose text holds zero bytes");
        return false;
    }
    return true;
}

bool open_name_decoder(const std::string& encoding, std::unique_ptr<name_decoder>& decoder,
                       const streams& io) {
    if (encoding.empty()) {
        return true;
    }
    decoder = name_decoder::open(encoding);
    if (decoder == nullptr) {
        say_error(io, "unknown encoding '" + printable(encoding) + "' for --names-from");
        return false;
    }
    return true;
}

namespace {

// Writes a line, the progress line cleared before it and drawn again after.
void print_outside_progress(std::FILE* stream, const char* prefix, const std::string& line) {
    progress_meter* meter = progress_meter::active();
    bool was_shown = meter != nullptr && meter->clear();
    std::fprintf(stream, "%s%s\n", prefix, line.c_str());
    if (was_shown) {
        meter->redraw();
    }
}

void say(const streams& io, const char* kind, const std::string& message) {
    print_outside_progress(io.err, (std::string("hymnes: ") + kind).c_str(), message);
}

} // namespace

void print_line(std::FILE* out, const std::string& line) {
    print_outside_progress(out, "", line);
}

void say_error(const streams& io, const std::string& message) {
    say(io, "", message);
}

void say_warning(const streams& io, const std::string& message) {
    say(io, "warning: ", message);
}

std::string shown_path(const std::string& path) {
    return path == "-" ? std::string("standard input") : printable(path);
}

#if defined(_WIN32)
namespace {

// The volume and file index that tell one file from another on Windows, where stat() has no
// inode numbers.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& identity) {
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = GetFileInformationByHandle(file, &identity) != 0;
    CloseHandle(file);
    return known;
}

} // namespace
#endif

bool same_file(const std::string& a_path, const file_info& a, const std::string& b_path,
               const file_info& b) {
#if defined(_WIN32)
    (void)a;
    (void)b;
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(a_path, first) && file_identity(b_path, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
#else
    (void)a_path;
    (void)b_path;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

bool stat_path(const std::string& path, file_info& info) {
#if defined(_WIN32)
    return _stati64(path.c_str(), &info) == 0;
#else
    return stat(path.c_str(), &info) == 0;
#endif
}

bool is_regular(const file_info& info) {
#if defined(_WIN32)
    return (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    return S_ISREG(info.st_mode);
#endif
}

bool is_directory(const std::string& path) {
    file_info info{};
#if defined(_WIN32)
    return stat_path(path, info) && (info.st_mode & _S_IFMT) == _S_IFDIR;
#else
    return stat_path(path, info) && S_ISDIR(info.st_mode);
#endif
}
