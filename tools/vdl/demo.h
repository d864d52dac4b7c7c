// `vdl demo`: loads the driver as a program would and shows what it offers.
#pragma once

#include <string>

namespace vdl::cli {

struct DemoOptions {
    std::string driver;
};

int runDemo(const DemoOptions& options);

}  // namespace vdl::cli
