// Runs the built programs, found beside the test, in a folder of the test's choosing, and
// reads back what they left: their output streams, their exit status, their files.
#ifndef HYMNES_TESTS_TOOL_RUNNER_H
#define HYMNES_TESTS_TOOL_RUNNER_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#endif

namespace tool_runner {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `text` as one word of a POSIX shell's command line.
inline std::string quoted_for_shell(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned long process_id() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

#if defined(_WIN32)
inline fs::path tool_path(const char* file_name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / file_name;
}

// A tool started and not yet waited for.
struct running_tool {
    HANDLE process = nullptr;
    HANDLE thread = nullptr; // while it is suspended
    HANDLE streams[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

// Starts the tool in `directory` with its streams sent to and read from files, and does not
// wait for it; `suspended`, it runs only once resume_tool() lets it. Arguments are UTF-8;
// each is quoted.
inline running_tool launch_tool(const char* file_name, const fs::path& directory,
                                const std::vector<std::string>& args, const fs::path& out_file,
                                const fs::path& err_file, const fs::path& in_file = {},
                                bool suspended = false) {
    std::wstring command = L"\"" + tool_path(file_name).wstring() + L"\"";
    for (const std::string& arg : args) {
        command += L" \"" + fs::u8path(arg).wstring() + L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto create = [&](const fs::path& p) {
        // Shared for reading, so that a test can watch what a running tool says.
        return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    running_tool tool;
    tool.streams[0] = in_file.empty()
                          ? INVALID_HANDLE_VALUE
                          : CreateFileW(in_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    tool.streams[1] = create(out_file);
    tool.streams[2] = create(err_file);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = tool.streams[0];
    startup.hStdOutput = tool.streams[1];
    startup.hStdError = tool.streams[2];
    PROCESS_INFORMATION process{};
    // Under wine, CreateProcessW now and then fails with ERROR_INTERNAL_ERROR when many
    // processes start at once. The tool has not run then, so starting it again is safe.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                 suspended ? CREATE_SUSPENDED : 0, nullptr,
                                 directory.wstring().c_str(), &startup, &process);
        if (started || GetLastError() != ERROR_INTERNAL_ERROR) {
            break;
        }
        Sleep(100);
    }
    if (started) {
        tool.thread = process.hThread;
        tool.process = process.hProcess;
        if (!suspended) {
            CloseHandle(tool.thread);
            tool.thread = nullptr;
        }
    } else {
        std::fprintf(stderr, "the tool could not be started: error %lu\n", GetLastError());
    }
    return tool;
}

// Ends the tool at once, the way no handler of its own can see.
inline void kill_tool(running_tool& tool) {
    TerminateProcess(tool.process, 137);
}

inline void resume_tool(running_tool& tool) {
    if (tool.thread != nullptr) {
        ResumeThread(tool.thread);
        CloseHandle(tool.thread);
        tool.thread = nullptr;
    }
}

// Waits for the tool to end; its exit code.
inline int wait_tool(running_tool& tool) {
    resume_tool(tool);
    DWORD exit_code = 255;
    if (tool.process != nullptr) {
        WaitForSingleObject(tool.process, INFINITE);
        GetExitCodeProcess(tool.process, &exit_code);
        CloseHandle(tool.process);
        tool.process = nullptr;
    }
    for (HANDLE& stream : tool.streams) {
        if (stream != INVALID_HANDLE_VALUE) {
            CloseHandle(stream);
            stream = INVALID_HANDLE_VALUE;
        }
    }
    return static_cast<int>(exit_code);
}
#else
inline fs::path tool_path(const char* file_name) {
    return fs::read_symlink("/proc/self/exe").parent_path() / file_name;
}

// A tool started and not yet waited for.
struct running_tool {
    pid_t process = -1;
};

// Starts the tool in `directory` with its streams sent to and read from files, and does not
// wait for it.
inline running_tool launch_tool(const char* file_name, const fs::path& directory,
                                const std::vector<std::string>& args, const fs::path& out_file,
                                const fs::path& err_file, const fs::path& in_file = {},
                                bool suspended = false) {
    (void)suspended; // a fork starts at once: no need to hold it back
    std::string tool = tool_path(file_name).string();
    std::vector<char*> argv{tool.data()};
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::string input = in_file.empty() ? "/dev/null" : in_file.string();
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0 || dup2(in, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return {child};
}

inline void resume_tool(running_tool&) {}

// Ends the tool at once, the way no handler of its own can see.
inline void kill_tool(running_tool& tool) {
    kill(tool.process, SIGKILL);
}

// Waits for the tool to end; its exit status, or -1 when it did not exit normally.
inline int wait_tool(running_tool& tool) {
    int status = 0;
    if (tool.process < 0 || waitpid(tool.process, &status, 0) != tool.process ||
        !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
#endif

// Starts the tool and waits for it; its exit status.
inline int start_tool(const char* file_name, const fs::path& directory,
                      const std::vector<std::string>& args, const fs::path& out_file,
                      const fs::path& err_file, const fs::path& in_file = {}) {
    running_tool tool = launch_tool(file_name, directory, args, out_file, err_file, in_file);
    return wait_tool(tool);
}

// Starts tools that must run at the same moment. Windows starts a process slowly, so there
// each is created suspended and all are let go together.
template <typename Streams>
std::vector<running_tool> launch_together(const char* file_name, const fs::path& directory,
                                          const std::vector<std::vector<std::string>>& commands,
                                          Streams streams_of) {
    std::vector<running_tool> tools;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        auto [out_file, err_file] = streams_of(static_cast<int>(n));
        tools.push_back(
            launch_tool(file_name, directory, commands[n], out_file, err_file, {}, true));
    }
    for (running_tool& tool : tools) {
        resume_tool(tool);
    }
    return tools;
}

#if defined(__linux__)
// A file system mounted for one test, in mounts of this test process's own, so that nothing
// outlives the test even when it fails; unmounted when it goes out of scope.
class test_mount {
  public:
    // A tmpfs of `kib` KiB at `folder`.
    static test_mount tmpfs(const fs::path& folder, std::size_t kib) {
        test_mount made;
        std::string size = "size=" + std::to_string(kib) + "k";
        if (made.private_mounts() &&
            mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            made.refused("mounting a tmpfs");
        }
        made.folder_ = made.why_.empty() ? folder : fs::path();
        return made;
    }
    // `folder` itself, read-only.
    static test_mount read_only(const fs::path& folder) {
        test_mount made;
        if (made.private_mounts() &&
            (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                 0)) {
            made.refused("a read-only bind mount");
        }
        made.folder_ = made.why_.empty() ? folder : fs::path();
        return made;
    }
    test_mount(test_mount&& other) noexcept : folder_(std::move(other.folder_)), why_(other.why_) {
        other.folder_.clear();
    }
    ~test_mount() {
        if (!folder_.empty()) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // Empty when mounted; else why not, for GTEST_SKIP.
    const std::string& refusal() const { return why_; }

  private:
    test_mount() = default;
    bool private_mounts() {
        static bool done = false;
        if (!done && (unshare(CLONE_NEWNS) != 0 ||
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            refused("mounts of this test's own");
            return false;
        }
        done = true;
        return true;
    }
    void refused(const char* what) {
        why_ = std::string(what) + " is refused here (" + std::strerror(errno) +
               "); run the tests as root to include this case";
    }
    fs::path folder_;
    std::string why_;
};
#endif

// Windows writes a line feed as CR LF on text streams; the tests compare it as LF.
inline std::string fold_line_ends(std::string text) {
#if defined(_WIN32)
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            folded += text[i];
        }
    }
    return folded;
#else
    return text;
#endif
}

// Every regular file below `directory` but the container, by relative path, with its bytes.
// Symbolic links and directories that the row set up are not the tool's output.
inline std::map<std::string, std::string>
files_left(const fs::path& directory, const std::string& container = "carte.hymnes") {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(directory)) {
        if (!item.is_symlink() && item.is_regular_file()) {
            std::string name = item.path().lexically_relative(directory).generic_u8string();
            if (name != container) {
                files[name] = read_file(item.path());
            }
        }
    }
    return files;
}

inline std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(directory)) {
        names.push_back(item.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A test name for a row about `name`: letters and digits kept, other bytes as _xx hex.
inline std::string identifier(const std::string& name) {
    static const char HEX[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            id += static_cast<char>(c);
        } else {
            id += {'_', HEX[c >> 4], HEX[c & 15]};
        }
    }
    return id;
}

} // namespace tool_runner

#endif
