/*
 * Takes the paths given on a command line to entries in a container, and changes a container
 * without harming what it already holds. Inputs pass through three steps: gather_inputs_for stats
 * the paths and lists folders, vet_inputs turns them into named, sized input files, and
 * write_input copies one of them while the MIDI checker reads it. On the container's side,
 * hold_container or hold_existing_entries comes first, read_stored_entries lists the entries,
 * stored_copier carries them over as byte ranges, and commit_container publishes the new file.
 * Steps report an exit status and say their own errors, except that a failed write stays in the
 * writer until abandon_container tells it.
 */
#include "packing.h"

#include "container_reader.h"
#include "container_scan.h"
#include "entry_chain.h"
#include "entry_selection.h"
#include "inspection.h"
#include "midi_check.h"
#include "name_encoding.h"
#include "printable.h"
#include "target_name.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// Returns the rest of a sentence that the caller starts with the path, or "" when the name can be
// stored. The name is judged as the bytes that go into the container, after any conversion to
// another encoding.
std::string entry_name_refusal(const std::string& name) {
    if (name.empty()) {
        return "gives an empty entry name";
    }
    if (name.find('\r') != std::string::npos) {
        return "has a carriage return in its name, which would end the entry name there";
    }
    if (name.find('\0') != std::string::npos) {
        return "has a zero byte in its name, which would cut the entry name there";
    }
    if (name.size() > MAX_ENTRY_NAME_LENGTH) {
        return "gives an entry name of " + std::to_string(name.size()) + " bytes, over 65531";
    }
    // The name goes on as a C string, so the zero byte test above has to come first: otherwise
    // only the part before the zero byte would be judged.
    std::string target = name + ".mid";
    if (judge_target_name(target.c_str(), false) == target_verdict::leaves_folder) {
        return "gives an entry name that would leave the folder when extracted";
    }
    return "";
}

// Whether the target of an entry `stored` from a file `file_name` (UTF-8) fits a file name on
// this system: false, with `problem` saying why, where it does not; true with `problem` set
// where it fits here but not on the other system.
bool judge_file_name_length(const std::string& stored, const std::string& file_name,
                            std::string& problem) {
    // The two systems count differently: Linux the bytes of the stored name, Windows the UTF-16
    // units of the UTF-8 one. 130 letters "é" stored in UTF-8 make 260 + 4 = 264 bytes, too long
    // for Linux, but 130 + 4 = 134 units, which Windows takes.
    std::size_t linux_length = longest_component(stored + ".mid", false);
    std::size_t windows_length = longest_component(file_name + ".mid", true);
    bool linux_fails = linux_length > LONGEST_FILE_NAME;
    bool windows_fails = windows_length > LONGEST_FILE_NAME;
    auto say = [&](bool windows) {
        problem = "gives a file name of " +
                  (windows ? std::to_string(windows_length) + " UTF-16 units"
                           : std::to_string(linux_length) + " bytes") +
                  " with .mid, over the 255 that " + (windows ? "Windows" : "Linux") +
                  " file names hold";
    };
    bool here_fails = windows_rules_apply() ? windows_fails : linux_fails;
    if (here_fails) {
        say(windows_rules_apply());
        return false;
    }
    // The rules of this system have passed by now, so a failure left here belongs to the other
    // one. Where both fit, `problem` is not touched, so a caller that tests it must pass it in
    // empty.
    if (linux_fails || windows_fails) {
        say(!windows_rules_apply());
    }
    return true;
}

