// Key maintenance on record writes: the key functions driven the way the
// record layer drives them (white box), and the same random workload through
// the driver's own FILE_ADD / FILE_PUT / FILE_PUTfl / FILE_DELETE, both
// checked against a model of the table after every batch.
#include <climits>
#include <cstdio>
#include <map>
#include <random>

#include "key_maintenance_fixture.h"
#include "table/key_maintenance.h"
#include "platform/platform.h"

namespace vdl::test {
namespace {

using keys::KeyWrite;

// Record writes as a program sees them; each answers the write's error.
class Writer {
public:
    virtual ~Writer() = default;
    virtual int32_t add(const Row& row, uint32_t* record) = 0;
    virtual int32_t change(uint32_t record, const Row& old, const Row& row) = 0;
    virtual int32_t remove(uint32_t record, const Row& old) = 0;
};

// Plays the record layer's part around the key functions: a read refreshes
// the current entries, a write runs the duplicate test and then maintains
// the keys for fcb->currentRecord.
class KeyLevelWriter : public Writer {
public:
    explicit KeyLevelWriter(MaintenanceTable& t) : t_(t) {}

    void read(uint32_t record, const Row& row, bool deleted = false) {
        t_.put(row);
        t_.fcb()->currentRecord = record;
        keys::refreshCurrentEntries(t_.fcb(), deleted);
    }
    int32_t write(KeyWrite kind, bool revived = false) {
        if (int32_t err = keys::duplicateTest(t_.fcb(), kind)) return err;
        return keys::maintainKeys(t_.fcb(), kind, revived, &changed);
    }
    int32_t add(const Row& row, uint32_t* record) override {
        t_.put(row);
        t_.fcb()->currentRecord = *record = next_;
        int32_t err = write(KeyWrite::Add);
        if (err == 0) ++next_;
        return err;
    }
    int32_t change(uint32_t record, const Row& old, const Row& row) override {
        read(record, old);
        t_.put(row);
        return write(KeyWrite::Change);
    }
    int32_t remove(uint32_t record, const Row& old) override {
        read(record, old);
        return write(KeyWrite::Delete);
    }

    bool changed = false;

private:
    MaintenanceTable& t_;
    uint32_t next_ = 1;
};

// The same writes through the driver entry.
class DriverWriter : public Writer {
public:
    explicit DriverWriter(MaintenanceTable& t) : t_(t) {}

    int32_t add(const Row& row, uint32_t* record) override {
        t_.put(row);
        int32_t err = call(t_.decl->file(), FILE_ADD).error;
        *record = static_cast<uint32_t>(call(t_.decl->file(), FILE_POINTERf).value);
        return err;
    }
    int32_t change(uint32_t record, const Row&, const Row& row) override {
        // Every other change names its record by number instead of reading it.
        if (++changes_ % 2 == 0) {
            t_.put(row);
            return call(t_.decl->file(), FILE_PUTfl, nullptr, {static_cast<intptr_t>(record)}).error;
        }
        if (int32_t err = call(t_.decl->file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(record)}).error) return err;
        t_.put(row);
        return call(t_.decl->file(), FILE_PUT).error;
    }
    int32_t remove(uint32_t record, const Row&) override {
        if (int32_t err = call(t_.decl->file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(record)}).error) return err;
        return call(t_.decl->file(), FILE_DELETE).error;
    }

private:
    MaintenanceTable& t_;
    uint32_t changes_ = 0;
};

class KeyMaintenanceTest : public MaintenanceTable {
public:
    KeyLevelWriter writer{*this};

