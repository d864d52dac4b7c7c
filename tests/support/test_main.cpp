// The main of every test program: a program started as a named child
// (`--vdl-child=NAME ARG...`, see child_process.h) runs that child and
// exits with its answer; otherwise it runs its tests.
#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv) {
    int code = 0;
    if (vdl::test::runNamedChild(argc, argv, &code)) return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
