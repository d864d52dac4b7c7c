// Fuzz target: the table check of vdl on a damaged table.
//
// The input holds the table's files: two 16-bit little-endian lengths, the
// data file and the first key file of those lengths, then the memo file
// (the rest). The second key file is the sample table's. The check must
// report damage as findings; it may refuse a table it cannot read at all
// with an error, but never crash, read out of bounds or loop. A table it
// passes is then opened through the driver by the check itself. A data
// file whose header claims an owner is checked with the sample owner string.
// A table the check passes is changed through the driver and checked
// again: it must still pass.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support.h"
#include "table_check.h"
#include "verdict.h"

using namespace vdl;

namespace {

fuzz::TableImage sample;
std::string base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample = fuzz::makeSampleTable(fuzz::workFile("sample"), 10);
    base = fuzz::workFile("T");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint32_t dataLength = in.u16();
    const uint32_t keyLength = in.u16();
    fuzz::TableImage table;
    table.data = in.take(dataLength);
    table.key1 = in.take(keyLength);
    table.key2 = sample.key2;
    table.memo = in.rest();
    fuzz::writeTable(base, table);
    const uint16_t attributes = fuzz::fileAttributesOf(table.data.data(), table.data.size());
    const std::string owner = fuzz::ownerFor(attributes);
    bool sound = false;
    fuzz::guarded([&] { sound = !cli::checkTable(base, owner, VDL_DRIVER_PATH, 0.0).damaged(); });
    if (!sound) return 0;

    // A table the check passes stays sound under the driver's changes:
    // a memo made longer, one emptied, a record deleted, one added.
    fuzz::guarded([&] {
        auto decl = fuzz::declare(fuzz::sampleDecl(base, attributes));
        fileObject* file = decl->file();
        if (call(file, FILE_OPEN, nullptr, {0x12}).error != 0) return;  // not declared as the sample
        if (call(file, FILE_GETfl, nullptr, {1}).error == 0) {
            decl->setMemo(0, std::string(700, 'L'));
            call(file, FILE_PUT);
        }
        if (call(file, FILE_GETfl, nullptr, {3}).error == 0) {
            decl->setMemo(0, "");
            call(file, FILE_PUT);
        }
        if (call(file, FILE_GETfl, nullptr, {2}).error == 0) call(file, FILE_DELETE);
        decl->setInt("SAM:NUMBER", 12345);
        decl->setString("SAM:NAME", "added");
        decl->setMemo(0, std::string(400, 'A'));
        call(file, FILE_ADD);
        call(file, FILE_CLOSE);
    });
    fuzz::guarded([&] {
        cli::CheckReport after = cli::checkTable(base, owner, VDL_DRIVER_PATH, 0.0);
        if (!after.damaged()) return;
        std::fprintf(stderr, "fault: the driver's changes damaged a sound table\n");
        for (const cli::CheckFinding& f : after.findings) std::fprintf(stderr, "  %s: %s\n", f.where.c_str(), f.text.c_str());
        std::abort();
    });
    return 0;
}
