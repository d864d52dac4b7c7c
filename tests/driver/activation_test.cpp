// Control blocks built from a declaration, the refusals, and release.
#include <gtest/gtest.h>

#include <cstring>
#ifdef _WIN32
#include <io.h>
#endif
#include <filesystem>
#include <string>

#include "driver_fixture.h"
#include "temp_dir.h"

namespace {

using vdl::FieldDecl;
using vdl::FieldType;
using vdl::FileDecl;
using vdl::test::declare;
using vdl::test::sampleDecl;

// Makes a call that needs no open file, which is enough to have the control blocks built. Returns
// the block the file object then points to, or null when the declaration was refused. The error is
// dropped unless the caller asks for it.
Drv_FCB* activate(vdl::Declaration& decl, int32_t* error = nullptr) {
    auto r = vdl::call(decl.file(), vdl::FILE_SEQUENCEKEY);
    if (error) *error = r.error;
    return decl.file()->block;
}

TEST(Activation, BuildsBlocksFromTheDeclaration) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("cust")));
    Drv_FCB* fcb = activate(*decl);
    ASSERT_NE(fcb, nullptr);
    EXPECT_STREQ(fcb->fileName, (dir.file("cust") + ".DAT").c_str());
    // The unary plus here and below hands the macros a value instead of a reference into the
    // block. It also widens small integers, so a failure prints a number and not a character.
    EXPECT_EQ(+(fcb->fileObject), decl->file());
    EXPECT_EQ(+(fcb->recordBuffer), decl->record());
    EXPECT_EQ(+(fcb->recordLength), 4u + 20 + 6 + 8 + 1);
    EXPECT_EQ(+(fcb->declAttributes), VDL_DA_CREATE);
    // Activation opens no file: the data, key and memo handles all stay at -1 until an open.
    EXPECT_EQ(+(fcb->dataHandle), -1);
    EXPECT_NE(+(fcb->trace), nullptr);

    ASSERT_EQ(+(fcb->fieldCount), 5u);
    const Drv_FLD& name = fcb->fields[1];
    EXPECT_EQ(+(name.fieldType), 18);
    // The name follows the 4 bytes of the number field, so the offsets build up in declaration
    // order.
    EXPECT_EQ(+(name.fieldOffset), 4u);
    EXPECT_STREQ(name.fieldName, "CUS:NAME");
    EXPECT_EQ(+(name.nameFromFirst), 1);
    EXPECT_EQ(+(name.typeInfo.string.length), 20u);
    EXPECT_EQ(+(name.fieldNumber), 1u);
    const Drv_FLD& balance = fcb->fields[2];
    EXPECT_EQ(+(balance.typeInfo.decimal.bytesPerElement), 6);
    EXPECT_EQ(+(balance.typeInfo.decimal.places), 2);

    ASSERT_EQ(+(fcb->keyCount), 2u);
    const Drv_KCB& byName = fcb->keys[1];
    EXPECT_EQ(+(byName.owner), fcb);
    // Two ways of counting side by side: keyIndex starts at 0 and keyNumber at 1, so the second
    // key has 1 and 2. Fields are numbered from 0.
    EXPECT_EQ(+(byName.keyIndex), 1u);
    EXPECT_EQ(+(byName.keyNumber), 2);
    EXPECT_EQ(+(byName.keyHandle), -1);
    // The name component takes 20 bytes, which leaves 4 for the second component.
    EXPECT_EQ(+(byName.keyLength), 24);
    EXPECT_EQ(+(byName.keyAttributes), VDL_KA_DUPLICATES | VDL_KA_NOCASE);
    ASSERT_EQ(+(byName.componentCount), 2u);
    // Components point into the block's own field array instead of holding copies, so they are
    // valid only as long as that array stays in place.
    EXPECT_EQ(+(byName.components[0].field), &fcb->fields[1]);
    EXPECT_EQ(+(decl->key(1)->block), &fcb->keys[1]);
    EXPECT_NE(+(fcb->positionEntry), nullptr);

    ASSERT_EQ(+(fcb->memoCount), 1u);
    const Drv_MCB& memo = fcb->memos[0];
    EXPECT_EQ(+(memo.memoSize), 1000u);
    EXPECT_EQ(+(memo.memoHandle), -1);
    EXPECT_EQ(+(decl->memoDecl(0)->memoNumber), 1);
    // The runtime's memo declaration and the control block share one buffer, so text set through
    // the declaration is what the driver sees.
    EXPECT_EQ(+(decl->memoDecl(0)->buffer), memo.memoBuffer);
    for (uint32_t i = 0; i < memo.memoSize; ++i) ASSERT_EQ(memo.memoBuffer[i], ' ');
}

