/*
 * Runs renders on a fixed set of threads fed from a bounded queue. A job passes from add through
 * work to run, which renders it into an unnamed file for publish to copy out, or streams it
 * straight to standard output when the format allows. Two mutexes divide the shared state: mutex_
 * guards the queue and the closing flag, publishing_ the messages, the failure flag and the
 * copying, so synthesis runs under neither. The last add must come before finish, which joins the
 * workers.
 */
#include "render_jobs.h"

#include "audio_writer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file without a name in `folder`, gone when closed whatever happens to the program; in
// the system's temporary folder where the file system cannot make one.
std::FILE* unnamed_file(const std::string& folder) {
#if defined(O_TMPFILE)
    int descriptor =
        open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        if (std::FILE* file = fdopen(descriptor, "w+b")) {
            return file;
        }
        // A failed fdopen leaves the descriptor with the caller; after a successful one the stream
        // owns it.
        close(descriptor);
    }
#endif
    return std::tmpfile();
}

// Copies all of `from`, from its start, to `to`; false when a read or a write failed.
bool copy_file(std::FILE* from, std::FILE* to) {
    // Writing left the position elsewhere. rewind also clears the error flag, so the check at the
    // end speaks of this copy's reads alone.
    std::rewind(from);
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
        if (std::fwrite(buffer.data(), 1, got, to) != got) {
            return false;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return std::ferror(from) == 0;
}

} // namespace

// The queue holds as many jobs as there are workers: with 4, four can run and four wait, and the
// next add blocks.
render_jobs::render_jobs(const synthesizer_setup& synthesizer, const render_output& output,
                         const streams& io, unsigned workers)
    : synthesizer_(synthesizer), output_(output), io_(io), most_waiting_(workers) {
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

render_jobs::~render_jobs() {
    // Harmless after an earlier finish, which emptied workers_ and so left nothing to join.
    finish();
}

void render_jobs::add(render_job job) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return waiting_.size() < most_waiting_; });
    waiting_.push_back(std::move(job));
    // Producer and workers wait on the same condition variable, so all are woken: waking just one
    // could pick a thread that has nothing to do.
    changed_.notify_all();
}

bool render_jobs::finish() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    // Read without the lock, as the threads that set it have been joined.
    return failed_;
}

void render_jobs::work() {
    for (;;) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return closing_ || !waiting_.empty(); });
        // Closing alone does not end a worker; the jobs still queued are taken first.
        if (waiting_.empty()) {
            return;
        }
        render_job job = std::move(waiting_.front());
        waiting_.pop_front();
        changed_.notify_all();
        hold.unlock();
        run(job);
    }
}

// Takes publishing_ itself, so it must not be called while that is held: the mutex is not
// recursive.
void render_jobs::fail(const render_job& job, const std::string& message) {
    std::lock_guard<std::mutex> hold(publishing_);
    say_error(io_, job.label + ": " + message);
    failed_ = true;
}

bool render_jobs::render_into(const render_job& job, std::FILE* file, bool streamed) {
    audio_writer writer;
    std::string error;
    bool opened = streamed ? writer.open_stream(file, output_.format, job.settings.rate, error)
                           : writer.open_file(file, output_.format, job.settings.rate, error);
    if (!opened) {
        fail(job, "cannot write " + std::string(format_extension(output_.format)) + ": " + error);
        return false;
    }
    auto sink = [&writer](const float* frames, std::size_t count) {
        return writer.write(frames, count);
    };
    if (auto failure = synthesizer_.render(*job.midi, job.timing, job.settings, sink)) {
        // Closed for its effect alone; the message below gives the reason the render failed, not
        // what close puts in error.
        writer.close(error);
        fail(job, "cannot be rendered: " + *failure);
        return false;
    }
    if (!writer.close(error)) {
        fail(job, "the audio could not be written: " + error);
        return false;
    }
    return true;
}

void render_jobs::run(const render_job& job) {
    if (output_.folder == nullptr && streams_unseekable(output_.format)) {
        // FLAC and Ogg stream: their headers need no length.
        if (render_into(job, io_.out, true)) {
            std::fflush(io_.out);
        }
        return;
    }
    std::FILE* rendered = unnamed_file(output_.scratch_folder);
    if (rendered == nullptr) {
        fail(job, std::string("cannot make a file to render into: ") + std::strerror(errno));
        return;
    }
    if (render_into(job, rendered, false)) {
        publish(job, rendered);
    }
    std::fclose(rendered);
}

// The rendered file, copied to its target, or to standard output.
void render_jobs::publish(const render_job& job, std::FILE* rendered) {
    // Held through the whole copy. That is why failures below are written out directly: fail would
    // lock the same mutex again.
    std::lock_guard<std::mutex> hold(publishing_);
    if (output_.folder == nullptr) {
        if (!copy_file(rendered, io_.out) || std::fflush(io_.out) != 0) {
            say_error(io_, job.label + ": standard output could not be written");
            failed_ = true;
        }
        return;
    }
    target_file target;
    // Cleared so that a refusal that sets no errno is reported as EPERM and not as some older
    // error.
    errno = 0;
    if (!output_.folder->open(job.target, target_write::replace, target)) {
        say_error(io_, job.label + ": " + job.shown +
                           " cannot be created: " + std::strerror(errno != 0 ? errno : EPERM));
        failed_ = true;
        return;
    }
    bool copied = copy_file(rendered, target.stream);
    // EIO is used when the copy failed without leaving an errno. finish_target is called after a
    // failed copy as well, with that error.
    int write_error = copied ? 0 : (errno != 0 ? errno : EIO);
    if (!finish_target(target, write_error)) {
        say_error(io_,
                  job.label + ": " + job.shown + " cannot be written: " + std::strerror(errno));
        failed_ = true;
        return;
    }
    if (output_.verbose) {
        print_line(io_.out, job.shown);
    }
}