namespace {

// What the MIDI checker reads while the input goes into the container: one pass over it.
struct input_pass {
    // `left` starts as the size found when the paths were gathered, and each block moves bytes
    // from it to `read`, so the two add up to that size throughout. `writer` is null when the
    // input is only checked and not written.
    std::FILE* stream;
    container_writer* writer;
    std::uint64_t left;
    std::uint64_t read = 0;
    bool ended = false;  // the end of the file was seen
    bool grew = false;   // more bytes came than were sized
    bool failed = false; // a read failed
    bool write_failed = false;
    unsigned char* buffer = nullptr;
};

// One block buffer for every file of a run, left uninitialised: zeroing it for each of
// thousands of small files would cost more than reading them.
unsigned char* block_buffer() {
    // Shared by the whole process, so one input must be done with before the next is begun, and a
    // block handed out is overwritten by the following read.
    static std::unique_ptr<unsigned char[]> buffer(new unsigned char[COPY_BUFFER_SIZE]);
    return buffer.get();
}

// Reads the next block of the input, straight into the block buffer. The last one asks for a
// byte more than is left: its short read shows the end without one more call (for a small file,
// that call was every other read), and a byte that does come, a file that grew.
std::size_t next_input_block(void* context, const unsigned char** block) {
    auto* pass = static_cast<input_pass*>(context);
    *block = pass->buffer;
    if (pass->ended || pass->grew || pass->failed || pass->write_failed) {
        return 0;
    }
    // With 10 bytes left, 11 are asked for: 10 coming back means the end, 11 a file that grew. The
    // strict comparison keeps the extra byte inside the buffer; with exactly COPY_BUFFER_SIZE
    // left, a full block is read and the next call asks for 1 byte.
    std::size_t wanted =
        pass->left < COPY_BUFFER_SIZE ? static_cast<std::size_t>(pass->left) + 1 : COPY_BUFFER_SIZE;
    std::size_t got = 0;
    pass->failed = !read_once(pass->stream, pass->buffer, wanted, got);
    // A failed read can come back short as well, so `ended` alone does not prove that the file is
    // whole; write_input looks at `failed` too.
    pass->ended = got < wanted;
    // The surplus byte is dropped before the write, so the payload never outgrows the length
    // already written in the entry's head.
    if (got > pass->left) {
        pass->grew = true;
        got = static_cast<std::size_t>(pass->left);
    }
    pass->left -= got;
    pass->read += got;
    if (got > 0 && pass->writer != nullptr && !pass->writer->write(pass->buffer, got)) {
        pass->write_failed = true;
    }
    // Returning 0 here makes the checker see the end of its input, so it does not go on with a
    // file whose copy is already lost.
    return pass->write_failed ? 0 : got;
}

} // namespace

namespace {

name_decoder* system_decoder() {
    // Opened at the first call and kept for the run. The result may be null, and that is kept too,
    // so users of the decoder have to allow for it.
    static std::unique_ptr<name_decoder> decoder = name_decoder::open_system();
    return decoder.get();
}

} // namespace

std::string shown_entry_name(const std::string& stored) {
    return shown_name(system_decoder(), stored);
}

// Falls back to the stored bytes when there is no decoder or when it cannot decode them, so the
// result is not certain to be UTF-8.
std::string entry_name_text(const std::string& stored) {
    auto text = system_decoder() != nullptr ? system_decoder()->to_utf8(stored) : std::nullopt;
    return text ? *text : stored;
}

// Keeps what follows the last path separator and drops four bytes when it ends in .mid:
// "songs/a.mid" gives "a", "songs/a.kar" gives "a.kar". A path that ends in a separator gives "",
// which entry_name_refusal turns down later.
std::string entry_name_for(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !is_path_separator(path[start - 1])) {
        --start;
    }
    std::string name = path.substr(start);
    if (ends_with_mid(name)) {
        name.resize(name.size() - 4);
    }
    return name;
}

// The options write straight into `arguments`, and the callback holds a reference to it, so it
// must outlive the parsing of the command line.
void add_input_options(CLI::App& command, input_arguments& arguments) {
    command
        .add_option("-T,--files-from", arguments.files_from,
                    "pack the files listed in LIST too, one path a line, after the FILEs; "
                    "- for standard input")
        ->option_text("LIST");
    command.add_flag("--null", arguments.null_separated,
                     "the paths in LIST are separated by zero bytes, not by lines");
    command.add_flag("-v,--verbose", arguments.verbose,
                     "a line on standard output for each entry written, once the container is "
                     "in place; which files of a folder are left out, and why; with --dry-run, "
                     "every entry");
    command.add_option("FILE", arguments.files, "the MIDI files, or folders of them");
    // FILE is required unless -T gives the files: CLI11 is told once both are known.
    command.parse_complete_callback([&arguments] {
        if (arguments.files.empty() && arguments.files_from.empty()) {
            throw CLI::RequiredError("FILE");
        }
    });
}

