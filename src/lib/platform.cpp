/*
 * Gives the rest of the program one set of calls for files, folders, terminals and child programs,
 * with a Windows and a POSIX implementation chosen at compile time. Paths and text are UTF-8 at
 * this boundary on Windows, where they are converted to UTF-16 for the system, and plain bytes
 * elsewhere. On Windows file paths pass through native_path, which switches to the long form when
 * a path nears the system's limit. Where Windows calls do not set errno, several functions
 * translate the failure into it, so that callers can report both systems alike. The functions that
 * look ahead in a stream come last and build on the size and seek calls before them.
 */
#include "platform.h"

#include "name_encoding.h"
#include "printable.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#endif

#include <cerrno>

void sort_file_names(std::vector<std::string>& names) {
    // std::string compares bytes as unsigned: the order of code points for UTF-8.
    std::sort(names.begin(), names.end());
}

#if defined(_WIN32)

const char PATH_SEPARATOR = '\\';

namespace {

// The console behind a stream, or nullptr for a file, a pipe or NUL.
HANDLE console_of(std::FILE* stream) {
    // GetConsoleMode succeeds for console handles only, which is what tells a console from a file
    // or a pipe. The handle still belongs to the stream and must not be closed.
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

// The volume and file index that tell one file from another on Windows, where stat() has no
// inode numbers.
bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& identity) {
    // Access 0 asks for the file's data about itself, not its contents, so a file that another
    // program has open does not stand in the way. FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileW open a folder.
    HANDLE file = CreateFileW(native_path(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = GetFileInformationByHandle(file, &identity) != 0;
    CloseHandle(file);
    return known;
}

// Compares by the system's own upper-case table, without regard to the language set. The result is
// one of the CSTR_ constants, not a negative or positive number, so callers compare it with those.
int compare_ignoring_case(const std::string& a, const std::string& b) {
    std::wstring wide_a = widen_utf8(a);
    std::wstring wide_b = widen_utf8(b);
    return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE);
}

} // namespace

// The arguments of main() are in the ANSI code page and may have lost characters, so the command
// line is taken again in UTF-16. An empty list also stands for a command line that could not be
// split.
std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < count; ++i) {
        args.push_back(narrow_to_utf8(wide[i]));
    }
    LocalFree(wide);
    return args;
}

// The Windows shell passes patterns on unexpanded, so it is done here. Each pattern is replaced in
// place by its sorted matches, and the order of the arguments is kept.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& paths) {
    std::vector<std::string> expanded;
    for (const std::string& path : paths) {
        std::size_t name_start = path.find_last_of("/\\:") + 1; // npos + 1 is 0
        // Only the last part of a path is looked at: a '*' in a folder's name leaves the path as
        // it is.
        if (path.find_first_of("*?", name_start) == std::string::npos) {
            expanded.push_back(path);
            continue;
        }
        std::vector<std::string> matches;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(native_path(path).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    // Windows gives the bare name, so the folder as typed is put before it: for
                    // "hymns\*.mid" `name_start` is 6 and a match becomes "hymns\a.mid".
                    matches.push_back(path.substr(0, name_start) + narrow_to_utf8(found.cFileName));
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        sort_file_names(matches);
        // A pattern that matches nothing stays as typed, so the argument is not silently lost.
        if (matches.empty()) {
            matches.push_back(path);
        }
        expanded.insert(expanded.end(), matches.begin(), matches.end());
    }
    return expanded;
}

