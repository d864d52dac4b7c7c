// Fuzz target: the data file's header and descriptor tables.
//
// The input is a whole data file. It is decoded on its own (header codec,
// then vdl's reading of every descriptor table into a layout and a
// schema), and then opened through the driver next to the key and memo
// files of the sample table: once with the sample declaration and once
// with the declaration its own descriptors give, each time reading
// records in file and key order, and once more for writing: a record
// added, one deleted, deleted ones shown and brought back.
#include <cstdint>
#include <cstring>

#include "datafile/data_header.h"
#include "open_table.h"
#include "support.h"
#include "table_files.h"
#include "verdict.h"

using namespace vdl;

namespace {

fuzz::TableImage sample;
std::string base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sample = fuzz::makeSampleTable(fuzz::workFile("sample"), 12);
    base = fuzz::workFile("T");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeTable(base, {fuzz::Bytes(data, data + size), sample.key1, sample.key2, sample.memo});
    // Declared as what the header claims: with an owner string when it
    // says it has one, scrambled records and slot reuse likewise.
    const uint16_t attributes = fuzz::fileAttributesOf(data, size);
    const std::string owner = fuzz::ownerFor(attributes);

    if (size >= datafile::kHeaderSize) {
        uint8_t header[datafile::kHeaderSize];
        std::memcpy(header, data, sizeof header);
        datafile::headerFromDisk(header, (attributes & datafile::kAttrOwner) != 0, 0x1234);
        datafile::DataHeader::decode(header);
    }

    fuzz::guarded([&] {
        cli::TableLayout layout = cli::readLayout(base, owner);
        cli::TableSchema schema = cli::schemaOf(layout, owner);
        auto decl = fuzz::declare(cli::fileDeclFor(schema, base + ".DAT", false));
        if (call(decl->file(), FILE_OPEN, nullptr, {0x40}).error == 0) {
            fuzz::readAround(*decl, 40);
            call(decl->file(), FILE_CLOSE);
        }
    });

    fuzz::guarded([&] {
        auto decl = fuzz::declare(fuzz::sampleDecl(base, attributes));
        if (call(decl->file(), FILE_OPEN, nullptr, {0x40}).error == 0) {
            fuzz::readAround(*decl, 40);
            call(decl->file(), FILE_CLOSE);
        }
        if (call(decl->file(), FILE_OPEN, nullptr, {0x12}).error == 0) {
            decl->setInt("SAM:NUMBER", 5);
            decl->setString("SAM:NAME", "new");
            decl->setMemo(0, "added");
            call(decl->file(), FILE_ADD);
            call(decl->file(), FILE_GETfl, nullptr, {1});
            call(decl->file(), FILE_DELETE);
            // Deleted records shown and brought back with a put: the walk
            // that takes each out of the deleted chain.
            call(decl->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"});
            for (intptr_t n : {5, 10, 2}) {
                if (call(decl->file(), FILE_GETfl, nullptr, {n}).error == 0) call(decl->file(), FILE_PUT);
            }
            fuzz::readAround(*decl, 20);
            call(decl->file(), FILE_CLOSE);
        }
    });
    return 0;
}