namespace {

// The paths of a -T list: UTF-8, its BOM dropped, one a line (a CR before the line feed
// dropped) or, with --null, between zero bytes; empty ones ignored.
bool read_path_list(const input_arguments& arguments, std::vector<std::string>& paths,
                    const streams& io) {
    // Paths are appended to those already in `paths`, which is how the list comes after the FILEs.
    bool from_stdin = arguments.files_from == "-";
    std::FILE* stream = from_stdin ? stdin : open_file(arguments.files_from, "rb");
    if (stream == nullptr) {
        say_error(io, "cannot read the list " + shown_path(arguments.files_from) + ": " +
                          std::strerror(errno));
        return false;
    }
    // Text mode on Windows would change line ends and stop at a Ctrl-Z byte; a file is opened with
    // "rb" for the same reason.
    if (from_stdin) {
        use_binary_mode(stdin);
    }
    std::string text;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream)) > 0;) {
        text.append(block, got);
    }
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, and
    // before fclose makes it unusable.
    bool failed = std::ferror(stream) != 0;
    if (!from_stdin) {
        std::fclose(stream);
    }
    if (failed) {
        say_error(io, "cannot read the list " + shown_path(arguments.files_from));
        return false;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    char separator = arguments.null_separated ? '\0' : '\n';
    // A last path without a separator still counts, because a search that finds nothing is brought
    // back to the end of the text. "a.mid\r\n\nb.mid" gives "a.mid" and "b.mid": the CR goes, and
    // the blank line between is skipped.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find(separator, start), text.size());
        std::string path = text.substr(start, end - start);
        // Between zero bytes a path is taken exactly as it stands, so a CR at its end is then part
        // of the file name.
        if (!arguments.null_separated && !path.empty() && path.back() == '\r') {
            path.pop_back();
        }
        if (!path.empty()) {
            paths.push_back(path);
        }
        start = end + 1;
    }
    return true;
}

// The container that the inputs go into, as stat() found it, to tell an input that is it.
struct container_place {
    std::string path;
    // Means something only when `exists` is true.
    file_info info{};
    bool exists = false;
};

// `path`, with what one stat() says of it.
gathered_path gather_path(const std::string& path, const container_place& container) {
    gathered_path gathered{path};
    file_info info{};
    // There are three results: `stat_error` set, `regular` with a size, or neither for a folder or
    // anything else. The error is taken from errno at once, before another call can change it. The
    // size recorded here is the one write_input later holds the file to.
    if (!stat_path(path, info)) {
        gathered.stat_error = errno;
    } else if (is_regular(info)) {
        gathered.regular = true;
        gathered.size = static_cast<std::uint64_t>(info.st_size);
        gathered.is_container =
            container.exists && same_file(path, info, container.path, container.info);
    }
    return gathered;
}

// Why a folder's file is left out, or "" when it is taken as `gathered`.
std::string left_out_because(const std::string& name, const std::string& path,
                             const container_place& container, gathered_path& gathered) {
    // The name tests come first, so files that are left out for their name cost no stat.
    // `gathered` is filled only once they pass, and is worth using only when "" is returned.
    if (name[0] == '.') {
        return "its name begins with a dot";
    }
    if (!ends_with_mid(name)) {
        return "its name does not end in .mid";
    }
    gathered = gather_path(path, container);
    if (gathered.regular) {
        return "";
    }
    if (is_directory(path)) {
        return "it is a folder, and folders in a folder are not entered";
    }
    // A file whose stat failed ends up here too. Found in a folder, it is left out without an
    // error, while the same path given by name is an error in vet_inputs.
    return "it is not a regular file";
}

// Adds the files of a folder that pack takes; false after saying why there are none.
bool add_folder_files(const std::string& folder, bool verbose, const container_place& container,
                      std::vector<gathered_path>& paths, const streams& io) {
    std::vector<std::string> names;
    if (!folder_names(folder, names)) {
        say_error(io, "cannot read the folder " + shown_path(folder) + ": " + std::strerror(errno));
        return false;
    }
    // "songs" and "songs/" both give "songs/a.mid". The folder must not be empty, as its last
    // character is read; gather_inputs calls this only for a path that is a folder.
    std::string prefix = is_path_separator(folder.back()) ? folder : folder + PATH_SEPARATOR;
    std::size_t taken = 0;
    for (const std::string& name : names) {
        std::string path = prefix + name;
        gathered_path gathered;
        if (std::string why = left_out_because(name, path, container, gathered); !why.empty()) {
            if (verbose) {
                print_line(io.out, "left out " + shown_path(path) + ": " + why);
            }
            continue;
        }
        paths.push_back(std::move(gathered));
        ++taken;
    }
    // A folder with nothing to take is an error even without --verbose, since leaving it out
    // silently would look like success.
    if (taken == 0) {
        say_error(io,
                  "the folder " + shown_path(folder) + " holds no file whose name ends in .mid");
    }
    return taken > 0;
}

