// Property sets: each followed by the get that shows the new value and by an
// operation that shows its effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "property_fixture.h"
#include "temp_dir.h"

namespace {

using namespace vdl;
using namespace vdl::test;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PropertySet : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.file("t");
        decl_ = declare(propertyDecl(base_));
        ASSERT_EQ(call(file(), FILE_CREATE).error, 0);
    }
    void TearDown() override {
        if (decl_) call(file(), FILE_CLOSE);
    }
    fileObject* file() { return decl_->file(); }
    std::string get(int32_t property, intptr_t n = 0) { return getProp(file(), property, n).text.value_or("<none>"); }

    TempDir dir_;
    std::string base_;
    std::unique_ptr<Declaration> decl_;
};

TEST_F(PropertySet, FileNameIsNotRefreshedFromTheDeclarationAfterwards) {
    ASSERT_EQ(setProp(file(), 0x7316, dir_.file("other")), 0);
    EXPECT_EQ(get(0x7316), dir_.file("other.DAT")) << "completed as at activation";
    // FILE_CREATE refreshes the block's strings from the declaration while
    // the file is closed: the name set by property stays.
    std::filesystem::remove(base_ + ".DAT");
    ASSERT_EQ(call(file(), FILE_CREATE).error, 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("other.DAT")));
    EXPECT_FALSE(std::filesystem::exists(base_ + ".DAT"));
    EXPECT_EQ(get(0x7316), dir_.file("other.DAT"));
}

