/*
 * Calls a fake driver, loaded as a shared library, through the runtime's call layer. The fixture
 * loads the driver and binds a one-key declaration to it; the tests then issue statements, post
 * messages and raise events. The driver answers with text describing what reached it, which the
 * tests compare. After each test the string stack and the temporaries must be back at zero.
 */
#include <gtest/gtest.h>


#include <memory>
#include <string>

#include "platform/platform.h"
#include "vdl/program.h"

namespace {

class ProgramCall : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // If the load fails, the test body is skipped but TearDown still runs; both resets then
        // work on empty pointers.
        driver_ = vdl::Driver::load(VDL_FAKE_DRIVER_PATH, &error);
        ASSERT_NE(driver_, nullptr) << error;
        vdl::FileDecl fileDecl;
        fileDecl.name = "f";
        fileDecl.keys = {{"K1", "LABEL1", 0, {}}};
        decl_ = std::make_unique<vdl::Declaration>(fileDecl);
        driver_->bind(*decl_);
    }
    void TearDown() override {
        EXPECT_EQ(Vdl$StackDepth(), 0u);
        EXPECT_EQ(Vdl$LiveTemporaries(), 0u);
        // The declaration is bound to the driver, so it goes first, while the driver is still
        // loaded.
        decl_.reset();
        driver_.reset();
    }
    std::unique_ptr<vdl::Driver> driver_;
    std::unique_ptr<vdl::Declaration> decl_;
};

TEST_F(ProgramCall, LoadsThroughTheRegistration) {
    EXPECT_EQ(driver_->name(), "Fake");
    EXPECT_NE(driver_->entry(), nullptr);
    EXPECT_EQ(vdl::Driver::load("/nonexistent/lib.so"), nullptr);
}

TEST_F(ProgramCall, MarshalsKeyNumbersAndStrings) {
    auto r = vdl::call(decl_->file(), vdl::FILE_SETPROP, decl_->key(0), {-5, 9}, {"value", "7346"});
    EXPECT_EQ(r.value, 7u);
    EXPECT_EQ(r.error, 0);
    ASSERT_TRUE(r.text.has_value());
    // The fake driver echoes its arguments: the key arrives with its label, the numbers keep their
    // order and sign, and the strings come joined by a bar.
    EXPECT_EQ(*r.text, "code=47 key=LABEL1 n0=-5 n1=9 s=value|7346");
}

TEST_F(ProgramCall, ErrorIsClearedBeforeEachCall) {
    auto failed = vdl::call(decl_->file(), vdl::FILE_ADD);
    EXPECT_EQ(failed.error, vdl::VDL_E_NOT_SERVED);
    EXPECT_FALSE(failed.text.has_value());
    auto ok = vdl::call(decl_->file(), vdl::FILE_POSITIONf);
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(ok.text.value_or(""), "pos");
}

TEST_F(ProgramCall, DriverReentersThroughRuntimeStatements) {
    auto r = vdl::call(decl_->file(), vdl::FILE_NEXT);
    // The part after the colon is the driver's own FILE_POSITIONf answer, fetched by a nested call
    // while FILE_NEXT was running.
    EXPECT_EQ(r.text.value_or(""), "next:pos");
}

TEST_F(ProgramCall, UnboundFileAnswersNotServed) {
    vdl::Declaration loose(vdl::FileDecl{});
    Vdl$FILE_CLOSE(loose.file());
    EXPECT_EQ(Vdl$ERRORCODE(), vdl::VDL_E_NOT_SERVED);
    EXPECT_EQ(Vdl$CHANGE_FILE(loose.file(), "fake"), 1);  // bind by registration name
    Vdl$FILE_POSITIONf(loose.file());
    // The statement form leaves its text on the string stack; without this pop TearDown would find
    // a depth of 1.
    EXPECT_EQ(vdl::popString().value_or(""), "pos");
    EXPECT_EQ(Vdl$CHANGE_FILE(loose.file(), "Other"), 0);
}

TEST_F(ProgramCall, PostedDeferredMessagesRunTheBoundEntry) {
    void* self = vdl::platform::loadLibrary(VDL_FAKE_DRIVER_PATH, nullptr);  // the one loaded: counted once more
    ASSERT_NE(self, nullptr);
    int* runs = static_cast<int*>(vdl::platform::librarySymbol(self, "fake_deferred_runs"));
    ASSERT_NE(runs, nullptr);
    // The counter lives in the library and may already be above zero, so only the difference is
    // checked.
    const int before = *runs;
    void* window = Wsl$GetActiveWindow();
    Wsl$PostMessage(window, 0xB020, 0, reinterpret_cast<uintptr_t>(decl_->file()));
    Wsl$PostMessage(window, 0x1234, 0, 0);  // another message: taken off, nothing run
    Wsl$PostMessage(window, 0xB020, 0, reinterpret_cast<uintptr_t>(decl_->file()));
    EXPECT_EQ(Vdl$PendingMessages(), 3u);
    EXPECT_EQ(*runs, before);  // nothing runs until the program asks
    // The answer counts messages taken off the queue, not entries run: three here, though only two
    // reach the driver.
    EXPECT_EQ(Vdl$RunPostedMessages(), 3u);
    EXPECT_EQ(*runs, before + 2);
    EXPECT_EQ(Vdl$PendingMessages(), 0u);
    vdl::platform::unloadLibrary(self);
}

TEST_F(ProgramCall, EventsGoToTheInstalledCallback) {
    EXPECT_EQ(Wsl$DoEvent(0xA240, 0), 0);  // default: go on
    int seen = 0;
    Vdl$SetEventCallback(
        [](uint32_t event, int32_t, void* context) -> int32_t {
            *static_cast<int*>(context) = static_cast<int>(event);
            return 1;
        },
        &seen);
    EXPECT_EQ(Wsl$DoEvent(0xA241, 0), 1);
    EXPECT_EQ(seen, 0xA241);
    // The callback holds a pointer to the local `seen`, so it is taken out before that variable
    // goes away.
    Vdl$SetEventCallback(nullptr, nullptr);
}

}  // namespace
