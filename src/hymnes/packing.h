// What pack, add and remove share: vetting the files to pack, writing them as entries, and
// copying the entries of an old container as they are stored.
#ifndef HYMNES_PACKING_H
#define HYMNES_PACKING_H

#include "command_line.h"
#include "container_lock.h"
#include "container_writer.h"
#include "progress.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file to pack, and the entry it becomes.
struct input_file {
    std::string path;
    std::string name; // its file name without the folder and a final ".mid"
    std::uint64_t size = 0;
};

// A stored entry name as list shows it without --names-from, and as its JSON gives it.
std::string shown_entry_name(const std::string& stored);
std::string entry_name_text(const std::string& stored);

// The entry name a file gives: its file name without the folder and a final ".mid" in any case.
std::string entry_name_for(const std::string& path);

// Why an entry of this name could not be given back byte for byte by hymnes-extract, or "".
std::string entry_name_refusal(const std::string& name);

// Whether the target of an entry `stored`, named `file_name` in UTF-8, fits a file name on this
// system: false, with `problem` saying why, where it does not; true with `problem` set where
// it fits here but not on the other system.
bool judge_file_name_length(const std::string& stored, const std::string& file_name,
                            std::string& problem);

// The files that pack and add take: FILE arguments, then those listed by -T, a folder standing
// for its .mid files.
struct input_arguments {
    std::vector<std::string> files;
    std::string files_from; // -T FILE; - for standard input
    bool null_separated = false;
    bool verbose = false;
};

// FILE, -T/--files-from, --null and -v.
void add_input_options(CLI::App& command, input_arguments& arguments);

// A path to pack, with what one stat() said of it: where it is a regular file, all that
// vetting asks of it, which then need not stat() it again.
struct gathered_path {
    std::string path;
    int stat_error = 0; // errno where stat() found nothing
    bool regular = false;
    std::uint64_t size = 0;    // of a regular file
    bool is_container = false; // a regular file that is the container itself
};

// For pack and add: refuses a `container` that is a folder or whose folder is missing, then
// gathers the paths to pack, in order: FILE arguments (on Windows with their wildcards
// expanded), the paths that -T lists, each folder replaced by its files whose names end in
// .mid, in the platform's order; with -v, what a folder's files left out is said. EXIT_OK,
// or after saying why EXIT_USAGE when the container's place is refused, a list cannot be read
// or nothing is given, EXIT_PROBLEM for a folder that cannot be read or holds no .mid file.
int gather_inputs_for(const std::string& container, const input_arguments& arguments,
                      std::vector<gathered_path>& paths, const streams& io);

// Vets the files that `command` (pack, add) is to put into the container, their entry names
// converted to the --names-to `encoding` when there is one: every refusal is said on
// standard error. EXIT_OK; EXIT_PROBLEM after a refused name or file; EXIT_USAGE for a file
// that is missing or not a regular file, or an encoding that cannot be used. Files are not
// opened here: write_input finds one that cannot be read.
int vet_inputs(const std::string& command, const std::vector<gathered_path>& paths,
               const std::string& encoding, std::vector<input_file>& inputs, const streams& io);

// The status of two steps together: a usage error outranks a problem, which outranks success.
inline int worse_status(int a, int b) {
    return a == EXIT_USAGE || b == EXIT_USAGE ? EXIT_USAGE : a != EXIT_OK ? a : b;
}

// Writes `input` as one entry; with no writer (a dry run) it only reads and checks it. A payload
// that is not a valid MIDI file is a warning, or with `strict` an error. EXIT_OK; EXIT_USAGE,
// after saying why, for a file that cannot be opened, which like a missing one must leave
// everything unwritten; EXIT_PROBLEM for any other failure, said unless it is a write error.
int write_input(container_writer* writer, const input_file& input, bool strict, const streams& io);

// One stored entry of an old container: its bytes, head and payload, lie in [begin, end).
struct stored_entry {
    std::string name;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t payload = 0; // where its payload starts
    std::int32_t length = 0;
};

// The container that a change works on, open from before it is read until the new container
// is in place: locked by a real change, only read by a dry run. No stream: there is none yet.
class held_container {
  public:
    held_container() = default;
    ~held_container();
    held_container(const held_container&) = delete;
    held_container& operator=(const held_container&) = delete;

    std::FILE* stream() const { return lock_ != nullptr ? lock_->container() : unlocked_; }
    void before_replace(); // see container_lock::before_replace

  private:
    friend int hold_container(const std::string&, bool, writer_wait&, held_container&,
                              const streams&);
    std::unique_ptr<container_lock> lock_;
    std::FILE* unlocked_ = nullptr;
};

// Opens `container` for a change, locked and waiting for other writers as `wait` allows, or
// for a dry run only for reading. EXIT_OK, with no stream when there is no container yet; any
// other status after saying why.
int hold_container(const std::string& container, bool dry_run, writer_wait& wait,
                   held_container& held, const streams& io);

// The wait that --wait SECONDS allows (negative: no limit), saying so once it has lasted.
writer_wait wait_for_writers(double seconds, const std::string& container, const streams& io);

// Reads the entries of the held container for add and remove. False, after saying why, when
// it cannot be read (`status` 2) or is damaged so that changing it would lose or bury data
// (`status` 1).
bool read_stored_entries(const held_container& held, const std::string& container,
                         std::vector<stored_entry>& entries, int& status, const streams& io);

// Holds a container that must already exist, as for remove and rename, and reads its entries.
// EXIT_OK, or the status after saying why.
int hold_existing_entries(const std::string& container, bool dry_run, writer_wait& wait,
                          held_container& held, std::vector<stored_entry>& entries,
                          const streams& io);

// Copies stored entries of a container, from the very file that was read (a held container's
// stream), into the new one byte for byte, gaps and separators as they are. Entries that lie
// next to each other go in one copy.
class stored_copier {
  public:
    stored_copier(std::FILE* from, const std::string& container, container_writer& writer);
    stored_copier(const stored_copier&) = delete;
    stored_copier& operator=(const stored_copier&) = delete;
    // Takes `entry` next; false, after saying why, when an earlier copy failed.
    bool copy(const stored_entry& entry, const streams& io);
    // Copies what was taken; call it before the writer writes anything else.
    bool flush(const streams& io);

  private:
    std::FILE* from_;
    std::string container_;
    container_writer& writer_;
    std::uint64_t begin_ = 0; // the range taken and not yet copied
    std::uint64_t end_ = 0;
};

// Says what a command would do, or did not do, in one line on the right stream.
void say_plan(const streams& io, const std::string& line);

// Puts the new container in place, over the held one or, with none, as a new container that
// replaces nothing; or says why not. The exit status, or EXIT_APPEARED, silently, when a
// container appeared where there was none: the command starts again.
int commit_container(container_writer& writer, held_container& held, writer_wait& wait,
                     const std::string& container, const streams& io);
inline constexpr int EXIT_APPEARED = -1;

// Drops the new container after a failed step, saying so when a write failed; the exit status:
// `status`, the failed step's, where that is EXIT_USAGE, else EXIT_PROBLEM.
int abandon_container(container_writer& writer, const std::string& container, const streams& io,
                      int status = EXIT_PROBLEM);

// Starts the new container, or says why not; `progress` follows what it writes.
std::unique_ptr<container_writer> start_container(const std::string& container,
                                                  progress_meter& progress, const streams& io);

// The bytes an entry takes in the new container, roughly for a file (its head is not known
// yet): for the total that the progress shows.
std::uint64_t size_in_container(const input_file& input);
std::uint64_t size_in_container(const stored_entry& entry);

#endif
