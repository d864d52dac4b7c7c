// Words for what the operating system refused during a driver call. The
// driver's own number often says too little (every system error of 19 or
// more reaches us as 5); the driver library tells the failing system call
// itself (vdl/os_failure.h), and this turns it into a message.
#pragma once

#include <cstdint>
#include <string>

#include "vdl/os_failure.h"

namespace vdl::cli {

// Whether `failure` is what made the driver answer `code`: the code is the
// failure's C library number, or 5 for a number the driver folds into 5,
// or the memo's 73 for a failure of the memo file, or the journal's 48 for
// any failure but an open that found nothing. Lock refusals explain
// nothing (the driver's words for them are better).
bool failureExplains(int32_t code, const VdlOsFailure& failure);

// "no space left on device (writing T.K02; error 5)",
// "permission denied: T.MEM is read-only (error 73)",
// "the table is in use by another process; error 13" for a sharing
// conflict; the system's words for the rest. Empty when the failure does
// not explain the code.
std::string failureText(int32_t code, const VdlOsFailure& failure);

}  // namespace vdl::cli