TEST(Activation, EmptyDeclarationsLeaveEmptyArrays) {
    FileDecl fileDecl;
    fileDecl.name = "bare";
    // Without a record descriptor there are no fields to describe. The counts are then 0 and the
    // array pointers null, so code must go by the count before it touches an array.
    fileDecl.noRecordDescriptor = true;
    auto decl = declare(fileDecl);
    Drv_FCB* fcb = activate(*decl);
    ASSERT_NE(fcb, nullptr);
    EXPECT_EQ(+(fcb->fieldCount), 0u);
    EXPECT_EQ(+(fcb->fields), nullptr);
    EXPECT_EQ(+(fcb->keyCount), 0u);
    EXPECT_EQ(+(fcb->keys), nullptr);
    EXPECT_EQ(+(fcb->memoCount), 0u);
    EXPECT_EQ(+(fcb->memos), nullptr);
}

TEST(Activation, OverlaidFieldPointsAtTheFieldItShares) {
    FileDecl fileDecl;
    fileDecl.name = "ov";
    // A:ALIAS names A:CODE as the field it lies over, so both start at offset 0 and share 4 bytes.
    fileDecl.fields = {{"A:CODE", FieldType::Long, 4},
                   {"A:TEXT", FieldType::String, 10},
                   {"A:ALIAS", FieldType::String, 4, {}, 0, {}, {}, {}, "A:CODE"}};
    auto decl = declare(fileDecl);
    Drv_FCB* fcb = activate(*decl);
    ASSERT_NE(fcb, nullptr);
    EXPECT_EQ(+(fcb->fields[2].overlaid), 1u);
    // Counted from 1: A:CODE is fields[0] and is recorded as 1.
    EXPECT_EQ(+(fcb->fields[2].overlaidIndex), 1u);
    EXPECT_EQ(+(fcb->fields[1].overlaid), 0u);

    FileDecl stray = fileDecl;
    // The name of the shared field is removed so that the plain offset below decides. Offset 2
    // falls inside A:CODE, but the fields start at 0 and 4, so no field matches.
    stray.fields[2].over.clear();
    stray.fields[2].offset = 2;  // lies over no field's start
    auto bad = declare(stray);
    int32_t error = 0;
    EXPECT_EQ(activate(*bad, &error), nullptr);
    EXPECT_EQ(error, vdl::VDL_E_LAYOUT);
}

// One declaration that must be refused, with the expected answer. When kind is 0, the recorded
// declaration error is not looked at, and reason and attribute have no meaning.
struct Refusal {
    const char* what;
    FileDecl fileDecl;
    int32_t error;          // the answer of the call
    int32_t kind;           // declaration error recorded (0: none)
    int32_t reason;
    const char* attribute;
};

// Sets the create attribute, so the cases built on it are checked as tables that may be created.
// The memo without names in LimitsThatStillFit builds its own declaration because it needs this
// attribute off.
FileDecl withFields(std::vector<FieldDecl> fields) {
    FileDecl s;
    s.name = "r";
    s.attributes = VDL_FO_CREATE;
    s.fields = std::move(fields);
    return s;
}

std::vector<Refusal> refusals() {
    std::vector<Refusal> r;
    r.push_back({"string of 256", withFields({{"F:S", FieldType::String, 256}}), 47, 2, 4, ""});
    r.push_back({"unknown type", withFields({{"F:C", FieldType::CString, 10}}), 47, 2, 2, ""});
    // The fields take 255 * 200 = 51000 and 255 * 58 = 14790 bytes. Each fits alone, but the sum
    // of 65790 does not, so the error names SIZE.
    r.push_back({"record over 65535", withFields({{"F:A", FieldType::String, 255, {200}}, {"F:B", FieldType::String, 255, {58}}}),
                 47, 2, 5, "SIZE"});
    // Here a single field reaches 255 * 258 = 65790 bytes, so the error names its DIM.
    r.push_back({"field over 65535", withFields({{"F:A", FieldType::String, 255, {258}}}), 47, 2, 5, "DIM"});
    r.push_back({"nameless field", withFields({{"", FieldType::Long, 4}}), 47, 2, 1, ""});
    {
        // Three times 82 makes 246, one byte more than the longest key accepted in
        // LimitsThatStillFit.
        FileDecl s = withFields({{"F:A", FieldType::String, 82}, {"F:B", FieldType::String, 82}, {"F:C", FieldType::String, 82}});
        s.keys = {{"K", "F:K", 0, {1, 2, 3}}};
        r.push_back({"key of 246 bytes", s, 88, 0, 0, ""});
    }
    {
        FileDecl s = withFields({{"F:A", FieldType::Long, 4}});
        // Components are field numbers counted from 1, and a minus sign asks for descending order.
        s.keys = {{"K", "F:K", 0, {-1}}};
        r.push_back({"descending component", s, 47, 5, 1, ""});
    }
    {
        FileDecl s = withFields({{"F:A", FieldType::Long, 4}});
        s.memos = {{"M1", "F:M1", 10}, {"M2", "F:M2", 10}};
        r.push_back({"second memo", s, 47, 4, 2, ""});
    }
    {
        FileDecl s = withFields({{"F:A", FieldType::Long, 4}});
        s.keys = {{"", "", 0, {1}}};
        r.push_back({"nameless key", s, 47, 3, 1, ""});
    }
    {
        FileDecl s = withFields({{"F:A", FieldType::Long, 4}});
        // 18 is the type number a string field carries, so the record is declared as something
        // other than a group.
        s.recordType = 18;
        r.push_back({"record not a group", s, 75, 0, 0, ""});
    }
    return r;
}

