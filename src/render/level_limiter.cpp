#include "level_limiter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double LOOK_AHEAD_SECONDS = 0.005;
constexpr double RELEASE_SECONDS = 0.2;
constexpr std::size_t OUT_BLOCK = 1024;

} // namespace

level_limiter::level_limiter(int rate, frame_sink sink)
    : sink_(std::move(sink)),
      window_(std::max<std::size_t>(1, static_cast<std::size_t>(rate * LOOK_AHEAD_SECONDS))),
      release_(1.0 / (rate * RELEASE_SECONDS)), delay_(2 * window_), recent_(window_, 1.0),
      sum_(static_cast<double>(window_)) {
    out_.reserve(2 * OUT_BLOCK);
}

// The lowest need among the frames from a window ago to this one, `need` being this one's.
double level_limiter::lowest_need(double need) {
    while (!minimum_.empty() && minimum_.back().second >= need) {
        minimum_.pop_back();
    }
    minimum_.emplace_back(frame_, need);
    while (minimum_.front().first + window_ < frame_) {
        minimum_.pop_front();
    }
    return minimum_.front().second;
}

void level_limiter::take(float left, float right) {
    double peak = std::max(std::fabs(left), std::fabs(right));
    double need = peak > LIMIT ? LIMIT / peak : 1.0;
    // Held at the window's lowest need; rising back slowly, never above it.
    held_gain_ = std::min(lowest_need(need), held_gain_ + (1.0 - held_gain_) * release_);
    std::size_t slot = frame_ % window_;
    sum_ += held_gain_ - recent_[slot];
    recent_[slot] = held_gain_;
    double gain = std::min(1.0, sum_ / static_cast<double>(window_));
    // The frame that leaves is the one a window ago: every held gain in the mean has seen it.
    std::size_t ring = position_ * 2;
    if (held_ == window_) {
        float l = static_cast<float>(delay_[ring] * gain);
        float r = static_cast<float>(delay_[ring + 1] * gain);
        out_.push_back(std::clamp(l, static_cast<float>(-LIMIT), static_cast<float>(LIMIT)));
        out_.push_back(std::clamp(r, static_cast<float>(-LIMIT), static_cast<float>(LIMIT)));
    } else {
        ++held_;
    }
    delay_[ring] = left;
    delay_[ring + 1] = right;
    position_ = (position_ + 1) % window_;
    ++frame_;
}

bool level_limiter::add(const float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        take(frames[2 * i], frames[2 * i + 1]);
        if (out_.size() >= 2 * OUT_BLOCK) {
            if (!sink_(out_.data(), out_.size() / 2)) {
                return false;
            }
            out_.clear();
        }
    }
    return true;
}

bool level_limiter::finish() {
    // A window of silence pushes every held frame out; the silence itself stays in.
    for (std::size_t i = 0; i < window_; ++i) {
        take(0.0f, 0.0f);
    }
    bool written = out_.empty() || sink_(out_.data(), out_.size() / 2);
    out_.clear();
    return written;
}
