#include "table_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "common/le.h"
#include "datafile/record_prefix.h"
#include "datafile/slot_math.h"
#include "keys/btree_check.h"
#include "keys/btree_store.h"
#include "memo/memo_block.h"
#include "memo/memo_header.h"
#include "table_files.h"

namespace vdl::cli {

bool CheckReport::damaged() const {
    return std::any_of(findings.begin(), findings.end(), [](const CheckFinding& f) { return f.damage; });
}

namespace {

constexpr uint8_t kKnownStatus =
    datafile::kStatusAdded | datafile::kStatusChanged | datafile::kStatusDeleted | datafile::kStatusHeld;

// Reads the data file while holding a read lock on the header lock byte,
// so that no writer changes the header under us; the lock is given up as
// soon as the bytes are in memory. Another process holding it for long
// only costs the consistency guarantee, never a hang.
std::vector<uint8_t> readDataFile(const std::string& path, bool* locked) {
    *locked = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw TableError(fmt::format("{}: cannot be opened", path));
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!*locked) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            *locked = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            throw TableError(fmt::format("{}: cannot be read", path));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);  // drops the lock
    return bytes;
}

class Checker {
public:
    Checker(const std::string& table, const std::string& owner) : table_(table), owner_(owner) {}

    CheckReport run() {
        std::string data = dataFileName(table_);
        if (!fileExists(data)) throw TableError(fmt::format("{}: no such data file", data));
        // The layout codecs first: they refuse a header that fails its
        // checks, which ends the check with that one finding.
        try {
            layout_ = readLayout(table_, owner_);
        } catch (const TableError& e) {
            std::string text = e.what();
            if (text.rfind(data + ": ", 0) == 0) text.erase(0, data.size() + 2);
            damage(data, text);
            return std::move(report_);
        }
        bytes_ = readDataFile(layout_.dataFile, &report_.headerLocked);
        report_.headerRead = true;
        if (bytes_.size() < datafile::kHeaderSize) {
            damage(data, "shorter than its header");
            return std::move(report_);
        }
        // Take the header from the bytes read under the lock.
        std::vector<uint8_t> head(bytes_.begin(), bytes_.begin() + datafile::kHeaderSize);
        if (datafile::headerFromDisk(head.data(), layout_.header.hasOwner(), layout_.scrambleWord) != 0) {
            damage(data, "header: the checksum does not match");
            return std::move(report_);
        }
        layout_.header = datafile::DataHeader::decode(head.data());
        checkHeader();
        if (slots_ > 0 || layout_.header.recordCount == 0) {
            checkRecords();
            checkDeletedChain();
        }
        checkKeys();
        checkMemo();
        return std::move(report_);
    }

private:
    void damage(const std::string& where, const std::string& text) { report_.findings.push_back({where, text, true}); }
    void note(const std::string& where, const std::string& text) { report_.findings.push_back({where, text, false}); }
    std::string recordAt(uint32_t n) const { return fmt::format("{} record {}", layout_.dataFile, n); }

