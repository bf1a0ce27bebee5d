// Builds Standard MIDI Files for the tests, chunk by chunk and event by event.
#ifndef HYMNES_TESTS_MIDI_BUILDER_H
#define HYMNES_TESTS_MIDI_BUILDER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace midi_builder {

inline std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

inline std::string chunk(std::string_view type, std::string_view body) {
    return std::string(type) + big_endian(static_cast<std::uint32_t>(body.size()), 4) +
           std::string(body);
}

inline std::string header(int format, int tracks, int division) {
    return chunk("MThd", big_endian(static_cast<std::uint32_t>(format), 2) +
                             big_endian(static_cast<std::uint32_t>(tracks), 2) +
                             big_endian(static_cast<std::uint32_t>(division), 2));
}

inline std::string track(std::string_view events) {
    return chunk("MTrk", events);
}

// A variable-length number, as delta times and event lengths are written.
inline std::string variable_length(std::uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) {
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    }
    return out;
}

inline std::string end_of_track(std::uint32_t delta = 0) {
    return variable_length(delta) + std::string("\xff\x2f\x00", 3);
}

inline std::string text_event(int type, std::string_view text, std::uint32_t delta = 0) {
    return variable_length(delta) + "\xff" + static_cast<char>(type) +
           variable_length(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

inline std::string tempo(std::uint32_t delta, std::uint32_t microseconds_per_quarter) {
    return variable_length(delta) + std::string("\xff\x51\x03", 3) +
           big_endian(microseconds_per_quarter, 3);
}

// A middle C of 96 ticks: note on at delta 0, note off at delta 96.
inline std::string note_on_off(std::uint32_t ticks = 96) {
    return std::string("\x00\x90\x3c\x40", 4) + variable_length(ticks) +
           std::string("\x80\x3c\x00", 3);
}

// A MIDI file of about `size` bytes (300 B to 4 KiB) and three tracks, as other writers make
// them: running status, and 0x0A bytes in delta times, notes and velocities, some of them
// after a 0x0D: one such byte in `one_in` of them.
inline std::string collection_midi(unsigned seed, std::size_t size, unsigned one_in = 8) {
    unsigned value = seed * 2246822519u + 7;
    auto next = [&](unsigned range) {
        value = value * 1103515245u + 12345u;
        return (value >> 16) % range;
    };
    auto pick = [&](unsigned odd, unsigned base, unsigned range) {
        unsigned roll = next(one_in);
        return static_cast<char>(roll == 0 ? 0x0A : roll == 1 ? odd : base + next(range));
    };
    std::string tracks = track(text_event(0x03, "Hymn " + std::to_string(seed)) +
                               tempo(0, 450000 + next(100000)) + end_of_track());
    std::size_t body = size > 120 ? (size - 120) / 2 : 0;
    for (int t = 0; t < 2; ++t) {
        std::string events = std::string("\x00\xc0", 2) + static_cast<char>(next(128));
        while (events.size() < body) {
            char pitch = pick(0x0D, 48, 24);
            events += std::string("\x00\x90", 2) + pitch + pick(0x0D, 64, 32);
            events += std::string(1, pick(0x0D, 24, 72)) + pitch + '\0';
        }
        tracks += track(events + end_of_track());
    }
    return header(1, 3, 96) + tracks;
}

} // namespace midi_builder

#endif
