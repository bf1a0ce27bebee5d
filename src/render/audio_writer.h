// Audio files through libsndfile: WAV of 16-bit PCM, FLAC, Ogg Vorbis and MP3, each made the
// same way every time, so that one render gives the same bytes (Ogg: the same samples, its
// stream serial being random).
#ifndef HYMNES_AUDIO_WRITER_H
#define HYMNES_AUDIO_WRITER_H

#include "render_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct sf_private_tag;

class audio_writer {
  public:
    audio_writer() = default;
    ~audio_writer();
    audio_writer(const audio_writer&) = delete;
    audio_writer& operator=(const audio_writer&) = delete;

    // Starts a file on `stream`, a file that can seek: false with `error` set when it cannot.
    bool open_file(std::FILE* stream, audio_format format, int rate, std::string& error);
    // Starts a stream on `stream`, which need not seek: FLAC and Ogg only.
    bool open_stream(std::FILE* stream, audio_format format, int rate, std::string& error);

    bool write(const float* frames, std::size_t count);
    // Ends the file; false with `error` set when its last bytes could not be written.
    bool close(std::string& error);

    // The position in the stream written, for libsndfile's own calls.
    std::int64_t stream_position = 0;
    std::FILE* stream = nullptr;

  private:
    bool configure(audio_format format, std::string& error);

    sf_private_tag* file_ = nullptr;
};

// Whether `format` can be written to a stream that cannot seek.
bool streams_unseekable(audio_format format);

#endif
