// Creating target files below the folder they were given, shared by hymnes-extract and
// hymnes extract. A folder named in an entry's name is entered only when it is a real folder,
// never through a symbolic link (on Windows, a reparse point), and nothing is ever written
// through a link at the target name itself: the link is removed and a file made in its place.
#ifndef HYMNES_TARGET_FILE_H
#define HYMNES_TARGET_FILE_H

#include <cstdio>
#include <string>

// How the bytes reach the target name.
enum class target_write {
    // As the format's own tool has always written: a regular file already there is truncated
    // and written in place, so that its other hard links see the new bytes too.
    in_place,
    // Under a temporary name `.hymnes-XXXXXX.tmp` in the target's folder, then renamed onto
    // the target: whatever was there is replaced whole, or not at all.
    replace,
    // The same, but whatever is at the target name already, a link included, is left alone.
    keep_existing,
};

// A target file being written: open from target_folder::open to finish_target or
// abandon_target.
struct target_file {
    std::FILE* stream = nullptr; // unbuffered: payloads arrive in whole blocks
    target_write how = target_write::in_place;
    bool in_base = false; // it lies in the given folder itself, not in a folder of its name
#if defined(_WIN32)
    std::wstring folder;    // the folder it lies in, ending in a separator or empty
    std::wstring name;      // its last component
    std::wstring temporary; // the full path it is written under; empty in place
#else
    int folder = -1; // the folder it lies in
    bool owns_folder = false;
    std::string name;      // its last component
    std::string temporary; // the name in `folder` it is written under; empty in place
#endif
};

// The folder that target files are made in.
class target_folder {
  public:
    // `path` is the folder, "" for the current one; it may itself be a link, since the user
    // named it. valid() tells whether it could be opened, errno why not. Names are UTF-8 on
    // Windows, or with `names_in_code_page` bytes in the ANSI code page, as the narrow file
    // functions of hymnes-extract take them; elsewhere bytes.
    explicit target_folder(const std::string& path, bool names_in_code_page = false);
    ~target_folder();
    target_folder(const target_folder&) = delete;
    target_folder& operator=(const target_folder&) = delete;
    bool valid() const;

    // Opens the target `name`, a relative path with '/' (and on Windows '\') between its
    // folders, which must exist already. False with errno set when it cannot be: ELOOP when a
    // folder of the name is a link, ENOTDIR when it is no folder, EISDIR when a folder stands
    // at the target name, EEXIST when keep_existing finds something there.
    bool open(const std::string& name, target_write how, target_file& target) const;

  private:
#if defined(_WIN32)
    std::wstring path_; // ending in a separator, or empty
    bool valid_ = false;
    bool names_in_code_page_ = false;
#else
    int descriptor_ = -1;
#endif
};

// Closes the target and, unless it was written in place, gives it its name. False with errno
// set when any of its bytes may not have reached the file (`write_error`, when not 0, is the
// error of the write that failed), or when it could not be given its name; EEXIST when
// keep_existing found something there meanwhile. A temporary file never outlives this call.
bool finish_target(target_file& target, int write_error = 0);

// Closes the target and removes its temporary file; a file written in place keeps what it has.
void abandon_target(target_file& target);

// From now on an interrupt, a termination or a hangup (Ctrl+C or a closed console on
// Windows) first removes the temporary file being written, then ends the program as the
// signal would have. A signal that was ignored stays ignored.
void remove_temporary_files_on_interrupt();

#endif