// The paths to pack, as gather_inputs_for gathers them once the container's place is vetted.
int gather_inputs(const input_arguments& arguments, const container_place& container,
                  std::vector<gathered_path>& paths, const streams& io) {
    // Wildcards are expanded in the FILE arguments only; the paths of the list are added
    // afterwards and used as they are written.
    std::vector<std::string> given = expand_wildcards(arguments.files);
    if (!arguments.files_from.empty() && !read_path_list(arguments, given, io)) {
        return EXIT_USAGE;
    }
    if (given.empty()) {
        say_error(io, "the list " + shown_path(arguments.files_from) + " names no file");
        return EXIT_USAGE;
    }
    bool all_good = true;
    for (const std::string& path : given) {
        gathered_path gathered = gather_path(path, container);
        if (!gathered.regular && is_directory(path)) {
            // The call stands before `&& all_good` on purpose: the other way round, one bad folder
            // would keep the later ones from being read and their errors from being told.
            all_good = add_folder_files(path, arguments.verbose, container, paths, io) && all_good;
        } else {
            // Paths that cannot be read or are no regular files are passed on as well, for
            // vet_inputs to refuse with the reason.
            paths.push_back(std::move(gathered));
        }
    }
    return all_good ? EXIT_OK : EXIT_PROBLEM;
}

} // namespace

// Checks the container's place before it reads a list or a folder, so a mistake there is told
// before standard input is consumed. On EXIT_PROBLEM a folder gave nothing, though `paths` may
// still hold files from the others.
int gather_inputs_for(const std::string& container, const input_arguments& arguments,
                      std::vector<gathered_path>& paths, const streams& io) {
    if (!container_not_a_folder(container, io) || !folder_exists_for(container, io)) {
        return EXIT_USAGE;
    }
    container_place place{container};
    // When there is no container yet, `exists` stays false and no input can be taken for it.
    place.exists = stat_path(container, place.info);
    return gather_inputs(arguments, place, paths, io);
}

namespace {

// The Romanian letters with a comma below, and the cedilla forms that Romanian Windows code
// pages had in their place.
const std::pair<const char*, const char*> COMMA_AND_CEDILLA[] = {
    {"\xc8\x98", "U+015E"}, {"\xc8\x99", "U+015F"}, {"\xc8\x9a", "U+0162"}, {"\xc8\x9b", "U+0163"}};
// In the same order as COMMA_AND_CEDILLA: unheld_name uses one index for both, so a letter added
// to one table needs its partner here and a higher loop limit.
const char* const CEDILLA_LETTERS[] = {"\xc5\x9e", "\xc5\x9f", "\xc5\xa2", "\xc5\xa3"};

// Why `encoder` refuses a file name: the character it cannot hold, and what to do.
std::string unheld_name(name_encoder& encoder, const std::string& file_name) {
    std::string character = encoder.first_unheld(file_name).value_or("");
    std::string held_not =
        "cannot hold '" + printable(character) + "' (" + code_point_of(character) + ")";
    if (encoder.is_system()) {
        return "has a name that this system's code page (" + encoder.name() + ") " + held_not +
               ", as hymnes-extract names files here; --names-to UTF-8 stores it in UTF-8";
    }
    std::string text = "has a name that --names-to " + encoder.name() + " " + held_not;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cedilla is suggested only if this encoding can really store it, which is tried by
        // converting the letter.
        if (character == COMMA_AND_CEDILLA[i].first && encoder.from_utf8(CEDILLA_LETTERS[i])) {
            return text + "; Romanian Windows systems wrote this letter with a cedilla (" +
                   COMMA_AND_CEDILLA[i].second + "), which " + encoder.name() +
                   " holds, and --names-to UTF-8 holds it as it is";
        }
    }
    return text + "; --names-to UTF-8 holds every character";
}

} // namespace

