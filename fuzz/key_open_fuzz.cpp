// Fuzz target: a damaged key file under the driver.
//
// The input is the first key file (on the number) of the sample table;
// the data, second key and memo files are the table's own. The table is
// opened for writing, read in file and key order (forwards, backwards, by
// ordinal), looked up by key value, and then changed: a record added, one
// changed so that its entry moves, one deleted. Each of these walks or
// changes the damaged tree through the driver's own file store and
// sequence code, which must answer errors, not crash or loop.
#include <cstdint>

#include "support.h"
#include "verdict.h"

using namespace vdl;

namespace {

fuzz::TableImage sample;
std::string base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample = fuzz::makeSampleTable(fuzz::workFile("sample"), fuzz::kKeyOpenRecords);
    base = fuzz::workFile("T");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 512) return 0;  // larger key files only slow the fuzzer down
    fuzz::writeTable(base, {sample.data, fuzz::Bytes(data, data + size), sample.key2, sample.memo});
    fuzz::guarded([&] {
        auto decl = fuzz::declare(fuzz::sampleDecl(base));
        fileObject* file = decl->file();
        if (call(file, FILE_OPEN, nullptr, {0x12}).error != 0) return;
        fuzz::readAround(*decl, fuzz::kKeyOpenRecords + 5);
        for (int64_t number : {93, 100 - 7 * 50, -1000, 5000}) {  // present, present, below all, above all
            decl->setInt("SAM:NUMBER", number);
            call(file, FILE_GETk, decl->key(0));
            call(file, FILE_SETk, decl->key(0));
            call(file, FILE_NEXT);
        }
        decl->setInt("SAM:NUMBER", 7);
        decl->setString("SAM:NAME", "added");
        decl->setMemo(0, "added");
        call(file, FILE_ADD);
        if (call(file, FILE_GETfl, nullptr, {4}).error == 0) {
            decl->setInt("SAM:NUMBER", 100000);
            call(file, FILE_PUT);
        }
        if (call(file, FILE_GETfl, nullptr, {9}).error == 0) call(file, FILE_DELETE);
        fuzz::readAround(*decl, 20);
        call(file, FILE_CLOSE);
    });
    return 0;
}
