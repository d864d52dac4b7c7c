// The design-time interface object reached through the registration
// record's factory: its reference count, what it supports and its import.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/remote_interface.h"
#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace {

using vdl::driver::DriverInterfaceTable;

// The factory of the loaded library, as a tool finds it.
DriverInterfaceTable* makeInterface(vdl::Declaration& any) {
    auto r = vdl::call(any.file(), vdl::FILE_SEND, nullptr, {}, {"REGISTER"});
    const auto* reg = reinterpret_cast<const V21DrvReg*>(r.value);
    if (!reg || !reg->interfaceFactory) return nullptr;
    return reinterpret_cast<vdl::driver::InterfaceFactory>(reg->interfaceFactory)();
}

// The count as the object holds it, in its common part.
int32_t references(DriverInterfaceTable* object) {
    return static_cast<vdl::driver::DriverInterface*>(object)->references();
}

TEST(Interface, CountsReferencesAndDiesBelowZero) {
    vdl::test::TempDir dir;
    auto d = vdl::test::declare(vdl::test::sampleDecl(dir.file("t")));
    DriverInterfaceTable* object = makeInterface(*d);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(references(object), 0);
    // Added and dropped from several threads at once, the count comes back.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 1000; ++i) object->addReference();
            for (int i = 0; i < 1000; ++i) EXPECT_FALSE(object->dropReference());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(references(object), 0);
    object->addReference();
    EXPECT_FALSE(object->dropReference());  // back to 0: still alive
    EXPECT_TRUE(object->dropReference());   // to -1: destroyed (the sanitizer sees a leak otherwise)
}

TEST(Interface, SupportsOneAndTheOptionBuilderTwo) {
    vdl::test::TempDir dir;
    auto d = vdl::test::declare(vdl::test::sampleDecl(dir.file("t")));
    DriverInterfaceTable* object = makeInterface(*d);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->supports(1));
    EXPECT_TRUE(object->supports(2));
    EXPECT_FALSE(object->supports(3));
    EXPECT_FALSE(object->openOptionBuilder());  // no driver string to build
    EXPECT_TRUE(object->dropReference());
}

TEST(Interface, ImportActivatesAndRefusesAnOpenFile) {
    vdl::test::TempDir dir;
    auto d = vdl::test::declare(vdl::test::sampleDecl(dir.file("t")));
    DriverInterfaceTable* object = makeInterface(*d);
    ASSERT_NE(object, nullptr);
    auto fresh = vdl::test::declare(vdl::test::sampleDecl(dir.file("t")));
    ASSERT_EQ(fresh->file()->block, nullptr);
    object->import(fresh->file());
    EXPECT_NE(fresh->file()->block, nullptr);  // the blocks stay activated
    ASSERT_EQ(vdl::call(fresh->file(), vdl::FILE_CREATE).error, 0);
    ASSERT_EQ(vdl::call(fresh->file(), vdl::FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(object->import(fresh->file()), vdl::VDL_E_FILE_OPEN);
    EXPECT_EQ(Vdl$ERRORCODE(), vdl::VDL_E_FILE_OPEN);
    EXPECT_TRUE(object->dropReference());
}

}  // namespace
