#include "extraction_run.h"

#include "container_reader.h"
#include "target_file.h"
#include "target_name.h"

#include <cstring>
#include <memory>

namespace {

// The tool's four messages. Only the progress line ends with a line feed, so whatever
// follows the other three continues on their line.
constexpr char CONTAINER_MISSING_MESSAGE[] = "File carte.hymnes is not in program directory!";
constexpr char PROGRESS_FORMAT[] = "Preceeding file: %s \t with length %d\n";
constexpr char TARGET_FAILED_FORMAT[] = "Target file %s cannot be created";
constexpr char CONTAINER_END_MESSAGE[] = "End of file was reached!";

// Opens the container, or leaves container_stream empty when it cannot be read at all.
void open_container(extraction_state& state) {
    std::FILE* stream = std::fopen(CONTAINER_FILE_NAME, "rb");
    if (stream != nullptr && !container_can_be_read(stream)) {
        std::fclose(stream);
        stream = nullptr;
    }
    state.container_stream = stream;
}

// Opens the target named in name_buffer; target_stream stays empty for a name that is cut
// short, refused, or that the system cannot create. A regular file there is overwritten in
// place, as this tool always has; a link there is replaced, and one on the way refused.
void open_target(extraction_state& state, const target_folder& folder, target_file& target) {
    if (state.name_too_long == 0 && target_name_is_allowed(state.name_buffer) &&
        folder.open(state.name_buffer, target_write::in_place, target)) {
        state.target_stream = target.stream;
    }
}

// Closes the target; false when any of its bytes may not have reached the file.
bool close_target(extraction_state& state, target_file& target) {
    bool written = finish_target(target, state.target_error);
    state.target_stream = nullptr;
    return written;
}

// Turns entries into target files until the container ends.
void extract_entries(extraction_state& state) {
    target_folder working_folder("", true);
    for (;;) {
        read_entry_name(state);
        if (state.container_ended != 0) {
            return; // the ordinary end, between entries or inside a name: nothing to say
        }
        read_entry_length(state);
        std::strcat(state.name_buffer, TARGET_SUFFIX); // fits: names are cut to leave room
        std::printf(PROGRESS_FORMAT, state.name_buffer, static_cast<int>(state.entry_length));
        target_file target;
        open_target(state, working_folder, target);
        if (state.target_stream != nullptr) {
            copy_payload(state);
            if (close_target(state, target)) {
                if (container_has_ended(state)) {
                    std::fputs(CONTAINER_END_MESSAGE, stdout);
                    return;
                }
                continue;
            }
        } else {
            skip_payload(state);
        }
        // The file could not be created or written; its payload has been consumed all the same.
        std::printf(TARGET_FAILED_FORMAT, state.name_buffer);
        if (container_has_ended(state)) {
            return;
        }
    }
}

} // namespace

int run_extraction() {
    auto state = std::make_unique<extraction_state>();
    open_container(*state);
    if (state->container_stream == nullptr) {
        std::fputs(CONTAINER_MISSING_MESSAGE, stdout);
    } else {
        extract_entries(*state);
        std::fclose(state->container_stream);
    }
    std::fflush(stdout);
    return 0;
}
