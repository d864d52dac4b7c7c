/*
 * Checks a table's data, key and memo files against each other and gathers what disagrees in a
 * report, as damage or as notes. A Checker takes a read lock, reads the data file into memory and
 * goes through header, descriptors, records, deleted chain, keys and memo. The order matters: the
 * header check sets how many slots may be read, and the records give the live set and the memo
 * chains that the later steps use. If nothing is damaged, the lock is released and the table is
 * opened through the driver as a last test.
 */
#include "table_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "common/le.h"
#include "datafile/array_descriptor.h"
#include "datafile/record_prefix.h"
#include "common/scramble.h"
#include "datafile/slot_math.h"
#include "keys/btree_check.h"
#include "keys/btree_store.h"
#include "keys/key_value.h"
#include "memo/memo_block.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "left_transaction.h"
#include "schema.h"
#include "table_files.h"
#include "table_session.h"

namespace vdl::cli {

// Notes do not count: a report that holds nothing else is not damaged.
bool CheckReport::damaged() const {
    return std::any_of(findings.begin(), findings.end(), [](const CheckFinding& f) { return f.damage; });
}

namespace {

using namespace datafile;

// The bits each stored byte or word may hold. Any other bit is reported as damage, so a new flag
// must be added here before a table carries it.
constexpr uint8_t kKnownStatus = kStatusAdded | kStatusChanged | kStatusDeleted | kStatusHeld;
constexpr uint16_t kKnownAttributes = kAttrLocked | kAttrOwner | kAttrScrambled | kAttrMemo | kAttrReuse | kAttrCreated;
constexpr uint8_t kKnownKeyFlags = kKeyFlagIndex | kKeyFlagDuplicates | kKeyFlagNoCase | kKeyFlagKeepNulls;
constexpr uint32_t kMaxKeyValue = 245;
constexpr size_t kListedPerKey = 5;  // value mismatches listed one by one for each key

// A read lock on the data file's header lock byte, held for the whole
// reading of the data, key and memo files. Every write of a process that
// shares the table takes that byte first (and waits for it), so what the
// check reads is one state of the table, never a write half done. When the
// lock cannot be had within the timeout the check goes on without it and
// says so.
class HeaderReadLock {
public:
    // Tries at once and then every 5 ms until the deadline, since a blocking lock call could not
    // keep the timeout. A negative timeout counts as 0 and still gets a first try. Only a file
    // that cannot be opened throws.
    HeaderReadLock(const std::string& path, double timeoutSeconds) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw TableError(fmt::format("{}: cannot be opened", path));
        // The braces zero the whole structure; F_OFD_SETLK requires l_pid to be 0.
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
        while (!locked_) {
            // This kind of lock belongs to the open descriptor. An ordinary process lock would be
            // lost as soon as other code in this process closed the same file, and the layout is
            // read by path while this one is held.
            if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
                locked_ = true;
            } else if (std::chrono::steady_clock::now() > deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~HeaderReadLock() { release(); }
    HeaderReadLock(const HeaderReadLock&) = delete;
    HeaderReadLock& operator=(const HeaderReadLock&) = delete;

    bool locked() const { return locked_; }
    int fd() const { return fd_; }
    // May be called again: after the first time fd_ is -1 and nothing is closed. locked_ keeps its
    // value.
    void release() {
        if (fd_ >= 0) ::close(fd_);  // drops the lock
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// The whole data file, read through the descriptor that holds the lock.
std::vector<uint8_t> readDataFile(const HeaderReadLock& lock, const std::string& path) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        // Reads at the count of bytes gathered so far, so a short read simply continues where it
        // ended; 0 means the end of the file.
        ssize_t n = ::pread(lock.fd(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) throw TableError(fmt::format("{}: cannot be read", path));
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// Up to 16 bytes in hex, for messages about key values.
std::string hexOf(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && i < 16; ++i) s += fmt::format("{}{:02X}", i ? " " : "", p[i]);
    if (n > 16) s += " ...";
    return s;
}

// A stored name no declaration gives, or one vdl cannot name a column or
// key by: empty, a control character, space or NUL before its padding, or
// bytes that are not UTF-8 text.
bool unlikelyName(const std::string& name) {
    // The empty test comes first, so callers may use back() on a name that passed.
    return name.empty() || !validUtf8(name) || std::any_of(name.begin(), name.end(), [](char c) {
               auto u = static_cast<unsigned char>(c);
               return u <= 0x20 || u == 0x7F;
           });
}

// Name characters of a prefix: what a name may hold before its ":".
bool prefixCharacter(uint8_t c) { return c > 0x20 && c != 0x7F && c != ':'; }

// Used to compare names without regard to case. The cast to unsigned char is needed because
// toupper is undefined for negative values, which bytes above 0x7F can be.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Whether a field of this file type may have this element length.
bool lengthFitsType(uint8_t type, uint16_t length) {
    switch (type) {
        case kFileTypeLong: return length == 4;
        case kFileTypeReal: return length == 8;
        case kFileTypeByte: return length == 1;
        case kFileTypeShort: return length == 2;
        // A packed decimal of n bytes has 2n - 1 digits, so 16 bytes make 31.
        case kFileTypeDecimal: return length >= 1 && length <= 16;
        case kFileTypeString:
        case kFileTypePicture: return length >= 1;
        // Groups and unknown types have no fixed length to test; checkFields reports a type number
        // out of range by itself.
        default: return true;
    }
}

// Good for a single run: the members fill up as the check goes and report_ is moved out at the
// end.
class Checker {
public:
    Checker(const std::string& table, const std::string& owner, const std::string& driver, double timeout)
        : table_(table), owner_(owner), driver_(driver), timeout_(timeout) {}

    // A log left beside the table by a transaction that did not end comes
    // first: until it is played back the files may hold half a transaction.
    CheckReport run() {
        // The files are checked first, but what is found about a left transaction is inserted at
        // the front, where it is read first.
        CheckReport report = runChecks();
        const LeftTransaction left = findLeftTransaction(existingDataFileName(table_));
        // The journal is looked for only when no log was found. The log's text begins with the
        // file's name and one more character; both are cut off because the finding names the file
        // already. A transaction that is still running gives a note, not damage.
        if (left.found())
            report.findings.insert(report.findings.begin(),
                                   {left.logFile, leftTransactionText(left, table_).substr(left.logFile.size() + 1), !left.running});
        else if (const LeftJournal journal = findLeftJournal(existingDataFileName(table_)); journal.found())
            report.findings.insert(report.findings.begin(),
                                   {journal.file, fmt::format("journal of a vdl transaction that did not end (lists {} file{}); run vdl recover {}",
                                                              journal.files, journal.files == 1 ? "" : "s", table_)});
        return report;
    }

private:
    CheckReport runChecks() {
        std::string data = existingDataFileName(table_);
        requireDataFile(data);
        HeaderReadLock lock(data, timeout_);
        report_.headerLocked = lock.locked();
        CheckReport report = readAndCheck(data, lock);
        // Forgotten before the descriptor is closed, or a later probe would ask about a closed
        // number or another file.
        probeFd_ = -1;
        lock.release();
        // Damage found without the lock may be another process's write
        // seen half done: a header that changed meanwhile says so.
        if (!report.headerLocked && report.damaged() && changedSince(data)) {
            // One finding takes the place of all the others, since none of them can be told from a
            // write in progress. It is marked as damage, so the table does not pass as checked.
            CheckReport changed;
            changed.headerRead = true;
            changed.findings.push_back({data, "changed while checking (another process writes the table); run the check again", true});
            return changed;
        }
        if (!report.damaged()) {
            // readAndCheck moved the report out, so it is put back here for checkDriverOpens to
            // add to.
            report_ = std::move(report);
            checkDriverOpens();
            return std::move(report_);
        }
        return report;
    }

private:
    // The header's counts and stamp against those read at the start.
    bool changedSince(const std::string& data) {
        // No header was ever read, so there is nothing to compare with.
        if (!startHeader_) return false;
        try {
            // Reads the header from disk again. Its counts, its change stamp or the file's size
            // differing from the start shows that another process wrote in between.
            TableLayout now = readLayout(data, owner_);
            const datafile::DataHeader& a = *startHeader_;
            const datafile::DataHeader& b = now.header;
            return a.recordCount != b.recordCount || a.deletedCount != b.deletedCount || a.changeTime != b.changeTime ||
                   a.changeDate != b.changeDate || now.fileSize != startSize_;
        } catch (const std::exception&) {
            // A header that could be read before and cannot be now counts as changed too.
            return true;
        }
    }

    CheckReport readAndCheck(const std::string& data, const HeaderReadLock& lock) {
        // The layout codecs first: they refuse a header that fails its
        // checks, which ends the check with that one finding.
        try {
            layout_ = readLayout(table_, owner_);
        } catch (const TableError& e) {
            std::string text = e.what();
            // The error's text may begin with the file's path, which the finding gives anyway:
            // "x.dat: too short" becomes "too short".
            if (text.rfind(data + ": ", 0) == 0) text.erase(0, data.size() + 2);
            damage(data, text);
            return std::move(report_);
        }
        // Kept apart because layout_.header is replaced further down by the one decoded from the
        // locked bytes, while changedSince() needs the first reading.
        startHeader_ = layout_.header;
        startSize_ = layout_.fileSize;
        bytes_ = readDataFile(lock, layout_.dataFile);
        probeFd_ = lock.fd();
        report_.headerRead = true;
        // The file may have become shorter since the layout was read, and the copy below takes
        // kHeaderSize bytes without looking.
        if (bytes_.size() < kHeaderSize) {
            damage(data, "shorter than its header");
            return std::move(report_);
        }
        // Take the header from the bytes read under the lock.
        std::vector<uint8_t> head(bytes_.begin(), bytes_.begin() + kHeaderSize);
        // Works on a copy, so bytes_ stays as it was read. The header is decoded from it only
        // after the checksum came out right.
        if (headerFromDisk(head.data(), layout_.header.hasOwner(), layout_.scrambleWord) != 0) {
            damage(data, "header: the checksum does not match");
            return std::move(report_);
        }
        layout_.header = DataHeader::decode(head.data());
        scrambledRecords_ = (layout_.header.fileAttributes & kAttrScrambled) != 0;
        checkHeader();
        checkFields();
        checkKeyDescriptors();
        // Skipped when the header counts records but not one whole slot is there. An empty table
        // does go through, which sets recordsWhole_ and lets its keys be checked for entries they
        // should not have.
        if (slots_ > 0 || layout_.header.recordCount == 0) {
            checkRecords();
            checkDeletedChain();
        }
        checkKeys();
        checkMemo();
        return std::move(report_);
    }

    // Damage makes the whole report damaged and keeps the driver from being tried; a note does
    // neither.
    void damage(const std::string& where, const std::string& text) { report_.findings.push_back({where, text, true}); }
    void note(const std::string& where, const std::string& text) { report_.findings.push_back({where, text, false}); }
    std::string recordAt(uint32_t n) const { return fmt::format("{} record {}", layout_.dataFile, n); }
    const std::string& file() const { return layout_.dataFile; }
    // A slot is 5 prefix bytes and then the record, so a slot of 105 holds 100. A slot below 5
    // would wrap to a huge number, which is why the descriptor checks test slotLength before they
    // use this.
    uint32_t recordLength() const { return layout_.header.slotLength - 5u; }

    // ---- header ----

    void checkHeader() {
        const DataHeader& h = layout_.header;
        const std::string& f = file();
        if (h.fileAttributes & ~kKnownAttributes)
            damage(f, fmt::format("header: attribute bits 0x{:04X} that no table carries", h.fileAttributes & ~kKnownAttributes));
        if ((h.fileAttributes & kAttrScrambled) && !(h.fileAttributes & kAttrOwner))
            damage(f, "header: the records are marked scrambled, but the table has no owner string to scramble them with");
        // The bit alone does not tell: with a live owner the lock is in normal use and worth a
        // note, without one it was left behind and lockOwnerGone is set for the caller.
        if ((h.fileAttributes & kAttrLocked) && ownerAlive(platform::kFileLockSlot)) {
            note(f, "header: the table is marked locked by a process; the driver opens it only once that process unlocks it");
        } else if (h.fileAttributes & kAttrLocked) {
            report_.lockOwnerGone = true;
            damage(f, "header: file lock bit set but no live owner (the process that locked the table is gone); run vdl recover");
        }
        checkNames();
        // Stops here because slotLength is a divisor below. slots_ is still 0, so no record is
        // read.
        if (h.slotLength < kPrefixSize + 1) {
            damage(f, fmt::format("header: slot length {} leaves no room for a record", h.slotLength));
            return;
        }
        if (layout_.tablesEnd > h.dataOffset)
            damage(f, fmt::format("header: records start at {}, inside the descriptor tables (they end at {})", h.dataOffset,
                                  layout_.tablesEnd));
        if (h.deletedCount > h.recordCount)
            damage(f, fmt::format("header: {} deleted records of only {}", h.deletedCount, h.recordCount));

        uint64_t size = bytes_.size();
        // Reckoned in 64 bits, as count times length can exceed 32. With records from byte 512, 10
        // records of 100 bytes should end at 1512.
        uint64_t expected = h.dataOffset + uint64_t{h.recordCount} * h.slotLength;
        slots_ = h.recordCount;
        // Not even the first record's place is in the file, so no slot may be read.
        if (size < h.dataOffset) {
            damage(f, fmt::format("the file ({} bytes) ends before its records start at {}", size, h.dataOffset));
            slots_ = 0;
        } else if (size < expected) {
            // If that file of 1512 bytes were cut to 1262, 750 bytes of records remain, which is 7
            // whole slots. slots_ becomes 7 and the later steps stay inside what was read.
            uint64_t whole = recordCountForSize(h.dataOffset, h.slotLength, size);
            damage(f, fmt::format("the header counts {} records ({} bytes) but the file holds {} bytes: {} whole slots "
                                  "(truncated file or wrong record count)",
                                  h.recordCount, expected, size, whole));
            slots_ = static_cast<uint32_t>(whole);
        } else if (size > expected) {
            // With 1750 bytes instead, 238 are left over, or 2 whole slots. slots_ stays at the
            // header's count, so the extra ones are not read as records.
            uint64_t extra = size - expected;
            damage(f, fmt::format("{} bytes ({} whole slots) lie after the {} records the header counts", extra,
                                  extra / h.slotLength, h.recordCount));
        }
        // kMaxFilePosition is the last byte's position, so the largest size is one more; in 64
        // bits that sum cannot wrap.
        if (expected > uint64_t{kMaxFilePosition} + 1)
            damage(f, fmt::format("header: {} records of {} bytes reach beyond the 2 GB a data file holds", h.recordCount,
                                  h.slotLength));
        // Record numbers start at 1, and 0 passes these three tests as "none". Whether it is true
        // is settled later, against the records themselves.
        if (h.highestLive > h.recordCount)
            damage(f, fmt::format("header: highest live record {} lies beyond the {} records", h.highestLive, h.recordCount));
        if (h.lowestLive > h.recordCount)
            damage(f, fmt::format("header: lowest live record {} lies beyond the {} records", h.lowestLive, h.recordCount));
        if (h.firstDeleted > h.recordCount)
            damage(f, fmt::format("header: the deleted chain starts at record {}, beyond the {} records", h.firstDeleted,
                                  h.recordCount));
    }

    // The header's memo fields and name prefixes: reads take the memo's
    // name and size from them.
    void checkNames() {
        const DataHeader& h = layout_.header;
        const std::string& f = file();
        // Name characters first, then nothing but zeros: A B 0 passes, A 0 B does not. Three
        // zeros, an absent prefix, pass too.
        auto prefixSound = [](const std::array<uint8_t, 3>& p) {
            size_t n = 0;
            while (n < p.size() && p[n] != 0) {
                if (!prefixCharacter(p[n])) return false;
                ++n;
            }
            return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(n), p.end(), [](uint8_t c) { return c == 0; });
        };
        if (!prefixSound(h.namePrefix)) damage(f, "header: the name prefix holds characters no name has");
        if (!prefixSound(h.fieldNamePrefix)) damage(f, "header: the field name prefix holds characters no name has");
        bool blankMemoName = std::all_of(h.memoFieldName.begin(), h.memoFieldName.end(), [](uint8_t c) { return c == ' '; });
        // Without the attribute the memo fields must be empty: size 0 and a name of blanks. The
        // tests below apply to a table that has a memo.
        if (!(h.fileAttributes & kAttrMemo)) {
            if (h.memoWidth != 0) damage(f, fmt::format("header: the table has no memo, yet a memo size of {}", h.memoWidth));
            if (!blankMemoName) damage(f, "header: the table has no memo, yet a memo name");
            return;
        }
        if (h.memoWidth == 0) damage(f, "header: the table has a memo of size 0");
        const std::string& name = layout_.memoName;
        // An empty name is caught by unlikelyName, so back() has a character to read. A name
        // ending in ":" is a prefix with nothing after it.
        if (unlikelyName(name) || name.back() == ':') damage(f, fmt::format("header: the memo's name {} is no name", quotedText(name)));
        for (size_t i = 0; i < layout_.fieldNames.size(); ++i)
            if (upper(layout_.fieldNames[i]) == upper(name))
                damage(f, fmt::format("header: the memo has the name of field {} ({})", i + 1, quotedText(name)));
    }

    // ---- descriptor tables ----

    void checkFields() {
        const DataHeader& h = layout_.header;
        // Upper-case name to descriptor number, counted from 1 as the messages give it.
        std::map<std::string, size_t> names;
        std::set<uint16_t> arrayNumbers;
        // Where the next field should begin if they lie end to end: after fields of 4 and 20 bytes
        // it is 24. The final value is compared with the record length.
        uint32_t expectedOffset = 0;
        vdlLayout_ = true;  // plain fields one after the other, as vdl writes them
        for (size_t i = 0; i < layout_.fields.size(); ++i) {
            const FieldDescriptor& d = layout_.fields[i];
            const std::string& name = layout_.fieldNames[i];
            std::string where = fmt::format("{} field descriptor {} ({})", file(), i + 1, quotedText(name));
            if (unlikelyName(name)) damage(where, "the name is empty, holds a control character or space, or is not UTF-8 text");
            // emplace leaves an earlier entry alone, so for a repeated name it->second is the
            // first descriptor that had it.
            auto [it, fresh] = names.emplace(upper(name), i + 1);
            if (!fresh) damage(where, fmt::format("the same name as field descriptor {}", it->second));
            if (d.descType > kFileTypeDecimal) damage(where, fmt::format("unknown type {}", d.descType));
            if (!lengthFitsType(d.descType, d.elementLength))
                damage(where, fmt::format("a field of type {} cannot be {} bytes long", d.descType, d.elementLength));
            if (d.descType == kFileTypeDecimal) {
                // Two digits a byte less the half byte of the sign: 5 bytes make 9 digits, such as
                // 7 before the point and 2 after.
                uint32_t digits = 2u * d.elementLength - 1u;
                if (d.decimalPlaces > digits || d.decimalDigits + d.decimalPlaces != digits)
                    damage(where, fmt::format("{} digits before and {} after the point do not make the {} digits of {} bytes",
                                              d.decimalDigits, d.decimalPlaces, digits, d.elementLength));
            } else if (d.decimalDigits != 0 || d.decimalPlaces != 0) {
                damage(where, "decimal digits on a field that is not a packed decimal");
            }
            // Pictures are numbered from 1 and 0 means none. A picture field must name a stored
            // one, and other known types must not name any.
            if (d.descType == kFileTypePicture) {
                if (d.pictureNumber == 0 || d.pictureNumber > layout_.pictures.size())
                    damage(where, fmt::format("names picture {}, of {} stored", d.pictureNumber, layout_.pictures.size()));
            } else if (d.pictureNumber != 0 && d.descType != kFileTypeUnknown) {
                damage(where, fmt::format("names picture {}, but its type has none", d.pictureNumber));
            }
            if (d.arrayNumber != 0) {
                vdlLayout_ = false;
                // A number out of range is not inserted, so the count compared after the loop
                // falls short as well. When both tests pass for all arrays and the counts agree,
                // each number from 1 to storedArrays is taken once.
                if (d.arrayNumber > h.storedArrays || !arrayNumbers.insert(d.arrayNumber).second)
                    damage(where, fmt::format("array number {} is not one of the {} the header counts, or is taken twice",
                                              d.arrayNumber, h.storedArrays));
            } else if (h.slotLength > kPrefixSize && uint32_t{d.descOffset} + d.elementLength > recordLength()) {
                damage(where, fmt::format("bytes {} to {} lie outside the {}-byte record", d.descOffset,
                                          d.descOffset + d.elementLength, recordLength()));
            }
            // Compared before expectedOffset moves on. Groups, arrays, unknown types and gaps
            // clear the flag, because a sum of lengths says nothing about the record's length
            // then.
            if (d.descType == kFileTypeGroup || d.descType == kFileTypeUnknown || d.descOffset != expectedOffset)
                vdlLayout_ = false;
            expectedOffset += d.elementLength;
        }
        if (arrayNumbers.size() != h.storedArrays)
            damage(file(), fmt::format("header: {} arrays counted, but {} fields are arrays", h.storedArrays, arrayNumbers.size()));
        if (vdlLayout_ && h.slotLength > kPrefixSize && expectedOffset != recordLength())
            damage(file(), fmt::format("header: records of {} bytes, but the fields make records of {}", recordLength(),
                                       expectedOffset));
        checkPictures();
        checkArrays();
    }

    void checkPictures() {
        for (size_t i = 0; i < layout_.rawPictures.size(); ++i) {
            const std::string& p = layout_.rawPictures[i];
            std::string where = fmt::format("{} picture {}", file(), i + 1);
            // The first zero byte must also be the last byte: "@n5" and one zero pass, while a
            // zero in the middle or none at all is reported.
            if (p.size() < 2 || p.front() != '@' || p.back() != '\0' || p.find('\0') != p.size() - 1)
                damage(where, "not a picture: one starts with \"@\" and ends in its one zero byte");
        }
    }

    // The array table follows the pictures and ends where the records
    // start; without arrays the records start right after the pictures.
    void checkArrays() {
        const DataHeader& h = layout_.header;
        uint64_t offset = layout_.tablesEnd;
        // The subtraction and the span below need the offset at or before the records and the
        // records inside the file.
        if (offset > h.dataOffset || h.dataOffset > bytes_.size()) return;  // reported with the header
        if (h.storedArrays == 0) {
            if (offset != h.dataOffset)
                damage(file(), fmt::format("header: records start at {}, but the descriptor tables end at {}", h.dataOffset, offset));
            return;
        }
        size_t count = 0;
        // Each descriptor tells how many bytes it took, which gives the place of the next. One
        // that cannot be decoded ends the walk, as no later one could be found.
        while (offset < h.dataOffset) {
            std::span<const uint8_t> rest(bytes_.data() + offset, h.dataOffset - offset);
            size_t consumed = 0;
            try {
                ArrayDescriptor a = ArrayDescriptor::decode(rest, &consumed);
                if (a.totalDimensions == 0 || a.ownDimensions > a.totalDimensions)
                    damage(fmt::format("{} array descriptor {}", file(), count + 1),
                           fmt::format("{} own of {} dimensions", a.ownDimensions, a.totalDimensions));
            } catch (const std::exception&) {
                damage(file(), fmt::format("array descriptor {} at {} cannot be read before the records start at {}", count + 1,
                                           offset, h.dataOffset));
                return;
            }
            offset += consumed;
            ++count;
        }
        // Only too few descriptors count as damage; more of them than array fields are accepted.
        if (count < h.storedArrays)
            damage(file(), fmt::format("header: {} arrays counted, but {} array descriptors are stored", h.storedArrays, count));
    }

    // Each key starts as sound and loses that with its first fault. checkKey rebuilds key values
    // only for sound keys, whose component numbers can be used as indexes without another test.
    void checkKeyDescriptors() {
        std::map<std::string, uint32_t> names;
        keySound_.assign(layout_.keys.size(), true);
        for (size_t i = 0; i < layout_.keys.size(); ++i) {
            const StoredKey& k = layout_.keys[i];
            std::string where = fmt::format("{} key descriptor {} ({})", file(), i + 1, quotedText(k.name));
            auto bad = [&](const std::string& text) {
                damage(where, text);
                keySound_[i] = false;
            };
            if (unlikelyName(k.name)) bad("the name is empty, holds a control character or space, or is not UTF-8 text");
            auto [it, fresh] = names.emplace(upper(k.name), static_cast<uint32_t>(i + 1));
            if (!fresh) bad(fmt::format("the same name as key descriptor {}", it->second));
            if (k.head.keyFlags & ~kKnownKeyFlags)
                bad(fmt::format("flag bits 0x{:02X} that no key carries", k.head.keyFlags & ~kKnownKeyFlags));
            if (k.index && !(k.head.keyFlags & kKeyFlagDuplicates)) bad("an index that does not allow duplicates");
            // An index may be stored without components; a key may not.
            if (k.components.empty() && !k.index) bad("a key without components");
            uint32_t length = 0;
            for (size_t c = 0; c < k.components.size(); ++c) {
                const ComponentDescriptor& cd = k.components[c];
                // Field numbers start at 1. A bad one is skipped before it is used to look up a
                // field, and its bytes are then missing from the length compared below.
                if (cd.componentField == 0 || cd.componentField > layout_.fields.size()) {
                    bad(fmt::format("component {} names field {}, of {} stored", c + 1, cd.componentField, layout_.fields.size()));
                    continue;
                }
                const FieldDescriptor& fd = layout_.fields[cd.componentField - 1u];
                length += fd.elementLength;
                if (layout_.header.slotLength <= kPrefixSize || uint32_t{fd.descOffset} + fd.elementLength > recordLength())
                    bad(fmt::format("component {} is field {}, which lies outside the record", c + 1, cd.componentField));
                // The component stores just the low byte of the field's length: for a field of 300
                // bytes it must hold 44.
                if (cd.componentType != fd.descType || cd.componentOffset != fd.descOffset ||
                    cd.componentLength != (fd.elementLength & 0xFF))
                    bad(fmt::format("component {} (type {}, {} bytes at {}) does not describe field {} (type {}, {} bytes at {})",
                                    c + 1, cd.componentType, cd.componentLength, cd.componentOffset, cd.componentField,
                                    fd.descType, fd.elementLength, fd.descOffset));
                if (fd.descType == kFileTypeUnknown || fd.arrayNumber != 0)
                    bad(fmt::format("component {} is a field no key value can be made of", c + 1));
            }
            if (length != k.head.keyLength)
                bad(fmt::format("key length {}, but its components make {}", k.head.keyLength, length));
            if (length > kMaxKeyValue) bad(fmt::format("a key value of {} bytes; at most {} fit", length, kMaxKeyValue));
        }
    }

    // ---- records ----

    // Whether a process still marks the file lock (slot 0) or the hold of
    // record n as its own; the probe takes no lock, so a descriptor that
    // only reads can make it.
    bool ownerAlive(uint32_t slot) const {
        int error = 0;
        // Without a descriptor to probe, the owner counts as alive, so that no lock is called left
        // behind on a guess. A record's slot is its own number.
        return probeFd_ < 0 || platform::ownerMarkLive(probeFd_, slot, &error);
    }

    // n counts from 1 and must not exceed slots_, because the bytes are read without a range test.
    RecordPrefix prefix(uint32_t n) const {
        int64_t at = recordOffset(layout_.header.dataOffset, layout_.header.slotLength, n);
        return RecordPrefix::decode(bytes_.data() + at);
    }

    // Record n's data as a program sees it (unscrambled).
    const uint8_t* recordData(uint32_t n) {
        const uint8_t* p = bytes_.data() + recordOffset(layout_.header.dataOffset, layout_.header.slotLength, n) + kPrefixSize;
        // Plain records are read in place, straight from bytes_.
        if (!scrambledRecords_) return p;
        // Each record is unscrambled once and kept. Adding to a map moves no other entry, so
        // pointers handed out earlier stay valid.
        std::vector<uint8_t>& copy = plainRecords_[n];
        // An empty copy was made just now by the lookup; a filled one has at least one byte, since
        // the header check demanded room for a record.
        if (copy.empty()) {
            copy.assign(p, p + recordLength());
            scramble(layout_.scrambleWord, copy.data(), copy.size());
        }
        return copy.data();
    }

    // Sorts the records that lie whole in the file into live and deleted ones and notes where each
    // memo starts; the chain, key and memo checks work from these sets.
    void checkRecords() {
        uint32_t deleted = 0, highest = 0, lowest = 0;
        for (uint32_t n = 1; n <= slots_; ++n) {
            RecordPrefix p = prefix(n);
            if (p.recordStatus & ~kKnownStatus)
                damage(recordAt(n), fmt::format("status 0x{:02X} has bits no record carries", p.recordStatus));
            // A hold whose owner is alive is ordinary use and is not reported. The others are also
            // listed in holdersGone for the caller.
            if (p.held() && !ownerAlive(n)) {
                report_.holdersGone.push_back(n);
                damage(recordAt(n), "held but no live owner (the process that held it is gone); run vdl recover");
            }
            if (p.deleted()) {
                ++deleted;
                deletedSlots_.insert(n);
            } else {
                live_.insert(n);
                // The numbers rise, so the last live record seen is the highest and the first one
                // the lowest.
                highest = n;
                if (lowest == 0) lowest = n;
                // The link has two uses: in a live record it is the first memo block, in a deleted
                // one the next deleted record. Only the first kind is gathered here.
                if (p.recordLink != 0) memoChains_.emplace_back(n, p.recordLink);
            }
        }
        const DataHeader& h = layout_.header;
        // In a shortened file the counts cannot agree, and that was reported already.
        // recordsWhole_ stays false, which also keeps the key entries from being matched against
        // too few records.
        if (slots_ != h.recordCount) return;
        recordsWhole_ = true;
        if (deleted != h.deletedCount)
            damage(file(), fmt::format("header: {} deleted records counted, {} records are marked deleted", h.deletedCount, deleted));
        // The highest must agree exactly, while the lowest may be too low. With records 3 to 9
        // live, highestLive must be 9 and lowestLive may be 1, 2 or 3; 0 or 4 is damage.
        if (highest != h.highestLive)
            damage(file(), fmt::format("header: highest live record is {}, the records say {}", h.highestLive, highest));
        // A reading in file order runs from the lowest to the highest live
        // record the header names, so every live record must lie in between.
        if (lowest != 0 && (h.lowestLive == 0 || h.lowestLive > lowest))
            damage(file(), fmt::format("header: lowest live record is {}, but record {} is live (a reading in file order "
                                       "would miss it)",
                                       h.lowestLive, lowest));
    }

    // Follows the links from the header's first deleted record to 0, then looks for deleted
    // records the chain did not reach.
    void checkDeletedChain() {
        std::set<uint32_t> seen;
        uint32_t n = layout_.header.firstDeleted;
        uint32_t from = 0;  // 0: the header
        while (n != 0) {
            std::string where = from == 0 ? file() + " header" : recordAt(from);
            // Tested before the record is touched, because its prefix would lie outside the bytes
            // read.
            if (n > slots_) {
                damage(where, fmt::format("the deleted chain leads to record {}, beyond the file's records", n));
                return;
            }
            // Besides finding a loop, this ends the walk: no record is visited twice.
            if (!seen.insert(n).second) {
                damage(where, fmt::format("the deleted chain comes back to record {}: it loops", n));
                return;
            }
            if (!prefix(n).deleted()) damage(recordAt(n), "on the deleted chain but not marked deleted");
            from = n;
            n = prefix(n).recordLink;
        }
        // Reached only when the chain ended in 0. After a broken link all the records behind it
        // would be listed as well, and they would hide the one fault that matters.
        for (uint32_t d : deletedSlots_)
            if (!seen.count(d)) damage(recordAt(d), "marked deleted but not on the deleted chain");
    }

    // ---- keys ----

    // What the driver's key value code needs of a stored key: its fields as
    // control blocks and the key's attribute bits.
    struct KeyRecipe {
        // The components point into fields, and key points into components. Neither vector may
        // grow after fillRecipe, and a copied recipe would still point into the first one.
        std::vector<Drv_FLD> fields;
        std::vector<Drv_Component> components;
        Drv_KCB key{};
    };

    // Needs a key that checkKeyDescriptors found sound, since component field numbers are used as
    // indexes untested.
    void fillRecipe(const StoredKey& k, KeyRecipe& r) const {
        // Sized in one step before any address is taken; adding fields one by one could move them.
        r.fields.resize(layout_.fields.size());
        for (size_t i = 0; i < layout_.fields.size(); ++i) {
            r.fields[i].fieldType = runtimeTypeOf(layout_.fields[i].descType);
            r.fields[i].fieldOffset = layout_.fields[i].descOffset;
            r.fields[i].fieldSize = layout_.fields[i].elementLength;
            r.fields[i].elementCount = 1;
        }
        for (const ComponentDescriptor& c : k.components) r.components.push_back({&r.fields[c.componentField - 1u], 0});
        r.key.components = r.components.data();
        r.key.componentCount = static_cast<uint32_t>(r.components.size());
        if (k.head.keyFlags & kKeyFlagNoCase) r.key.keyAttributes |= VDL_KA_NOCASE;
        // The stored flag says that nulls are kept and the driver's attribute says that they are
        // left out, so the sense is turned round here.
        if (!(k.head.keyFlags & kKeyFlagKeepNulls)) r.key.keyAttributes |= keys::kKeyExcludesNulls;
    }

    void checkKeys() {
        for (const std::string& stray : layout_.strayKeyFiles)
            note(stray, "a key file that no key of the table takes (left from an earlier table?)");
        for (size_t i = 0; i < layout_.keys.size(); ++i) checkKey(i);
    }

    // Checks the file's presence, its key header, the tree and at last the entries' values. A step
    // that fails ends the check where the next one would need its result.
    void checkKey(size_t i) {
        const StoredKey& k = layout_.keys[i];
        std::string where = fmt::format("key {} ({}) {}", k.number, k.name, k.file);
        if (!k.fileFound) {
            damage(where, "the key file is missing");
            return;
        }
        std::vector<uint8_t> image;
        try {
            image = readWholeFile(k.file);
        } catch (const std::exception& e) {
            damage(where, e.what());
            return;
        }
        if (image.size() % keys::kBlockSize != 0)
            damage(where, fmt::format("{} bytes: not a whole number of 512-byte blocks", image.size()));
        std::optional<keys::MemoryNodeStore> store;
        try {
            store.emplace(std::move(image));
        } catch (const std::exception& e) {
            damage(where, fmt::format("the key header cannot be read: {}", e.what()));
            return;
        }
        const keys::KeyHeader& h = store->header();
        bool headerFits = true;
        // A header that disagrees with the data file does not stop the tree check, but it does
        // stop the comparison of values, which would go wrong for every entry.
        auto misfit = [&](const std::string& text) {
            damage(where, "header: " + text);
            headerFits = false;
        };
        if (h.keyAttributes != k.head.keyFlags)
            misfit(fmt::format("attributes 0x{:02X} differ from the data file's key flags 0x{:02X}", h.keyAttributes,
                               k.head.keyFlags));
        if (h.componentCount != k.head.keyComponents)
            misfit(fmt::format("{} components where the data file says {}", h.componentCount, k.head.keyComponents));
        if (h.keyLength() != k.head.keyLength)
            misfit(fmt::format("key length {} where the data file says {}", h.keyLength(), k.head.keyLength));
        if (h.entriesPerNode != keys::entriesPerNodeFor(h.entryLength))
            misfit(fmt::format("{} entries per node where entries of {} bytes make {}", h.entriesPerNode, h.entryLength,
                               keys::entriesPerNodeFor(h.entryLength)));

        // The records that must have an entry: every live record, less
        // those whose components are all null when the key leaves them out.
        // Indexes are built on demand, so theirs are compared only for a note.
        bool recompute = keySound_[i] && recordsWhole_ && headerFits;
        std::optional<KeyRecipe> recipe;
        std::set<uint32_t> expected;
        // With an unsound descriptor, missing records or a wrong header, differences would say
        // nothing about the entries themselves.
        if (recompute) {
            // Built in place and then filled, because the recipe holds pointers into itself.
            recipe.emplace();
            fillRecipe(k, *recipe);
            for (uint32_t n : live_)
                if (!keys::isNullEntry(recipe->key, recordData(n))) expected.insert(n);
        }
        // An index gets no set of records here: one that is out of date is normal and ends up as a
        // note in compareValues.
        std::vector<keys::TreeProblem> problems = keys::checkTree(*store, recompute && !k.index ? &expected : nullptr);
        for (const keys::TreeProblem& p : problems)
            damage(p.node == 0 ? where + " header" : fmt::format("{} node {}", where, p.node), p.text);
        // A tree with problems is not walked again for its values.
        if (!recompute || !problems.empty()) return;
        compareValues(k, where, *store, *recipe, expected);
    }

    // The record as a program sees it, for building its key values: a table
    // kept in code page 437 stores its text in that page, while the key
    // encoding takes the program's page (1252) and converts it as the
    // driver does. Only the text components need the conversion.
    const uint8_t* programText(const Drv_KCB& key, uint32_t record) {
        const uint8_t* stored = recordData(record);
        // Text already in the program's page needs no copy.
        if (!oem_) return stored;
        // One buffer serves all records, so the result holds only until the next call.
        converted_.assign(stored, stored + recordLength());
        for (uint32_t i = 0; i < key.componentCount; ++i) {
            const Drv_FLD& f = *key.components[i].field;
            const uint8_t t = f.fieldType;
            // These types hold binary bytes that a text conversion would change. A field that
            // reaches past the record is passed over as well.
            if (t == keys::kTypeByte || t == keys::kTypeShort || t == keys::kTypeLong || t == keys::kTypeReal ||
                t == keys::kTypeDecimal || uint64_t{f.fieldOffset} + f.fieldSize > converted_.size())
                continue;
            platform::oemToAnsi(reinterpret_cast<char*>(converted_.data() + f.fieldOffset), f.fieldSize);
        }
        return converted_.data();
    }

    // Every entry's key value against the value its record's fields make,
    // by the driver's own encoding.
    void compareValues(const StoredKey& k, const std::string& where, keys::NodeStore& store, KeyRecipe& recipe,
                       const std::set<uint32_t>& expected) {
        const uint32_t keyLength = k.head.keyLength;
        // The built entry has 4 bytes before its key value, so the comparison starts at built + 4.
        std::vector<uint8_t> built(4 + keyLength);
        size_t entries = 0, differing = 0;
        std::set<uint32_t> covered;
        std::string failure;
        try {
            forEachLeafEntry(store, [&](uint32_t record, const uint8_t* value) {
                ++entries;
                // Returning true goes on to the next entry, false ends the walk.
                if (!expected.count(record)) return true;  // reported by the tree check (indexes: below)
                covered.insert(record);
                try {
                    keys::buildKeyEntry(recipe.key, {programText(recipe.key, record), recordLength(), oem_}, built,
                                        record);
                } catch (const std::exception& x) {
                    // Kept and reported after the walk, once, in place of any summary.
                    failure = fmt::format("record {}: no key value can be made of its fields ({})", record, x.what());
                    return false;
                }
                if (std::equal(value, value + keyLength, built.begin() + 4)) return true;
                // Every difference is counted but the first 5 are listed: 8 of them give 5
                // findings and one that says 3 more. An index lists none and gets its note below.
                if (++differing <= kListedPerKey && !k.index)
                    damage(fmt::format("{} record {}", where, record),
                           fmt::format("the entry's key value ({}) is not the one the record's fields make ({})",
                                       hexOf(value, keyLength), hexOf(built.data() + 4, keyLength)));
                return true;
            });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            damage(where, failure);
            return;
        }
        if (k.index) {
            // With 100 records expected, 98 of them covered and 101 entries read, 2 records are
            // missing and 3 entries are strays.
            size_t missing = expected.size() - covered.size();
            size_t strays = entries - covered.size();
            if (differing + missing + strays > 0)
                note(where, fmt::format("the index is out of date ({} entries differ from their records, {} records have "
                                        "none, {} entries have no live record); it is built on demand",
                                        differing, missing, strays));
        } else if (differing > kListedPerKey) {
            damage(where, fmt::format("{} more entries hold key values their records do not make", differing - kListedPerKey));
        }
    }

    // ---- memo ----

    void checkMemo() {
        if (!(layout_.header.fileAttributes & kAttrMemo)) {
            // Only live records are in memoChains_, so the link of a deleted record is not
            // mistaken for a memo.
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
        if (le::u16(image.data()) != memo::kSignature)
            damage(file, fmt::format("not a memo file (signature 0x{:04X})", le::u16(image.data())));
        uint32_t blocks = memo::blockCountOf(static_cast<int64_t>(image.size()));
        if ((image.size() - memo::kHeaderSize) % memo::kBlockSize != 0)
            damage(file, fmt::format("ends in a partial block ({} bytes after block {})",
                                     (image.size() - memo::kHeaderSize) % memo::kBlockSize, blocks));
        const uint32_t width = layout_.header.memoWidth;
        // The most blocks a full memo takes; a longer chain is reported even when its links are
        // sound.
        const uint32_t longest = memo::blocksFor(width);
        // owner[b]: 0 unreached, else the record number, or UINT32_MAX for the free list.
        std::vector<uint32_t> owner(size_t{blocks} + 1, 0);
        constexpr uint32_t kFree = UINT32_MAX;
        auto who = [&](uint32_t o) { return o == kFree ? std::string("the free list") : fmt::format("record {}", o); };
        // Marks each block of a chain with the chain's owner. The marks last from one call to the
        // next, which is how a block used by two chains is found: the second to come is the one
        // reported.
        auto walk = [&](uint32_t first, uint32_t mark, const std::string& where) {
            uint32_t b = first;
            uint32_t steps = 0;
            while (b != 0) {
                // Comes first, because b is used as an index into owner right after.
                if (b > blocks) {
                    damage(where, fmt::format("the chain leads to block {}, beyond the file's {} blocks", b, blocks));
                    return;
                }
                // The chain's own mark means that it has been here before; another mark means that
                // the block is shared.
                if (owner[b] == mark) {
                    damage(where, fmt::format("the chain comes back to block {}: it loops", b));
                    return;
                }
                if (owner[b] != 0) {
                    damage(where, fmt::format("block {} belongs to {} as well", b, who(owner[b])));
                    return;
                }
                owner[b] = mark;
                const uint8_t* block = image.data() + memo::blockOffset(b);
                // steps is still the block's place in the chain, counted from 0. Blocks on the
                // free list may hold anything, so their text is not looked at.
                if (mark != kFree) checkMemoText(block, steps, width, where);
                if (++steps > blocks) return;  // cannot happen: each block is taken once
                // A block begins with the number of the next one; 0 ends the chain.
                b = le::u32(block);
            }
            if (mark != kFree && steps > longest)
                damage(where, fmt::format("a chain of {} blocks, where a memo of {} bytes takes at most {}", steps, width, longest));
        };
        for (auto [record, first] : memoChains_) walk(first, record, recordAt(record) + " memo");
        // Runs after the records, so a block both in use and free is reported for the free list,
        // with the record that holds it.
        walk(memo::headerFreeBlock(image.data()), kFree, file + " free list");
        uint32_t unreached = 0;
        // The comparison adds 1 for each block that no chain marked. Block 0 does not exist, so
        // the count starts at 1.
        for (uint32_t b = 1; b <= blocks; ++b) unreached += owner[b] == 0;
        // Nothing but damage leaves a block out of every chain: a cut chain
        // does, and a reading then gives a memo short of its text.
        if (unreached > 0)
            damage(file, fmt::format("{} blocks belong to no record and are not on the free list (a memo chain cut short?)",
                                     unreached));
    }

    // A memo is stored up to its size and the rest of its last block is
    // blanks: text beyond the size is text a reading leaves out.
    void checkMemoText(const uint8_t* block, uint32_t index, uint32_t width, const std::string& where) {
        uint8_t text[memo::kTextSize];
        // Unscrambling changes the bytes, so it works on a copy. Each block is unscrambled by
        // itself, from its own first byte.
        std::copy_n(memo::blockText(block), memo::kTextSize, text);
        if (scrambledRecords_) scramble(layout_.scrambleWord, text, memo::kTextSize);
        // The place in the memo of this block's first byte, in 64 bits because a long damaged
        // chain could exceed 32.
        uint64_t start = uint64_t{index} * memo::kTextSize;
        for (size_t i = 0; i < memo::kTextSize; ++i) {
            // One finding for each block is enough, so the first such byte ends the check of the
            // block.
            if (start + i >= width && text[i] != ' ') {
                damage(where, fmt::format("the chain holds text beyond the memo's {} bytes (block {}, byte {})", width,
                                          index + 1, i));
                return;
            }
        }
    }

    // ---- the driver ----

    void checkDriverOpens() {
        TableSchema schema;
        try {
            // A table vdl cannot declare may still be sound, so this gives a note and not damage.
            schema = schemaOf(layout_, owner_);
        } catch (const TableError& e) {
            note(file(), fmt::format("not opened through the driver: vdl cannot declare this table ({})", e.what()));
            return;
        }
        std::unique_ptr<TableSession> session;
        try {
            // A driver that cannot be loaded says nothing about the table either.
            session = std::make_unique<TableSession>(driver_);
        } catch (const DriverError& e) {
            note(file(), fmt::format("not opened through the driver: {}", e.what()));
            return;
        }
        // From here on a failure is the table's: its files passed every check above, and yet the
        // driver refuses them.
        try {
            session->declare(schema, file(), false);
            session->open(kOpenReadShared);
            session->close();
        } catch (const std::exception& e) {
            damage(file(), fmt::format("the driver does not open the table: {}", e.what()));
        }
    }

    std::string table_, owner_, driver_;
    double timeout_ = kDefaultTimeoutSeconds;
    // The header as first read; empty until a layout could be read, which changedSince() tests.
    std::optional<datafile::DataHeader> startHeader_;
    uint64_t startSize_ = 0;
    TableLayout layout_;
    // The data file as read under the lock. It is not changed afterwards, since recordData() gives
    // out pointers into it.
    std::vector<uint8_t> bytes_;
    // Taken once, when the Checker is made, so that one check uses one character set throughout.
    const bool oem_ = oemText();        // the table's text is kept in code page 437
    std::vector<uint8_t> converted_;  // a record in the program's code page
    int probeFd_ = -1;  // the data file's descriptor while it is read
    bool scrambledRecords_ = false;
    bool vdlLayout_ = false;
    uint32_t slots_ = 0;          // record slots that lie whole in the file, up to recordCount
    bool recordsWhole_ = false;   // every slot the header counts was read
    std::set<uint32_t> live_, deletedSlots_;
    std::map<uint32_t, std::vector<uint8_t>> plainRecords_;  // unscrambled copies
    std::vector<bool> keySound_;  // per stored key: its descriptor describes the fields
    std::vector<std::pair<uint32_t, uint32_t>> memoChains_;  // record, first block
    // Moved out by readAndCheck() and put back before the driver is tried.
    CheckReport report_;
};

}  // namespace

// Damage in the files comes back in the report. A data file that cannot be opened or read throws
// TableError instead.
CheckReport checkTable(const std::string& table, const std::string& owner, const std::string& driver,
                       double timeoutSeconds) {
    return Checker(table, owner, driver, timeoutSeconds).run();
}

}  // namespace vdl::cli
