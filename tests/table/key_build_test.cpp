// Rebuilding keys from the data file: the shapes a rebuilt tree takes, the
// duplicates report, the deleted count, index component lists, and the
// progress events of a deferred build.
#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "test_env.h"
#include "../driver/driver_fixture.h"
#include "build_fixture.h"
#include "common/le.h"
#include "datafile/data_header.h"
#include "keys/key_header.h"
#include "keys/key_node.h"
#include "table/key_build.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

// CODE is 10 bytes: its unique key has entries of 14 bytes, 35 to a node.
FileDecl buildDecl(const std::string& path) {
    FileDecl d;
    d.name = path;
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"EXA:CODE", FieldType::String, 10},
        {"EXA:NUM", FieldType::Long, 4},
        {"EXA:NAME", FieldType::String, 12},
    };
    // The two keys name their fields by position, counted from 1. EXA:IDX has no components of its
    // own: they come as text with FILE_BUILDINDEX. An entry is the key value and a 4-byte record
    // number, so the first key has 10 + 4 = 14 bytes; a 512-byte node less its 13-byte header
    // holds 35 of those, with 9 bytes over.
    d.keys = {
        {"EXAKEY1", "EXA:BYCODE", 0, {1}},
        {"EXAKEY2", "EXA:BYNUM", VDL_KEY_DUPLICATES, {2}},
        {"EXAIDX", "EXA:IDX", VDL_KEY_INDEX, {}},
    };
    return d;
}

// Padding to three digits makes text order equal number order up to 999: C009 sorts before C010.
// The tests count on this when they work out which record comes first in a key.
std::string code(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "C%03d", i);
    return text;
}

// A text component as a key holds it: blank-padded, in collation form.
std::vector<uint8_t> collated(const std::string& text, size_t length) {
    // Text longer than the component is cut and shorter text is filled with blanks before the
    // conversion, so the padding is converted too and the result can be compared with a node's
    // bytes over the full length.
    std::vector<uint8_t> bytes(length, ' ');
    std::copy_n(text.begin(), std::min(length, text.size()), bytes.begin());
    Vdl$isfconvert(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(length));
    return bytes;
}

// The file's identity on disk: a key file put in place by a build is a
// new file.
ino_t inodeOf(const std::string& path) {
    // Answers 0 when the file cannot be looked up.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each test gets its own table directory and a separate one for the sort's temporary files, so
// that leftovers of either kind can be told apart. The paths below are built from dir, which must
// therefore stay declared before them.
class KeyBuildTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir scratch;  // the process's temporary directory for these tests
    FileDecl fileDecl = buildDecl(dir.file("bld"));
    std::string k1 = dir.file("bld.K01");
    std::string k2 = dir.file("bld.K02");
    std::string index = dir.file("bld.I03");

    void SetUp() override { test::setEnvironment("TMPDIR", scratch.path()); }
    // Runs while both directories still exist: they are members, removed only when the fixture
    // object is destroyed, so leftovers can still be seen here.
    void TearDown() override {
        test::clearEnvironment("TMPDIR");
        EXPECT_TRUE(temporaryFiles(dir.path()).empty()) << "a build left files beside the table";
        EXPECT_TRUE(temporaryFiles(scratch.path()).empty()) << "a build left temporary files";
    }

    // A created table, open for writing, with records appended without key
    // maintenance (so that a unique key may hold duplicates).
    std::unique_ptr<DirectDecl> table(const std::vector<std::pair<std::string, int>>& rows) {
        // Held by pointer because the declaration cannot be copied or moved. Rows become records
        // in the order given, so rows[0] is record 1. The checks are EXPECT, since an ASSERT
        // cannot be used in a function that returns a value.
        auto t = std::make_unique<DirectDecl>(fileDecl);
        EXPECT_EQ(t->call(FILE_CREATE), 0);
        EXPECT_EQ(t->call(FILE_OPEN, nullptr, {0x22}), 0);
        for (const auto& [c, n] : rows) {
            t->decl().setString("EXA:CODE", c);
            t->decl().setInt("EXA:NUM", n);
            t->decl().setString("EXA:NAME", "N" + std::to_string(n % 7));
            EXPECT_EQ(t->call(FILE_APPEND), 0);
        }
        return t;
    }
};

