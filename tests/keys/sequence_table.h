// A small table for the sequence tests through the driver entry: a unique
// number, a value with duplicates and an optional value whose key leaves
// zero (null) entries out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../driver/driver_fixture.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {

inline FileDecl sequenceDecl(const std::string& name) {
    FileDecl fileDecl;
    fileDecl.name = name;
    fileDecl.attributes = VDL_FO_CREATE;
    fileDecl.fields = {
        {"SEQ:NUM", FieldType::Long, 4},
        {"SEQ:VAL", FieldType::Long, 4},
        {"SEQ:OPT", FieldType::Long, 4},
    };
    fileDecl.keys = {
        {"SEQKEY1", "SEQ:BYNUM", 0, {1}},
        {"SEQKEY2", "SEQ:BYVAL", VDL_KEY_DUPLICATES, {2}},
        {"SEQKEY3", "SEQ:BYOPT", VDL_KEY_DUPLICATES | VDL_KEY_ATTR_0002, {3}},
    };
    return fileDecl;
}

// An open declaration of the table with helpers for its records.
class SequenceTable {
public:
    SequenceTable(const FileDecl& fileDecl, uint32_t mode) : decl_(declare(fileDecl)) {
        EXPECT_EQ(call(file(), FILE_OPEN, nullptr, {static_cast<intptr_t>(mode)}).error, 0);
    }
    ~SequenceTable() { call(file(), FILE_CLOSE); }

    static void create(const FileDecl& fileDecl) {
        auto decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    }

    fileObject* file() { return decl_->file(); }
    VdlKeyDecl* key(size_t i) { return decl_->key(i); }
    Declaration& decl() { return *decl_; }

    int32_t add(int32_t num, int32_t val, int32_t opt) {
        set(num, val, opt);
        return call(file(), FILE_ADD).error;
    }
    int32_t remove(uint32_t record) {
        int32_t err = call(file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(record)}).error;
        return err ? err : call(file(), FILE_DELETE).error;
    }
    void set(int32_t num, int32_t val, int32_t opt) {
        decl_->setInt("SEQ:NUM", num);
        decl_->setInt("SEQ:VAL", val);
        decl_->setInt("SEQ:OPT", opt);
    }
    int32_t num() const { return static_cast<int32_t>(decl_->getInt("SEQ:NUM")); }
    // The error of `code` and, when it succeeded, the number read.
    std::pair<int32_t, int32_t> read(uint32_t code, VdlKeyDecl* key = nullptr, std::initializer_list<intptr_t> n = {}) {
        int32_t err = call(file(), code, key, n).error;
        return {err, err == 0 ? num() : -1};
    }

private:
    std::unique_ptr<Declaration> decl_;
};

}  // namespace vdl::test
