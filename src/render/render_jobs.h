// Renders running side by side, -j at a time, each into an unnamed file of its own; one at
// a time they are then copied to their target under extract's rules (a temporary name, then
// a rename), so that only one temporary file ever waits for its rename.
#ifndef HYMNES_RENDER_JOBS_H
#define HYMNES_RENDER_JOBS_H

#include "messages.h"
#include "render_options.h"
#include "synthesis.h"
#include "target_file.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One file to make: an entry, or one part of it.
struct render_job {
    std::shared_ptr<const std::string> midi;
    piece_timing timing;
    render_settings settings;
    std::string label;  // "entry 3 (Psalm 23)", for messages
    std::string target; // the file's name in the folder; empty for standard output
    std::string shown;  // the name as -v and messages show it
};

// Where the files go, and how.
struct render_output {
    audio_format format = audio_format::wav;
    const target_folder* folder = nullptr; // none for standard output
    std::string scratch_folder;            // where the unnamed files are made
    bool verbose = false;
};

class render_jobs {
  public:
    render_jobs(const synthesizer_setup& synthesizer, const render_output& output,
                const streams& io, unsigned workers);
    ~render_jobs(); // waits for every job
    render_jobs(const render_jobs&) = delete;
    render_jobs& operator=(const render_jobs&) = delete;

    // Queues a job, waiting while as many wait as there are workers: memory stays flat.
    void add(render_job job);
    // Waits for every job; true when one failed.
    bool finish();
    // Held while another thread writes a message or the progress line, which a render's
    // message would otherwise break into.
    std::unique_lock<std::mutex> hold_messages() {
        return std::unique_lock<std::mutex>(publishing_);
    }

  private:
    void work();
    void run(const render_job& job);
    bool render_into(const render_job& job, std::FILE* file, bool streamed);
    void publish(const render_job& job, std::FILE* rendered);
    void fail(const render_job& job, const std::string& message);

    const synthesizer_setup& synthesizer_;
    render_output output_;
    streams io_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<render_job> waiting_;
    std::size_t most_waiting_;
    bool closing_ = false;
    bool failed_ = false;
    std::mutex publishing_; // one target file at a time; the messages too
    std::vector<std::thread> workers_;
};

#endif
