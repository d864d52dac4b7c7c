// Positioned reads and writes, size and truncation checked against a byte
// array; write fault injection. Each on a file others may write and on one
// no other open may write (whose size the handle keeps from its own calls:
// it must always be the size the system has).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_content.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::platform {
namespace {

// The parameter is the share mode of the open, so each test runs once per mode and must give the
// same results in both.
class FileIoTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        int error = 0;
        handle = openShared(path, kOpenReadWrite | kOpenCreate, GetParam(), &error);
        ASSERT_GE(handle, 0) << "error " << error;
    }
    // Faults are armed without naming a handle, so one left over from a test that stopped early
    // could hit a later test's writes; it is cleared before anything else.
    void TearDown() override {
        fault::clear();
        closeHandle(handle);
    }
    // The size the handle answers, which must be the system's.
    int64_t checkedSize() {
        int error = 0;
        const int64_t size = fileSize(handle, &error);
        // The second opinion comes by path from the standard library, not through the handle, so a
        // size the handle keeps wrongly cannot agree with itself.
        EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(path)));
        return size;
    }
    // The directory is declared before the path because the path's initializer uses it. TearDown
    // closes the handle before the members are destroyed.
    test::TempDir dir;
    std::string path = dir.file("io.dat");
    int handle = -1;
};

TEST_P(FileIoTest, AgreesWithByteArrayModel) {
    // A fixed seed gives the same sequence on each run, so the step number in a failure message
    // leads back to the same operation.
    std::mt19937 random(20240611);
    std::vector<char> model;
    for (int step = 0; step < 3000; ++step) {
        // Offsets reach 2999 and lengths 399, while truncation sets sizes up to 3499, so transfers
        // fall inside the file, across its end and wholly beyond it.
        const uint64_t offset = random() % 3000;
        const size_t length = random() % 400;
        switch (random() % 8) {
        case 0: {
            const uint64_t size = random() % 3500;
            ASSERT_EQ(truncateFile(handle, size), 0);
            // The new size may be larger than the old one; the file must then grow with zero
            // bytes, as the model does.
            model.resize(size, '\0');
            break;
        }
        case 1:
        case 2:
        case 3: {
            std::vector<char> data(length);
            for (char& c : data) c = static_cast<char>(random());
            const IoResult r = writeAt(handle, data.data(), length, offset);
            ASSERT_EQ(r.error, 0);
            ASSERT_EQ(r.bytes, length);
            // A write beyond the end fills the gap with zeros: with 100 bytes in the file, 10
            // bytes at 150 make it 160 long and 100 to 149 zero. A write of no bytes must not
            // extend the file, hence the test of the length.
            if (length > 0 && model.size() < offset + length) model.resize(offset + length, '\0');
            std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
            break;
        }
        default: {
            // The buffer starts with a nonzero filler, so a read that reports bytes without
            // storing them does not pass for one that read zeros from a gap.
            std::vector<char> data(length, '\x55');
            const IoResult r = readAt(handle, data.data(), length, offset);
            ASSERT_EQ(r.error, 0);
            // A read stops at the end of the file without an error: 300 bytes asked at 900 of 1000
            // give 100. The offset is compared first because the unsigned subtraction would wrap
            // for one past the end.
            const size_t expected = offset >= model.size() ? 0 : std::min<size_t>(length, model.size() - offset);
            ASSERT_EQ(r.bytes, expected) << "step " << step;
            ASSERT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected),
                                   model.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "step " << step;
        }
        }
        ASSERT_EQ(checkedSize(), static_cast<int64_t>(model.size())) << "step " << step;
    }
    EXPECT_EQ(flushFile(handle), 0);
}

TEST_P(FileIoTest, InjectedWriteFaults) {
    // A nonzero shortBy wins over the error: 10 bytes short by 3 report 7 and no error, and short
    // by 25 report 0, not a wrapped count. With both at zero the write fails with kEIO.
    struct Case {
        uint32_t nth;
        int error;
        size_t shortBy;
        size_t bytesOfFaultyWrite;
        int errorOfFaultyWrite;
    } const cases[] = {
        {1, kEIO, 0, 0, kEIO},    {3, kENOSPC, 0, 0, kENOSPC}, {2, kEIO, 3, 7, 0},
        {1, kEIO, 25, 0, 0},      {2, 0, 0, 0, kEIO},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(truncateFile(handle, 0), 0);
        fault::failWrite(c.nth, c.error, c.shortBy);
        // One more write follows the faulty one, to show that the fault is used up after firing
        // once.
        for (uint32_t n = 1; n <= c.nth + 1; ++n) {
            const std::string data(10, static_cast<char>('0' + n));
            // Each write has its own fixed place, whatever the one before it stored. When the
            // second of three stores 7 bytes, bytes 17 to 19 stay a gap that reads as zeros, and
            // the file is still 30 long.
            const IoResult r = writeAt(handle, data.data(), data.size(), (n - 1) * 10);
            const bool faulty = n == c.nth;
            EXPECT_EQ(r.bytes, faulty ? c.bytesOfFaultyWrite : 10u) << "case nth " << c.nth << " write " << n;
            EXPECT_EQ(r.error, faulty ? c.errorOfFaultyWrite : 0) << "case nth " << c.nth << " write " << n;
        }
        EXPECT_EQ(fault::writesSeen(), c.nth + 1);
        // What the faulty write reported is what reached the file.
        std::string expected;
        for (uint32_t n = 1; n <= c.nth + 1; ++n) {
            const size_t bytes = n == c.nth ? c.bytesOfFaultyWrite : 10u;
            expected += std::string(bytes, static_cast<char>('0' + n)) + std::string(10 - bytes, '\0');
        }
        EXPECT_EQ(test::readContent(path), expected) << "case nth " << c.nth;
        EXPECT_EQ(checkedSize(), static_cast<int64_t>(expected.size())) << "case nth " << c.nth;
    }
}

// Four threads make 25 writes each, so the 50th of the 100 falls to an unpredictable thread, but
// to one only. Each thread counts in its own element, and the counts are read after the joins, so
// the test needs no lock.
TEST_P(FileIoTest, FaultFiresOnceAmongThreads) {
    fault::failWrite(50);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const char byte = 'x';
                if (writeAt(handle, &byte, 1, static_cast<uint64_t>(t * 25 + i)).error != 0) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures[0] + failures[1] + failures[2] + failures[3], 1);
    EXPECT_EQ(fault::writesSeen(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Shares, FileIoTest, ::testing::Values(kDenyNone, kDenyWrite),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kDenyNone ? "OthersMayWrite" : "NoOtherWriter");
                         });

}  // namespace
}  // namespace vdl::platform
