// The level of a render: a fixed gain, then a look-ahead limiter that keeps every sample at
// or under -1 dBFS. The gain it applies to a frame is the mean, over the look-ahead window,
// of the lowest gain that any frame of a window before it needs: the mean of values each at
// most the frame's own need never exceeds it, so no peak passes, and the gain glides into a
// peak instead of jumping. A quiet piece passes untouched. Memory is the window, whatever
// the length.
#ifndef HYMNES_LEVEL_LIMITER_H
#define HYMNES_LEVEL_LIMITER_H

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

// Given limited stereo frames, interleaved, `count` frames at a time.
using frame_sink = std::function<bool(const float* frames, std::size_t count)>;

class level_limiter {
  public:
    level_limiter(int rate, frame_sink sink);

    // Takes `count` interleaved stereo frames; false when the sink refused them.
    bool add(const float* frames, std::size_t count);
    // Lets out the frames still held in the look-ahead.
    bool finish();

  private:
    void take(float left, float right);
    double lowest_need(double need);

    frame_sink sink_;
    std::size_t window_;
    double release_;           // how far the gain may rise back towards 1 in one frame
    std::vector<float> delay_; // the window's frames, a ring
    std::size_t position_ = 0;
    std::size_t held_ = 0; // frames in the ring that are still to go out
    std::deque<std::pair<std::size_t, double>> minimum_; // (frame, need), rising needs
    std::size_t frame_ = 0;
    std::vector<double> recent_; // the last window's held gains, a ring, for the mean
    double sum_;
    double held_gain_ = 1.0;
    std::vector<float> out_;
};

// The most a sample may reach: -1 dBFS, less a little for rounding.
inline constexpr double LIMIT = 0.8905;

#endif
