// Creating and closing target files, shared by hymnes-extract and hymnes extract.
#ifndef HYMNES_TARGET_FILE_H
#define HYMNES_TARGET_FILE_H

#include <cstdio>
#include <string>

// Creates, or truncates, a file for binary writing, unbuffered: payloads arrive in whole blocks
// and a stream buffer would only split and copy them again. With `exclusive`, a file that
// already exists, a symbolic link included, is left alone (errno EEXIST). nullptr on failure.
std::FILE* open_target_file(const std::string& path, bool exclusive);
#if defined(_WIN32)
std::FILE* open_target_file(const std::wstring& path, bool exclusive);
#endif

// Closes a target file; false when any of its bytes may not have reached the file.
bool close_target_file(std::FILE* stream);

#endif