// Adds to `names` without clearing it and then sorts the whole list, what was there before
// included. Folders are listed along with files.
bool folder_names(const std::string& folder, std::vector<std::string>& names) {
    std::string pattern = folder;
    if (pattern.empty() || !is_path_separator(pattern.back())) {
        pattern += '\\';
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(native_path(pattern + "*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // FindFirstFileExW does not set errno, so the reason is put there, with everything but a
        // denied access told as not found.
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    do {
        std::string name = narrow_to_utf8(found.cFileName);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    sort_file_names(names);
    return true;
}

namespace {

// `path` absolute in the \\?\ form, where Windows parses nothing: no '/', '.' or '..' in it;
// the path as it is when it is in that form already or cannot be made absolute.
std::wstring in_long_form(const std::wstring& path) {
    // Already in that form, or a device's path (\\.\COM1).
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
        return path;
    }
    // Called without room, GetFullPathNameW returns the size with the closing zero; called with
    // enough, the length without it. A second result of `size` or more thus means that the path
    // did not fit after all, and the path is used as it came.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) {
        // A share keeps its server and share names but trades its two leading backslashes for the
        // prefix: \\server\share\a becomes \\?\UNC\server\share\a.
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share
    }
    return L"\\\\?\\" + full;
}

} // namespace

std::wstring native_path(std::string_view path) {
    // Beyond MAX_PATH less room for a file name in a folder, the plain form fails.
    constexpr std::size_t LONGEST_PLAIN_PATH = 248;
    std::wstring wide = widen_utf8(path);
    // The length counts UTF-16 units after the conversion, not the UTF-8 bytes: 247 units stay
    // plain, 248 take the long form.
    return wide.size() < LONGEST_PLAIN_PATH ? wide : in_long_form(wide);
}

// Uses the long form whatever the length. An empty path stands for the current folder, since
// GetFullPathNameW has nothing to make absolute from an empty string.
std::wstring long_native_path(std::string_view path) {
    return in_long_form(path.empty() ? std::wstring(L".") : widen_utf8(path));
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(native_path(path).c_str(), widen_utf8(mode).c_str());
}

bool remove_file(const std::string& path) {
    return _wremove(native_path(path).c_str()) == 0;
}

bool stat_path(const std::string& path, file_info& info) {
    return _wstati64(native_path(path).c_str(), &info) == 0;
}

bool is_regular(const file_info& info) {
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool is_directory(const std::string& path) {
    // Not _wstat, which finds nothing at "hymns\" or "hymns/", as folders are often typed.
    DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    // The failure value has all bits set, the folder bit among them, so without the first test a
    // missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// Where the folders of a path in the \\?\ form begin: past "\\?\C:\" or
// "\\?\UNC\server\share\"; 0 for a path in the plain form.
std::size_t long_form_root(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) != 0) {
        return 0;
    }
    // Counts the backslashes up to the one that ends the root: the fourth in \\?\C:\, which is at
    // index 6, and the sixth in \\?\UNC\server\share\.
    std::size_t separators = path.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 6 : 4;
    std::size_t at = 0;
    for (std::size_t found = 0; found < separators && at != std::wstring::npos; ++found) {
        // The first search starts at 0 and each later one just past the backslash found before, or
        // it would find the same one again.
        at = path.find(L'\\', at + (found == 0 ? 0 : 1));
    }
    return at == std::wstring::npos ? path.size() : at;
}

} // namespace

bool make_folders(const std::string& path) {
    std::wstring wide = native_path(path);
    for (std::size_t end = long_form_root(wide); end != std::wstring::npos;) {
        // Each round takes a longer piece of the path, so parents are made before their children:
        // a\b\c gives "a", "a\b", "a\b\c". The last piece is reached when no separator is left and
        // `end` is npos, which also ends the loop.
        end = wide.find_first_of(L"/\\", end + 1);
        std::wstring part = wide.substr(0, end);
        if (part.empty() || part.back() == L':' || (part.size() == 2 && part[1] == L':')) {
            continue; // a drive letter, or the root
        }
        DWORD attributes = GetFileAttributesW(part.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        // Another process may make the folder between the look above and this call, which is as
        // good as having made it here.
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            return false;
        }
    }
    return true;
}

// The information from stat is not used here; both paths are opened instead. When either cannot be
// opened the answer is false.
bool same_file(const std::string& a_path, const file_info&, const std::string& b_path,
               const file_info&) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(a_path, first) && file_identity(b_path, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// A long has 32 bits on Windows, so plain fseek could not reach past 2 GiB.
bool seek_to(std::FILE* stream, std::uint64_t offset) {
    return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
}

bool regular_file_size(std::FILE* stream, std::uint64_t& size) {
    struct _stati64 info;
    if (_fstati64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// Reads from the descriptor and not through the stream, so bytes the stream has already buffered
// are not seen. It may give less than `size`, as _read returns an int and the request is capped to
// fit; true with `got` at 0 is the end.
bool read_once(std::FILE* stream, void* into, std::size_t size, std::size_t& got) {
    int count =
        _read(_fileno(stream), into, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    got = count > 0 ? static_cast<std::size_t>(count) : 0;
    return count >= 0;
}

// Windows gets no kernel copy here: 0 leaves the whole count for the caller to copy.
std::uint64_t copy_in_kernel(std::FILE*, std::uint64_t, std::FILE*, std::uint64_t) {
    return 0;
}

std::uint64_t process_number() {
    return GetCurrentProcessId();
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

std::string printable_path(std::string_view path) {
    std::string shown;
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('\\', start);
        // The pieces between backslashes go through printable() and the separators are put back
        // untouched. In the last piece `end` is npos, and substr stops at the end of the path.
        shown += printable(path.substr(start, end - start));
        if (end == std::string_view::npos) {
            return shown;
        }
        shown += '\\';
        start = end + 1;
    }
}

bool same_file_name(const std::string& a, const std::string& b) {
    return compare_ignoring_case(a, b) == CSTR_EQUAL;
}

// Uses the same comparison as same_file_name, so an ordered container takes "A.mid" and "a.mid"
// for one name. The two must change together.
bool file_name_order::operator()(const std::string& a, const std::string& b) const {
    return compare_ignoring_case(a, b) == CSTR_LESS_THAN;
}

bool is_terminal(std::FILE* stream) {
    return console_of(stream) != nullptr;
}

bool same_terminal(std::FILE* a, std::FILE* b) {
    // A process has one console; output to it from any stream shows in one window.
    return console_of(a) != nullptr && console_of(b) != nullptr;
}

std::size_t terminal_width(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE console = console_of(stream);
    if (console != nullptr && GetConsoleScreenBufferInfo(console, &info)) {
        // Both edges are columns inside the window, hence the 1: 0 to 119 is 120 wide. It is the
        // visible window that counts, not the wider buffer behind it.
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return 80;
}

bool write_text(std::FILE* stream, std::string_view text) {
    HANDLE console = console_of(stream);
    if (console == nullptr) {
        // The C library of Windows buffers standard error when it is a file: a message must
        // be there when it is said, as on any other system.
        bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        // The flush comes before `written` is looked at, so what part of a message did get through
        // is sent out even when the write fell short.
        return (stream != stderr || std::fflush(stream) == 0) && written;
    }
    std::fflush(stream); // what went through the stream before comes first
    // WriteConsoleW takes UTF-16 and so shows the text whatever code page the console is set to.
    std::wstring wide = widen_utf8(text);
    const wchar_t* next = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        // The console may take fewer units than it was given, so the loop goes on by what it
        // reports. Zero units count as failure, or the loop would never end.
        if (!WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// In text mode Windows would turn each line feed written into two bytes and take a 0x1A byte read
// as the end of the file, which ruins binary data.
void use_binary_mode(std::FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

// False when standard input is not a console, or when it ends before anything is typed. The line
// comes without its line end.
bool read_console_line(std::string& line) {
    HANDLE console = console_of(stdin);
    if (console == nullptr) {
        return false;
    }
    std::wstring typed;
    wchar_t chunk[256];
    DWORD got = 0;
    // A line as long as the user likes, until its line end.
    while (typed.find(L'\n') == std::wstring::npos &&
           ReadConsoleW(console, chunk, 256, &got, nullptr) && got > 0) {
        typed.append(chunk, got);
    }
    std::size_t end = typed.find_first_of(L"\r\n");
    // An empty line still has its line end, so it gives "" and true. Text that stops without a
    // line end is given as well.
    if (end == std::wstring::npos && typed.empty()) {
        return false;
    }
    line = narrow_to_utf8(typed.substr(0, end));
    return true;
}

#else

const char PATH_SEPARATOR = '/';

std::vector<std::string> program_arguments(int argc, char** argv) {
    // `argc` may be 0, and then the range is empty instead of starting past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> expand_wildcards(const std::vector<std::string>& paths) {
    // The shell has expanded the patterns by now, so a '*' still in a path is meant as a
    // character.
    return paths;
}

bool folder_names(const std::string& folder, std::vector<std::string>& names) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it is cleared first.
    errno = 0;
    while (const dirent* found = readdir(listing)) {
        std::string name = found->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Kept aside because closedir may change errno, and put back for the caller. After an error
    // the names read so far stay in the list.
    int reason = errno;
    closedir(listing);
    errno = reason;
    sort_file_names(names);
    return reason == 0;
}

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool remove_file(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool stat_path(const std::string& path, file_info& info) {
    return stat(path.c_str(), &info) == 0;
}

bool is_regular(const file_info& info) {
    return S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
    file_info info{};
    return stat_path(path, info) && S_ISDIR(info.st_mode);
}

// Tries to make each leading piece in turn, "/a" and then "/a/b" for "/a/b"; starting the search
// at `end + 1` steps over the leading slash. A piece that exists already is no error.
bool make_folders(const std::string& path) {
    for (std::size_t end = 0; end != std::string::npos;) {
        end = path.find('/', end + 1);
        std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // mkdir also says EEXIST when a plain file has the name, so the last piece is checked to be a
    // folder. A file further up makes the next mkdir fail by itself.
    if (!is_directory(path)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// An inode number is unique only within its device, so both are compared. The two structures must
// have been filled by stat_path; the paths are not used.
bool same_file(const std::string&, const file_info& a, const std::string&, const file_info& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool regular_file_size(std::FILE* stream, std::uint64_t& size) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// Goes past the stream's buffer to the descriptor, so it must not be mixed with buffered reads. A
// signal that arrives before any byte is read restarts the call; a short count is normal and the
// caller asks again.
bool read_once(std::FILE* stream, void* into, std::size_t size, std::size_t& got) {
    ssize_t count = 0;
    do {
        count = read(fileno(stream), into, size);
    } while (count < 0 && errno == EINTR);
    got = count > 0 ? static_cast<std::size_t>(count) : 0;
    return count >= 0;
}

#if defined(__linux__)
// Whether the bytes at `offset` would land at the same place within a page of `out`. When
// they would not, file systems such as ext4 copy page by page in halves, and measured slower
// than read and write: 1.4 times on 8 x 64 MiB payloads.
bool aligned_alike(std::uint64_t offset, int out) {
    // The descriptor's place is the true one only after the stream has been flushed, which the
    // caller does first. With pages of 4096 bytes, offset 5000 and position 9096 both lie 904
    // bytes into a page and so are alike. A target that cannot seek gives a negative position and
    // false.
    off_t position = lseek(out, 0, SEEK_CUR);
    auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return position >= 0 && page > 0 &&
           offset % page == static_cast<std::uint64_t>(position) % page;
}
#endif

// Copies what the kernel is willing to copy and returns that count, which may be anything from 0
// to `count`. The caller goes on from there with ordinary reads and writes.
std::uint64_t copy_in_kernel(std::FILE* from, std::uint64_t offset, std::FILE* to,
                             std::uint64_t count) {
#if defined(__linux__)
    int in = fileno(from);
    int out = fileno(to);
    struct stat target;
    // What the stream holds for `to` goes first; the kernel writes at the descriptor's place.
    if (in < 0 || out < 0 || std::fflush(to) != 0 || fstat(out, &target) != 0) {
        return 0;
    }
    // copy_file_range works between regular files, while sendfile also writes to a pipe or a
    // socket, so the kind of target picks the call.
    bool into_file = S_ISREG(target.st_mode);
    if (into_file && !aligned_alike(offset, out)) {
        return 0;
    }
    std::uint64_t done = 0;
    while (done < count) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
        // The place to read from is handed over as a variable, so the input descriptor's own
        // position does not move. It is worked out afresh from `done` each time around.
        auto position = static_cast<off_t>(offset + done);
        ssize_t moved = into_file ? copy_file_range(in, &position, out, nullptr, wanted, 0)
                                  : sendfile(out, in, &position, wanted);
        if (moved <= 0) {
            break; // declined, the end, or an error: read and write say which
        }
        done += static_cast<std::uint64_t>(moved);
    }
    return done;
#else
    (void)from;
    (void)offset;
    (void)to;
    (void)count;
    return 0;
#endif
}

std::uint64_t process_number() {
    return static_cast<std::uint64_t>(getpid());
}

bool is_path_separator(char c) {
    return c == '/';
}

std::string printable_path(std::string_view path) {
    return printable(path);
}

// File names differ here as soon as one byte does, letter case included; file_name_order below
// goes by the same rule.
bool same_file_name(const std::string& a, const std::string& b) {
    return a == b;
}

bool file_name_order::operator()(const std::string& a, const std::string& b) const {
    return a < b;
}

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool same_terminal(std::FILE* a, std::FILE* b) {
    struct stat a_info {};
    struct stat b_info {};
    // `st_rdev` is the number of the terminal device itself. `st_dev` would not do, since it names
    // the file system that holds the device files, which different terminals share.
    return is_terminal(a) && is_terminal(b) && fstat(fileno(a), &a_info) == 0 &&
           fstat(fileno(b), &b_info) == 0 && a_info.st_rdev == b_info.st_rdev;
}

std::size_t terminal_width(std::FILE* stream) {
    // A terminal that does not know its size reports 0 columns, and the fallback of 80 is used
    // then too.
    struct winsize size {};
    if (isatty(fileno(stream)) && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

bool write_text(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// There is no text mode outside Windows, so there is nothing to switch.
void use_binary_mode(std::FILE*) {}

bool read_console_line(std::string&) {
    return false;
}

#endif

#if defined(_WIN32)

namespace {

// One argument as CommandLineToArgvW reads it back: quoted where it holds a space, a tab or a
// quote, or is empty, with the backslashes before a quote, and before the closing one, doubled.
std::wstring quoted_argument(const std::wstring& arg) {
    // An argument without these characters reads back as it is, backslashes included. An empty one
    // needs its quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until it is known what follows them. Before a quote they are
        // doubled and one more escapes the quote, so one backslash and a quote become three and
        // the quote; before any other character they stay as they were.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled to keep them from
    // escaping it.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring command_line_of(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line = quoted_argument(program);
    for (const std::string& arg : args) {
        line += L' ' + quoted_argument(widen_utf8(arg));
    }
    return line;
}

// Gives a failed start the errno values that exec would leave, so that callers report it the same
// way on both systems.
int errno_of_start_failure(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    default:
        return ENOEXEC;
    }
}

// This program's folder, with its separator at the end; "" when Windows does not say.
std::wstring own_wide_folder() {
    std::wstring self(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return L"";
        }
        // When the name is cut to fit, the returned length equals the buffer's size, so only a
        // smaller one means that all of it is there. Otherwise the buffer is doubled and the call
        // made again.
        if (length < self.size()) {
            self.resize(length);
            return self.substr(0, self.find_last_of(L"\\/") + 1);
        }
        self.resize(self.size() * 2);
    }
}

// Ignores every console event: the child started from the same console takes them itself.
BOOL WINAPI ignore_console_event(DWORD) {
    return TRUE;
}

} // namespace

std::string program_folder() {
    return narrow_to_utf8(own_wide_folder());
}

// Starts the program and returns without waiting for it; true says only that it started. The child
// does not inherit this program's handles.
bool start_program(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = command_line_of(widen_utf8(program), args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // With no separate program name Windows takes it from the start of the line and searches its
    // usual places, so a bare name works. The line has to be in a writable buffer, which
    // CreateProcessW may change.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
        errno = errno_of_start_failure(GetLastError());
        return false;
    }
    // Closing the handles does not end the child; it only lets the system release them once the
    // child is done.
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

// Comes back only on failure, with the path that was tried and the reason in errno. On success
// this process waits for the child and ends with its status.
std::string run_program_beside(const std::string& name, const std::vector<std::string>& args) {
    std::wstring path = own_wide_folder() + widen_utf8(name);
    std::wstring line = command_line_of(path, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // Inheriting handles: the child writes to this program's standard output and error.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
        errno = errno_of_start_failure(GetLastError());
        return narrow_to_utf8(path);
    }
    // Without this, Ctrl+C would end this process while the child was still deciding what to do,
    // and the shell would have its prompt back too early.
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    // Stays 1, a failure, if the child's own status cannot be had.
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    // ExitProcess does not go through the C library's exit, so what the streams still hold is
    // written out first.
    std::fflush(nullptr);
    ExitProcess(status); // as if this process had become the child, which exec does elsewhere
}

#else

std::string program_folder() {
    std::string self(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    // readlink adds no closing zero and cuts a long path without saying so. A result that fills
    // the buffer may have been cut and is treated as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
        return "";
    }
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1);
}

std::string run_program_beside(const std::string& name, const std::vector<std::string>& args) {
    std::string folder = program_folder();
    if (folder.empty()) {
        return name;
    }
    std::string path = folder + name;
    // `argv[0]` is the full path. The pointers lead into `path` and `args`, which outlive the
    // call, and execv takes them as non-const but does not write through them.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // On success execv does not return, as the new program takes this process over. Reaching the
    // next line therefore means failure, with the reason in errno.
    execv(path.c_str(), argv.data());
    return path;
}

#endif

namespace {

// The first bytes of a pipe, looked at where the system lets a program look.
std::size_t peek_pipe(std::FILE* stream, unsigned char* into, std::size_t most) {
#if defined(_WIN32)
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD got = 0;
    // PeekNamedPipe takes nothing out of the pipe and does not wait, so a pipe whose writer has
    // sent nothing yet gives 0.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE ||
        !PeekNamedPipe(handle, into, static_cast<DWORD>(most), &got, nullptr, nullptr)) {
        return 0;
    }
    return got;
#elif defined(__GLIBC__)
    // The first read fills the stream's buffer, and the byte goes back into it at once.
    int first = std::getc(stream);
    if (first == EOF) {
        return 0;
    }
    std::ungetc(first, stream);
    // These are glibc's own fields for the unread part of the buffer. Only what the first read
    // brought in is there, so the count may be less than `most`.
    const char* at = stream->_IO_read_ptr;
    const char* end = stream->_IO_read_end;
    std::size_t count = at != nullptr && end > at ? static_cast<std::size_t>(end - at) : 0;
    count = std::min(most, count);
    std::copy(at, at + count, reinterpret_cast<char*>(into));
    return count;
#else
    (void)stream;
    (void)into;
    (void)most;
    return 0;
#endif
}

} // namespace

// Leaves the stream so that the next read gets the same bytes again: a regular file is read and
// wound back, while a pipe, which cannot seek, is peeked at. Fewer bytes than `most` is a normal
// answer.
std::size_t peek_start(std::FILE* stream, unsigned char* into, std::size_t most) {
    std::uint64_t size = 0;
    if (!regular_file_size(stream, size)) {
        return peek_pipe(stream, into, most);
    }
    // Back to where the stream stood: standard input may start inside a file.
#if defined(_WIN32)
    long long start = _ftelli64(stream);
#else
    off_t start = ftello(stream);
#endif
    if (start < 0) {
        return 0;
    }
    std::size_t got = std::fread(into, 1, most, stream);
    // A file shorter than `most` leaves the end-of-file mark set, which must not be there for the
    // caller's first real read.
    std::clearerr(stream);
    // If the stream cannot be put back, the bytes just read are not reported.
    return seek_to(stream, static_cast<std::uint64_t>(start)) ? got : 0;
}