TEST_F(PropertySet, DriverStringTakesEffectWhenTheBlocksAreNextBuilt) {
    auto ignoreStatus = [&] { return call(file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS"}).text; };
    ASSERT_EQ(setProp(file(), 0x7314, "IGNORESTATUS=ON"), 0);
    EXPECT_EQ(get(0x7314), "IGNORESTATUS=ON") << "kept against the declaration's";
    EXPECT_EQ(ignoreStatus(), "OFF") << "not applied yet";
    file()->block->refreshRequested = 1;  // the runtime asks for the blocks again
    EXPECT_EQ(ignoreStatus(), "ON");
    EXPECT_EQ(get(0x7314), "IGNORESTATUS=ON");
}

TEST_F(PropertySet, DeferralAndItsProgressInterval) {
    struct Case {
        std::vector<std::string> values;
        bool deferred;
        int16_t interval;  // when deferred
    };
    const std::vector<Case> cases = {
        {{"150"}, true, 1},  {{"-5"}, true, 100}, {{"1"}, true, 100},
        {{"50", "0"}, false, 0}, {{"30", "30"}, true, 71},
    };
    ASSERT_EQ(call(file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.back());
        for (const std::string& v : c.values) ASSERT_EQ(setProp(file(), 0x7306, v), 0);
        const Drv_FCB* fcb = file()->block;
        EXPECT_EQ((fcb->stateFlags & VDL_SF_DEFER_NEXT) != 0, c.deferred);
        if (c.deferred) {
            EXPECT_EQ(+fcb->progressInterval, c.interval);
        }
        // The effect: a build is posted to the event loop (answering 0 at
        // once), or runs now (whatever the build answers, nothing posted).
        const uint32_t pending = Vdl$PendingMessages();
        const int32_t built = call(file(), FILE_BUILD).error;
        if (c.deferred) {
            EXPECT_EQ(built, 0);
        }
        EXPECT_EQ(Vdl$PendingMessages(), pending + (c.deferred ? 1u : 0u));
        Vdl$RunPostedMessages();
        EXPECT_EQ(get(0x7306), "") << "no deferred run outside the event loop";
    }
}

TEST_F(PropertySet, FlagsNamesAndMemoText) {
    ASSERT_EQ(setProp(file(), 0x7313, "1"), 0);
    EXPECT_EQ(get(0x7313), "1");
    ASSERT_EQ(setProp(file(), 0x7313, "0"), 0);
    EXPECT_EQ(get(0x7313), "");
    ASSERT_EQ(setProp(file(), 0x7318, "0"), 0);
    EXPECT_EQ(get(0x7318), "");
    ASSERT_EQ(setProp(file(), 0x7316, "Renamed", 2), 0);
    EXPECT_EQ(get(0x7316, 2), "Renamed");
    EXPECT_EQ(get(0x7317, 2), "P:NAME") << "the first name stays";
    EXPECT_EQ(setProp(file(), 0x7316, "x", 99), 0) << "a field out of range is no error";
    ASSERT_EQ(setProp(file(), 0x7316, "NEWMEMO", -1), 0);
    EXPECT_EQ(get(0x7316, -1), "NEWMEMO");
    ASSERT_EQ(setProp(file(), 0x7C00, "stored", -1), 0);
    EXPECT_EQ(decl_->memo(0), "stored") << "the memo buffer itself, blank-padded";
    EXPECT_EQ(decl_->memo(0, false).size(), 100u);
    EXPECT_EQ(setProp(file(), 0x7000, "anything"), 0) << "unknown: nothing, no error";
    EXPECT_EQ(call(file(), KEY_SETPROP, decl_->key(0), {0}, {"x", "29462"}).error, 0);
    EXPECT_EQ(getKeyProp(decl_->key(0), 0x7316).text, "PKEY1") << "no key property is settable";
}

TEST_F(PropertySet, LogoutMembershipNeedsAnOpenFile) {
    EXPECT_EQ(setProp(file(), 0x7301, "0"), VDL_E_FILE_OPEN);
    ASSERT_EQ(call(file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    const uint32_t before = Vdl$LogoutFileCount();
    ASSERT_EQ(setProp(file(), 0x7301, "0"), 0);
    EXPECT_EQ(Vdl$LogoutFileCount(), before + 1);
    EXPECT_EQ(get(0x7301), std::to_string(before + 1)) << "its place in the runtime's list";
    ASSERT_EQ(setProp(file(), 0x7301, "-1"), 0);
    EXPECT_EQ(get(0x7301), "0");
    EXPECT_EQ(Vdl$LogoutFileCount(), before);
}

// The trace properties log into a named file; the owner string, a secret,
// is answered to the program but never reaches the trace.
TEST_F(PropertySet, TraceLogsIntoANamedFileAndNeverTheOwner) {
    const std::string trace = dir_.file("trace.log");
    ASSERT_EQ(setProp(file(), 0x7303, trace), 0);
    EXPECT_EQ(get(0x7303), trace);
    ASSERT_EQ(setProp(file(), 0x7302, "a message line"), 0);
    ASSERT_EQ(setProp(file(), 0x7315, "s3cret-owner"), 0);
    EXPECT_EQ(get(0x7315), "s3cret-owner");
    ASSERT_EQ(setProp(file(), 0x7329, "257"), 0);  // the low byte counts
    EXPECT_EQ(get(0x7329), "1");
    ASSERT_EQ(setProp(file(), 0x734E, "256"), 0);
    EXPECT_EQ(get(0x734E), "");
    ASSERT_EQ(setProp(file(), 0x7303, ""), 0);
    EXPECT_EQ(get(0x7303), "") << "no longer logging";
    ASSERT_EQ(setProp(file(), 0x7302, "after the end"), 0);

    const std::string logged = readFile(trace);
    EXPECT_NE(logged.find("\na message line\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("op=0x48"), std::string::npos) << "operations are traced meanwhile";
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("after the end"), std::string::npos);
}

// The change of driver destroys this driver's blocks through the runtime;
// the runtime then binds the file to the driver named.
TEST_F(PropertySet, ChangeOfDriver) {
    ASSERT_EQ(call(file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    EXPECT_EQ(setProp(file(), 0x730D, "Fake"), VDL_E_NEEDS_CLOSED);
    EXPECT_EQ(setProp(file(), 0x734F, "1"), VDL_E_NEEDS_CLOSED);
    ASSERT_EQ(call(file(), FILE_CLOSE).error, 0);

    // No such driver: the blocks are gone all the same, the file stays with
    // this driver and gets fresh blocks (without the property set before).
    ASSERT_EQ(setProp(file(), 0x7313, "1"), 0);
    const uint32_t released = activationLog(file()).deactivateCalls;
    EXPECT_EQ(setProp(file(), 0x730D, "NoSuchDriver"), VDL_E_REMOTE_IN_USE);
    EXPECT_EQ(file()->block, nullptr);
    EXPECT_EQ(activationLog(file()).deactivateCalls, released + 1);
    EXPECT_EQ(get(0x7313), "");
    EXPECT_EQ(get(0x730D), "Vandrel");

    // By number (load order: this driver 1, the other one 2) and by name.
    std::string error;
    auto fake = Driver::load(VDL_FAKE_DRIVER_PATH, &error);
    ASSERT_TRUE(fake) << error;
    EXPECT_EQ(setProp(file(), 0x734F, "2"), 0);
    EXPECT_EQ(file()->block, nullptr);
    EXPECT_EQ(call(file(), FILE_POSITIONf).text, "pos") << "the other driver answers now";
    driver().bind(*decl_);
    EXPECT_EQ(setProp(file(), 0x730D, "fake"), 0) << "names compare without case";
    EXPECT_EQ(call(file(), FILE_POSITIONf).text, "pos");
    driver().bind(*decl_);
}

}  // namespace
