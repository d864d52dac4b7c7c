// Before-images taken once: the undo of an operation and the log of a
// transaction keep only the first image of a byte, nothing of the bytes past
// a file's old end (a cut back covers them), and the operation's undo learns
// the old end from its own reads. Each is checked against a byte-array model
// of the plain path: random writes (repeated, partly overlapping, extending,
// straddling the old end, past it leaving a hole, small and large) go to real
// files through the journalling write, the model applying the same; then the
// operation fails at a random point, or the transaction is rolled back or cut
// by a simulated power loss and recovered, and every file must hold exactly
// what it held at the start (or, after success, exactly what the model says).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/open_handles.h"
#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "journal/journal_write.h"
#include "journal/operation_undo.h"
#include "journal/transaction.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

int openPlain(const std::string& path) {
    int error = 0;
    const int h = platform::openShared(path, platform::kOpenCreate | platform::kOpenReadWrite | platform::kOpenBinary,
                                       platform::kDenyNone, &error);
    EXPECT_GE(h, 0) << path << " " << error;
    return h;
}

Bytes contents(int h) {
    int error = 0;
    const int64_t size = platform::fileSize(h, &error);
    EXPECT_GE(size, 0);
    Bytes bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (!bytes.empty()) {
        EXPECT_EQ(platform::readAt(h, bytes.data(), bytes.size(), 0).bytes, bytes.size());
    }
    return bytes;
}

Bytes contents(const std::string& path) {
    const int h = openPlain(path);
    Bytes bytes = contents(h);
    platform::closeHandle(h);
    return bytes;
}

void fill(const std::string& path, const Bytes& bytes) {
    const int h = openPlain(path);
    ASSERT_EQ(platform::truncateFile(h, 0), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(platform::writeAt(h, bytes.data(), bytes.size(), 0).bytes, bytes.size());
    }
    ASSERT_EQ(platform::flushFile(h), 0);
    platform::closeHandle(h);
}

struct Write {
    size_t file;
    uint64_t offset;
    Bytes bytes;
};

void applyWrite(Bytes& model, const Write& w) {
    const uint64_t end = w.offset + w.bytes.size();
    if (model.size() < end) model.resize(end, 0);  // a hole reads as zeros
    std::copy(w.bytes.begin(), w.bytes.end(), model.begin() + static_cast<ptrdiff_t>(w.offset));
}

// Random writes over `models` (their sizes at the start taken from them):
// the same ranges again, ranges overlapping earlier ones in part, writes
// across the start size or the current end, past the end leaving a hole,
// and anywhere. `large` lets lengths reach several log entries' worth.
std::vector<Write> plan(std::mt19937_64& rng, std::vector<Bytes> models, size_t count, bool large) {
    std::vector<uint64_t> startSize;
    for (const Bytes& m : models) startSize.push_back(m.size());
    std::vector<Write> writes;
    auto length = [&] {
        const uint64_t r = rng() % 10;
        if (large && r == 0) return 1 + rng() % 90000;
        if (r < 4) return 1 + rng() % 16;
        return 1 + rng() % 1200;
    };
    for (size_t i = 0; i < count; ++i) {
        Write w;
        w.file = rng() % models.size();
        const uint64_t size = models[w.file].size();
        const uint64_t kind = rng() % 7;
        uint64_t len = length();
        if (kind == 0 && !writes.empty()) {
            const Write& earlier = writes[rng() % writes.size()];
            w.file = earlier.file;
            w.offset = earlier.offset;
            len = earlier.bytes.size();
        } else if (kind == 1 && !writes.empty()) {
            // Overlapping an earlier write in part, from either side.
            const Write& earlier = writes[rng() % writes.size()];
            w.file = earlier.file;
            const uint64_t reach = earlier.bytes.size() + len;
            w.offset = earlier.offset + rng() % (reach + 1);
            w.offset = w.offset >= len ? w.offset - len : 0;
        } else if (kind == 2) {
            const uint64_t around = startSize[w.file];
            w.offset = around - std::min<uint64_t>(around, rng() % (len + 1));
        } else if (kind == 3) {
            w.offset = size - std::min<uint64_t>(size, rng() % (len + 1));
        } else if (kind == 4) {
            w.offset = size + rng() % 3000;
        } else if (kind == 5) {
            w.offset = size;  // an append
        } else {
            w.offset = rng() % (size + 1);
        }
        w.bytes = randomBytes(rng, static_cast<size_t>(len));
        applyWrite(models[w.file], w);
        writes.push_back(std::move(w));
    }
    return writes;
}

