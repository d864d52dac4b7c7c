// Fuzz target: the table check of vdl on a damaged table.
//
// The input holds the table's files: two 16-bit little-endian lengths, the
// data file and the first key file of those lengths, then the memo file
// (the rest). The second key file is the sample table's. The check must
// report damage as findings; it may refuse a table it cannot read at all
// with an error, but never crash, read out of bounds or loop. A table it
// passes is then opened through the driver by the check itself. A data
// file whose header claims an owner is checked with the sample owner string.
#include <cstdint>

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
    const std::string owner = fuzz::ownerFor(fuzz::fileAttributesOf(table.data.data(), table.data.size()));
    fuzz::guarded([&] { cli::checkTable(base, owner, VDL_DRIVER_PATH, 0.0); });
    return 0;
}
