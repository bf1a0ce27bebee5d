// Reads each input as a MIDI file four ways and aborts when their reports differ: the
// checker's quick path (runs of channel messages parsed in place), the event-by-event path
// that the facts reader takes, and both again with the bytes handed out in small blocks of
// varying size, so that every event is cut at a block's end somewhere. The two paths are
// one parse and must find the same faults at the same offsets, the same duration and title.
#include "midi_check.h"
#include "midi_facts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_midi: broken promise: %s\n", promise);
    std::abort();
}

// The input in blocks of 1 to 16 bytes, their sizes in a cycle seeded by the input's size.
struct blocks {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::size_t turn = 0;
};

std::size_t next_block(void* context, const unsigned char** block) {
    static const std::size_t SIZES[] = {1, 7, 2, 3, 16, 5, 1, 4, 11, 6, 2, 8};
    auto* in = static_cast<blocks*>(context);
    std::size_t wanted = SIZES[(in->size + in->turn++) % (sizeof SIZES / sizeof SIZES[0])];
    std::size_t size = std::min(wanted, in->size - in->at);
    *block = in->data + in->at;
    in->at += size;
    return size;
}

midi_report quick_in_blocks(const std::uint8_t* data, std::size_t size) {
    blocks in{data, size};
    byte_source source(next_block, &in);
    return check_midi(source);
}

midi_report one_by_one_in_blocks(const std::uint8_t* data, std::size_t size) {
    blocks in{data, size};
    byte_source source(next_block, &in);
    return read_midi_facts(source, nullptr).report;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    midi_report quick = check_midi(data, size);
    if (!(read_midi_facts(data, size, nullptr).report == quick)) {
        broken("the event-by-event report differs from the quick one");
    }
    if (!(quick_in_blocks(data, size) == quick)) {
        broken("the quick report in small blocks differs from the one of the whole input");
    }
    if (!(one_by_one_in_blocks(data, size) == quick)) {
        broken("the event-by-event report in small blocks differs from the quick one");
    }
    return 0;
}