// Goes through all the paths even after a refusal, so that one run tells every bad file, and
// appends the accepted ones to `inputs` whatever the status. EXIT_USAGE outweighs EXIT_PROBLEM:
// with one duplicate and one missing file among the paths, the result is EXIT_USAGE.
int vet_inputs(const std::string& command, const std::vector<gathered_path>& paths,
               const std::string& encoding, std::vector<input_file>& inputs, const streams& io) {
    std::unique_ptr<name_encoder> encoder;
    if (!open_name_encoder(encoding, encoder, io)) {
        return EXIT_USAGE;
    }
    bool all_good = true;
    bool all_there = true; // every file can be read: else a usage error, and nothing written
    auto refuse = [&](const std::string& path, const std::string& why) {
        say_error(io, shown_path(path) + " " + why);
        all_good = false;
    };
    auto missing = [&](const std::string& path, const std::string& why) {
        refuse(path, why);
        all_there = false;
    };
    // By the file names as given: where case is ignored, Windows makes one file of two names.
    std::map<std::string, std::string, file_name_order> paths_by_name;
    for (const gathered_path& gathered : paths) {
        const std::string& path = gathered.path;
        std::string file_name = entry_name_for(path);
        std::string name = file_name;
        // A null encoder means that the name is stored as it was given. Otherwise `file_name`
        // stays in UTF-8 for comparing and showing, and `name` holds the bytes to store.
        if (encoder != nullptr) {
            auto converted = encoder->from_utf8(file_name);
            if (!converted) {
                refuse(path, unheld_name(*encoder, file_name));
                continue;
            }
            name = *converted;
        }
        // Comes before the stat error, which would otherwise report a missing file called "-". The
        // test is on the whole path, so a file of that name can still be given as "./-".
        if (path == "-") {
            say_error(io, command + " takes files, not standard input: save it as a .mid file "
                                    "and name that file");
            all_good = all_there = false;
            continue;
        }
        if (gathered.stat_error != 0) {
            missing(path, std::string("cannot be read: ") + std::strerror(gathered.stat_error));
            continue;
        }
        if (!gathered.regular) {
            missing(path,
                    is_directory(path) ? "is a folder, not a MIDI file" : "is not a regular file");
            continue;
        }
        if (gathered.is_container) {
            refuse(path, "is the container itself");
            continue;
        }
        // write_input casts the size to a signed 32-bit length and relies on this limit;
        // 2147483647 itself still passes.
        if (gathered.size > INT32_MAX) {
            refuse(path, "is over 2147483647 bytes, more than an entry can hold");
            continue;
        }
        if (std::string why = entry_name_refusal(name); !why.empty()) {
            refuse(path, why);
            continue;
        }
        std::string length_problem;
        if (!judge_file_name_length(name, file_name, length_problem)) {
            refuse(path, length_problem + "; give the file a shorter name");
            continue;
        }
        if (!length_problem.empty()) {
            say_warning(io, shown_path(path) + " " + length_problem);
        }
        // A file takes its name only after passing the tests above, so one that was refused does
        // not make a later file of the same name a duplicate.
        auto [earlier, first] = paths_by_name.emplace(file_name, path);
        if (!first) {
            // The map found the two names equal under its own order, so they are compared exactly
            // here to choose the wording: "a/x.mid" and "b/x.mid" both give "x", while "X" and "x"
            // meet only where case is ignored.
            std::string how = entry_name_for(earlier->second) == file_name
                                  ? "the same entry name as "
                                  : "an entry name that differs only in case, one file here, "
                                    "from that of ";
            refuse(path, "gives " + how + shown_path(earlier->second) + ": \"" +
                             printable(file_name) + "\"");
            continue;
        }
        std::string target = name + ".mid";
        // Only a warning, as the entry itself can be stored; the file is still added below.
        if (judge_target_name(target.c_str(), true) == target_verdict::windows_refuses) {
            say_warning(io, shown_path(path) + ": Windows cannot create a file named \"" +
                                printable(target) + "\"");
        }
        inputs.push_back({path, name, gathered.size});
    }
    return !all_there ? EXIT_USAGE : all_good ? EXIT_OK : EXIT_PROBLEM;
}

