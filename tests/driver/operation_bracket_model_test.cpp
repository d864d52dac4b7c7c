// Two shortcuts of an operation's bracket. Before an operation that may
// have to put its writes back, what the block holds in memory is kept, so
// that a failed operation leaves the block as it found it; the header in
// memory is copied only when it is newer than the disk's (dirty), the only
// case a failure puts it back. At its end, the table's files are listed to
// be flushed or forgotten only when some file was noted as written. The
// model: two tables run the same random calls in lock step, with the same
// write faults, one on the plain path (the whole block copied, the files
// listed at every end) and one with the shortcuts. After every call both
// answer the same, asked for the same number of disk syncs and hold the
// same in their blocks; at the end their files are the same byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../journal/journal_table.h"
#include "driver/file_operations.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::test {
namespace {

// The header's stamp of its last write (clock and date, bytes 75..82): the
// two tables are written a moment apart.
constexpr size_t kStampAt = 75;
constexpr size_t kStampLength = 8;

// What the block holds after a call, as far as a failed operation puts it
// back, and the call's answer.
struct BlockState {
    int32_t error = 0;
    uint64_t syncs = 0;  // asked for by the call
    uint32_t flags = 0, current = 0, held = 0, watch = 0;
    std::array<uint8_t, sizeof Drv_FCB{}.headerCopy> header{};
    std::array<uint8_t, sizeof Drv_FCB{}.currentPrefix> prefix{};
    uint32_t memoFirst = 0;
    uint16_t memoChecksum = 0;
    std::vector<uint8_t> record;
    bool operator==(const BlockState&) const = default;
};

BlockState stateOf(JTable& t, int32_t error, uint64_t syncs) {
    BlockState s;
    s.error = error;
    s.syncs = syncs;
    const Drv_FCB* fcb = t.block();
    if (fcb == nullptr) return s;
    s.flags = fcb->fileFlags;
    s.current = fcb->currentRecord;
    s.held = fcb->heldRecord;
    s.watch = fcb->watchRecord;
    std::memcpy(s.header.data(), fcb->headerCopy, s.header.size());
    std::memset(s.header.data() + kStampAt, 0, kStampLength);
    std::memcpy(s.prefix.data(), fcb->currentPrefix, s.prefix.size());
    if (fcb->memos != nullptr && fcb->memoCount > 0) {
        s.memoFirst = fcb->memos[0].firstBlock;
        s.memoChecksum = fcb->memos[0].memoChecksum;
    }
    const uint8_t* r = t.decl().record();
    s.record.assign(r, r + t.decl().recordLength());
    return s;
}

std::string describe(const BlockState& s) {
    return "error " + std::to_string(s.error) + ", syncs " + std::to_string(s.syncs) + ", flags " + std::to_string(s.flags) + ", current " +
           std::to_string(s.current) + ", held " + std::to_string(s.held) + ", memo first " +
           std::to_string(s.memoFirst);
}

std::vector<uint8_t> fileBytes(const std::string& path, bool dataFile) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (dataFile && bytes.size() >= kStampAt + kStampLength) std::memset(bytes.data() + kStampAt, 0, kStampLength);
    return bytes;
}

// A write fault for one call: the nth write of the call fails, once.
struct Fault {
    uint32_t nth = 0;  // 0: none
    int error = 0;
    size_t shortBy = 0;
};

class LockStep {
public:
    LockStep(const std::string& plainPath, const std::string& lazyPath) : plain_(plainPath), lazy_(lazyPath) {}
    ~LockStep() { driver::ops::plainPathForTesting(false); }

    // Runs `call` on both tables under the same fault; false when they part.
    bool run(const std::string& what, const Fault& fault, const std::function<int32_t(JTable&)>& call) {
        bool dirtyBefore = false;
        bool fired = false;
        const BlockState plain = once(plain_, true, fault, call, nullptr, nullptr);
        const BlockState lazy = once(lazy_, false, fault, call, &dirtyBefore, &fired);
        if (fired && lazy.error != 0 && dirtyBefore) ++failedOnDirtyHeader;
        if (plain.syncs > 0) ++syncing;
        EXPECT_TRUE(plain == lazy) << what << ": plain path " << describe(plain) << ", shortcuts "
                                   << describe(lazy);
        return plain == lazy;
    }

    JTable& plain() { return plain_; }
    JTable& lazy() { return lazy_; }
    // Calls that failed by their fault while the header in memory was dirty,
    // and calls that synced files at their end.
    int failedOnDirtyHeader = 0;
    int syncing = 0;

private:
    static BlockState once(JTable& t, bool plainPath, const Fault& fault,
                           const std::function<int32_t(JTable&)>& call, bool* dirtyBefore, bool* fired) {
        driver::ops::plainPathForTesting(plainPath);
        if (dirtyBefore != nullptr && t.block() != nullptr)
            *dirtyBefore = (t.block()->fileFlags & VDL_FF_HEADER_DIRTY) != 0;
        if (fault.nth != 0) platform::fault::failWrite(fault.nth, fault.error, fault.shortBy, false);
        const uint64_t syncsBefore = platform::syncCalls();
        const int32_t error = call(t);
        const uint64_t syncs = platform::syncCalls() - syncsBefore;
        if (fired != nullptr) *fired = fault.nth != 0 && platform::fault::writesSeen() >= fault.nth;
        platform::fault::clear();
        return stateOf(t, error, syncs);
    }

