// Connecting a file object to a remote server through the connection
// property, with a remote service stood in by this test: the answers
// without a service, the refusal of local opens while connected, the second
// connect, the look-up failures and the hand-over of each operation.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

using vdl::test::declare;
using vdl::test::sampleDecl;

constexpr const char* kConnection = "29510";  // the connection property, in decimal

// What the stand-in service saw and what it answers.
struct FakeService {
    // The defaults describe a service that finds everything and answers 0, so a test changes only
    // the step it wants to fail.
    bool haveDriver = true;
    bool haveFile = true;
    std::string driverName, connection;
    std::vector<std::string> calls;  // "code args"
    int destroyed = 0;
    int32_t answer = 0;
} fake;

// Only the addresses of these two are used, as opaque handles. The callbacks compare pointers,
// which shows that the driver hands back exactly what the look-ups returned.
int driverToken, fileToken;

// The two strings come off the runtime's string stack, last pushed first: the connection, then the
// driver name. Popping them in the other order would swap the two fields.
void* findDriver() {
    fake.connection = vdl::popString().value_or("");
    fake.driverName = vdl::popString().value_or("");
    return fake.haveDriver ? &driverToken : nullptr;
}

void* findFile(void* driver, fileObject*, int32_t flags) {
    EXPECT_EQ(driver, &driverToken);
    EXPECT_EQ(flags, 0);
    return fake.haveFile ? &fileToken : nullptr;
}

// The copy has room for the terminating zero and comes from malloc. callFile passes the pointer
// out and keeps none, so the receiver holds the only reference to it.
char* heapText(const char* text) {
    char* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(p, text);
    return p;
}

// The code alone decides which arguments follow, so each case must read them with the right types
// and in the right order; a mismatch is undefined behaviour. The call is recorded as text and
// answered with fake.answer, whatever the code.
int32_t callFile(void* remote, uint32_t code, ...) {
    EXPECT_EQ(remote, &fileToken);
    va_list ap;
    va_start(ap, code);
    std::string line = std::to_string(code);
    switch (code) {
        case vdl::FILE_OPEN: case vdl::FILE_OPEN2: case vdl::FILE_DESTROY:
            line += " " + std::to_string(va_arg(ap, uint32_t));
            break;
        case vdl::FILE_SETk:
            line += " " + std::to_string(va_arg(ap, int32_t));
            break;
        // The key's index comes first, then two pointers to fill. The length of 3 leaves out the
        // terminating zero of "pos".
        case vdl::FILE_POSITIONk: {
            line += " " + std::to_string(va_arg(ap, int32_t));
            char** out = va_arg(ap, char**);
            uint32_t* length = va_arg(ap, uint32_t*);
            *out = heapText("pos");
            *length = 3;
            break;
        }
        // The first number is read only to reach the text behind it. The text is taken by its
        // length, so it needs no terminator.
        case vdl::FILE_RESETf: {
            (void)va_arg(ap, int32_t);
            const char* text = va_arg(ap, const char*);
            uint32_t length = va_arg(ap, uint32_t);
            line += " " + std::string(text, length);
            break;
        }
        // Arguments arrive two ways: the numbers and the flags pointer as variadic arguments, the
        // strings on the stack with the property above the value. Setting 29443 to "v" is thus
        // recorded as "71 29443 29443=v".
        case vdl::FILE_SETPROP: {
            line += " " + std::to_string(va_arg(ap, int32_t));
            (void)va_arg(ap, uint32_t);
            uint32_t* flags = va_arg(ap, uint32_t*);
            *flags = 0x41;
            std::string property = vdl::popString().value_or("?");
            std::string value = vdl::popString().value_or("?");
            line += " " + property + "=" + value;
            break;
        }
        // Other codes are recorded by number alone, for example NEXT as "24" and CLOSE as "7".
        default:
            break;
    }
    va_end(ap);
    fake.calls.push_back(line);
    return fake.answer;
}

void destroyFile(void* driver, fileObject*, int32_t) {
    EXPECT_EQ(driver, &driverToken);
    ++fake.destroyed;
}

class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        vdl::test::driver();
        // The record is global, so calls and switches of an earlier test would otherwise carry
        // over.
        fake = FakeService{};
    }
    // The hooks are global too. They go even after a failed assertion, and only once the
    // declarations local to the test body are gone.
    void TearDown() override { uninstall(); }
    // Called by the tests that want a service rather than by SetUp, since one test needs the hooks
    // to be null.
    static void install() {
        _FindRemoteDriver = &findDriver;
        _FindRemoteFile = &findFile;
        _CallRemoteFile = &callFile;
        _DestroyRemoteFile = &destroyFile;
    }
    static void uninstall() {
        _FindRemoteDriver = nullptr;
        _FindRemoteFile = nullptr;
        _CallRemoteFile = nullptr;
        _DestroyRemoteFile = nullptr;
    }
    // The value goes before the property number; an empty value asks for the disconnect.
    static int32_t connect(vdl::Declaration& d, std::string_view value) {
        return vdl::call(d.file(), vdl::FILE_SETPROP, nullptr, {0}, {value, kConnection}).error;
    }
    static std::string connection(vdl::Declaration& d) {
        // The "?" keeps a missing text apart from the empty one that a file without a connection
        // must give.
        return vdl::call(d.file(), vdl::FILE_GETPROP, nullptr, {0}, {kConnection}).text.value_or("?");
    }
    static bool remoteFlag(vdl::Declaration& d) { return (d.file()->attributes2 & VDL_FO2_REMOTE) != 0; }
    static int32_t create(vdl::Declaration& d) { return vdl::call(d.file(), vdl::FILE_CREATE).error; }
    // The mode 0x42 is 66 in decimal, the form in which a forwarded open is recorded.
    static int32_t open(vdl::Declaration& d) { return vdl::call(d.file(), vdl::FILE_OPEN, nullptr, {0x42}).error; }
    vdl::test::TempDir dir;
};

