// Record writes checked against a model of the slots, and memos riding
// along with add, get, put and delete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../driver/driver_fixture.h"
#include "common/le.h"
#include "datafile/record_prefix.h"
#include "record_tables.h"
#include "table_files.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

// A removed slot keeps its bytes here, but find() no longer hands them out.
struct ModelSlot {
    bool deleted = false;
    std::vector<uint8_t> data;
};

// Mirrors what the table should hold. Record numbers start at 1, so record n lies in slots_[n -
// 1]. Slots are never taken out of the vector, so size() counts deleted records too.
class Model {
public:
    explicit Model(bool reuse) : reuse_(reuse) {}
    // With reuse, the record deleted last is taken first. After deleting 1 and then 3 of three
    // records, the next adds get 3, then 1, then 4. Without reuse every add appends.
    uint32_t add(const uint8_t* data, size_t length) {
        uint32_t n;
        if (reuse_ && !chain_.empty()) {
            n = chain_.back();
            chain_.pop_back();
        } else {
            slots_.emplace_back();
            n = static_cast<uint32_t>(slots_.size());
        }
        slots_[n - 1] = {false, {data, data + length}};
        return n;
    }
    // Does not check n: the caller passes only the number of a live current record.
    void change(uint32_t n, const uint8_t* data, size_t length) { slots_[n - 1].data.assign(data, data + length); }
    // Must be called for a live record only. A second call would put n on the chain twice and make
    // live() one too low.
    void remove(uint32_t n) {
        slots_[n - 1].deleted = true;
        chain_.push_back(n);
    }
    // The record's bytes, or null when a get of n must answer 35.
    const ModelSlot* find(uint32_t n) const {
        // Zero has to be ruled out before the index is formed, because n - 1 would wrap around.
        if (n == 0 || n > slots_.size() || slots_[n - 1].deleted) return nullptr;
        return &slots_[n - 1];
    }
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }
    // Holds because a deleted number stands on the chain exactly once, and add() takes it off in
    // the same step that clears the deleted mark.
    uint32_t live() const { return size() - static_cast<uint32_t>(chain_.size()); }
    // Walks down from the last slot, so with records 1 to 5 and 4 and 5 deleted it answers 3. An
    // empty or fully deleted table gives 0.
    uint32_t highestLive() const {
        for (uint32_t n = size(); n > 0; --n)
            if (!slots_[n - 1].deleted) return n;
        return 0;
    }

private:
    bool reuse_;
    std::vector<ModelSlot> slots_;
    // Filled without reuse as well, where nothing is ever taken off it, since live() needs its
    // length.
    std::vector<uint32_t> chain_;  // deleted records, the head last
};

// Reads a little-endian 32-bit field from the header copy in memory, not from the disk. The
// control block must exist, so callers use it while the table is open.
uint32_t headerField(Declaration& decl, size_t offset) { return le::u32(decl.file()->block->headerCopy + offset); }

// The names include an empty one and one of 17 characters, which still fits the 20 bytes of the
// field. The caller picks the number so that a record shows which step wrote it.
void fill(Declaration& decl, std::mt19937& rng, int64_t number) {
    static const char* const names[] = {"ADA", "BEA", "CAROLINE", "DORA", "", "EMMANUELLE-LOUISE"};
    decl.setInt("REC:NUMBER", number);
    decl.setString("REC:NAME", names[rng() % 6]);
    decl.setInt("REC:FLAGS", static_cast<int64_t>(rng() % 256));
}

