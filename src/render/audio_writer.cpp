/*
 * Encodes stereo float frames through libsndfile, into a seekable file or a stream written front
 * to back. One of the open functions comes first and ends in configure(), then write() as often as
 * needed, then close(), which reports errors. For streams, libsndfile calls back into the
 * functions below, which share the writer's stream and position. The target FILE is not closed
 * here.
 */
#include "audio_writer.h"

#include <sndfile.h>

namespace {

// Ogg Vorbis at libsndfile's compression 0.4 (Vorbis quality 0.6, about 160 kbit/s in
// stereo), MP3 at a constant 192 kbit/s: a practice track sounds as the SoundFont does.
constexpr double OGG_COMPRESSION = 0.4;
// Level 0 stands for 320 kbit/s and level 1 for 32, so 192 lies at 128 / 288, about 0.44.
constexpr double MP3_COMPRESSION = (320.0 - 192.0) / (320.0 - 32.0);

int sndfile_format(audio_format format) {
    switch (format) {
    case audio_format::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case audio_format::ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case audio_format::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case audio_format::wav:
        break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

// libsndfile's view of a stream that is written front to back: it may ask where it is, and
// seek to where it is already, but nothing else.
sf_count_t stream_length(void* data) {
    return static_cast<audio_writer*>(data)->stream_position;
}
sf_count_t stream_seek(sf_count_t offset, int whence, void* data) {
    auto* writer = static_cast<audio_writer*>(data);
    // The end of the stream is the current position, so three requests amount to staying put. At
    // 4096, SEEK_SET to 4096 succeeds and SEEK_SET to 0 gives -1.
    bool stays = (whence == SEEK_CUR && offset == 0) ||
                 ((whence == SEEK_SET || whence == SEEK_END) &&
                  offset == (whence == SEEK_SET ? writer->stream_position : 0));
    return stays ? writer->stream_position : -1;
}
sf_count_t stream_read(void*, sf_count_t, void*) {
    return 0;
}
sf_count_t stream_write(const void* bytes, sf_count_t count, void* data) {
    auto* writer = static_cast<audio_writer*>(data);
    std::size_t written = std::fwrite(bytes, 1, static_cast<std::size_t>(count), writer->stream);
    // Advances by what was really written, so that after a short write the position still matches
    // the stream.
    writer->stream_position += static_cast<sf_count_t>(written);
    return static_cast<sf_count_t>(written);
}
sf_count_t stream_tell(void* data) {
    return static_cast<audio_writer*>(data)->stream_position;
}

SF_INFO info_for(audio_format format, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = sndfile_format(format);
    return info;
}

} // namespace

bool streams_unseekable(audio_format format) {
    // A WAV header holds sizes known only at the end, so finishing it means seeking back.
    return format == audio_format::flac || format == audio_format::ogg;
}

audio_writer::~audio_writer() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

// Runs right after opening, before any frame is written, because the encoder settings must be in
// place by then. A null handle means that opening failed, and libsndfile keeps that reason under
// the null handle.
bool audio_writer::configure(audio_format format, std::string& error) {
    if (file_ == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    // A PEAK chunk carries the time it was written: the same render would differ.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format == audio_format::ogg) {
        double level = OGG_COMPRESSION;
        sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else if (format == audio_format::mp3) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        double level = MP3_COMPRESSION;
        sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    return true;
}

bool audio_writer::open_file(std::FILE* target, audio_format format, int rate, std::string& error) {
    stream = target;
    SF_INFO info = info_for(format, rate);
    // SF_FALSE leaves the descriptor open when libsndfile closes its handle.
    file_ = sf_open_fd(fileno(target), SFM_WRITE, &info, SF_FALSE);
    return configure(format, error);
}

bool audio_writer::open_stream(std::FILE* target, audio_format format, int rate,
                               std::string& error) {
    stream = target;
    static SF_VIRTUAL_IO calls{stream_length, stream_seek, stream_read, stream_write, stream_tell};
    SF_INFO info = info_for(format, rate);
    // `this` goes to each callback as its data, so the writer must stay at its address while open.
    file_ = sf_open_virtual(&calls, SFM_WRITE, &info, this);
    return configure(format, error);
}

bool audio_writer::write(const float* frames, std::size_t count) {
    auto wanted = static_cast<sf_count_t>(count);
    // Counts frames, not samples: each is two floats, left and right. A short write gives false.
    return sf_writef_float(file_, frames, wanted) == wanted;
}

bool audio_writer::close(std::string& error) {
    // Read before sf_close, which frees the handle. An earlier error keeps its message even if
    // closing fails as well.
    int failure = sf_error(file_);
    if (failure != SF_ERR_NO_ERROR) {
        error = sf_error_number(failure);
    }
    if (sf_close(file_) != 0 && failure == SF_ERR_NO_ERROR) {
        failure = SF_ERR_SYSTEM;
        error = "the file could not be finished";
    }
    // Keeps the destructor from closing the handle a second time.
    file_ = nullptr;
    return failure == SF_ERR_NO_ERROR;
}
