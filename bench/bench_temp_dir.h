// A fresh directory for one benchmark's files, removed with everything in
// it: the same helper the tests use.
#pragma once

#include "temp_dir.h"

namespace vdl::bench {

using TempDir = vdl::test::TempDir;

}  // namespace vdl::bench
