/*
 * Collects text about pairs of equal key entries and writes it to a file that is created only when
 * the first pair arrives. startKey resets the state for a key, duplicate buffers lines and flushes
 * once 16 KiB are pending, and close writes the rest. Writes go to an explicit offset that
 * advances only after a complete write. The handle and the last record are mirrored in the file
 * control block until abandonBlock drops the pointer to it.
 */
#include "table/build_report.h"

#include <array>
#include <cstdio>

#include "common/file_error.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

// Lines are collected and written in pieces of about this size.
constexpr size_t kWriteAbove = 16 * 1024;

// A crt of zero or less, as after a write that moved too few bytes without an error, gives
// VDL_E_SHORT_WRITE.
[[noreturn]] void reportFailed(int crt) {
    throw Error(crt > 0 ? fileError(crt) : VDL_E_SHORT_WRITE, "the duplicates report cannot be written");
}

std::string recordLine(uint32_t record, bool ending) {
    std::array<char, 48> line{};
    const int n = std::snprintf(line.data(), line.size(), ending ? "Record number: %lu\n\n" : "Record number: %lu\n",
                                static_cast<unsigned long>(record));
    return std::string(line.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

BuildReport::BuildReport(Drv_FCB* fcb) : fcb_(fcb) {
    fcb_->duplicatesHandle = -1;
    fcb_->lastDuplicate = 0;
}

BuildReport::~BuildReport() { close(); }

void BuildReport::startKey(const std::string& keyFileName) {
    keyFileName_ = keyFileName;
    // Zero means nothing written for this key, so the next duplicate puts out the heading again.
    lastWritten_ = 0;
    if (fcb_ != nullptr) fcb_->lastDuplicate = 0;
}

bool BuildReport::keyHasDuplicates() const { return lastWritten_ != 0; }

void BuildReport::create() {
    std::array<char, 1024> name{};
    if (fcb_ == nullptr || fcb_->fileName == nullptr) reportFailed(platform::kEINVAL);
    if (int32_t err = _drv_ChkName(fcb_->fileName, ".BLD", 1, name.data(), static_cast<uint32_t>(name.size())))
        throw Error(err, "no name for the duplicates report");
    int crt = 0;
    handle_ = platform::openShared(name.data(),
                                   platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate |
                                       platform::kOpenBinary,
                                   platform::kDenyNone, &crt);
    if (handle_ < 0) reportFailed(crt);
    offset_ = 0;
    fcb_->duplicatesHandle = handle_;
}

void BuildReport::duplicate(uint32_t earlier, uint32_t later) {
    if (handle_ < 0) create();
    if (lastWritten_ == 0) {
        pending_ += "Duplicate record numbers for:\n";
        pending_ += keyFileName_;
        pending_ += '\n';
    }
    // Pairs (3, 8) and (8, 12) write 3 and 8, then only 12, because the second pair's 8 equals
    // lastWritten_.
    if (earlier != lastWritten_) pending_ += recordLine(earlier, false);
    pending_ += recordLine(later, true);
    lastWritten_ = later;
    if (fcb_ != nullptr) fcb_->lastDuplicate = later;
    if (pending_.size() >= kWriteAbove) flush();
}

void BuildReport::flush() {
    if (pending_.empty() || handle_ < 0) return;
    const platform::IoResult r = platform::writeAt(handle_, pending_.data(), pending_.size(), offset_);
    if (r.error != 0 || r.bytes != pending_.size()) reportFailed(r.error);
    offset_ += pending_.size();
    pending_.clear();
}

int32_t BuildReport::close() {
    if (handle_ < 0) return 0;
    int32_t err = 0;
    try {
        flush();
    } catch (const Error& e) {
        // The Error becomes the return value, so the handle is still closed below and the
        // destructor does not pass it on.
        err = e.code();
    }
    // Text that failed to go out is dropped here, so it cannot turn up in a file this object
    // creates later.
    pending_.clear();
    platform::closeHandle(handle_);
    handle_ = -1;
    if (fcb_ != nullptr) fcb_->duplicatesHandle = -1;
    return err;
}

}  // namespace vdl::table