// The variable current follows the driver's current record: an add or a successful get sets it, a
// failed get or a delete clears it, and a put leaves it alone.
TEST(RecordWrite, RandomAddGetPutDeleteMatchAModel) {
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reusing deleted records" : "without reuse");
        TempDir dir;
        TableOptions options;
        options.reuse = reuse;
        auto decl = declare(recordTableDecl(dir.file("model"), options));
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);

        Model model(reuse);
        const size_t length = decl->recordLength();
        // A fixed seed gives the same sequence on every run, so the step number in a failure
        // message is enough to find the failing operation again.
        std::mt19937 rng(20240611);
        uint32_t current = 0;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            // Of ten values, 0 appends, 1 and 2 add, 3 to 5 get, 6 and 7 put, and 8 deletes. 9
            // does nothing and only runs the checks below. Adds outnumber deletes, so the table
            // grows.
            const unsigned op = rng() % 10;
            if (op < 3) {
                fill(*decl, rng, step);
                const uint32_t code = op == 0 ? FILE_APPEND : FILE_ADD;
                ASSERT_EQ(call(decl->file(), code).error, 0);
                // The model copies the record buffer after the call. The number it hands out must
                // then equal the one the driver reports for its new current record.
                current = model.add(decl->record(), length);
                ASSERT_EQ(call(decl->file(), FILE_POINTERf).value, current);
            } else if (op < 6) {
                // Covers 0 up to one past the last slot: with 5 slots the numbers run from 0 to 6,
                // so both invalid ends are asked for as well.
                const uint32_t n = static_cast<uint32_t>(rng() % (model.size() + 2));
                const ModelSlot* slot = model.find(n);
                const int32_t error = call(decl->file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(n)}).error;
                ASSERT_EQ(error, slot ? 0 : VDL_E_NOT_FOUND) << "record " << n;
                // A get that finds nothing also drops the old current record, so a put or delete
                // right after it must answer VDL_E_END.
                current = slot ? n : 0;
                if (slot) {
                    ASSERT_EQ(std::memcmp(decl->record(), slot->data.data(), length), 0) << "record " << n;
                }
            } else if (op < 8) {
                // Negative numbers tell a record written by a put from one written by an add. The
                // buffer is filled even when there is no current record and the put has to be
                // refused.
                fill(*decl, rng, -step);
                ASSERT_EQ(call(decl->file(), FILE_PUT).error, current ? 0 : VDL_E_END);
                if (current) model.change(current, decl->record(), length);
            } else if (op < 9) {
                ASSERT_EQ(call(decl->file(), FILE_DELETE).error, current ? 0 : VDL_E_END);
                if (current) model.remove(current);
                current = 0;
            }
            ASSERT_EQ(call(decl->file(), FILE_POINTERf).value, current);
            // Two different counts: FILE_RECORDSf leaves deleted records out, while the header
            // field at 5 counts every slot. With 10 slots and 3 deleted they are 7 and 10.
            ASSERT_EQ(call(decl->file(), FILE_RECORDSf).value, model.live());
            ASSERT_EQ(headerField(*decl, 5), model.size()) << "recordCount";
            ASSERT_EQ(headerField(*decl, 25), model.highestLive()) << "highestLive";
        }

        // What reached the disk reads back the same after a new open.
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
        // Runs one past the last slot, so that the reopened table is also seen to end where the
        // model does.
        for (uint32_t n = 1; n <= model.size() + 1; ++n) {
            const ModelSlot* slot = model.find(n);
            ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(n)}).error, slot ? 0 : VDL_E_NOT_FOUND);
            if (slot) {
                EXPECT_EQ(std::memcmp(decl->record(), slot->data.data(), length), 0) << "record " << n;
            }
        }
        call(decl->file(), FILE_CLOSE);
    }
}

TEST(RecordWrite, DeletedChainLiveBoundsAndRevival) {
    TempDir dir;
    auto decl = declare(recordTableDecl(dir.file("chain")));
    ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x12}).error, 0);  // not shared: deleted records may show
    // Record i holds the number i, so the contents of a record tell its place.
    for (int i = 1; i <= 10; ++i) {
        decl->setInt("REC:NUMBER", i);
        ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
    }
    // Each delete puts its record at the head of the chain and links it to the former head. The
    // result is 10, 2, 9, 4, and the last one links to 0.
    for (intptr_t n : {4, 9, 2, 10}) {
        ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {n}).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_DELETE).error, 0);
        EXPECT_EQ(call(decl->file(), FILE_DELETE).error, VDL_E_END) << "a second delete has no current record";
    }
    // The link follows the status byte, hence the offset of 1. The temporary vector lives until
    // the full expression ends, so the pointer into it stays valid for the read.
    auto link = [&](uint32_t n) { return le::u32(rawSlot(*decl, n).data() + 1); };
    EXPECT_EQ(headerField(*decl, 33), 10u) << "firstDeleted";
    EXPECT_EQ(link(10), 2u);
    EXPECT_EQ(link(2), 9u);
    EXPECT_EQ(link(9), 4u);
    EXPECT_EQ(link(4), 0u);
    // Deleting 4, 9 and 2 leaves 10 as the highest live record. Only when 10 goes does the value
    // move, and it must skip 9, which is already deleted.
    EXPECT_EQ(headerField(*decl, 25), 8u) << "highestLive stepped down past 10 and 9";
    EXPECT_EQ(call(decl->file(), FILE_GETfl, nullptr, {9}).error, VDL_E_NOT_FOUND);

    // Shown while deleted, record 9 comes back with a put and leaves the
    // middle of the chain.
    ASSERT_EQ(call(decl->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"}).error, 0);
    // The same get was refused just before. Here it makes the deleted record current, which the
    // put needs.
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {9}).error, 0);
    EXPECT_EQ(decl->getInt("REC:NUMBER"), 9);
    ASSERT_EQ(call(decl->file(), FILE_PUT).error, 0);
    // Switched off again so that later gets refuse deleted records as usual.
    ASSERT_EQ(call(decl->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=OFF"}).error, 0);
    EXPECT_EQ(rawSlot(*decl, 9)[0] & datafile::kStatusDeleted, 0);
    // The chain is now 10, 2, 4. That leaves three deleted records and seven live ones of the ten.
    EXPECT_EQ(link(2), 4u) << "the chain passes record 9 by";
    EXPECT_EQ(headerField(*decl, 9), 3u) << "deletedCount";
    EXPECT_EQ(call(decl->file(), FILE_RECORDSf).value, 7u);
    EXPECT_EQ(headerField(*decl, 25), 9u) << "highestLive rises with the put";
    ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_GETfl, nullptr, {9}).error, 0);
    // Record 2 was not brought back, so it shows that the reopened table still tells deleted
    // records from live ones.
    EXPECT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, VDL_E_NOT_FOUND);
    call(decl->file(), FILE_CLOSE);
}