    void checkHeader() {
        const datafile::DataHeader& h = layout_.header;
        const std::string& f = layout_.dataFile;
        if (h.slotLength < datafile::kPrefixSize + 1) {
            damage(f, fmt::format("header: slot length {} leaves no room for a record", h.slotLength));
            return;
        }
        if (layout_.tablesEnd > h.dataOffset)
            damage(f, fmt::format("header: records start at {}, inside the descriptor tables (they end at {})", h.dataOffset,
                                  layout_.tablesEnd));
        if (h.storedArrays == 0 && layout_.tablesEnd != h.dataOffset)
            damage(f, fmt::format("header: records start at {}, but the descriptor tables end at {}", h.dataOffset,
                                  layout_.tablesEnd));
        uint32_t recordLength = h.slotLength - 5u;
        for (size_t i = 0; i < layout_.fields.size(); ++i) {
            const datafile::FieldDescriptor& d = layout_.fields[i];
            if (d.arrayNumber == 0 && uint32_t{d.descOffset} + d.elementLength > recordLength)
                damage(f, fmt::format("field descriptor {} ({}): bytes {} to {} lie outside the {}-byte record", i + 1,
                                      layout_.fieldNames[i], d.descOffset, d.descOffset + d.elementLength, recordLength));
        }
        if (h.deletedCount > h.recordCount)
            damage(f, fmt::format("header: {} deleted records of only {}", h.deletedCount, h.recordCount));

        uint64_t size = bytes_.size();
        uint64_t expected = h.dataOffset + uint64_t{h.recordCount} * h.slotLength;
        slots_ = h.recordCount;
        if (size < h.dataOffset) {
            damage(f, fmt::format("the file ({} bytes) ends before its records start at {}", size, h.dataOffset));
            slots_ = 0;
        } else if (size < expected) {
            uint64_t whole = datafile::recordCountForSize(h.dataOffset, h.slotLength, size);
            damage(f, fmt::format("the header counts {} records ({} bytes) but the file holds {} bytes: {} whole slots "
                                  "(truncated file or wrong record count)",
                                  h.recordCount, expected, size, whole));
            slots_ = static_cast<uint32_t>(whole);
        } else if (size > expected) {
            uint64_t extra = size - expected;
            damage(f, fmt::format("{} bytes ({} whole slots) lie after the {} records the header counts", extra,
                                  extra / h.slotLength, h.recordCount));
        }
        if (h.highestLive > h.recordCount)
            damage(f, fmt::format("header: highest live record {} lies beyond the {} records", h.highestLive, h.recordCount));
        if (h.firstDeleted > h.recordCount)
            damage(f, fmt::format("header: the deleted chain starts at record {}, beyond the {} records", h.firstDeleted,
                                  h.recordCount));
    }

    datafile::RecordPrefix prefix(uint32_t n) const {
        int64_t at = datafile::recordOffset(layout_.header.dataOffset, layout_.header.slotLength, n);
        return datafile::RecordPrefix::decode(bytes_.data() + at);
    }

    void checkRecords() {
        uint32_t deleted = 0, highest = 0;
        for (uint32_t n = 1; n <= slots_; ++n) {
            datafile::RecordPrefix p = prefix(n);
            if (p.recordStatus & ~kKnownStatus)
                damage(recordAt(n), fmt::format("status 0x{:02X} has bits no record carries", p.recordStatus));
            if (p.deleted()) {
                ++deleted;
                deletedSlots_.insert(n);
            } else {
                live_.insert(n);
                highest = n;
                if (p.recordLink != 0) memoChains_.emplace_back(n, p.recordLink);
            }
        }
        const datafile::DataHeader& h = layout_.header;
        if (slots_ == h.recordCount && deleted != h.deletedCount)
            damage(layout_.dataFile,
                   fmt::format("header: {} deleted records counted, {} records are marked deleted", h.deletedCount, deleted));
        if (slots_ == h.recordCount && highest != h.highestLive)
            damage(layout_.dataFile, fmt::format("header: highest live record is {}, the records say {}", h.highestLive, highest));
    }

    void checkDeletedChain() {
        std::set<uint32_t> seen;
        uint32_t n = layout_.header.firstDeleted;
        uint32_t from = 0;  // 0: the header
        while (n != 0) {
            std::string where = from == 0 ? layout_.dataFile + " header" : recordAt(from);
            if (n > slots_) {
                damage(where, fmt::format("the deleted chain leads to record {}, beyond the file's records", n));
                return;
            }
            if (!seen.insert(n).second) {
                damage(where, fmt::format("the deleted chain comes back to record {}: it loops", n));
                return;
            }
            if (!prefix(n).deleted()) damage(recordAt(n), "on the deleted chain but not marked deleted");
            from = n;
            n = prefix(n).recordLink;
        }
        for (uint32_t d : deletedSlots_)
            if (!seen.count(d)) damage(recordAt(d), "marked deleted but not on the deleted chain");
    }