    // Random adds, changes and deletes with a fixed seed. Numbers come from a
    // small range so that the unique key refuses some writes; names from a
    // smaller one (blank among them) so that the name key holds runs of
    // equal values and leaves records out. A refused write must leave every
    // file of the table as it was.
    void runModel(Writer& w, int operations, int batch) {
        std::mt19937 rng(20261222);
        std::map<uint32_t, Row> model;
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        auto randomRow = [&] {
            Row r;
            r.number = pick(400) - 100;
            r.name = pick(6) == 0 ? "" : "N" + std::to_string(pick(40));
            r.note = "x" + std::to_string(pick(1000));
            return r;
        };
        auto numberTaken = [&](int32_t number, uint32_t except) {
            for (const auto& [record, row] : model)
                if (record != except && row.number == number) return true;
            return false;
        };
        for (int op = 1; op <= operations; ++op) {
            const int kind = model.size() < 20 ? 0 : pick(10);
            if (kind < 5) {
                Row row = randomRow();
                const bool clash = numberTaken(row.number, 0);
                auto before = clash ? tableBytes() : std::vector<std::vector<uint8_t>>{};
                uint32_t record = 0;
                int32_t err = w.add(row, &record);
                if (clash) {
                    ASSERT_EQ(err, VDL_E_DUPLICATE) << "op " << op;
                    ASSERT_EQ(tableBytes(), before) << "op " << op;
                } else {
                    ASSERT_EQ(err, 0) << "op " << op;
                    model[record] = row;
                }
            } else {
                auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
                if (kind < 8) {
                    Row row = randomRow();
                    if (pick(4) == 0) row.number = it->second.number;  // keeps its unique value
                    if (pick(4) == 0) row.name = it->second.name;
                    const bool clash = numberTaken(row.number, it->first);
                    auto before = clash ? tableBytes() : std::vector<std::vector<uint8_t>>{};
                    int32_t err = w.change(it->first, it->second, row);
                    if (clash) {
                        ASSERT_EQ(err, VDL_E_DUPLICATE) << "op " << op;
                        ASSERT_EQ(tableBytes(), before) << "op " << op;
                    } else {
                        ASSERT_EQ(err, 0) << "op " << op;
                        it->second = row;
                    }
                } else {
                    ASSERT_EQ(w.remove(it->first, it->second), 0) << "op " << op;
                    model.erase(it);
                }
            }
            if (op % batch == 0) {
                expectKeysMatch(model);
                if (HasFailure()) return;
            }
        }
        expectKeysMatch(model);
    }
};

TEST_F(KeyMaintenanceTest, RandomWritesKeepBothKeysEqualToTheModel) {
    KeyLevelWriter w(*this);
    runModel(w, 3000, 250);
}

TEST_F(KeyMaintenanceTest, RandomWritesThroughTheDriverKeepBothKeysEqualToTheModel) {
    put(Row{1, "PROBE", ""});
    if (call(decl->file(), FILE_ADD).error == VDL_E_NOT_SERVED) GTEST_SKIP() << "record writes not served yet";
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_DELETE).error, 0);
    DriverWriter w(*this);
    runModel(w, 2000, 250);
    // A put that changes only a field outside the keys leaves the key files alone.
    ASSERT_EQ(call(decl->file(), FILE_SETf).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_NEXT).error, 0);
    auto before = keyFileBytes();
    decl->setString("PRT:NOTE", "changed");
    ASSERT_EQ(call(decl->file(), FILE_PUT).error, 0);
    EXPECT_EQ(keyFileBytes(), before);
    // The entry counts agree with the data file, which the open checks.
    ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
}

TEST_F(KeyMaintenanceTest, ChangeOfNonKeyFieldsLeavesEveryKeyFileAlone) {
    uint32_t record = 0;
    ASSERT_EQ(writer.add(Row{7, "ANVIL", "old"}, &record), 0);
    auto before = keyFileBytes();
    ASSERT_EQ(writer.change(record, Row{7, "ANVIL", "old"}, Row{7, "ANVIL", "new"}), 0);
    EXPECT_FALSE(writer.changed);
    EXPECT_EQ(keyFileBytes(), before);
    // A change of one key's value touches that key file only.
    ASSERT_EQ(writer.change(record, Row{7, "ANVIL", "new"}, Row{7, "BELLOWS", "new"}), 0);
    EXPECT_TRUE(writer.changed);
    EXPECT_EQ(readFile(keyFile(kNumberKey)), before[kNumberKey]);
    EXPECT_NE(readFile(keyFile(kNameKey)), before[kNameKey]);
}