    JTable plain_;
    JTable lazy_;
};

Row rowFor(std::mt19937& rng, int32_t id) {
    const size_t memoLengths[] = {0, 30, 300, 1500};
    return Row{id, "N" + std::string(1 + rng() % 12, static_cast<char>('A' + rng() % 4)),
               static_cast<int32_t>(rng() % 1000), std::string(memoLengths[rng() % 4], static_cast<char>('a' + id % 26))};
}

Fault faultFor(std::mt19937& rng) {
    if (rng() % 3 != 0) return {};
    const int errors[] = {platform::kENOSPC, platform::kEIO};
    return Fault{1 + static_cast<uint32_t>(rng() % 6), errors[rng() % 2], rng() % 4 == 0 ? size_t{1} : size_t{0}};
}

// One seed: a table created and opened on both sides, then `steps` random
// calls, in and out of stream mode, many of them failing (by a fault, a
// duplicate id, a record that is not there).
struct Met {
    int failedOnDirtyHeader = 0;
    int syncing = 0;
};

void runSeed(uint32_t seed, int steps, Met& met) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir plainDir, lazyDir;
    LockStep both(plainDir.file("MODEL"), lazyDir.file("MODEL"));
    ASSERT_TRUE(both.run("create", {}, [](JTable& t) { return t.create(); }));
    ASSERT_TRUE(both.run("open", {}, [](JTable& t) { return t.open(); }));
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; ++step) {
        const Fault fault = faultFor(rng);
        const auto id = static_cast<int32_t>(1 + rng() % 40);
        const Row row = rowFor(rng, id);
        const auto number = static_cast<intptr_t>(rng() % 45);
        const std::string at = "step " + std::to_string(step) + " ";
        bool same = true;
        switch (rng() % 12) {
            case 0: case 1:
                same = both.run(at + "add " + std::to_string(id), fault, [&](JTable& t) { return t.add(row); });
                break;
            case 2:  // in stream mode the header then stays in memory only
                same = both.run(at + "append " + std::to_string(id), fault, [&](JTable& t) {
                    t.decl().setInt("JRN:ID", row.id);
                    t.decl().setString("JRN:NAME", row.name);
                    t.decl().setInt("JRN:AMOUNT", row.amount);
                    t.decl().setMemo(0, row.memo);
                    return t.call(FILE_APPEND);
                });
                break;
            case 3: case 4:
                same = both.run(at + "change " + std::to_string(id), fault,
                                [&](JTable& t) { return t.change(id, row); });
                break;
            case 5:
                same = both.run(at + "delete " + std::to_string(id), fault, [&](JTable& t) { return t.remove(id); });
                break;
            case 6:
                same = both.run(at + "get by key " + std::to_string(id), fault, [&](JTable& t) { return t.find(id); });
                break;
            case 7:
                same = both.run(at + "get record " + std::to_string(number), fault,
                                [&](JTable& t) { return t.call(FILE_GETfl, {number}); });
                break;
            case 8:
                same = both.run(at + "step", fault, [&](JTable& t) {
                    if (number % 3 == 0) t.call(FILE_SETf);
                    return t.call(number % 2 ? FILE_NEXT : FILE_PREV);
                });
                break;
            case 9:
                same = both.run(at + "stream", fault, [](JTable& t) { return t.call(FILE_STREAM); });
                break;
            case 10:
                same = both.run(at + "flush", fault, [](JTable& t) { return t.call(FILE_FLUSH); });
                break;
            default:
                same = both.run(at + "count", fault, [](JTable& t) { return t.call(FILE_RECORDSf); });
                break;
        }
        if (!same) return;  // the first parting is the finding
    }
    ASSERT_TRUE(both.run("close", {}, [](JTable& t) { return t.close(); }));
    for (const char* extension : {".DAT", ".K01", ".K02", ".MEM"}) {
        const std::string plainFile = both.plain().path() + extension, lazyFile = both.lazy().path() + extension;
        ASSERT_EQ(std::filesystem::exists(plainFile), std::filesystem::exists(lazyFile)) << extension;
        if (!std::filesystem::exists(plainFile)) continue;
        const bool data = std::string(extension) == ".DAT";
        EXPECT_EQ(fileBytes(plainFile, data), fileBytes(lazyFile, data)) << extension << " differs";
    }
    met.failedOnDirtyHeader += both.failedOnDirtyHeader;
    met.syncing += both.syncing;
}

TEST(OperationBracketModel, ShortcutsLeaveAnswersSyncsBlocksAndFilesAsThePlainPath) {
    Met met;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        runSeed(seed, 160, met);
        if (HasFailure()) return;
    }
    // The cases the shortcuts are about were met: failures with a header
    // newer than the disk's, which the block must get back, and operations
    // whose end flushed what they wrote.
    EXPECT_GT(met.failedOnDirtyHeader, 20);
    EXPECT_GT(met.syncing, 20);
}

}  // namespace
}  // namespace vdl::test