TEST_F(Connect, WithoutAServiceAnswers80AndStaysLocal) {
    auto d = declare(sampleDecl(dir.file("t")));
    EXPECT_EQ(connect(*d, "host/t"), vdl::VDL_E_NOT_SERVED);
    EXPECT_FALSE(remoteFlag(*d));
    EXPECT_EQ(connection(*d), "");
    EXPECT_EQ(connect(*d, ""), 0);  // disconnecting a local file is nothing
    EXPECT_EQ(create(*d), 0);
    EXPECT_EQ(open(*d), 0);
}

TEST_F(Connect, FailedLookUpsLeaveTheFileLocal) {
    install();
    auto d = declare(sampleDecl(dir.file("t")));
    // The two look-ups fail one at a time because each has an error code of its own.
    fake.haveDriver = false;
    EXPECT_EQ(connect(*d, "host/t"), vdl::VDL_E_REMOTE_DRIVER);
    fake.haveDriver = true;
    fake.haveFile = false;
    EXPECT_EQ(connect(*d, "host/t"), vdl::VDL_E_REMOTE);
    EXPECT_FALSE(remoteFlag(*d));
    EXPECT_EQ(connection(*d), "");
    EXPECT_EQ(create(*d), 0);  // no connection left behind: local work goes on
    EXPECT_EQ(open(*d), 0);
}

TEST_F(Connect, ConnectedFileForwardsRefusesAndDisconnects) {
    install();
    auto other = declare(sampleDecl(dir.file("local")));
    ASSERT_EQ(create(*other), 0);
    auto d = declare(sampleDecl(dir.file("t")));
    ASSERT_EQ(connect(*d, "host:1/t"), 0);
    EXPECT_TRUE(remoteFlag(*d));
    EXPECT_EQ(fake.driverName, "Vandrel");
    EXPECT_EQ(fake.connection, "host:1/t");
    EXPECT_EQ(connection(*d), "host:1/t");
    EXPECT_EQ(connect(*d, "host:2/t"), vdl::VDL_E_REMOTE);  // already remote
    EXPECT_EQ(open(*other), vdl::VDL_E_REMOTE_IN_USE);   // local opens wait for the disconnect

    // Drops anything recorded so far, so that the list compared below holds just the calls that
    // follow.
    fake.calls.clear();
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_SETk, d->key(1)).error, 0);
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_NEXT).error, 0);
    auto position = vdl::call(d->file(), vdl::FILE_POSITIONk, d->key(1));
    EXPECT_EQ(position.error, 0);
    EXPECT_EQ(position.text.value_or("?"), "pos");
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_RESETf, nullptr, {}, {"abc"}).error, 0);
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_SETPROP, nullptr, {0}, {"v", "29443"}).error, 0);
    const uint32_t flags = d->file()->block->stateFlags;  // the block is packed: read by value
    EXPECT_EQ(flags, 0x41u);                               // the remote file's state flags
    // Refused before it reaches the service: the list expected below has no entry for it.
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_ADD).error, vdl::VDL_E_NOT_SERVED);
    // Each entry is the code and its arguments, so "44 1" is SETk with the second key, passed as
    // its index 1.
    const std::vector<std::string> expected = {"25 66", "44 1", "24", "62 1", "63 abc", "71 29443 29443=v"};
    EXPECT_EQ(fake.calls, expected);

    fake.answer = vdl::VDL_E_NO_FILE;  // the server's error is the call's error, posted
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_NEXT).error, vdl::VDL_E_NO_FILE);
    fake.answer = 0;

    fake.haveFile = false;  // the handle is found afresh on every call
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_NEXT).error, vdl::VDL_E_REMOTE);
    fake.haveFile = true;
    fake.calls.clear();
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_CLOSE).error, 0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"7"});

    // The disconnect must destroy the remote file once and also lift the bar on local opens, which
    // the last open here checks.
    EXPECT_EQ(connect(*d, ""), 0);
    EXPECT_EQ(fake.destroyed, 1);
    EXPECT_FALSE(remoteFlag(*d));
    EXPECT_EQ(connection(*d), "");
    EXPECT_EQ(open(*other), 0);
}

TEST_F(Connect, DestroyForwardsAndDropsTheConnection) {
    install();
    auto other = declare(sampleDecl(dir.file("local")));
    ASSERT_EQ(create(*other), 0);
    {
        // The inner scope ends this declaration before the other file is opened, but the flag must
        // already be off while it lives.
        auto d = declare(sampleDecl(dir.file("t")));
        ASSERT_EQ(connect(*d, "host/t"), 0);
        fake.calls.clear();
        EXPECT_EQ(vdl::call(d->file(), vdl::FILE_DESTROY, nullptr, {0}).error, 0);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"104 0"});
        EXPECT_EQ(fake.destroyed, 1);
        EXPECT_FALSE(remoteFlag(*d));
    }
    // A connection still counted after the destroy would make this answer VDL_E_REMOTE_IN_USE.
    EXPECT_EQ(open(*other), 0);
}

}  // namespace
