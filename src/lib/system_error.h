// Why a system call failed, in the system's own words, on either system.
#ifndef HYMNES_SYSTEM_ERROR_H
#define HYMNES_SYSTEM_ERROR_H

#include <string>

// The last failure: errno, or on Windows GetLastError().
std::string last_system_error();

#if defined(_WIN32)
// A Windows error code's message, without its final full stop and line end.
std::string windows_error_message(unsigned long code);
#endif

#endif