TEST_F(KeyBuildTest, EmptyTableRebuildsToTheEmptyKeyFileEvenWhenKeyFilesAreLostOrDamaged) {
    // The temporary declaration is destroyed at the end of this statement, so the table is closed
    // and its blocks given back before the key files are tampered with.
    table({})->call(FILE_CLOSE);
    fs::remove(k1);
    // One key file is gone and the other is 700 bytes of filler, which is not even a whole number
    // of 512-byte blocks. The build can therefore take nothing from the old files.
    std::ofstream(k2, std::ios::binary | std::ios::trunc) << std::string(700, '\xA5');
    DirectDecl t(fileDecl);
    EXPECT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), VDL_E_BAD_KEY) << "the damage is seen";
    ASSERT_EQ(t.call(FILE_BUILD), 0) << "a closed table is opened by the build itself";
    EXPECT_EQ(t.block()->stateFlags & VDL_SF_OPEN, 0u) << "and closed again";

    // An empty key is two blocks: the header, and a root that is also the only leaf. That leaf has
    // no entries and no neighbours, so all its 512 bytes are zero and the whole file can be
    // compared at once.
    std::vector<uint8_t> expected(1024, 0);
    keys::KeyHeader h = keys::emptyKeyHeader(keys::kKeyAttrKeepNulls, 1, 10);
    keys::encodeKeyHeader(h, expected.data());
    EXPECT_EQ(fileBytes(k1), expected);
    const std::vector<uint8_t> second = fileBytes(k2);
    ASSERT_EQ(second.size(), 1024u);
    const keys::KeyHeader h2 = keys::decodeKeyHeader(second.data());
    EXPECT_EQ(h2.entryCount, 0u);
    EXPECT_EQ(h2.treeDepth, 1u);
    EXPECT_EQ(h2.rootNode, 1u);
    EXPECT_EQ(h2.nodeCount, 1u);
    // A 4-byte LONG and the 4-byte record number.
    EXPECT_EQ(h2.entryLength, 8u);
    ASSERT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), 0);
    EXPECT_EQ(t.call(FILE_CLOSE), 0);
}

TEST_F(KeyBuildTest, HundredRecordsFillTwoLeavesAndPartOfAThird) {
    std::vector<std::pair<std::string, int>> rows;
    // Appending from C100 down to C001 makes key order the exact reverse of record order, so a
    // build that merely copied the records in file order would fail below.
    for (int i = 100; i >= 1; --i) rows.push_back({code(i), i});  // record r holds C(101 - r)
    auto t = table(rows);
    ASSERT_EQ(t->call(FILE_BUILD), 0);

    const std::vector<uint8_t> bytes = fileBytes(k1);
    // The header block, the root and three leaves. Node n starts at byte n * 512, so the root is
    // block 1 and the leaves are blocks 2 to 4.
    ASSERT_EQ(bytes.size(), 5u * 512);
    const keys::KeyHeader h = keys::decodeKeyHeader(bytes.data());
    EXPECT_EQ(h.entriesPerNode, 35u);
    EXPECT_EQ(h.entryCount, 100u);
    EXPECT_EQ(h.rootNode, 1u);
    EXPECT_EQ(h.nodeCount, 4u);
    EXPECT_EQ(h.lastLeaf, 4u);
    EXPECT_EQ(h.treeDepth, 2u);
    EXPECT_EQ(h.firstRecord, 100u) << "C001 is in the last record";
    EXPECT_EQ(h.lastRecord, 1u);
    EXPECT_EQ(h.freeNode, 0u);
    for (size_t i = keys::kKeyHeaderSize; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << "header block byte " << i;

    keys::KeyNode root(h);
    root.load(bytes.data() + 512);
    ASSERT_EQ(root.count(), 3u);
    // The fields are the entry count, the next node, the previous node, and a last one that is 0
    // for this root and 1 for the leaves below. The root has no neighbours.
    EXPECT_EQ(root.header(), (keys::NodeHeader{3, 0, 0, 0}));
    // Leaves are filled to the limit from the left and the last takes the rest: 100 = 35 + 35 +
    // 30.
    const int leafCounts[] = {35, 35, 30};
    int first = 1;
    for (uint32_t leaf = 2; leaf <= 4; ++leaf) {
        keys::KeyNode node(h);
        node.load(bytes.data() + leaf * 512);
        const int count = leafCounts[leaf - 2];
        // The leaves form a chain in both directions with 0 at its ends: leaf 2 has next 3 and
        // previous 0, leaf 3 has 4 and 2, leaf 4 has 0 and 3.
        EXPECT_EQ(node.header(), (keys::NodeHeader{static_cast<uint8_t>(count), leaf < 4 ? leaf + 1 : 0,
                                                   leaf > 2 ? leaf - 1 : 0, 1}))
            << "leaf " << leaf;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(std::vector<uint8_t>(node.keyValue(i), node.keyValue(i) + 10), collated(code(first + i), 10));
            // For leaf 3, first is 36, so its entry 0 is C036 from record 101 - 36 = 65.
            EXPECT_EQ(node.number(i), static_cast<uint32_t>(101 - (first + i)));
        }
        // A full leaf uses 13 + 35 * 14 = 503 bytes and leaves 9; the last one uses 433 and leaves
        // 79. The rest must be zero, so that nothing from the build's buffer reaches the file.
        for (size_t b = 13 + size_t(count) * 14; b < 512; ++b) ASSERT_EQ(node.data()[b], 0) << "leaf " << leaf;
        EXPECT_EQ(root.number(leaf - 2), leaf);
        // A root entry carries the greatest key of its child, not the smallest: C035, C070 and
        // C100.
        EXPECT_EQ(0, std::memcmp(root.keyValue(leaf - 2), node.keyValue(count - 1), 10)) << "separator of " << leaf;
        first += count;
    }
    // Every record is found through the rebuilt key.
    t->decl().setString("EXA:CODE", code(64));
    // The value searched for is taken from the record's own field, set just before. C064 lies in
    // the middle leaf, so the search has to go through the root to a leaf that is not the first.
    ASSERT_EQ(t->call(FILE_GETk, t->decl().key(0)), 0);
    EXPECT_EQ(t->decl().getInt("EXA:NUM"), 64);
    EXPECT_EQ(t->call(FILE_CLOSE), 0);
}