Bytes startContents(std::mt19937_64& rng, uint64_t seed) {
    switch (seed % 5) {
        case 0: return {};
        case 1: return randomBytes(rng, 1 + rng() % 600);
        case 2: return randomBytes(rng, 150000 + rng() % 60000);
        default: return randomBytes(rng, 1 + rng() % 20000);
    }
}

// ---- the undo of one operation ----

enum class Ending { WriteFails, WriteShort, OperationFails, PutBackFailsFirst, Succeeds };

TEST(FirstImage, AFailedOperationPutsBackEveryByteAndTheLength) {
    TempDir dir;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const Ending ending = static_cast<Ending>(seed % 5);
        std::vector<Bytes> start{startContents(rng, seed), startContents(rng, seed / 5)};
        std::vector<std::string> paths{dir.file("a.bin"), dir.file("b.bin")};
        std::vector<int> handles;
        for (size_t i = 0; i < 2; ++i) {
            fill(paths[i], start[i]);
            handles.push_back(openPlain(paths[i]));
        }
        const std::vector<Write> writes = plan(rng, start, 1 + rng() % 40, seed % 7 == 0);
        std::vector<Bytes> model = start;

        const uint32_t failing = 1 + static_cast<uint32_t>(rng() % writes.size());
        if (ending == Ending::WriteFails || ending == Ending::PutBackFailsFirst)
            platform::fault::failWrite(failing, platform::kEIO, 0, ending == Ending::PutBackFailsFirst);
        if (ending == Ending::WriteShort)
            platform::fault::failWrite(failing, 0, 1 + rng() % writes[failing - 1].bytes.size());
        journal::undo::begin();
        for (const Write& w : writes) {
            if (journal::write(nullptr, handles[w.file], w.bytes.data(), w.bytes.size(), w.offset) != 0) break;
            applyWrite(model[w.file], w);
        }
        const int32_t answer = journal::undo::finish(ending == Ending::OperationFails ? VDL_E_ACCESS : 0);
        platform::fault::clear();
        if (ending == Ending::PutBackFailsFirst && answer != 0 && !journal::undo::unrestoredHandles().empty()) {
            // What could not be put back stays kept for the next attempt.
            ASSERT_EQ(journal::undo::retry(), 0);
        }
        ASSERT_TRUE(journal::undo::unrestoredHandles().empty());
        if (ending == Ending::Succeeds) {
            ASSERT_EQ(answer, 0);
        } else {
            ASSERT_NE(answer, 0);
        }
        const std::vector<Bytes>& expected = ending == Ending::Succeeds ? model : start;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(contents(handles[i]), expected[i]) << "file " << i << ", " << writes.size() << " writes";
            platform::closeHandle(handles[i]);
        }
    }
}

// ---- the log of a transaction ----

// A data file and a second file of the same table (as a key file is),
// sharing the data file's log.
struct TxnFiles {
    explicit TxnFiles(const TempDir& dir)
        : data(dir.file("T.DAT")), key(dir.file("T.K01")), log(journal::withExtension(data, ".LOG")) {}
    std::string data, key, log;
    std::vector<std::string> paths() const { return {data, key}; }
};

// A block just big enough for the journal: the data file's name and
// handle, its share mode and the transaction mark.
struct Block {
    Block(const std::string& dataPath, bool privateFiles) {
        std::snprintf(name, sizeof name, "%s", dataPath.c_str());
        fcb.fileName = name;
        fcb.shareFlags = privateFiles ? platform::kDenyAll : platform::kDenyNone;
    }
    char name[260] = {};
    Drv_FCB fcb{};
};

