// Descriptor tables damaged at random: the import either refuses them with
// 36 or builds a layout that stays inside its own record and arrays. Run
// under the address sanitizer, a read past the bytes would show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "datafile/data_header.h"
#include "driver_fixture.h"
#include "meta/import_descriptors.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace {

using namespace vdl;

std::vector<uint8_t> sampleTable() {
    test::TempDir dir;
    FileDecl d;
    d.name = dir.file("t");
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"D:NUMBER", FieldType::Long, 4},
        {"D:NAME", FieldType::String, 10, {}, 0, "@s10"},
        {"D:CODE", FieldType::String, 4, {}, 0, "@n4"},
        {"D:LINES", FieldType::Group, 0, {2}, 0, {}, {{"D:COUNT", FieldType::Short, 2}, {"D:MARKS", FieldType::Byte, 1, {3}}}},
        {"D:PRICE", FieldType::Decimal, 4, {}, 2},
    };
    d.keys = {{"K1", "D:BYNUMBER", 0, {1}}, {"K2", "D:BYNAME", VDL_KEY_DUPLICATES, {2, 3}}};
    auto decl = test::declare(d);
    EXPECT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    std::ifstream in(dir.file("t") + ".DAT", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ImportDamage, RefusedOrSoundForManySeeds) {
    const std::vector<uint8_t> good = sampleTable();
    ASSERT_GT(good.size(), datafile::kHeaderSize);
    uint32_t refused = 0, built = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Half the changes hit the header's counts and lengths.
            const size_t at = random() % 2 ? 4 + random() % 19 : datafile::kHeaderSize + random() % (bytes.size() - datafile::kHeaderSize);
            bytes[at] = static_cast<uint8_t>(random());
        }
        if (random() % 4 == 0) bytes.resize(datafile::kHeaderSize + random() % (bytes.size() - datafile::kHeaderSize));
        const datafile::DataHeader h = datafile::DataHeader::decode(bytes.data());
        // Exactly the bytes after the header: a read past them would be
        // outside this vector.
        std::vector<uint8_t> tail(bytes.begin() + datafile::kHeaderSize, bytes.end());
        try {
            meta::ImportedLayout layout = meta::buildImportedLayout(h, tail, false, 0);
            ++built;
            const uint32_t recordLength = h.slotLength - 5u;
            for (uint32_t i = 0; i < layout.fieldCount; ++i) {
                const Drv_FLD& f = layout.fields[i];
                ASSERT_GE(uint32_t{f.elementCount}, 1u);
                ASSERT_LE(uint64_t{f.fieldOffset} + f.fieldSize, recordLength);
            }
            for (uint32_t k = 0; k < layout.keyCount; ++k)
                for (uint32_t c = 0; c < layout.keys[k].componentCount; ++c) {
                    const Drv_FLD* field = layout.keys[k].components[c].field;
                    ASSERT_TRUE(field >= layout.fields && field < layout.fields + layout.fieldCount);
                }
            meta::freeImportedLayout(layout);
        } catch (const Error& e) {
            ASSERT_EQ(e.code(), VDL_E_BAD_HEADER) << e.what();
            ++refused;
        }
    }
    // Both outcomes occur, so the damage reaches the checks.
    EXPECT_GT(refused, 100u);
    EXPECT_GT(built, 100u);
}

}  // namespace