TEST(Activation, RefusalsTable) {
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        auto decl = declare(c.fileDecl);
        int32_t error = 0;
        Drv_FCB* fcb = activate(*decl, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fcb, nullptr) << "a failed activation leaves no blocks";
        if (c.kind) {
            // Cleared first, so the values compared below can only be those the call filled in.
            VdlDeclError d{};
            Vdl$LastDeclError(&d);
            EXPECT_EQ(d.kind, c.kind);
            EXPECT_EQ(d.reason, c.reason);
            EXPECT_STREQ(d.attribute, c.attribute);
        }
    }
}

TEST(Activation, LimitsThatStillFit) {
    {
        auto decl = declare(withFields({{"F:S", FieldType::String, 255}}));
        EXPECT_NE(activate(*decl), nullptr);
    }
    {
        // 255 * 257 is exactly 65535, the largest record length. One more element is refused in
        // the table above.
        auto decl = declare(withFields({{"F:A", FieldType::String, 255, {257}}}));  // 65535 bytes
        EXPECT_NE(activate(*decl), nullptr);
    }
    {
        // 82 + 82 + 81 = 245, the longest key that still fits.
        FileDecl s = withFields({{"F:A", FieldType::String, 82}, {"F:B", FieldType::String, 82}, {"F:C", FieldType::String, 81}});
        s.keys = {{"K", "F:K", 0, {1, 2, 3}}};
        auto decl = declare(s);
        Drv_FCB* fcb = activate(*decl);
        ASSERT_NE(fcb, nullptr);
        EXPECT_EQ(+(fcb->keys[0].keyLength), 245);
    }
    {
        FileDecl s;  // a memo without names where the file may not be created
        s.name = "m";
        s.fields = {{"F:A", FieldType::Long, 4}};
        s.memos = {{"", "", 10}};
        auto decl = declare(s);
        EXPECT_NE(activate(*decl), nullptr);
    }
}

TEST(Activation, DestroyReleasesAndTheNextCallActivatesAgain) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("cust")));
    ASSERT_NE(activate(*decl), nullptr);
    // Taken before the destroy, because only the increase of one matters and not how many calls
    // came earlier.
    uint32_t deactivations = vdl::activationLog(decl->file()).deactivateCalls;
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_DESTROY, nullptr, {0}).error, 0);
    EXPECT_EQ(+(decl->file()->block), nullptr);
    // The runtime's own pointers into the blocks have to be cleared as well, or they would point
    // at released memory.
    EXPECT_EQ(+(decl->memoDecl(0)->buffer), nullptr);
    EXPECT_EQ(+(decl->key(0)->block), nullptr);
    EXPECT_EQ(vdl::activationLog(decl->file()).deactivateCalls, deactivations + 1);
    // Destroying a file object without blocks only tells the runtime.
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_DESTROY, nullptr, {0}).error, 0);
    EXPECT_EQ(+(decl->file()->block), nullptr);
    EXPECT_NE(activate(*decl), nullptr);
}

// The blocks must be gone when the call returns, although it names a declaration that other calls
// activate without error.
TEST(Activation, BareActivationAnswers80AndLeavesNothing) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("bare")));
    EXPECT_EQ(vdl::call(decl->file(), vdl::ACTIVATE_BARE).error, vdl::VDL_E_NOT_SERVED);
    EXPECT_EQ(+(decl->file()->block), nullptr);
}

}  // namespace

