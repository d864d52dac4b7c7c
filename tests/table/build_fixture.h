// Helpers for the key build tests: calls into the driver linked into the
// test (white box, so that the test's fault injection and sort settings
// reach it), a bounded walk over a key file's leaves, and a look for files
// a build may have left behind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vdl/program.h"

namespace vdl::test {

// Calls the linked-in driver's entry: key first, then the numbers; the
// strings are pushed so that the driver pops strings[0] first. Answers the
// posted error.
int32_t direct(fileObject* file, uint32_t code, VdlKeyDecl* key = nullptr, std::initializer_list<intptr_t> numbers = {},
               std::initializer_list<std::string_view> strings = {});

// A declaration used only through direct(); its blocks are given back when
// it goes.
class DirectDecl {
public:
    explicit DirectDecl(const FileDecl& fileDecl) : decl_(fileDecl) {}
    ~DirectDecl() { direct(decl_.file(), FILE_DESTROY); }
    DirectDecl(const DirectDecl&) = delete;
    DirectDecl& operator=(const DirectDecl&) = delete;
    Declaration& decl() { return decl_; }
    fileObject* file() { return decl_.file(); }
    Drv_FCB* block() { return decl_.file()->block; }
    int32_t call(uint32_t code, VdlKeyDecl* key = nullptr, std::initializer_list<intptr_t> numbers = {},
                 std::initializer_list<std::string_view> strings = {}) {
        return direct(decl_.file(), code, key, numbers, strings);
    }

private:
    Declaration decl_;
};

// One leaf entry of a key file: the record number and the key value.
struct LeafEntry {
    uint32_t record = 0;
    std::vector<uint8_t> value;
    friend bool operator==(const LeafEntry&, const LeafEntry&) = default;
};

// The leaf entries of the key file at `path` in key order: down the first
// children to the leftmost leaf, then along the leaves. Fails the test (and
// answers what it has) when the walk meets a node twice or cannot go on.
std::vector<LeafEntry> leafEntries(const std::string& path);

// Names of files in `dir` that a build makes for a while (the driver's
// temporary files start with "vdl").
std::vector<std::string> temporaryFiles(const std::string& dir);

std::vector<uint8_t> fileBytes(const std::string& path);

}  // namespace vdl::test
