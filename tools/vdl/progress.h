// A progress bar on stderr, drawn only when stderr is a terminal, so that
// pipes and logs get nothing but results.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vdl::cli {

class Progress {
public:
    // `total` 0 means unknown (a count is shown instead of a bar); a bar
    // not `shown` (--quiet) draws nothing.
    Progress(std::string label, uint64_t total, bool shown = true);
    ~Progress();
    void update(uint64_t done);
    void finish();

private:
    void draw(uint64_t done);
    std::string label_;
    uint64_t total_;
    bool active_;
    bool finished_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace vdl::cli
