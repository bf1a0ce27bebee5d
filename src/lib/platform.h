// What differs between Linux and Windows for hymnes, in one place: the arguments, opening,
// creating and examining files by name, and writing text to a console. Paths and text are
// UTF-8 inside the program on both systems; on Windows they meet the system as UTF-16, so
// that every name a user can type works, whatever the ANSI code page holds.
#ifndef HYMNES_PLATFORM_H
#define HYMNES_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

// The program's arguments without its name, in UTF-8: on Windows taken from the UTF-16
// command line, not from the narrow `argv`, which has lost what the ANSI code page lacks.
std::vector<std::string> program_arguments(int argc, char** argv);

// File arguments as the shell would have given them: on Windows, where no shell expands
// wildcards, a `*` or `?` in a path's last part becomes the files it matches, in name order
// (an argument that matches nothing stays as it is, to be reported); elsewhere unchanged.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& paths);

// The one order in which hymnes takes the files of a folder or a wildcard: the byte order of
// their UTF-8 names, on every system.
void sort_file_names(std::vector<std::string>& names);

// The names in a folder, "." and ".." aside, in that order: on Windows by FindFirstFileW.
// False, with errno set, when the folder cannot be read.
bool folder_names(const std::string& folder, std::vector<std::string>& names);

// fopen() of a UTF-8 path.
std::FILE* open_file(const std::string& path, const char* mode);

// Removes a file; false when it could not be removed.
bool remove_file(const std::string& path);

// What stat() says of a path; false when there is nothing there.
#if defined(_WIN32)
using file_info = struct _stati64;
#else
using file_info = struct stat;
#endif
bool stat_path(const std::string& path, file_info& info);
bool is_regular(const file_info& info);
bool is_directory(const std::string& path);

// Makes the folder `path` and every missing folder above it; false with errno set when one
// cannot be made (ENOTDIR, or EEXIST on Windows, where a file stands in the way).
bool make_folders(const std::string& path);
// Whether two paths, whose stat() results are given, name the same file: device and inode,
// or on Windows volume and file index.
bool same_file(const std::string& a_path, const file_info& a, const std::string& b_path,
               const file_info& b);

// Places a stream at an offset from its start, beyond 2 GiB too; false when it cannot be.
bool seek_to(std::FILE* stream, std::uint64_t offset);

// The size of an open file when it is a regular file, the only kind a seek can pass over.
bool regular_file_size(std::FILE* stream, std::uint64_t& size);

// One read of up to `size` bytes from the file behind `stream`, past stdio, which must not have
// read from it: false on an error, else true with `got` the bytes that came, 0 at the end. From
// a regular file, fewer than asked means its end: no further call is needed to find it.
bool read_once(std::FILE* stream, void* into, std::size_t size, std::size_t& got);

// Copies up to `count` bytes of the file behind `from`, from `offset` on, to where `to`
// stands, inside the kernel (sendfile into a pipe; copy_file_range into a file, where the
// bytes keep their place within a page, the only case in which it is faster than read and
// write), without touching `from`'s own position or buffer. Returns how many bytes went:
// fewer, 0 included, when the kernel declines, meets the end of `from` or fails midway; the
// caller copies the rest by read and write, which gives the whole file or that error. Always
// 0 on Windows.
std::uint64_t copy_in_kernel(std::FILE* from, std::uint64_t offset, std::FILE* to,
                             std::uint64_t count);

// This process's number, to tell its temporary files from another run's.
std::uint64_t process_number();

// '/' everywhere, and '\' too on Windows.
bool is_path_separator(char c);
// The separator this system writes between a folder and a name.
extern const char PATH_SEPARATOR;

// A path as messages show it: its characters made printable, this system's separators left
// as they are.
std::string printable_path(std::string_view path);

// Whether two target file names name one file here: on Windows, whose file systems ignore
// case, compared as NTFS compares them; elsewhere byte for byte.
bool same_file_name(const std::string& a, const std::string& b);
// An order in which file names that name one file are equal, for sets and maps of them.
struct file_name_order {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Whether the stream is a terminal, or on Windows a console (not NUL, which _isatty takes
// for one).
bool is_terminal(std::FILE* stream);
// Whether both streams reach one terminal (on Windows, the console), so that what one writes
// lands on the line the other drew.
bool same_terminal(std::FILE* a, std::FILE* b);
// The terminal's width in columns; 80 when it is no terminal or does not say.
std::size_t terminal_width(std::FILE* stream);

// Writes UTF-8 text: to a Windows console as characters, so that every one shows whatever
// the console's code page; to files and pipes as its bytes. False when it could not be.
bool write_text(std::FILE* stream, std::string_view text);

// This program's own folder, with a separator at its end; "" when the system does not say.
std::string program_folder();

// Replaces this process with the program `name` found in this program's own folder, run
// with `args`. Returns only when that fails, with errno set, giving the path it tried. On
// Windows, which cannot replace a process, it runs the program, ignores console events
// meanwhile (the program takes them), and ends with the program's exit status.
std::string run_program_beside(const std::string& name, const std::vector<std::string>& args);
// Copies into `into` up to `most` of the first bytes of a stream that nothing has read from
// yet, and leaves them to be read: from a file by reading and seeking back; from a pipe,
// which cannot be read twice, what has arrived (on Linux through the stream's buffer, on
// Windows by PeekNamedPipe); 0 where there is no way to look.
std::size_t peek_start(std::FILE* stream, unsigned char* into, std::size_t most);

// A line typed at the console, in UTF-8 without its line end: on Windows read as characters
// with ReadConsoleW, whatever the console's code page. False when standard input is no
// console (always, elsewhere than on Windows) or nothing could be read.
bool read_console_line(std::string& line);

// Makes a standard stream carry bytes as they are (Windows would translate line ends).
void use_binary_mode(std::FILE* stream);

#if defined(_WIN32)
// Starts `program`, looked for as CreateProcessW does (its own folder, the current one, the
// system's, then PATH), with `args`, and leaves it running; false with errno set when it
// cannot be started.
bool start_program(const std::string& program, const std::vector<std::string>& args);

// The UTF-16 path for Windows' wide file functions. A path too long for them as it is (260
// units and more, 248 for a folder) is made absolute in the \\?\ form, which they take up
// to 32767 units long.
std::wstring native_path(std::string_view path);
// The path, "" for the current folder, absolute in the \\?\ form whatever its length: for a
// folder to which names are added, however long that makes the paths of its files.
std::wstring long_native_path(std::string_view path);
#endif

#endif