TEST_F(KeyMaintenanceTest, BlankNamesStayOutOfTheKeyThatExcludesThem) {
    std::map<uint32_t, Row> model;
    uint32_t record = 0;
    ASSERT_EQ(writer.add(Row{1, "", ""}, &record), 0);
    model[record] = Row{1, "", ""};
    EXPECT_TRUE(key(kNameKey).currentEntryNull);
    expectKeysMatch(model);
    // Entering and leaving the null value on change.
    for (const char* name : {"CHISEL", "", "", "DRILL"}) {
        Row row{1, name, ""};
        ASSERT_EQ(writer.change(record, model[record], row), 0) << name;
        EXPECT_EQ(key(kNameKey).currentEntryNull != 0, row.name.empty()) << name;
        model[record] = row;
        expectKeysMatch(model);
    }
    ASSERT_EQ(writer.change(record, model[record], Row{1, "", ""}), 0);
    auto before = readFile(keyFile(kNameKey));
    ASSERT_EQ(writer.remove(record, Row{1, "", ""}), 0);
    EXPECT_EQ(readFile(keyFile(kNameKey)), before) << "a record without an entry removes nothing";
    expectKeysMatch({});
}

TEST_F(KeyMaintenanceTest, UniqueKeyRefusesAnotherRecordsValueButNotItsOwn) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(writer.add(Row{10, "A", ""}, &first), 0);
    ASSERT_EQ(writer.add(Row{20, "A", ""}, &second), 0);
    // The duplicate test alone, in both forms, on each key.
    struct Case {
        int32_t number;
        bool putForm;   // a change of `second`
        bool duplicate;
    } cases[] = {{10, false, true}, {20, false, true}, {30, false, false},
                 {10, true, true},  {20, true, false}, {30, true, false}};
    for (const Case& c : cases) {
        writer.read(second, Row{20, "A", ""});
        put(Row{c.number, "A", ""});
        bool duplicate = true;
        ASSERT_EQ(keys::findDuplicate(fcb(), key(kNumberKey), c.putForm, &duplicate), 0);
        EXPECT_EQ(duplicate, c.duplicate) << c.number << " put form " << c.putForm;
        ASSERT_EQ(keys::findDuplicate(fcb(), key(kNameKey), c.putForm, &duplicate), 0);
        EXPECT_FALSE(duplicate) << "a key that allows duplicates never has one";
        EXPECT_EQ(keys::duplicateTest(fcb(), c.putForm ? KeyWrite::Change : KeyWrite::Add),
                  c.duplicate ? VDL_E_DUPLICATE : 0);
    }
}

TEST_F(KeyMaintenanceTest, DuplicateOperationsAnswerOneForAClash) {
    uint32_t record = 0;
    ASSERT_EQ(writer.add(Row{5, "A", ""}, &record), 0);
    fcb()->stateFlags &= ~VDL_SF_RECORD_READ;
    for (int32_t number : {5, 6}) {
        put(Row{number, "A", ""});
        const VdlResult clash = number == 5 ? 1 : 0;
        EXPECT_EQ(call(decl->file(), FILE_DUPLICATEf).value, clash) << number;
        EXPECT_EQ(call(decl->file(), FILE_DUPLICATEk, decl->key(kNumberKey)).value, clash) << number;
        EXPECT_EQ(call(decl->file(), FILE_DUPLICATEk, decl->key(kNameKey)).value, 0) << number;
    }
}

TEST_F(KeyMaintenanceTest, RecordReadWhileDeletedGetsEveryEntryWhenRevived) {
    uint32_t record = 0;
    ASSERT_EQ(writer.add(Row{3, "GAUGE", ""}, &record), 0);
    ASSERT_EQ(writer.remove(record, Row{3, "GAUGE", ""}), 0);
    // Read again while deleted records are visible: blank entries, no entry
    // in any key; a change brings the record back into every key, also
    // where its new entry equals the blank one (the lowest number is filed
    // as four zero bytes, the blank form of a number).
    writer.read(record, Row{0, "", ""}, true);
    for (size_t i : {kNumberKey, kNameKey}) EXPECT_TRUE(key(i).currentEntryNull) << i;
    const Row revived{INT32_MIN, "HAMMER", ""};
    put(revived);
    ASSERT_EQ(writer.write(KeyWrite::Change, true), 0);
    expectKeysMatch({{record, revived}});
}