namespace {

// What the MIDI checker's `midi` report makes of `input`: EXIT_OK, after a warning where it is
// not a valid MIDI file, or EXIT_PROBLEM, after an error, where `strict` refuses it.
int judge_midi(const input_file& input, const midi_report& midi, bool strict, const streams& io) {
    // Only errors make a file invalid: what players read with a warning is packed as it is.
    std::vector<const midi_problem*> errors;
    for (const midi_problem& problem : midi.problems) {
        if (!problem.warning) {
            errors.push_back(&problem);
        }
    }
    if (!errors.empty()) {
        // Tells the first error in full and counts the others: three errors give the first message
        // and "(and 2 more problems)".
        std::string message =
            shown_path(input.path) + " is not a valid MIDI file: " + errors.front()->message;
        if (errors.size() > 1) {
            message += " (and " + std::to_string(errors.size() - 1) + " more problems)";
        }
        if (strict) {
            say_error(io, message);
            return EXIT_PROBLEM;
        }
        say_warning(io, message);
    }
    return EXIT_OK;
}

} // namespace

// With a null writer the file is read and checked in the same way, but nothing is written. Nothing
// is taken back on failure: the head, and perhaps the whole payload, is already in the new
// container, even when `strict` refuses the file. A caller that gets anything but EXIT_OK must
// therefore not commit.
int write_input(container_writer* writer, const input_file& input, bool strict, const streams& io) {
    if (progress_meter* progress = progress_meter::active()) {
        progress->set_entry(entry_name_for(input.path));
    }
    // Opened here, and only here: one open a file, and no descriptor held for the files to come.
    std::FILE* stream = open_file(input.path, "rb");
    if (stream == nullptr) {
        say_error(io, shown_path(input.path) + " cannot be read: " + std::strerror(errno));
        return EXIT_USAGE;
    }
    auto length = static_cast<std::int32_t>(input.size);
    if (writer != nullptr && !writer->write_entry_head(input.name, length)) {
        std::fclose(stream);
        return EXIT_PROBLEM; // commit tells the write error
    }
    input_pass pass{stream, writer, input.size};
    pass.buffer = block_buffer();
    // The checker pulls its bytes through next_input_block, and that call also writes them to the
    // container, so checking drives the copy and the file is read once.
    byte_source source(next_input_block, &pass);
    midi_report midi = check_midi(source);
    // The checker may stop short of the end, or of finding it: the rest goes in all the same.
    for (const unsigned char* rest = nullptr; next_input_block(&pass, &rest) > 0;) {
    }
    // Every byte that was sized must have come, and not one more: a file that changed or
    // failed while it was read would give an entry that is not the file.
    bool whole = pass.read == input.size && pass.ended && !pass.grew && !pass.failed;
    std::fclose(stream);
    if (pass.write_failed) {
        return EXIT_PROBLEM;
    }
    if (!whole) {
        say_error(io, shown_path(input.path) + " could not be read whole, or changed while it "
                                               "was read");
        return EXIT_PROBLEM;
    }
    return judge_midi(input, midi, strict, io);
}

// Closes the stream that hold_container opened for a dry run; a locked container is held through
// `lock_` instead.
held_container::~held_container() {
    if (unlocked_ != nullptr) {
        std::fclose(unlocked_);
    }
}

void held_container::before_replace() {
    if (lock_ != nullptr) {
        lock_->before_replace();
    }
}

// A missing container is no error here: EXIT_OK comes back and held.stream() is null, which later
// steps read as a container to be created.
int hold_container(const std::string& container, bool dry_run, writer_wait& wait,
                   held_container& held, const streams& io) {
    if (!container_not_a_folder(container, io)) {
        return EXIT_USAGE;
    }
    // A dry run takes no lock, so it neither waits for other writers nor holds them up.
    if (dry_run) {
        held.unlocked_ = open_file(container, "rb");
        if (held.unlocked_ == nullptr && errno != ENOENT) {
            say_error(io, "cannot read " + shown_path(container) + ": " + std::strerror(errno));
            return EXIT_USAGE;
        }
        return EXIT_OK;
    }
    std::string error;
    switch (container_lock::take(container, wait, held.lock_, error)) {
    case container_lock::outcome::locked:
    case container_lock::outcome::missing:
        return EXIT_OK;
    case container_lock::outcome::busy:
        say_error(io, shown_path(container) + " is busy: another change to it did not finish "
                                              "in time; nothing changed");
        return EXIT_BUSY;
    case container_lock::outcome::refused:
        say_error(io, "cannot lock " + shown_path(container) + " against other changes: " + error +
                          "; nothing changed");
        return EXIT_PROBLEM;
    case container_lock::outcome::unreadable:
        break;
    }
    say_error(io, "cannot read " + shown_path(container) + ": " + error);
    return EXIT_USAGE;
}

