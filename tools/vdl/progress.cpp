/*
 * Draws a progress line on stderr that overwrites itself by a carriage return. update limits how
 * often draw runs, and finish, which the destructor calls too, wipes the line once.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include <fmt/core.h>

namespace vdl::cli {

Progress::Progress(std::string label, uint64_t total, bool shown)
    : label_(std::move(label)), total_(total), active_(shown && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done) {
    if (!active_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100) && done != total_) return;  // redraw at most 10 times a second
    last_ = now;
    draw(done);
}

void Progress::draw(uint64_t done) {
    if (total_ == 0) {
        fmt::print(stderr, "\r{} {}", label_, done);
    } else {
        constexpr int width = 30;
        uint64_t shown = done > total_ ? total_ : done;
        // With 250 of 1000 done this is 250 * 30 / 1000 = 7 filled cells, and the other 23 are
        // blanks.
        int filled = static_cast<int>(shown * width / total_);
        fmt::print(stderr, "\r{} [{:=<{}}{: <{}}] {}/{}", label_, "", filled, "", width - filled, shown, total_);
    }
    std::fflush(stderr);
}

void Progress::finish() {
    if (!active_ || finished_) return;
    finished_ = true;
    fmt::print(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace vdl::cli
