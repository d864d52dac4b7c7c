// A table for the saved-state tests: a unique number (key 1), a name with
// duplicates compared without case (key 2), a counter in no key and a memo.
// Record n is added n-th, so it holds number n until a test changes that.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {

inline FileDecl stateDecl(const std::string& name) {
    FileDecl d;
    d.name = name;
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"ST:NUM", FieldType::Long, 4},
        {"ST:NAME", FieldType::String, 8},
        {"ST:COUNT", FieldType::Long, 4},
    };
    d.keys = {
        {"STKEY1", "ST:BYNUM", 0, {1}},
        {"STKEY2", "ST:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {2}},
    };
    d.memos = {{"ST:NOTES", "ST:NOTES", 40, 0}};
    return d;
}

class StateTable {
public:
    // Creates the table with `records` records (names from `nameOf`) and
    // opens it in `mode`.
    template <typename NameOf>
    StateTable(const std::string& name, int records, uint32_t mode, NameOf nameOf) : mode_(mode) {
        decl_ = declare(stateDecl(name));
        EXPECT_EQ(call(file(), FILE_CREATE).error, 0);
        open();
        for (int n = 1; n <= records; ++n) {
            decl_->setInt("ST:NUM", n);
            decl_->setString("ST:NAME", nameOf(n));
            decl_->setInt("ST:COUNT", 0);
            decl_->setMemo(0, "memo " + std::to_string(n));
            EXPECT_EQ(call(file(), FILE_ADD).error, 0);
        }
    }
    StateTable(const std::string& name, int records, uint32_t mode = 0x42)
        : StateTable(name, records, mode, [](int n) { return "N" + std::to_string(n); }) {}
    ~StateTable() { call(file(), FILE_CLOSE); }

    fileObject* file() { return decl_->file(); }
    Declaration& decl() { return *decl_; }
    VdlKeyDecl* key(size_t i) { return decl_->key(i); }
    uint32_t mode() const { return mode_; }
    int32_t open() { return call(file(), FILE_OPEN, nullptr, {static_cast<intptr_t>(mode_)}).error; }

    int32_t num() const { return static_cast<int32_t>(decl_->getInt("ST:NUM")); }
    // The error of `code` and, when it succeeded, the number in the buffer.
    std::pair<int32_t, int32_t> read(uint32_t code, VdlKeyDecl* key = nullptr, std::initializer_list<intptr_t> n = {}) {
        const int32_t err = call(file(), code, key, n).error;
        return {err, err == 0 ? num() : -1};
    }
    int32_t set(VdlKeyDecl* key) { return call(file(), key ? FILE_SETk : FILE_SETf, key).error; }

    uint32_t save() { return static_cast<uint32_t>(call(file(), FILE_SAVESTATE, nullptr, {0}).value); }
    int32_t restore(uint32_t id, int b) {
        return call(file(), FILE_RESTORESTATE, nullptr, {static_cast<intptr_t>(id), b}).error;
    }
    int32_t freeState(uint32_t id) { return call(file(), FILE_FREESTATE, nullptr, {static_cast<intptr_t>(id)}).error; }

private:
    uint32_t mode_;
    std::unique_ptr<Declaration> decl_;
};

}  // namespace vdl::test