// A damaged header may claim billions of records for a file of ten, and the
// deleted chain may loop. Bringing back a deleted record that is not on the
// chain walks the chain to take it out; the loop must end that walk at
// once, not after as many steps as the header claims records.
TEST(RecordWrite, RevivalStopsAtALoopInTheDeletedChain) {
    TempDir dir;
    const std::string base = dir.file("loop");
    auto decl = declare(recordTableDecl(base));
    ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    for (int i = 1; i <= 10; ++i) {
        decl->setInt("REC:NUMBER", i);
        ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
    }
    for (intptr_t n : {4, 9}) {  // the chain: 9, then 4
        ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {n}).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_DELETE).error, 0);
    }
    // Both values are taken while the table is open, since the header copy is read through its
    // control block. The patches below work on the closed file.
    const uint32_t dataOffset = headerField(*decl, 21);
    // Only two bytes wide: the data offset starts at 21, so a 32-bit read at 19 would run into it.
    const uint32_t slotLength = le::u16(decl->file()->block->headerCopy + 19);
    ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    // Record numbers start at 1, so slot(1) is the data offset itself.
    auto slot = [&](uint32_t n) { return dataOffset + (n - 1u) * slotLength; };
    // The offset of 1 skips the status byte. With 9 already linking to 4, the chain now runs 9, 4,
    // 9 and so on without an end.
    patch(base + ".DAT", slot(4) + 1, {9, 0, 0, 0});  // 4 links back to 9
    // The chain head in the header is left alone, so no link leads to record 2 and a walk in
    // search of it can never succeed.
    patch(base + ".DAT", slot(2), {datafile::kStatusDeleted, 0, 0, 0, 0});  // deleted, off the chain
    // Little-endian for 0x7FFFFFFF, about two billion records. A walk bounded by this count alone
    // would go round the loop that often.
    patch(base + ".DAT", 5, {0xFF, 0xFF, 0xFF, 0x7F});  // recordCount

    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x12}).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"}).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, 0);
    // A steady clock is not moved by changes of the system time, so the measured span is real.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the walk went round the loop";
    EXPECT_EQ(rawSlot(*decl, 2)[0] & datafile::kStatusDeleted, 0);
    call(decl->file(), FILE_CLOSE);
}

TEST(RecordWrite, MemoTravelsWithAddGetPutAndDelete) {
    TempDir dir;
    TableOptions options;
    options.memo = true;
    options.reuse = true;
    auto decl = declare(recordTableDecl(dir.file("memo"), options));
    ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    const std::string longText(400, 'x');

    decl->setInt("REC:NUMBER", 1);
    decl->setMemo(0, "first memo");
    ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
    decl->setInt("REC:NUMBER", 2);
    decl->setMemo(0, longText);
    ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);

    // Empties the buffer, so the text checked next can only have come from the get.
    decl->setMemo(0, "");
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
    EXPECT_EQ(decl->memo(0), "first memo");
    decl->setMemo(0, "changed");
    ASSERT_EQ(call(decl->file(), FILE_PUT).error, 0);
    // Reading record 2 overwrites the buffer, so the following get of record 1 has to fetch
    // "changed" from the memo file.
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(decl->memo(0), longText);
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
    EXPECT_EQ(decl->memo(0), "changed");

    // A record read without its memo keeps the stored one through a put.
    ASSERT_EQ(call(decl->file(), FILE_SKIPMEMO).error, 0);
    // Marks the buffer. If the get touched the memo in spite of FILE_SKIPMEMO, this text would be
    // gone.
    decl->setMemo(0, "not read");
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(decl->memo(0), "not read");
    // Must not store "not read" as the memo of record 2. The next get brings the memo again, so
    // the skip covered one get only.
    ASSERT_EQ(call(decl->file(), FILE_PUT).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(decl->memo(0), longText);

    // The deleted record's blocks go back to the free list: a new record
    // of the same size takes them instead of growing the memo file.
    const size_t memoSize = readFile(dir.file("memo") + ".MEM").size();
    // Deletes record 2, current since the last get. The file size was taken before, while its
    // 400-byte memo was still stored.
    ASSERT_EQ(call(decl->file(), FILE_DELETE).error, 0);
    decl->setInt("REC:NUMBER", 3);
    decl->setMemo(0, std::string(400, 'y'));
    ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
    EXPECT_EQ(readFile(dir.file("memo") + ".MEM").size(), memoSize);
    EXPECT_EQ(readFile(dir.file("memo") + ".MEM").size(), memoSize);

    ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
    EXPECT_EQ(decl->memo(0), "changed");
    // The table reuses deleted records, so the record with number 3 took the place of record 2 and
    // is found there.
    ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(decl->memo(0), std::string(400, 'y'));
    EXPECT_EQ(decl->getInt("REC:NUMBER"), 3);
    call(decl->file(), FILE_CLOSE);
}

}  // namespace
}  // namespace vdl::test