TEST_F(KeyBuildTest, DuplicatesOfAUniqueKeyAreReportedAndAllKept) {
    std::vector<std::pair<std::string, int>> rows;
    // Records 3, 8 and 12 share the code V; the other eleven codes are distinct. EXA:NUM is the
    // record number throughout.
    for (int i = 1; i <= 14; ++i) rows.push_back({i == 3 || i == 8 || i == 12 ? "V" : code(i), i});
    auto t = table(rows);
    Drv_FCB* fcb = t->block();
    // Called directly, since the duplicate error can be seen only here: the operation that builds
    // all keys answers 0.
    EXPECT_EQ(table::buildKeyFile(fcb, &fcb->keys[0]), VDL_E_DUPLICATE);
    // The first clash lists both records and then a blank line. A further record with the same
    // value adds only its own number and another blank line, so 12 stands alone.
    const std::string expected = "Duplicate record numbers for:\n" + k1 +
                                 "\nRecord number: 3\nRecord number: 8\n\nRecord number: 12\n\n";
    const std::vector<uint8_t> report = fileBytes(dir.file("bld.BLD"));
    EXPECT_EQ(std::string(report.begin(), report.end()), expected);
    std::vector<uint32_t> holders;
    for (const LeafEntry& e : leafEntries(k1))
        if (e.value == collated("V", 10)) holders.push_back(e.record);
    // Equal key values are ordered by record number, so the holders come out ascending without a
    // sort.
    EXPECT_EQ(holders, (std::vector<uint32_t>{3, 8, 12}));
    EXPECT_EQ(leafEntries(k1).size(), 14u);

    // Building all keys writes the same report and does not pass the 40 on.
    fs::remove(dir.file("bld.BLD"));
    EXPECT_EQ(t->call(FILE_BUILD), 0);
    // The report was removed before this build, so what is read here was written by it. The second
    // key allows duplicates and adds nothing to the report.
    const std::vector<uint8_t> again = fileBytes(dir.file("bld.BLD"));
    EXPECT_EQ(std::string(again.begin(), again.end()), expected);
    const int32_t reportHandle = fcb->duplicatesHandle;
    EXPECT_EQ(reportHandle, -1) << "the report is closed at the end";
    EXPECT_EQ(t->call(FILE_CLOSE), 0);
}