int openRegistered(const std::string& path, uint32_t share) {
    int crt = 0;
    const int h = datafile::openHandle(path, platform::kOpenReadWrite | platform::kOpenBinary, share, &crt);
    EXPECT_GE(h, 0) << path << " " << crt;
    return h;
}

// Runs the writes as a transaction's operations of a few writes each. 0,
// or the number of the step that failed; with `goOn`, failed writes and
// write-outs are passed over (the transaction can still be rolled back).
int runTransaction(Block& block, const std::vector<int>& handles, const std::vector<Write>& writes,
                   std::mt19937_64& rng, bool goOn = false) {
    if (journal::begin(&block.fcb) != 0) return 1;
    for (size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        if (journal::write(&block.fcb, handles[w.file], w.bytes.data(), w.bytes.size(), w.offset) != 0 && !goOn)
            return 2;
        if ((rng() % 4 == 0 || i + 1 == writes.size()) && journal::endOfOperation() != 0 && !goOn) return 3;
    }
    return 0;
}

journal::FlushPolicy policyOf(uint64_t seed) {
    return seed % 2 == 0 ? journal::FlushPolicy::EachOperation : journal::FlushPolicy::EachWrite;
}

TEST(FirstImage, ARolledBackTransactionLeavesTheFilesAsAtItsStart) {
    TempDir dir;
    useJournalDirectory(dir.path());
    const TxnFiles files(dir);
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        journal::setFlushPolicy(policyOf(seed));
        const std::vector<Bytes> start{startContents(rng, seed), startContents(rng, seed / 5)};
        for (size_t i = 0; i < 2; ++i) fill(files.paths()[i], start[i]);
        const std::vector<Write> writes = plan(rng, start, 1 + rng() % 60, seed % 7 == 0);
        Block block(files.data, seed % 3 == 0);
        const uint32_t share = block.fcb.shareFlags;
        const std::vector<int> handles{openRegistered(files.data, share), openRegistered(files.key, share)};
        block.fcb.dataHandle = handles[0];
        // Some transactions meet a failing write or flush on the way (of a
        // log or a file): what was gathered for the log is then dropped with
        // the writes it covers, and must be logged again by a later write.
        const bool faulty = seed % 3 == 1;
        if (faulty) {
            if (rng() % 2 == 0) {
                platform::fault::failWrite(1 + static_cast<uint32_t>(rng() % (writes.size() + 4)));
            } else {
                platform::fault::failCall(platform::fault::Call::Flush, 1 + static_cast<uint32_t>(rng() % 8));
            }
        }
        ASSERT_EQ(runTransaction(block, handles, writes, rng, faulty), 0);
        platform::fault::clear();
        platform::fault::clearCalls();
        ASSERT_EQ(journal::rollBack(&block.fcb), 0);
        ASSERT_FALSE(journal::running());
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(contents(handles[i]), start[i]) << "file " << i << ", " << writes.size() << " writes";
            datafile::closeHandle(handles[i]);
        }
        ASSERT_FALSE(platform::fileExists(files.log));
    }
}

