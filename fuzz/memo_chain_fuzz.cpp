// Fuzz target: reading (and then changing) memo chains.
//
// The input is a whole memo file beside the data and key files of the
// sample table. The chain walker follows the free list and every record's
// chain over it; then the table is opened through the driver, its records
// and memos read in every order, one memo rewritten, one record deleted
// (its chain freed) and one added (blocks taken from the free list).
#include <cstdint>

#include "common/le.h"
#include "datafile/data_header.h"
#include "datafile/record_prefix.h"
#include "memo/chain_walker.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "support.h"
#include "verdict.h"

using namespace vdl;

namespace {

fuzz::TableImage sample;
std::string base;
std::vector<uint32_t> recordChains;  // first memo block of every live record of the sample

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample = fuzz::makeSampleTable(fuzz::workFile("sample"), 14);
    base = fuzz::workFile("T");
    const uint8_t* plain = sample.data.data();
    const uint32_t records = datafile::header_field::recordCount(plain);
    const uint32_t slot = datafile::header_field::slotLength(plain);
    const uint32_t first = datafile::header_field::dataOffset(plain);
    for (uint32_t n = 0; n < records; ++n) {
        auto prefix = datafile::RecordPrefix::decode(plain + first + n * slot);
        if (!prefix.deleted()) recordChains.push_back(prefix.recordLink);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeTable(base, {sample.data, sample.key1, sample.key2, fuzz::Bytes(data, data + size)});

    fuzz::guarded([&] {
        int error = 0;
        int handle = platform::openShared(base + ".MEM", 0, 0x40, &error);
        if (handle < 0) return;
        fuzz::guarded([&] {
            memo::ChainWalker walker(handle);
            if (size >= memo::kHeaderSize) walker.walk(memo::headerFreeBlock(data));
            for (uint32_t first : recordChains) walker.walk(first);
        });
        // One walker per chain too: a chain shared by two records is damage
        // only across walks, so alone each must still be followed.
        for (uint32_t first : recordChains)
            fuzz::guarded([&] { memo::ChainWalker(handle).walk(first); });
        platform::closeHandle(handle);
    });

    fuzz::guarded([&] {
        auto decl = fuzz::declare(fuzz::sampleDecl(base));
        if (call(decl->file(), FILE_OPEN, nullptr, {0x12}).error != 0) return;
        fuzz::readAround(*decl, 20);
        if (call(decl->file(), FILE_GETfl, nullptr, {3}).error == 0) {
            decl->setMemo(0, std::string(300, 'x'));
            call(decl->file(), FILE_PUT);
        }
        if (call(decl->file(), FILE_GETfl, nullptr, {6}).error == 0) call(decl->file(), FILE_DELETE);
        decl->setInt("SAM:NUMBER", 1);
        decl->setString("SAM:NAME", "added");
        decl->setMemo(0, std::string(520, 'y'));
        call(decl->file(), FILE_ADD);
        fuzz::readAround(*decl, 20);
        // A deleted record brought back: its chain field links deleted
        // records, so it comes back with no memo, whatever the memo file holds.
        call(decl->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"});
        if (call(decl->file(), FILE_GETfl, nullptr, {5}).error == 0) call(decl->file(), FILE_PUT);
        call(decl->file(), FILE_CLOSE);
    });
    return 0;
}
