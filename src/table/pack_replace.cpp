#include "table/pack_replace.h"

#include <array>
#include <cstring>

#include "common/file_error.h"
#include "common/le.h"
#include "datafile/key_layout.h"
#include "datafile/record_slots.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::table::pack {

namespace {

constexpr uint8_t kMarkByte = 0x50;
constexpr uint8_t kMarkMemoToo = 0x01;
// No key file holds this many entries (its nodes cannot), so the open's
// header check refuses the file whatever else it holds.
constexpr uint32_t kImpossibleEntryCount = 0xFFFFFFFF;
constexpr size_t kNameSize = 260;

int32_t formName(const std::string& from, const char* extension, int32_t flag, std::string* name) {
    char out[kNameSize] = {};
    if (int32_t err = _drv_ChkName(from.c_str(), extension, flag, out, sizeof out)) return err;
    *name = out;
    return 0;
}

uint32_t readU32At(const std::array<uint8_t, 6>& bytes, size_t at) { return le::u32(bytes.data() + at); }

// Reads the first bytes of a key file, changes its entry count and writes
// them back, flushed. A file too short to hold a header is left alone: the
// open refuses it already.
int32_t invalidateOne(int handle, bool ownHandle, const std::string& name, std::vector<SavedKeyHeader>* saved) {
    uint8_t bytes[keys::kKeyHeaderSize];
    const platform::IoResult r = platform::readAt(handle, bytes, sizeof bytes, 0);
    if (r.error != 0) return fileError(r.error);
    if (r.bytes != sizeof bytes) return 0;
    saved->push_back(SavedKeyHeader{ownHandle ? handle : -1, name, std::vector<uint8_t>(bytes, bytes + sizeof bytes)});
    keys::KeyHeader header = keys::decodeKeyHeader(bytes);
    header.entryCount = kImpossibleEntryCount;
    keys::encodeKeyHeader(header, bytes);
    const platform::IoResult w = platform::writeAt(handle, bytes, sizeof bytes, 0);
    if (w.error != 0) return fileError(w.error);
    if (w.bytes != sizeof bytes) return VDL_E_SHORT_WRITE;
    if (int err = platform::flushFile(handle)) return fileError(err);
    return 0;
}

// Reads the 85 header bytes of an open file into `stored` and the plain
// header into *plain. 0 or 36.
int32_t readStoredHeader(const Drv_FCB* fcb, int handle, uint8_t* stored, datafile::DataHeader* plain) {
    const platform::IoResult r = platform::readAt(handle, stored, datafile::kHeaderSize, 0);
    if (r.error != 0 || r.bytes != datafile::kHeaderSize) return VDL_E_BAD_HEADER;
    uint8_t bytes[datafile::kHeaderSize];
    std::memcpy(bytes, stored, sizeof bytes);
    if (datafile::headerFromDisk(bytes, fcb->ownerString != nullptr, fcb->scrambleWord) != 0) return VDL_E_BAD_HEADER;
    *plain = datafile::DataHeader::decode(bytes);
    return 0;
}

// The new data file is the one the mark names, whole: its stored header
// has the checksum the mark holds, its layout is the old file's and its
// length is that of the records its header counts.
bool newDataFileSound(const Drv_FCB* fcb, const std::string& name, const datafile::DataHeader& old,
                      const PackMark& mark) {
    int err = 0;
    const int handle = platform::openShared(name, platform::kOpenRead | platform::kOpenBinary, platform::kDenyNone, &err);
    if (handle < 0) return false;
    uint8_t stored[datafile::kHeaderSize];
    datafile::DataHeader fresh;
    bool sound = readStoredHeader(fcb, handle, stored, &fresh) == 0 && headerSum(stored) == mark.newHeaderSum &&
                 fresh.dataOffset == old.dataOffset && fresh.slotLength == old.slotLength && fresh.deletedCount == 0;
    if (sound) {
        const int64_t size = platform::fileSize(handle, &err);
        sound = size >= 0 && static_cast<uint64_t>(size) ==
                                 fresh.dataOffset + uint64_t{fresh.recordCount} * fresh.slotLength;
    }
    platform::closeHandle(handle);
    return sound;
}

}  // namespace

std::optional<PackMark> readMark(const datafile::DataHeader& header) {
    const auto& r = header.reserved;
    if (r[0] != kMarkByte || (r[1] & ~kMarkMemoToo) != 0) return std::nullopt;
    return PackMark{(r[1] & kMarkMemoToo) != 0, readU32At(r, 2)};
}

void setMark(datafile::DataHeader& header, const PackMark& mark) {
    header.reserved[0] = kMarkByte;
    header.reserved[1] = mark.memoToo ? kMarkMemoToo : 0;
    le::put32(header.reserved.data() + 2, mark.newHeaderSum);
}

