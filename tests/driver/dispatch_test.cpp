// The entry's routing and its contract: errors posted, strings popped and
// freed, string results pushed, unknown codes answered with 80.
#include <gtest/gtest.h>

#include <set>

#include "driver/arguments.h"
#include "driver_fixture.h"
#include "temp_dir.h"

namespace {

using vdl::test::declare;
using vdl::test::sampleDecl;

// Codes the entry serves; every other code answers 80.
const std::set<uint32_t> kServed = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
    0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x23, 0x24, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x34, 0x36, 0x38, 0x39, 0x3A,
    0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x47, 0x48, 0x49, 0x4A, 0x52, 0x54, 0x55, 0x56, 0x5B, 0x5C,
    0x5D, 0x5F, 0x62, 0x63, 0x66, 0x68, 0x6B, 0x6C};

// Shapes the call by the driver's own answers for the code: key 0 only where takesKey says so, and
// as many strings as stringCount gives. A code with one or two strings also gets a single zero
// argument; any other count goes out with two zeros and no strings.
vdl::CallResult callWithArguments(vdl::Declaration& decl, uint32_t code) {
    VdlKeyDecl* key = vdl::driver::takesKey(code) ? decl.key(0) : nullptr;
    int strings = vdl::driver::stringCount(code);
    if (strings == 2) return vdl::call(decl.file(), code, key, {0}, {"a", "b"});
    if (strings == 1) return vdl::call(decl.file(), code, key, {0}, {"x"});
    return vdl::call(decl.file(), code, key, {0, 0});
}

// Each code gets a fresh declaration, so a block left open or marked by one code cannot change
// what the next one meets. The depth is taken after declaring and just before the call, so a
// difference can only come from that call: an argument left unpopped, one popped too many, or a
// result nobody took.
TEST(Dispatch, EveryCodeKeepsTheStringStackBalanced) {
    vdl::test::TempDir dir;
    for (uint32_t code = 0; code <= 0x70; ++code) {
        if (code == 0x23 || code == 0x27) continue;  // driver lock: its own test
        auto decl = declare(sampleDecl(dir.file("t")));
        uint32_t depth = Vdl$StackDepth();
        vdl::CallResult r = callWithArguments(*decl, code);
        EXPECT_EQ(Vdl$StackDepth(), depth) << "code " << std::hex << code;
        EXPECT_EQ(Vdl$LiveTemporaries(), 0u) << "code " << std::hex << code;
        // Served codes may well fail here, with zero arguments on a file that was never opened, so
        // their error is not checked. Only the unserved ones have a fixed answer.
        if (!kServed.count(code)) {
            EXPECT_EQ(r.error, vdl::VDL_E_NOT_SERVED) << "code " << std::hex << code;
        }
        // The string result is due whether or not the call succeeded, since the caller pops one
        // for such a code either way.
        if (vdl::driver::returnsString(code)) {
            EXPECT_TRUE(r.text.has_value()) << "code " << std::hex << code;
        }
    }
}

TEST(Dispatch, UnknownCodesWithStringsAnswer80AndPushEmptyResults) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("t")));
    for (uint32_t code : {0x22u, 0x4Eu, 0x4Fu, 0x58u, 0x59u, 0x5Au, 0x61u, 0x60u}) {
        vdl::CallResult r = callWithArguments(*decl, code);
        EXPECT_EQ(r.error, vdl::VDL_E_NOT_SERVED) << std::hex << code;
        // Of the codes in this list these two return a string, so even a refused call has to leave
        // one for the caller to pop.
        if (code == 0x4F || code == 0x60) {
            ASSERT_TRUE(r.text.has_value());
            EXPECT_EQ(*r.text, "");
        }
    }
}

TEST(Dispatch, CodesAnsweredByTheEntry) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("orders"));
    auto decl = declare(fileDecl);

    // The file is neither created nor opened; the name comes from the declaration alone.
    auto name = vdl::call(decl->file(), vdl::FILE_NAME);
    EXPECT_EQ(name.error, 0);
    EXPECT_EQ(name.text.value_or("?"), dir.file("orders"));

    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_SEQUENCEKEY).value, 0u);
    EXPECT_EQ(vdl::call(decl->file(), vdl::GET_ENTRY).value,
              reinterpret_cast<VdlResult>(vdl::test::driver().registration()->entry));
    EXPECT_EQ(vdl::call(decl->file(), vdl::NOOP_5C).error, 0);
    EXPECT_EQ(vdl::call(decl->file(), vdl::KEY_SETPROP, decl->key(0), {1}, {"v", "1"}).error, 0);

    // The address of the registration comes back twice, as the value and as decimal text.
    auto reg = vdl::call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"REGISTER"});
    EXPECT_EQ(reg.value, reinterpret_cast<VdlResult>(vdl::test::driver().registration()));
    EXPECT_EQ(reg.text.value_or(""), std::to_string(reinterpret_cast<uintptr_t>(vdl::test::driver().registration())));
    // "REGISTER" on a closed file marks the blocks to be rebuilt.
    Drv_FCB* before = decl->file()->block;
    // The calls above have already built the block, so there is one to mark.
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(+(before->needsReactivation), 1);
    // Any ordinary call rebuilds a marked block first. The block is then read from the file again,
    // because the old pointer may refer to freed memory.
    vdl::call(decl->file(), vdl::FILE_NAME);
    EXPECT_NE(+(decl->file()->block), nullptr);
    EXPECT_EQ(+(decl->file()->block->needsReactivation), 0);
}

TEST(Dispatch, ErrorsOfTheEntryItself) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("t"));
    // Takes away the VDL_FO_CREATE that sampleDecl sets.
    fileDecl.attributes = 0;  // may not be created
    auto decl = declare(fileDecl);
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_CREATE).error, vdl::VDL_E_NO_CREATE);
    // A failed create marks the blocks for rebuilding.
    EXPECT_EQ(+(decl->file()->block->needsReactivation), 1);

    auto unnamed = sampleDecl("");
    auto nameless = declare(unnamed);
    EXPECT_EQ(vdl::call(nameless->file(), vdl::FILE_OPEN, nullptr, {0x42}).error, vdl::VDL_E_NO_NAME);
}

// Were the answer 0 on failure, a loop running until one of these is true would never end on a
// file that cannot be read.
TEST(Dispatch, BofAndEofAnswerOneWhenTheCallFails) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("t")));
    for (uint32_t code : {uint32_t(vdl::FILE_BOF), uint32_t(vdl::FILE_EOF)}) {
        auto r = vdl::call(decl->file(), code);  // the file is not open
        EXPECT_NE(r.error, 0);
        EXPECT_EQ(r.value, 1u);
        EXPECT_EQ(Vdl$ERRORCODE(), r.error);
    }
}

TEST(Dispatch, NoopBeforeAnyLockPostsNothing) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("t")));
    // The 99 is posted beforehand and the entry called directly, so a changed code could only be
    // the entry's doing.
    Vdl$seterror(99);
    VdlSlot slots[8] = {};
    EXPECT_EQ(+(decl->file()->block), nullptr);
    EXPECT_EQ(vdl::test::driver().entry()(vdl::NOOP_4A, decl->file(), slots), 0u);
    EXPECT_EQ(Vdl$ERRORCODE(), 99);           // nothing posted, nothing cleared
    EXPECT_EQ(+(decl->file()->block), nullptr);  // and no activation
    // Keeps the 99 from reaching later tests in the same process.
    Vdl$clearerror();
}

}  // namespace