TEST_F(KeyBuildTest, DeletedRecordsAreLeftOutAndAWrongDeletedCountCorrected) {
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back({code(i), i});
    auto t = table(rows);
    // Deleting a record does not renumber those after it, so 5 and 9 still mean the records
    // appended fifth and ninth.
    for (intptr_t r : {2, 5, 9}) {
        ASSERT_EQ(t->call(FILE_GETfl, nullptr, {r}), 0);
        ASSERT_EQ(t->call(FILE_DELETE), 0);
    }
    ASSERT_EQ(t->call(FILE_CLOSE), 0);
    {
        // The header is changed only after the close, so that no open table can write its own
        // count over it. Opening for both input and output keeps the rest of the file.
        std::fstream f(dir.file("bld.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(9);
        f.write("\0\0\0\0", 4);  // deletedCount 0
    }
    EXPECT_EQ(t->call(FILE_OPEN, nullptr, {0x22}), VDL_E_BAD_KEY) << "the keys disagree with the header";
    ASSERT_EQ(t->call(FILE_BUILD), 0);
    const std::vector<uint8_t> data = fileBytes(dir.file("bld.DAT"));
    // The count was set to 0 on disk, so a 3 can come only from the build counting the deleted
    // records as it reads the data.
    EXPECT_EQ(datafile::DataHeader::decode(data.data()).deletedCount, 3u);
    for (const std::string& key : {k1, k2}) {
        std::vector<uint32_t> records;
        for (const LeafEntry& e : leafEntries(key)) records.push_back(e.record);
        // Sorted by record number, so that this checks which records have an entry and not the
        // order of the keys.
        std::sort(records.begin(), records.end());
        EXPECT_EQ(records, (std::vector<uint32_t>{1, 3, 4, 6, 7, 8, 10})) << key;
    }
    ASSERT_EQ(t->call(FILE_OPEN, nullptr, {0x22}), 0);
    EXPECT_EQ(t->call(FILE_CLOSE), 0);
}

// A table copied from a file system that ignores case keeps its key files
// under their lower-case names: the rebuild replaces those, it does not put
// a second file beside them.
TEST_F(KeyBuildTest, KeyFileUnderAnotherCaseIsReplacedInPlace) {
    // The declaration is gone at the end of this statement, so the table is closed when its key
    // file is renamed.
    table({{code(1), 1}, {code(2), 2}})->call(FILE_CLOSE);
    const std::string lower = dir.file("bld.k01");
    fs::rename(k1, lower);
    DirectDecl t(fileDecl);
    ASSERT_EQ(t.call(FILE_BUILD), 0);
#ifdef _WIN32
    // One name for both there: no second file may stand beside it.
    size_t keyFiles = 0;
    // A lookup of either spelling would find the same file there, so the directory's entries are
    // counted under a lower-cased name instead.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        keyFiles += name == "bld.k01";
    }
    EXPECT_EQ(keyFiles, 1u);
#else
    EXPECT_FALSE(fs::exists(k1));
#endif
    ASSERT_TRUE(fs::exists(lower));
    // The rows were appended without key maintenance, so two entries show that this file was
    // rebuilt and not just left where it was.
    EXPECT_EQ(leafEntries(lower).size(), 2u);
    ASSERT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), 0);
    EXPECT_EQ(t.call(FILE_CLOSE), 0);
}

