// The part of the children of record_hold_test and sharing_test that takes
// the file lock when told and gives it back when told.
#pragma once

#include <cstdint>

#include "child_process.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {

// On an open table: waits for `go`, locks the file, posts `locked`, waits
// for `done`, unlocks and closes. Answers 2 when the lock fails, 3 when the
// unlock fails, else the close's error.
inline int32_t takeFileLockWhenTold(Declaration& decl, Signal& go, Signal& locked, Signal& done) {
    go.wait(30000);
    if (call(decl.file(), FILE_LOCKf).error != 0) return 2;
    locked.post();
    done.wait(30000);
    if (call(decl.file(), FILE_UNLOCK).error != 0) return 3;
    return call(decl.file(), FILE_CLOSE).error;
}

}  // namespace vdl::test
