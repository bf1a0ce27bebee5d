// Starts a script the way Explorer does when a file is dropped onto it, or when it is
// double-clicked without FILE: `drop_onto SCRIPT [FILE]` runs cmd /c ""SCRIPT" FILE", FILE
// unquoted unless it holds a space, and ends with the script's exit status.
#include <windows.h>

#include <string>

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 2 || count > 3) {
        return 2;
    }
    std::wstring file = count == 3 ? args[2] : L"";
    if (file.find(L' ') != std::wstring::npos) {
        file = L"\"" + file + L"\"";
    }
    std::wstring line = L"cmd.exe /c \"\"" + std::wstring(args[1]) + L"\" " + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        return 3;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