    void checkKeys() {
        for (size_t i = 0; i < layout_.keys.size(); ++i) {
            const StoredKey& k = layout_.keys[i];
            std::string where = fmt::format("key {} ({}) {}", i + 1, k.name, k.file);
            if (!fileExists(k.file)) {
                damage(where, "the key file is missing");
                continue;
            }
            std::vector<uint8_t> image;
            try {
                image = readWholeFile(k.file);
            } catch (const std::exception& e) {
                damage(where, e.what());
                continue;
            }
            if (image.size() % keys::kBlockSize != 0)
                damage(where, fmt::format("{} bytes: not a whole number of 512-byte blocks", image.size()));
            try {
                keys::MemoryNodeStore store(std::move(image));
                const keys::KeyHeader& h = store.header();
                if (h.keyAttributes != k.head.keyFlags)
                    damage(where, fmt::format("header: attributes 0x{:02X} differ from the data file's key flags 0x{:02X}",
                                              h.keyAttributes, k.head.keyFlags));
                if (h.keyLength() != k.head.keyLength)
                    damage(where, fmt::format("header: key length {} where the data file says {}", h.keyLength(),
                                              k.head.keyLength));
                // Records and entries must match one to one, except where
                // entries may be missing by design: indexes are built on
                // demand and keys that leave null entries out skip records.
                bool full = (k.head.keyFlags & datafile::kKeyFlagIndex) == 0 &&
                            (k.head.keyFlags & datafile::kKeyFlagKeepNulls) != 0 && slots_ == layout_.header.recordCount;
                for (const keys::TreeProblem& p : keys::checkTree(store, full ? &live_ : nullptr))
                    damage(p.node == 0 ? where + " header" : fmt::format("{} node {}", where, p.node), p.text);
            } catch (const std::exception& e) {
                damage(where, fmt::format("the key header cannot be read: {}", e.what()));
            }
        }
    }

    void checkMemo() {
        if (!(layout_.header.fileAttributes & datafile::kAttrMemo)) {
            if (!memoChains_.empty())
                for (auto [record, block] : memoChains_)
                    damage(recordAt(record), fmt::format("points to memo block {}, but the table has no memo", block));
            return;
        }
        std::string file = memoFileName(layout_.dataFile);
        if (!fileExists(file)) {
            damage(file, "the memo file is missing");
            return;
        }
        std::vector<uint8_t> image;
        try {
            image = readWholeFile(file);
        } catch (const std::exception& e) {
            damage(file, e.what());
            return;
        }
        if (image.size() < memo::kHeaderSize) {
            damage(file, fmt::format("{} bytes, shorter than the memo header", image.size()));
            return;
        }
        uint32_t blocks = memo::blockCountOf(static_cast<int64_t>(image.size()));
        if ((image.size() - memo::kHeaderSize) % memo::kBlockSize != 0)
            damage(file, fmt::format("ends in a partial block ({} bytes after block {})",
                                     (image.size() - memo::kHeaderSize) % memo::kBlockSize, blocks));
        // owner[b]: 0 unreached, else the record number, or UINT32_MAX for the free list.
        std::vector<uint32_t> owner(size_t{blocks} + 1, 0);
        constexpr uint32_t kFree = UINT32_MAX;
        auto who = [&](uint32_t o) { return o == kFree ? std::string("the free list") : fmt::format("record {}", o); };
        auto walk = [&](uint32_t first, uint32_t mark, const std::string& where) {
            uint32_t b = first;
            uint32_t steps = 0;
            while (b != 0) {
                if (b > blocks) {
                    damage(where, fmt::format("the chain leads to block {}, beyond the file's {} blocks", b, blocks));
                    return;
                }
                if (owner[b] == mark) {
                    damage(where, fmt::format("the chain comes back to block {}: it loops", b));
                    return;
                }
                if (owner[b] != 0) {
                    damage(where, fmt::format("block {} belongs to {} as well", b, who(owner[b])));
                    return;
                }
                owner[b] = mark;
                if (++steps > blocks) return;  // cannot happen: each block is taken once
                b = le::u32(image.data() + memo::blockOffset(b));
            }
        };
        for (auto [record, first] : memoChains_) walk(first, record, recordAt(record) + " memo");
        walk(memo::headerFreeBlock(image.data()), kFree, file + " free list");
        uint32_t unreached = 0;
        for (uint32_t b = 1; b <= blocks; ++b) unreached += owner[b] == 0;
        if (unreached > 0) note(file, fmt::format("{} blocks belong to no record and are not on the free list", unreached));
    }

    std::string table_, owner_;
    TableLayout layout_;
    std::vector<uint8_t> bytes_;
    uint32_t slots_ = 0;  // record slots that lie whole in the file, up to recordCount
    std::set<uint32_t> live_, deletedSlots_;
    std::vector<std::pair<uint32_t, uint32_t>> memoChains_;  // record, first block
    CheckReport report_;
};

}  // namespace

CheckReport checkTable(const std::string& table, const std::string& owner) { return Checker(table, owner).run(); }

}  // namespace vdl::cli
