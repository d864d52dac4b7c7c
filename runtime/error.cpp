// The one exception type of the driver and its runtime. Its key function
// lives here, so that the type information is emitted once, in this library,
// and an Error thrown in one module is caught by its type in another.
#include "vdl/error.h"

#include <cstdio>
#include <utility>

namespace vdl {

Error::Error(int32_t code, std::string text) : code_(code), text_(std::move(text)) {
    if (text_.empty()) text_ = "error " + std::to_string(code_);
}

Error::~Error() = default;

const char* Error::what() const noexcept { return text_.c_str(); }

}  // namespace vdl