TEST_F(KeyMaintenanceTest, WriteOfARecordWithoutFreshEntriesLeavesOtherRecordsFiled) {
    uint32_t first = 0;
    ASSERT_EQ(writer.add(Row{1, "ANVIL", ""}, &first), 0);
    // Record 2 came in without key maintenance (an append): the current
    // entries still describe record 1 when record 2 is changed (it gets its
    // entries) and, after record 1 is read again, deleted (its entries are
    // not known, so nothing is taken out). Record 1 stays filed throughout.
    for (KeyWrite kind : {KeyWrite::Change, KeyWrite::Delete}) {
        writer.read(first, Row{1, "ANVIL", ""});
        put(Row{2, "BELLOWS", ""});
        fcb()->currentRecord = 2;
        ASSERT_EQ(writer.write(kind), 0);
        expectKeysMatch({{first, Row{1, "ANVIL", ""}}, {2, Row{2, "BELLOWS", ""}}});
    }
    // Nor does record 1's current entry let record 2 take its unique value.
    writer.read(first, Row{1, "ANVIL", ""});
    fcb()->currentRecord = 2;
    EXPECT_EQ(keys::duplicateTest(fcb(), KeyWrite::Change), VDL_E_DUPLICATE);
}

TEST_F(KeyMaintenanceTest, FailedKeyWriteKeepsTheKeysHandledBefore) {
    std::map<uint32_t, Row> model;
    uint32_t record = 0;
    for (int32_t n : {1, 2, 3}) {
        Row row{n, n == 3 ? "" : "NAME" + std::to_string(n), ""};
        platform::fault::clear();
        ASSERT_EQ(writer.add(row, &record), 0);
        model[record] = row;
    }
    // The blank name of the last add wrote to the number key alone.
    const uint32_t numberKeyWrites = platform::fault::writesSeen();
    ASSERT_GT(numberKeyWrites, 0u);
    // Each write of the name key's part of an add fails in turn: the error
    // comes back, the number key holds the record in a sound tree.
    for (uint32_t nth = 1;; ++nth) {
        ASSERT_LT(nth, 50u);
        const auto nameKeyBefore = readFile(keyFile(kNameKey));
        const Row row{static_cast<int32_t>(10 + nth), "NAME0", ""};
        platform::fault::failWrite(numberKeyWrites + nth);
        const int32_t err = writer.add(row, &record);
        platform::fault::clear();
        if (err == 0) {  // past the last write of the add
            model[record] = row;
            expectKeysMatch(model);
            break;
        }
        EXPECT_EQ(err, platform::kEIO) << nth;
        EXPECT_TRUE(writer.changed) << nth;
        std::set<uint32_t> filed;
        for (const auto& entry : model) filed.insert(entry.first);
        filed.insert(record);
        keys::FileNodeStore numbers(fcb(), key(kNumberKey).keyHandle);
        EXPECT_TRUE(keys::checkTree(numbers, &filed).empty()) << nth;
        if (nth == 1) {
            EXPECT_EQ(readFile(keyFile(kNameKey)), nameKeyBefore) << "nothing reached the name key";
        }
        // Undo: the record leaves the number key, the name key file gets its
        // old bytes back.
        writer.read(record, Row{row.number, "", ""});
        ASSERT_EQ(writer.write(KeyWrite::Delete), 0);
        // Through the table's own handle: Windows refuses other opens of a
        // file the table has open denying them.
        const int nameHandle = key(kNameKey).keyHandle;
        ASSERT_EQ(platform::writeAt(nameHandle, nameKeyBefore.data(), nameKeyBefore.size(), 0).bytes,
                  nameKeyBefore.size());
        ASSERT_EQ(platform::truncateFile(nameHandle, nameKeyBefore.size()), 0);
    }
}

}  // namespace
}  // namespace vdl::test