#ifndef _WIN32
// The power cut runs in a forked copy of the test (POSIX only).
TEST(FirstImage, ATransactionCutByPowerLossIsUndoneByRecovery) {
    TempDir dir;
    const std::string journals = useJournalDirectory(dir.path());
    const TxnFiles files(dir);
    // As the crash suite cuts transactions: everything not durable dropped,
    // a random subset of it kept, all of it kept (the process alone dies),
    // or all of it but the last write, torn at a sector boundary.
    const platform::power::Keep keeps[] = {platform::power::Keep::None, platform::power::Keep::Some,
                                           platform::power::Keep::All, platform::power::Keep::Torn};
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const std::vector<Bytes> start{startContents(rng, seed), startContents(rng, seed / 5)};
        for (size_t i = 0; i < 2; ++i) fill(files.paths()[i], start[i]);
        ASSERT_EQ(platform::syncDirectoryOf(files.data), 0);
        const std::vector<Write> writes = plan(rng, start, 1 + rng() % 60, seed % 7 == 0);
        const platform::power::Keep keep = keeps[(seed / 2) % 4];
        const uint64_t cutAt = 1 + rng() % (3 * writes.size() + 12);
        const int child = runChild([&] {
            journal::setFlushPolicy(policyOf(seed));
            std::mt19937_64 own(seed * 7919);
            Block block(files.data, seed % 3 == 0);
            const uint32_t share = block.fcb.shareFlags;
            const std::vector<int> handles{openRegistered(files.data, share), openRegistered(files.key, share)};
            block.fcb.dataHandle = handles[0];
            platform::power::record(dir.path());
            platform::power::failAt(cutAt, seed, keep, 3);
            if (runTransaction(block, handles, writes, own) != 0) return 10;
            platform::power::failNow(seed, keep, 4);  // the cut came after the last write
        });
        ASSERT_TRUE(child == 3 || child == 4) << "child answered " << child;
        Block block(files.data, false);
        // A log made but cut before its start entry reached the disk holds
        // nothing and names no journal: the recovery removes it. A log
        // whose last append was torn is played back from its last whole
        // entry.
        std::error_code error;
        const bool logLeft = std::filesystem::exists(files.log, error);
        const bool logShort =
            logLeft && std::filesystem::file_size(files.log, error) < journal::kStartEntrySize;
        ASSERT_EQ(journal::recoverAbandoned(&block.fcb), logLeft ? 0 : VDL_E_NO_FILE);
        ASSERT_FALSE(journal::running());
        if (logShort) {
            EXPECT_FALSE(std::filesystem::exists(files.log, error));
        }
        // Played back whole, the journal is gone. A journal that names no
        // file yet, or a log whose journal never reached the disk, may stay
        // behind: nothing plays them back (the next transaction clears them).
        const auto journalSize = std::filesystem::file_size(journalName(journals), error);
        ASSERT_TRUE(error || journalSize == 0) << "journal of " << journalSize << " bytes left";
        for (size_t i = 0; i < 2; ++i)
            ASSERT_EQ(contents(files.paths()[i]), start[i]) << "file " << i << ", " << writes.size() << " writes";
    }
}
#endif

// What the shortcut is for: a region written again and again, and a file
// that grows, cost their log one image and one cut back, not one a write.
TEST(FirstImage, ARegionWrittenOverAndOverIsLoggedOnce) {
    TempDir dir;
    useJournalDirectory(dir.path());
    const TxnFiles files(dir);
    std::mt19937_64 rng(7);
    const Bytes start = randomBytes(rng, 4096);
    fill(files.data, start);
    fill(files.key, {});
    for (const journal::FlushPolicy policy : {journal::FlushPolicy::EachOperation, journal::FlushPolicy::EachWrite}) {
        journal::setFlushPolicy(policy);
        Block block(files.data, false);
        const int h = openRegistered(files.data, platform::kDenyNone);
        block.fcb.dataHandle = h;
        ASSERT_EQ(journal::begin(&block.fcb), 0);
        for (uint32_t i = 0; i < 500; ++i) {
            const Bytes header = randomBytes(rng, 100);
            const Bytes record = randomBytes(rng, 64);
            ASSERT_EQ(journal::write(&block.fcb, h, header.data(), header.size(), 0), 0);
            ASSERT_EQ(journal::write(&block.fcb, h, record.data(), record.size(), start.size() + 64u * i), 0);
            ASSERT_EQ(journal::endOfOperation(), 0);
        }
        // The start entry, one image of the header with its trailer and one
        // cut back.
        const uint64_t logged = std::filesystem::file_size(files.log);
        EXPECT_EQ(logged, journal::kStartEntrySize + 100 + 2 * journal::kTrailerSize);
        ASSERT_EQ(journal::rollBack(&block.fcb), 0);
        EXPECT_EQ(contents(h), start);
        datafile::closeHandle(h);
    }
}

}  // namespace
}  // namespace vdl::test