uint32_t headerSum(const uint8_t* stored) {
    uint32_t sum = 2166136261u;
    for (size_t i = 0; i < datafile::kHeaderSize; ++i) {
        sum ^= stored[i];
        sum *= 16777619u;
    }
    return sum;
}

int32_t packNames(const Drv_FCB* fcb, bool withMemo, PackNames* names) {
    std::string data;
    if (int32_t err = formName(fcb->fileName ? fcb->fileName : "", ".DAT", 0, &data)) return err;
    names->data = platform::resolveCaseInsensitive(data);
    if (int32_t err = formName(names->data, ".T00", 1, &names->newData)) return err;
    if (int32_t err = formName(names->data, ".M00", 1, &names->newMemo)) return err;
    names->memo.clear();
    if (withMemo) {
        std::string memo;
        if (int32_t err = memo::memoFileName(fcb, &memo)) return err;
        names->memo = platform::resolveCaseInsensitive(memo);
    }
    return 0;
}

int32_t invalidateKeyFiles(Drv_FCB* fcb, std::vector<SavedKeyHeader>* saved) {
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (datafile::isTemporaryKey(key) || (key.keyAttributes & VDL_KA_INDEX)) continue;
        if (key.keyHandle >= 0) {
            if (int32_t err = invalidateOne(key.keyHandle, true, std::string(), saved)) return err;
            continue;
        }
        char name[kNameSize] = {};
        if (int32_t err = keys::makeKeyFileName(key, name, sizeof name)) return err;
        const std::string path = platform::resolveCaseInsensitive(name);
        int crt = 0;
        const int handle =
            platform::openShared(path, platform::kOpenReadWrite | platform::kOpenBinary, fcb->shareFlags, &crt);
        if (handle < 0) {
            if (crt == platform::kENOENT) continue;  // nothing that could be read wrong
            return fileError(crt);
        }
        const int32_t err = invalidateOne(handle, false, path, saved);
        platform::closeHandle(handle);
        if (err) return err;
    }
    return 0;
}

void restoreKeyFiles(const std::vector<SavedKeyHeader>& saved) {
    // Best effort: a header that cannot be put back leaves its key file
    // refused by the open until it is rebuilt, which is safe.
    for (const SavedKeyHeader& s : saved) {
        int handle = s.handle;
        if (handle < 0) {
            int crt = 0;
            handle = platform::openShared(s.name, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyNone,
                                          &crt);
            if (handle < 0) continue;
        }
        platform::writeAt(handle, s.bytes.data(), s.bytes.size(), 0);
        platform::flushFile(handle);
        if (s.handle < 0) platform::closeHandle(handle);
    }
}

int replaceTableFiles(const PackNames& names, bool memoToo, bool* replacedAny) {
    *replacedAny = false;
    if (memoToo) {
        if (int err = platform::replaceFile(names.newMemo, names.memo)) return err;
        *replacedAny = true;
        // The new memo file must be in place on disk before the new data
        // file can be: the other order could pair it with the old memos.
        if (int err = platform::syncDirectoryOf(names.memo)) return err;
    }
    if (int err = platform::replaceFile(names.newData, names.data)) return err;
    *replacedAny = true;
    return platform::syncDirectoryOf(names.data);
}

bool interruptedPack(const Drv_FCB* fcb) { return readMark(datafile::records::header(fcb)).has_value(); }

int32_t finishInterruptedPack(Drv_FCB* fcb) {
    PackNames names;
    if (int32_t err = packNames(fcb, true, &names)) return err;
    // Alone with the data file, or not at all: a pack that is still running
    // holds it open.
    int crt = 0;
    const int handle =
        platform::openShared(names.data, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyAll, &crt);
    if (handle < 0) return fileError(crt);
    int32_t result = 0;
    uint8_t stored[datafile::kHeaderSize];
    datafile::DataHeader old;
    if (readStoredHeader(fcb, handle, stored, &old) != 0) {
        result = VDL_E_BAD_HEADER;
    } else if (std::optional<PackMark> mark = readMark(old)) {
        if (!newDataFileSound(fcb, names.newData, old, *mark)) {
            result = VDL_E_BAD_HEADER;  // left as it is, for a person to look at
        } else {
            // Without the new memo file beside it, it has replaced the memo
            // file already.
            bool replacedAny = false;
            const bool memoLeft = mark->memoToo && platform::fileExists(names.newMemo);
            if (int err = replaceTableFiles(names, memoLeft, &replacedAny)) result = fileError(err);
        }
    }
    platform::closeHandle(handle);
    return result;
}

}  // namespace vdl::table::pack
