// Tables for the record tests: a small table without keys, calls straight
// into the driver's entry (white box, so that the test process's fault
// injection reaches the driver), and a raw look at a record's slot.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vdl/program.h"

namespace vdl::test {

// NUMBER (long), NAME (string 20), FLAGS (byte); no keys. Options: a memo
// of 600 bytes, reuse of deleted records, scrambled (with an owner), OEM.
struct TableOptions {
    bool memo = false;
    bool reuse = false;
    bool scrambled = false;
    bool oem = false;
    std::string driverString = {};
};
FileDecl recordTableDecl(const std::string& path, const TableOptions& options = {});

// Calls the entry of the driver linked into the test (not the loaded
// library): answers the posted error, the result value in *value.
int32_t direct(Declaration& decl, uint32_t code, std::initializer_list<intptr_t> numbers = {},
               VdlResult* value = nullptr);

// A declaration used only through direct(): its blocks are given back to
// the linked-in driver when it goes.
class DirectTable {
public:
    explicit DirectTable(const FileDecl& fileDecl) : decl_(fileDecl) {}
    ~DirectTable();
    DirectTable(const DirectTable&) = delete;
    DirectTable& operator=(const DirectTable&) = delete;
    Declaration& decl() { return decl_; }
    int32_t call(uint32_t code, std::initializer_list<intptr_t> numbers = {}, VdlResult* value = nullptr) {
        return direct(decl_, code, numbers, value);
    }

private:
    Declaration decl_;
};

// The stored slot of record n (prefix and data) as it lies in the data file
// of the open table `decl` (its place taken from the header in memory).
std::vector<uint8_t> rawSlot(Declaration& decl, uint32_t n);

}  // namespace vdl::test