writer_wait wait_for_writers(double seconds, const std::string& container, const streams& io) {
    // `container` and `io` are copied into the callback because it is called after this function
    // has returned.
    return writer_wait(seconds, [container, io](waiting_for reason) {
        say_error(io, reason == waiting_for::other_writer
                          ? "waiting for another change to " + shown_path(container) + " to finish"
                          : "waiting for the programs that have " + shown_path(container) +
                                " open to close it");
    });
}

namespace {

// What makes the current entry of `scan` one that a writer must not build on, or "".
std::string chain_damage_said(container_scan& scan) {
    const scanned_entry& entry = scan.entry();
    std::string which = "entry " + std::to_string(entry.index);
    // A break in the chain is looked for before `cut_short`, so an entry that has both is reported
    // by the more exact cause.
    chain_damage damage = chain_damage_at(scan, nullptr);
    switch (damage.kind) {
    case chain_break::length_unreadable:
        return which + " has a length field without digits";
    case chain_break::name_too_long:
        return which + " has a name over 65531 bytes: the bytes of a payload are read as an entry";
    case chain_break::name_has_zero_byte:
        return which + " has a zero byte in its name: the bytes of a payload are read as an entry";
    case chain_break::swallows:
        return which + " swallows the entry at offset " + std::to_string(damage.swallowed->offset) +
               ": its length field is too large";
    case chain_break::none:
        break;
    }
    // Whatever came after it would be read as the rest of its payload.
    if (entry.cut_short) {
        return "the container ends inside " + which;
    }
    return "";
}

} // namespace

// Returns true with no entries when no container is there. On false the error has been said,
// `status` is set, and `entries` may end with the damaged entry, so the list must not be used.
bool read_stored_entries(const held_container& held, const std::string& container,
                         std::vector<stored_entry>& entries, int& status, const streams& io) {
    if (held.stream() == nullptr) {
        return true;
    }
    std::string error;
    auto scan = container_scan::over(held.stream(), error);
    if (scan == nullptr || scan->is_midi_file()) {
        say_error(io, scan == nullptr ? "cannot read " + shown_path(container) + ": " + error
                                      : midi_file_given(container));
        status = EXIT_USAGE;
        return false;
    }
    std::string damage;
    while (damage.empty() && scan->next_entry()) {
        scan->pass_payload();
        damage = chain_damage_said(*scan);
        const scanned_entry& entry = scan->entry();
        // The range runs from the entry's name to the end of its stored payload: a name at offset
        // 100 and a payload of 500 bytes at 120 give 100 to 620. stored_copier can thus carry an
        // entry over without looking inside it.
        entries.push_back({entry.name, entry.name_offset, entry.payload_offset + entry.stored,
                           entry.payload_offset, entry.length});
    }
    // next_entry returns false at a proper end as well as when the scan was cut off or a read
    // failed, so both are asked for after the loop.
    if (damage.empty() && scan->cut_off()) {
        damage = "the container ends inside a name";
    }
    if (damage.empty() && scan->read_failed()) {
        damage = "a read error stops it at offset " + std::to_string(scan->offset());
    }
    if (!damage.empty()) {
        say_error(io, shown_path(container) + " is damaged (" + damage +
                          "), and changing it could bury or lose entries; 'hymnes check -f " +
                          shown_path(container) +
                          "' tells more, and 'hymnes recover' may get "
                          "the entries back");
        status = EXIT_PROBLEM;
        return false;
    }
    return true;
}

int hold_existing_entries(const std::string& container, bool dry_run, writer_wait& wait,
                          held_container& held, std::vector<stored_entry>& entries,
                          const streams& io) {
    if (int status = hold_container(container, dry_run, wait, held, io); status != EXIT_OK) {
        return status;
    }
    // Here the container has to exist. hold_container accepts a missing one and errno may have
    // changed since, so ENOENT is named outright.
    if (held.stream() == nullptr) {
        say_error(io, "cannot read " + shown_path(container) + ": " + std::strerror(ENOENT));
        return EXIT_USAGE;
    }
    int status = EXIT_OK;
    // The returned bool can be ignored, because `status` leaves EXIT_OK exactly when it is false.
    read_stored_entries(held, container, entries, status, io);
    return status;
}