TEST_F(KeyBuildTest, IndexFromAComponentList) {
    std::vector<std::pair<std::string, int>> rows;
    // EXA:NUM runs through 0 to 10 out of order and repeats every 11 records: record 1 gets 6,
    // record 2 gets 1, and record 12 gets 6 again. The index thus holds equal values that only the
    // record number can order.
    for (int i = 1; i <= 30; ++i) rows.push_back({code(i), (i * 17) % 11});
    auto t = table(rows);
    VdlKeyDecl* idx = t->decl().key(2);
    std::string tooLong = "EXA:NAME";
    for (int i = 0; i < 20; ++i) tooLong += ",EXA:NAME";  // 21 x 12 bytes
    struct Case {
        const char* list;
        int32_t error;
        uint8_t components;
    };
    // The order of the cases matters: the third is the first to fail and follows two that left an
    // index file, so it shows that the old index is removed. The last case points into tooLong,
    // which must stay unchanged while the list is in use.
    const Case cases[] = {
        {"exa:name,-EXA:NUM", 0, 2},   // the second descending, ordered ascending all the same
        {"  +Exa:Num", 0, 1},
        {"EXA:NAME ,EXA:NUM", VDL_E_NO_INDEX_COMPONENTS, 0},  // a space before the ","
        {"EXA:NAME,EXA:NOPE", VDL_E_NO_INDEX_COMPONENTS, 0},
        {"EXA:NAME,", VDL_E_NO_INDEX_COMPONENTS, 0},
        {"", VDL_E_NO_INDEX_COMPONENTS, 0},
        {tooLong.c_str(), VDL_E_KEY_TOO_LONG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(t->call(FILE_BUILDINDEX, idx, {}, {c.list}), c.error);
        if (c.error != 0) {
            EXPECT_FALSE(fs::exists(index)) << "the old index goes before the list is read";
            continue;
        }
        const std::vector<uint8_t> bytes = fileBytes(index);
        ASSERT_GE(bytes.size(), 1024u);
        const keys::KeyHeader h = keys::decodeKeyHeader(bytes.data());
        EXPECT_EQ(h.componentCount, c.components);
        EXPECT_EQ(h.entryCount, 30u);
        // The expected order: the components' key bytes, then the record.
        std::vector<LeafEntry> expected;
        for (uint32_t r = 1; r <= 30; ++r) {
            // The same formula as for the rows above, since record r was filled from i = r.
            const int num = static_cast<int>((r * 17) % 11);
            std::vector<uint8_t> value;
            if (c.components == 2) value = collated("N" + std::to_string(num % 7), 12);
            // A LONG is held with its highest byte first and its sign bit flipped, so that
            // comparing bytes orders signed numbers correctly. Record 1 has 6, which becomes 80 00
            // 00 06; after the 12 bytes of N6 that makes a value of 16 bytes.
            value.insert(value.end(), {uint8_t(0x80), 0, 0, uint8_t(num)});
            expected.push_back({r, value});
        }
        // The vectors compare byte by byte as unsigned values. Records 1 and 12 have the same
        // value, so record 1 comes first.
        std::sort(expected.begin(), expected.end(), [](const LeafEntry& a, const LeafEntry& b) {
            return a.value != b.value ? a.value < b.value : a.record < b.record;
        });
        EXPECT_EQ(leafEntries(index), expected);
        // The index serves key order at once.
        ASSERT_EQ(t->call(FILE_SETk, idx), 0);
        ASSERT_EQ(t->call(FILE_NEXT), 0);
        // Record r was appended with code r, so the code read back tells which record the index
        // put first.
        EXPECT_EQ(t->decl().getString("EXA:CODE"), code(static_cast<int>(expected[0].record)));
    }
    EXPECT_EQ(t->call(FILE_CLOSE), 0);
}

// Progress events of a deferred build, through the loaded driver and the
// stand-in's event loop.
struct EventLog {
    fileObject* file = nullptr;
    fileObject* other = nullptr;  // used from another thread during an event
    // Given back to the build for each progress event: 0 lets it go on, any other value cancels
    // it.
    int32_t progressAnswer = 0;
    bool closeOnProgress = false;
    std::vector<std::pair<uint32_t, uint16_t>> seen;
    bool otherThreadServed = false;
};

// Logs each event with the percentage at that moment, then acts only on progress (0xA241); the
// completion (0xA242) is just logged. The percentage is read before the file may be closed below,
// so the close cannot change what is logged.
int32_t onEvent(uint32_t event, int32_t, void* context) {
    auto* log = static_cast<EventLog*>(context);
    const uint16_t percent = log->file->block ? log->file->block->progressPercent : uint16_t(0);
    log->seen.push_back({event, percent});
    if (event != 0xA241) return 0;
    // Only the first event starts a thread; once is enough to show whether the driver can be
    // entered.
    if (log->other != nullptr && log->seen.size() == 1) {
        // Another thread gets the driver while the program handles the event.
        auto served = std::async(std::launch::async, [log] { return call(log->other, FILE_RECORDSf).error; });
        // A call that has not finished within 20 seconds counts as not served.
        log->otherThreadServed = served.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    // This enters the driver again from inside its own build, on the same thread, so the build
    // finds its file closed when the callback returns.
    if (log->closeOnProgress) call(log->file, FILE_CLOSE);
    return log->progressAnswer;
}

// Unlike the base tests, these go through call() and a declaration from declare(), not through
// direct(). Each test starts from an open table of 300 records whose keys are already built, so it
// can tell a replaced key file from an untouched one.
class DeferredBuildTest : public KeyBuildTest {
protected:
    std::unique_ptr<Declaration> decl;
    EventLog log;

    void SetUp() override {
        KeyBuildTest::SetUp();
        decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
        for (int i = 300; i >= 1; --i) {
            decl->setString("EXA:CODE", code(i));
            decl->setInt("EXA:NUM", i);
            ASSERT_EQ(call(decl->file(), FILE_APPEND).error, 0);
        }
        // This build runs before the callback is set, so none of its events can get into the log.
        ASSERT_EQ(call(decl->file(), FILE_BUILD).error, 0);
        log.file = decl->file();
        Vdl$SetEventCallback(&onEvent, &log);
    }
    void TearDown() override {
        // The callback goes first, so that nothing below can reach the log. The declaration goes
        // before the base class looks for leftover files, so that the table no longer holds any of
        // them.
        Vdl$SetEventCallback(nullptr, nullptr);
        call(decl->file(), FILE_CLOSE);
        decl.reset();
        KeyBuildTest::TearDown();
    }
    // Posts FILE_BUILD and runs it from the event loop: answers its error.
    int32_t deferredBuild() {
        // The flag makes the next operation a posted one. The call then answers 0 for the posting
        // alone, and the build's own error can be read only after the event loop has run its
        // single message.
        decl->file()->block->stateFlags |= VDL_SF_DEFER_NEXT;
        EXPECT_EQ(call(decl->file(), FILE_BUILD).error, 0);
        EXPECT_EQ(Vdl$RunPostedMessages(), 1u);
        return Vdl$ERRORCODE();
    }
};

TEST_F(DeferredBuildTest, ProgressRisesToHundredForEachKeyThenCompletes) {
    auto other = declare(buildDecl(dir.file("other")));
    ASSERT_EQ(call(other->file(), FILE_CREATE).error, 0);
    ASSERT_EQ(call(other->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    log.other = other->file();
    [[maybe_unused]] const ino_t before = inodeOf(k1);
    EXPECT_EQ(deferredBuild(), 0);
    // Steps of 100 records: 33, 66 and 100 percent, then 100 at the end of
    // the reading, for each of the two keys; the completion last.
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {0xA241, 33}, {0xA241, 66}, {0xA241, 100}, {0xA241, 100},
        {0xA241, 33}, {0xA241, 66}, {0xA241, 100}, {0xA241, 100}, {0xA242, 100}};
    // The whole sequence is compared, so this also shows that EXA:IDX gets no events from
    // FILE_BUILD and that the completion comes once, after both keys.
    EXPECT_EQ(log.seen, expected);
    EXPECT_TRUE(log.otherThreadServed) << "the driver's lock was held through the progress event";
    EXPECT_EQ(leafEntries(k1).size(), 300u);
#ifndef _WIN32  // Windows files have no inode numbers to tell a replaced file by
    EXPECT_NE(inodeOf(k1), before) << "the key file was not replaced";
#endif
    EXPECT_EQ(call(other->file(), FILE_CLOSE).error, 0);
}

TEST_F(DeferredBuildTest, ProgressAnsweredNonZeroCancelsWithTheKeyFileAsItWas) {
    const ino_t before = inodeOf(k1);
    // The very first progress event is answered with 1, so the build stops while still reading for
    // the first key.
    log.progressAnswer = 1;
    EXPECT_EQ(deferredBuild(), VDL_E_CANCELLED);
    EXPECT_EQ(inodeOf(k1), before) << "the key file was replaced";
    EXPECT_EQ(log.seen.back().first, 0xA242u) << "the completion still comes";
}

TEST_F(DeferredBuildTest, FileClosedDuringProgressAbandonsTheBuild) {
    const ino_t before = inodeOf(k1);
    log.closeOnProgress = true;
    EXPECT_EQ(deferredBuild(), 0) << "an abandoned build posts nothing";
    // A cancelled build still sends its completion, but an abandoned one sends nothing more: the
    // single entry is the progress event during which the file was closed.
    EXPECT_EQ(log.seen.size(), 1u) << "no further event";
    EXPECT_EQ(decl->file()->block->stateFlags & VDL_SF_OPEN, 0u);
    EXPECT_EQ(inodeOf(k1), before);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
    // The key built during set-up still counts all 300 records after the table is opened again.
    EXPECT_EQ(call(decl->file(), FILE_RECORDSk, decl->key(0)).value, 300u);
}

}  // namespace
}  // namespace vdl::test
