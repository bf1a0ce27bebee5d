// Holds a file open the way a MIDI player or a virus scanner does, shared for reading only,
// for as long as a test asks: `hold_open FILE MILLISECONDS`. It creates FILE.held once the
// file is open, so that the test knows when to start.
#include <windows.h>

#include <cwchar>
#include <string>

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 3) {
        return 2;
    }
    HANDLE held = CreateFileW(args[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    std::wstring marker = std::wstring(args[1]) + L".held";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    Sleep(static_cast<DWORD>(std::wcstoul(args[2], nullptr, 10)));
    CloseHandle(held);
    return 0;
}