stored_copier::stored_copier(std::FILE* from, const std::string& container,
                             container_writer& writer)
    : from_(from), container_(container), writer_(writer) {}

// Only remembers the entry's range, joined to the pending one if they touch: entries at 0-100,
// 100-250 and 300-400 cause one copy of 0-250 when the third arrives, and 300-400 waits. The
// caller must flush after the last entry, and before it writes anything else to the same writer,
// or the order of entries changes. A false result is about the earlier range, not this entry.
bool stored_copier::copy(const stored_entry& entry, const streams& io) {
    if (progress_meter* progress = progress_meter::active()) {
        progress->set_entry(entry_name_text(entry.name));
    }
    if (entry.begin == end_ && begin_ != end_) {
        end_ = entry.end;
        return true;
    }
    bool flushed = flush(io);
    begin_ = entry.begin;
    end_ = entry.end;
    return flushed;
}

bool stored_copier::flush(const streams& io) {
    if (begin_ == end_) {
        return true;
    }
    bool read_failed = false;
    bool copied = writer_.copy_range(from_, begin_, end_ - begin_, read_failed);
    // Emptied whether or not the copy worked, so another flush does not write the same range
    // again.
    begin_ = end_ = 0;
    if (read_failed) {
        say_error(io, "cannot read " + shown_path(container_) + " again to copy its entries");
    }
    return copied; // a write error is told by abandon_container
}

void say_plan(const streams& io, const std::string& line) {
    print_line(io.out, line);
}

// Returns null after saying the error. The writer keeps a reference to `progress`, which must live
// for as long as the writer reports to it.
std::unique_ptr<container_writer> start_container(const std::string& container,
                                                  progress_meter& progress, const streams& io) {
    std::string error;
    auto writer = container_writer::start(container, error);
    if (writer == nullptr) {
        say_error(io, shown_path(container) + ": " + error);
    } else if (progress.enabled()) {
        writer->report_progress_to(
            [&progress](std::uint64_t written) { progress.update(written); });
    }
    return writer;
}

std::uint64_t size_in_container(const input_file& input) {
    // A name of 5 bytes with a file of 1000 counts as 1021, whereas the overload for a stored
    // entry gives the exact span it takes up in the container.
    return input.name.size() + input.size + 16;
}

std::uint64_t size_in_container(const stored_entry& entry) {
    return entry.end - entry.begin;
}

// Replaces a container that was there when it was held, and otherwise asks to create one, so that
// a container made by another program in the meantime comes back as `appeared`. EXIT_APPEARED is
// returned without a message, which leaves it to the caller to act on it or tell it.
int commit_container(container_writer& writer, held_container& held, writer_wait& wait,
                     const std::string& container, const streams& io) {
    bool replacing = held.stream() != nullptr;
    held.before_replace();
    std::string error;
    switch (writer.commit(replacing ? container_writer::publish::replace
                                    : container_writer::publish::create,
                          wait, error)) {
    case container_writer::outcome::done:
        return EXIT_OK;
    case container_writer::outcome::appeared:
        if (file_info info{}; stat_path(container, info)) {
            return EXIT_APPEARED;
        }
        // Starting over would meet the same obstacle, so this case gets an error text of its own
        // and joins the ordinary failure below.
        error = "something that is not a container is in the way";
        break;
    case container_writer::outcome::busy:
        say_error(io, shown_path(container) + " is busy: other programs kept it open; nothing "
                                              "changed");
        return EXIT_BUSY;
    case container_writer::outcome::failed:
        break;
    }
    say_error(io, shown_path(container) + ": " + error + "; it is as it was");
    return EXIT_PROBLEM;
}

// Tells the write error that write_input and stored_copier passed over in silence; if the writer
// has none, the cause was an input and has been told already. Any status other than EXIT_USAGE
// becomes EXIT_PROBLEM, so giving up never ends as a success.
int abandon_container(container_writer& writer, const std::string& container, const streams& io,
                      int status) {
    if (writer.last_error() != 0) {
        say_error(io, shown_path(container) + ": cannot write the new container: " +
                          std::strerror(writer.last_error()) + "; it is as it was");
    }
    return status == EXIT_USAGE ? EXIT_USAGE : EXIT_PROBLEM;
}
