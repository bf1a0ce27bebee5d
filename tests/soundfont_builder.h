// Builds a small SoundFont for the tests: one looped sine sample of 440 Hz at key 69, played
// by a preset in bank 0 and one in bank 128, the drum bank that channel 10 plays from.
#ifndef HYMNES_TESTS_SOUNDFONT_BUILDER_H
#define HYMNES_TESTS_SOUNDFONT_BUILDER_H

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace soundfont_builder {

// Builds the bytes of a SoundFont from the inside out: numbers become strings with the low byte
// first, these are joined into records, records into chunks, chunks into lists, and the whole goes
// under one RIFF header. The tables of presets, zones, generators, instruments and samples refer
// to each other by index, so a record added to one can shift the numbers in another. Each table
// closes with a terminal record.
inline std::string little_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The zero is added before the size is taken, so "Sine" with its closing zero, 5 bytes, is stored
// as 6 with a size of 6.
inline std::string riff_chunk(std::string_view id, std::string body) {
    if (body.size() % 2 != 0) {
        body += '\0';
    }
    return std::string(id) + little_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline std::string list(std::string_view type, const std::string& chunks) {
    return riff_chunk("LIST", std::string(type) + chunks);
}

// A name field of 20 bytes.
inline std::string name20(std::string_view name) {
    std::string field(name);
    field.resize(20, '\0');
    return field;
}

// Two 16-bit words, the layout that zone records share, so those are made with it as well. A
// negative amount keeps its low 16 bits: -2400 becomes 0xF6A0, stored as A0 F6.
inline std::string generator(int operation, int amount) {
    return little_endian(static_cast<std::uint32_t>(operation), 2) +
           little_endian(static_cast<std::uint32_t>(amount) & 0xFFFF, 2);
}

inline std::string preset(std::string_view name, int number, int bank, int bag) {
    return name20(name) + little_endian(static_cast<std::uint32_t>(number), 2) +
           little_endian(static_cast<std::uint32_t>(bank), 2) +
           little_endian(static_cast<std::uint32_t>(bag), 2) + std::string(12, '\0');
}

inline std::string sine_soundfont() {
    constexpr int PERIOD = 100, CYCLES = 20, SAMPLE_RATE = 44000; // 440 Hz exactly
    std::string samples;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < PERIOD * CYCLES; ++i) {
        auto value = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * pi * i / PERIOD)));
        samples += little_endian(static_cast<std::uint16_t>(value), 2);
    }
    samples += std::string(46 * 2, '\0'); // the zeros the format asks after each sample
    std::string info = riff_chunk("ifil", little_endian(2, 2) + little_endian(1, 2)) +
                       riff_chunk("isng", std::string("EMU8000", 8)) +
                       riff_chunk("INAM", std::string("Sine", 5));
    std::string phdr =
        preset("Sine", 0, 0, 0) + preset("Sine drums", 0, 128, 1) + preset("EOP", 0, 0, 2);
    // Zone i starts at generator i and at modulator 0; the third entry only closes the second
    // zone.
    std::string pbag = generator(0, 0) + generator(1, 0) + generator(2, 0);
    std::string pgen = generator(41, 0) + generator(41, 0) + generator(0, 0);
    std::string inst = name20("Sine") + little_endian(0, 2) + name20("EOI") + little_endian(1, 2);
    // The one zone holds generators 0 to 3, so the closing entry says 4 and must grow with the
    // list below.
    std::string ibag = generator(0, 0) + generator(4, 0);
    // Keys 0-127, a release of a quarter of a second, looped, the sample.
    std::string igen = generator(43, 127 << 8) + generator(38, -2400) + generator(54, 1) +
                       generator(53, 0) + generator(0, 0);
    // The loop runs from frame 100 to 1900, 18 whole periods, so its ends meet at the same phase.
    std::string shdr = name20("Sine") + little_endian(0, 4) + little_endian(PERIOD * CYCLES, 4) +
                       little_endian(PERIOD, 4) + little_endian(PERIOD * (CYCLES - 1), 4) +
                       little_endian(SAMPLE_RATE, 4) + std::string(1, 69) + std::string(1, 0) +
                       little_endian(0, 2) + little_endian(1, 2);
    // The closing record must be as long as a real one, 46 bytes.
    shdr += name20("EOS") + std::string(26, '\0');
    std::string modulators(10, '\0');
    std::string pdta =
        riff_chunk("phdr", phdr) + riff_chunk("pbag", pbag) + riff_chunk("pmod", modulators) +
        riff_chunk("pgen", pgen) + riff_chunk("inst", inst) + riff_chunk("ibag", ibag) +
        riff_chunk("imod", modulators) + riff_chunk("igen", igen) + riff_chunk("shdr", shdr);
    std::string body = "sfbk" + list("INFO", info) + list("sdta", riff_chunk("smpl", samples)) +
                       list("pdta", pdta);
    return "RIFF" + little_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

} // namespace soundfont_builder

#endif
