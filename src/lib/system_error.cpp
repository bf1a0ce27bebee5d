/*
 * Turns the calling thread's last error into text, so it must be asked before another call can
 * overwrite that error.
 */
#include "system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

std::string windows_error_message(unsigned long code) {
    char text[256] = "";
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0) {
        // A code the system has no text for still gives a message: 5 would read "error 5".
        std::snprintf(text, sizeof text, "error %lu", code);
    }
    std::string message = text;
    // Strips any run of these endings, so "Denied.\r\n" becomes "Denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

std::string last_system_error() {
    return windows_error_message(GetLastError());
}
#else
std::string last_system_error() {
    return std::strerror(errno);
}
#endif
