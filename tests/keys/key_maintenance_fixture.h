// A small table for key maintenance tests, made and opened through the
// driver: a unique key on a number that keeps all-null values, and a key on
// a name that allows duplicates and leaves blank names out. Helpers read
// the key files back through the tree code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../datafile/table_files.h"
#include "../driver/driver_fixture.h"
#include "keys/btree_check.h"
#include "keys/btree_search.h"
#include "keys/btree_store.h"
#include "keys/key_value.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {

// What one record holds in the model.
struct Row {
    int32_t number = 0;
    std::string name;  // blank: no entry in the name key
    std::string note;  // not part of any key
};

using Entry = std::vector<uint8_t>;

class MaintenanceTable : public ::testing::Test {
public:
    static constexpr size_t kNumberKey = 0;
    static constexpr size_t kNameKey = 1;

    TempDir dir;
    std::string base = dir.file("parts");
    std::unique_ptr<Declaration> decl;

    void SetUp() override {
        FileDecl table;
        table.name = base;
        table.attributes = VDL_FO_CREATE;
        table.fields = {{"PRT:NUMBER", FieldType::Long, 4},
                       {"PRT:NAME", FieldType::String, 12},
                       {"PRT:NOTE", FieldType::String, 8}};
        table.keys = {{"PRTKEY1", "PRT:BYNUMBER", 0, {1}},
                     {"PRTKEY2", "PRT:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_ATTR_0002, {2}}};
        decl = declare(table);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
    }

    void TearDown() override {
        if (decl) call(decl->file(), FILE_CLOSE);
    }

    Drv_FCB* fcb() { return decl->file()->block; }
    Drv_KCB& key(size_t i) { return fcb()->keys[i]; }
    std::string keyFile(size_t i) { return base + (i == 0 ? ".K01" : ".K02"); }

    void put(const Row& row) {
        decl->setInt("PRT:NUMBER", row.number);
        decl->setString("PRT:NAME", row.name);
        decl->setString("PRT:NOTE", row.note);
    }

    static bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

    // The entry a record should have in key i, built from a scratch record.
    Entry expectedEntry(size_t i, uint32_t record, const Row& row) {
        std::vector<uint8_t> saved(decl->record(), decl->record() + decl->recordLength());
        put(row);
        Entry e(4 + keys::componentsLength(key(i)));
        keys::buildKeyEntry(key(i), keys::recordOf(key(i)), e, record);
        std::copy(saved.begin(), saved.end(), decl->record());
        return e;
    }

    // Every entry of key i in key order, read forwards, and checks that the
    // backward walk gives the same in reverse.
    std::vector<Entry> scan(size_t i) {
        keys::FileNodeStore store(fcb(), key(i).keyHandle);
        std::vector<Entry> forward, backward;
        if (store.header().entryCount == 0) return forward;
        const size_t length = store.header().entryLength;
        keys::KeyNode buffer(store.header());
        keys::KeyPosition at;
        for (bool more = keys::firstEntry(store, at, buffer); more; more = keys::stepForward(store, at, buffer))
            forward.emplace_back(buffer.entry(at.index), buffer.entry(at.index) + length);
        for (bool more = keys::lastEntry(store, at, buffer); more; more = keys::stepBackward(store, at, buffer))
            backward.emplace_back(buffer.entry(at.index), buffer.entry(at.index) + length);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, backward) << "key " << i << " read backwards differs";
        return forward;
    }

    // Both key files hold exactly the model's entries, in key order, in
    // trees that pass the checker.
    void expectKeysMatch(const std::map<uint32_t, Row>& model) {
        for (size_t i : {kNumberKey, kNameKey}) {
            std::set<uint32_t> filed;
            std::vector<Entry> expected;
            for (const auto& [record, row] : model) {
                if (i == kNameKey && blank(row.name)) continue;
                filed.insert(record);
                expected.push_back(expectedEntry(i, record, row));
            }
            const size_t keyLength = keys::componentsLength(key(i));
            std::sort(expected.begin(), expected.end(), [&](const Entry& a, const Entry& b) {
                return keys::compareEntries(a.data(), b.data(), keyLength) < 0;
            });
            keys::FileNodeStore store(fcb(), key(i).keyHandle);
            for (const keys::TreeProblem& p : keys::checkTree(store, &filed))
                ADD_FAILURE() << "key " << i << " node " << p.node << ": " << p.text;
            EXPECT_EQ(store.header().entryCount, filed.size()) << "key " << i;
            EXPECT_EQ(scan(i), expected) << "key " << i;
        }
    }

    std::vector<std::vector<uint8_t>> keyFileBytes() { return {readFile(keyFile(0)), readFile(keyFile(1))}; }
    // The data file and both key files.
    std::vector<std::vector<uint8_t>> tableBytes() {
        return {readFile(base + ".DAT"), readFile(keyFile(0)), readFile(keyFile(1))};
    }
};

}  // namespace vdl::test