namespace {

TEST(Activation, KeylessTableReadsInFileOrder) {
    vdl::test::TempDir dir;
    FileDecl fileDecl = withFields({{"F:N", FieldType::Long, 4}});
    fileDecl.name = dir.file("plain");
    auto decl = declare(fileDecl);
    ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_CREATE).error, 0);
    ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, 0);
    for (int i = 1; i <= 3; ++i) {
        decl->setInt("F:N", i * 10);
        ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_ADD).error, 0);
    }
    // Puts the sequence before the first record. With no key to sort by, the records come back in
    // the order they were added: 10, 20, 30.
    ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_SETf).error, 0);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_NEXT).error, 0);
        EXPECT_EQ(decl->getInt("F:N"), i * 10);
    }
    // The fourth read has nothing left and must answer the end instead of repeating the last
    // record.
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_NEXT).error, vdl::VDL_E_END);
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_CLOSE).error, 0);
}

}  // namespace

namespace {

// Counts the handles this process has open. The number is useful only when compared with another
// call, because it includes those of the test program itself.
size_t openDescriptors() {
    size_t n = 0;
#ifdef _WIN32
    // The driver's handles are C runtime descriptors there.
    for (int fd = 0; fd < 2048; ++fd) n += ::_get_osfhandle(fd) != -1;
#else
    // The iterator holds a descriptor of its own while it lists the directory. It is counted on
    // each call alike, so differences stay right.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
#endif
    return n;
}

// The runtime may ask for the blocks to be built again while the file is
// open: the file stays open with everything opening it made.
TEST(Activation, RefreshOfAnOpenFileKeepsItOpen) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("fresh")));
    fileObject* file = decl->file();
    ASSERT_EQ(vdl::call(file, vdl::FILE_CREATE).error, 0);
    // Measured after the create and before the open, so it is the level to which every close must
    // return.
    const size_t closed = openDescriptors();
    ASSERT_EQ(vdl::call(file, vdl::FILE_OPEN, nullptr, {0x22}).error, 0);
    const size_t open = openDescriptors();
    for (int i = 1; i <= 3; ++i) {
        decl->setInt("CUS:NUMBER", i);
        decl->setString("CUS:NAME", "NAME" + std::to_string(i));
        ASSERT_EQ(vdl::call(file, vdl::FILE_ADD).error, 0);
    }
    ASSERT_EQ(vdl::call(file, vdl::FILE_SETk, decl->key(0)).error, 0);
    // Reads record 1, so that there is a position in the key's order for the refresh to preserve.
    ASSERT_EQ(vdl::call(file, vdl::FILE_NEXT).error, 0);

    // Only sets a mark; the next call on the file does the rebuilding. That call must still
    // deliver record 2, the one after the old position.
    file->block->refreshRequested = 1;
    ASSERT_EQ(vdl::call(file, vdl::FILE_NEXT).error, 0) << "the sequence goes on after the refresh";
    EXPECT_EQ(decl->getInt("CUS:NUMBER"), 2);
    // The value in the record buffer is what FILE_GETk searches for. Finding NAME3 shows that the
    // key still works with the rebuilt blocks.
    decl->setInt("CUS:NUMBER", 3);
    ASSERT_EQ(vdl::call(file, vdl::FILE_GETk, decl->key(0)).error, 0);
    EXPECT_EQ(decl->getString("CUS:NAME"), "NAME3");
    EXPECT_EQ(openDescriptors(), open) << "the refresh opened or lost handles";
    ASSERT_EQ(vdl::call(file, vdl::FILE_CLOSE).error, 0);
    EXPECT_EQ(openDescriptors(), closed);
    ASSERT_EQ(vdl::call(file, vdl::FILE_OPEN, nullptr, {0x22}).error, 0);
    // All three records, added before the refresh, are there after a close and a new open.
    EXPECT_EQ(vdl::call(file, vdl::FILE_RECORDSf).value, 3u);

    // A declaration that no longer describes the open file (a key less)
    // cannot take over its handles: the call answers 52, the file is closed
    // and nothing is left open.
    file->keyCount = 1;
    file->block->refreshRequested = 1;
    EXPECT_EQ(vdl::call(file, vdl::FILE_GETfl, nullptr, {1}).error, vdl::VDL_E_NEEDS_CLOSED);
    EXPECT_EQ(openDescriptors(), closed);
    // The declaration has to match the two keys of the stored table again before the open. No
    // close is needed in between, since the failed refresh has already closed the file.
    file->keyCount = 2;
    ASSERT_EQ(vdl::call(file, vdl::FILE_OPEN, nullptr, {0x22}).error, 0);
    EXPECT_EQ(vdl::call(file, vdl::FILE_RECORDSf).value, 3u);
    EXPECT_EQ(vdl::call(file, vdl::FILE_CLOSE).error, 0);
}

}  // namespace
