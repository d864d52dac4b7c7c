#include "table/key_build.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exception_code.h"
#include "common/file_error.h"
#include "common/open_handles.h"
#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "datafile/header_lock.h"
#include "datafile/key_layout.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "datafile/slot_math.h"
#include "keys/btree_store.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "keys/key_value.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "table/build_events.h"
#include "table/build_report.h"
#include "table/index_components.h"
#include "table/key_files_open.h"
#include "table/key_maintenance_support.h"
#include "table/key_sort.h"
#include "table/key_tree_build.h"
#include "table/open_file.h"
#include "table/sequence_state.h"
#include "table/table_pack.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

// A build opens a closed table's data file for reading and writing, with
// writing denied to others.
constexpr uint32_t kBuildOpenMode = 0x22;
// Records read from the data file in one read while feeding the sort.
constexpr size_t kFeedBytes = 1u << 20;
// Longest key a build accepts: a declared key holds at most 245 bytes, an
// index from a component list less than 245.
constexpr uint32_t kLongestKey = 245;

// A new key file, written under a temporary name beside the file it will
// replace (with the mode a new table file gets), or, for a temporary key,
// in the temporary directory (readable by this user alone). Removed when it
// goes, unless it was put in place.
class NewKeyFile {
public:
    NewKeyFile(const std::string& nearPath, const char* suffix, bool placed) {
        int crt = 0;
        handle_ = placed ? platform::createForPlacing(nearPath, suffix, &path_, &crt)
                         : platform::createTemporary(nearPath, suffix, &path_, &crt);
        if (handle_ < 0) throw Error(fileError(crt), "the new key file cannot be created");
    }
    ~NewKeyFile() {
        if (handle_ >= 0) platform::closeHandle(handle_);
        if (!kept_) platform::removeFile(path_);
    }
    NewKeyFile(const NewKeyFile&) = delete;
    NewKeyFile& operator=(const NewKeyFile&) = delete;

    int handle() const { return handle_; }
    const std::string& path() const { return path_; }
    void flush() const {
        if (int err = platform::flushFile(handle_)) throw Error(fileError(err), "the new key file cannot be flushed");
    }
    void closeHandle() {
        platform::closeHandle(handle_);
        handle_ = -1;
    }
    // The file now belongs elsewhere (renamed into place, or handed to a
    // key as its file): neither closed nor removed here.
    int keep() {
        kept_ = true;
        const int handle = handle_;
        handle_ = -1;
        return handle;
    }

private:
    int handle_ = -1;
    std::string path_;
    bool kept_ = false;
};

// One build operation: FILE_BUILD, FILE_BUILDKEY, FILE_BUILDINDEX or the
// rebuild that ends a pack. It opens the data file when the table is
// closed, holds the duplicates report across the keys, and ends with the
// same steps whatever happened.
class BuildOperation {
public:
    explicit BuildOperation(Drv_FCB* fcb) : fcb_(fcb), file_(fcb->fileObject), report_(fcb) {}

    // Opens the data file when the table is closed (and the memo file with
    // it for a pack, which copies the memos). A table open for reading only
    // cannot take new key files: 5.
    int32_t openData(bool withMemo) {
        if (fcb_->dataHandle < 0) {
            if (int32_t err = datafile::openDataFile(fcb_, kBuildOpenMode)) return err;
            openedHere_ = true;
            if (withMemo && memo::firstMemo(fcb_) != nullptr) {
                if (int32_t err = memo::openMemoFile(fcb_, false)) return err;
            }
        }
        if (fcb_->fileFlags & VDL_FF_READ_ONLY) return VDL_E_ACCESS;
        return 0;
    }

    // Builds one key's file; answers 0, 40 (duplicates reported), 93
    // (cancelled), -1 (abandoned: the program closed the file during a
    // progress event) or the error that stopped it.
    int32_t buildKeyFile(Drv_KCB& key);

    // The steps every build operation ends with; `rewriteHeader`: a header
    // marked for rewriting is written now (build all keys).
    int32_t finish(bool rewriteHeader, int32_t result) {
        syncRenames();
        std::memset(fcb_->nodeCache, 0, sizeof fcb_->nodeCache);
        report_.close();
        if (rewriteHeader && fcb_->dataHandle >= 0 && (fcb_->fileFlags & VDL_FF_HEADER_DIRTY))
            datafile::writeHeader(fcb_, true);
        if (openedHere_) datafile::closeTable(fcb_);
        return completeBuild(fcb_, result);
    }

    // The program closed the file while a progress event was handled, or
    // destroyed its blocks: what this operation holds of its own is given
    // back, and the blocks are not touched when they are gone.
    int32_t abandon() {
        syncRenames();
        if (file_ == nullptr || file_->block != fcb_) {
            report_.abandonBlock();
        } else {
            report_.close();
            if (openedHere_) datafile::closeTable(fcb_);
        }
        return VDL_E_GAVE_UP;
    }

    // Whole slots past the header's count that hold new records (a
    // process that died while adds waited for their header: appends, or
    // adds while the key files were held) are counted again, so that the
    // keys built from the records name them. Only where no other process
    // can be writing the file.
    void takeInTrailingRecords();

private:
    int32_t buildOrThrow(Drv_KCB& key);
    void feed(Drv_KCB& key, EntrySort& sort);
    void progress(uint16_t percent);
    void placeKeyFile(Drv_KCB& key, NewKeyFile& file, const std::string& name, const keys::KeyHeader& header);
    void placeTemporaryKeyFile(Drv_KCB& key, NewKeyFile& file);

    // The key files of a table share its directory: one sync at the end
    // makes every rename of the operation durable.
    void syncRenames() {
        if (!renamed_.empty()) platform::syncDirectoryOf(renamed_);
        renamed_.clear();
    }

    Drv_FCB* fcb_;
    fileObject* file_;
    BuildReport report_;
    bool openedHere_ = false;
    std::string renamed_;  // a key file put in place by this operation
};

int32_t BuildOperation::buildKeyFile(Drv_KCB& key) {
    try {
        return buildOrThrow(key);
    } catch (...) {
        return currentExceptionCode();
    }
}

void BuildOperation::takeInTrailingRecords() {
    if (fcb_->dataHandle < 0 || (!openedHere_ && (fcb_->fileFlags & VDL_FF_SHARED))) return;
    datafile::DataHeader h = datafile::records::header(fcb_);
    int error = 0;
    const int64_t size = platform::fileSize(fcb_->dataHandle, &error);
    if (size < 0 || h.slotLength == 0) return;
    const uint64_t slots = datafile::recordCountForSize(h.dataOffset, h.slotLength, static_cast<uint64_t>(size));
    const uint32_t before = h.recordCount;
    for (uint64_t n = uint64_t{h.recordCount} + 1; n <= slots && n < UINT32_MAX; ++n) {
        uint8_t prefix[datafile::kPrefixSize];
        if (datafile::records::readPrefix(fcb_, static_cast<uint32_t>(n), prefix) != 0) break;
        if ((prefix[0] & datafile::kStatusAdded) == 0 || (prefix[0] & datafile::kStatusDeleted) != 0) break;
        h.recordCount = static_cast<uint32_t>(n);
    }
    if (h.recordCount == before) return;
    if (h.lowestLive == 0) h.lowestLive = before + 1;
    h.highestLive = h.recordCount;
    datafile::records::storeHeader(fcb_, h);
    fcb_->fileFlags |= VDL_FF_HEADER_DIRTY;
}

void BuildOperation::progress(uint16_t percent) {
    switch (raiseProgress(fcb_, percent)) {
        case ProgressAnswer::GoOn: return;
        case ProgressAnswer::Cancel: throw Error(VDL_E_CANCELLED, "build cancelled by its progress event");
        case ProgressAnswer::FileGone:
        case ProgressAnswer::BlockGone: throw Error(VDL_E_GAVE_UP, "file closed during a progress event");
    }
}

// Reads every record and adds the entry of each live one to the sort (a
// key that leaves null entries out gets none for an all-null record).
// Corrects the header's deleted count when the records say otherwise.
void BuildOperation::feed(Drv_KCB& key, EntrySort& sort) {
    datafile::DataHeader h = datafile::records::header(fcb_);
    const uint32_t count = h.recordCount;
    const uint32_t recordLength = fcb_->recordLength;
    if (h.slotLength < datafile::kPrefixSize + recordLength) throw Error(VDL_E_BAD_HEADER, "slot shorter than a record");
    const bool deferred = deferredRun(fcb_);
    const uint32_t step = deferred ? progressStep(count, fcb_->progressInterval) : 0;
    const bool oem = (fcb_->declAttributes & VDL_DA_OEM) != 0;
    const size_t chunkSlots = std::max<size_t>(1, kFeedBytes / h.slotLength);
    std::vector<uint8_t> chunk(chunkSlots * h.slotLength);
    keys::EntryBuffer entry{};
    uint32_t deleted = 0;
    uint64_t n = 1;
    // Each round reads a piece of the file from record n on. After a
    // progress event the piece is read again from the next record: the
    // program may have written records while it handled the event.
    while (n <= count) {
        const uint32_t slots = static_cast<uint32_t>(std::min<uint64_t>(chunkSlots, uint64_t{count} - n + 1));
        // The last slot of the piece must lie within the format's reach.
        if (!datafile::recordPosition(h.dataOffset, h.slotLength, static_cast<uint32_t>(n + slots - 1)))
            throw Error(VDL_E_SHORT_READ, "record beyond the largest file position");
        const int64_t at = datafile::recordOffset(h.dataOffset, h.slotLength, static_cast<uint32_t>(n));
        const size_t length = size_t{slots} * h.slotLength;
        const platform::IoResult r = platform::readAt(fcb_->dataHandle, chunk.data(), length, static_cast<uint64_t>(at));
        if (r.error != 0) throw Error(fileError(r.error), "data file read failed");
        if (r.bytes != length) throw Error(VDL_E_SHORT_READ, "data file ends before its last record");
        const uint64_t end = n + slots;
        for (uint8_t* slot = chunk.data(); n < end; ++n, slot += h.slotLength) {
            if (datafile::RecordPrefix::decode(slot).deleted()) {
                ++deleted;
                continue;
            }
            uint8_t* data = slot + datafile::kPrefixSize;
            datafile::records::storedToProgram(fcb_, data);
            if (keys::isNullEntry(key, data)) continue;
            keys::buildKeyEntry(key, keys::RecordView{data, recordLength, oem}, entry, static_cast<uint32_t>(n));
            sort.add(entry.data());
            if (deferred && n % step == 0) {
                // The share of the records read so far, at least 1.
                const uint32_t hundredth = count / 100;
                const uint64_t percent = hundredth != 0 ? n / hundredth : 100;
                progress(static_cast<uint16_t>(std::max<uint64_t>(percent, 1)));
                ++n;
                break;
            }
        }
    }
    if (deleted != h.deletedCount) {
        h.deletedCount = deleted;
        datafile::records::storeHeader(fcb_, h);
        fcb_->fileFlags |= VDL_FF_HEADER_DIRTY;
    }
    if (deferred) progress(100);
}

void BuildOperation::placeKeyFile(Drv_KCB& key, NewKeyFile& file, const std::string& name,
                                  const keys::KeyHeader& header) {
    // Until here the old key file is as it was; the rename replaces it in
    // one step, so the table has either the old file or the whole new one.
    file.closeHandle();
    datafile::closeKeyFile(key);
    key.leafHint = 0;
    if (int err = platform::replaceFile(file.path(), name)) throw Error(fileError(err), "the new key file cannot be put in place");
    file.keep();
    renamed_ = name;
    // The header as written; a table this build opened is closed at its
    // end, any other gets the key's file open again.
    std::memset(key.headerImage, 0, sizeof key.headerImage);
    keys::encodeKeyHeader(header, key.headerImage);
    if (!openedHere_) check(datafile::openKeyFile(fcb_, key, static_cast<uint32_t>(&key - fcb_->keys)));
}

void BuildOperation::placeTemporaryKeyFile(Drv_KCB& key, NewKeyFile& file) {
    // A temporary key has a file of its own in the temporary directory; the
    // new one takes its place and the old one goes with its close.
    datafile::closeKeyFile(key);
    key.leafHint = 0;
    if (!datafile::registerHandle(file.handle(), file.path())) throw Error(VDL_E_NO_NAME, "temporary key file name too long");
    key.keyHandle = file.keep();
    key.rootCache = static_cast<uint8_t*>(std::calloc(1, keys::kBlockSize));
    if (key.rootCache == nullptr) throw Error(VDL_E_NO_MEMORY);
    const keys::FileNodeStore store(fcb_, key);
    keys::keepHeaderImage(key, store);
}

int32_t BuildOperation::buildOrThrow(Drv_KCB& key) {
    const bool temporary = datafile::isTemporaryKey(key);
    // A temporary key not in use has no file: it is made from the records
    // when it is first used.
    if (temporary && key.keyHandle < 0) return 0;
    if (keys::sharedFile(fcb_)) check(datafile::refreshHeader(fcb_, datafile::Refresh::Plain));

    const uint32_t keyLength = keys::componentsLength(key);
    if (keyLength > kLongestKey) throw Error(VDL_E_KEY_TOO_LONG);
    check(keys::validateKeyComponents(key));
    // The new file's geometry and attributes always come from the
    // declaration: the header of a damaged key file cannot be trusted.
    const keys::KeyHeader geometry = keys::emptyKeyHeader(keys::keyHeaderAttributes(key),
                                                          static_cast<uint8_t>(key.componentCount), keyLength);

    std::string name;
    if (!temporary) {
        char made[datafile::kRegistryNameSize + 1] = {};
        check(keys::makeKeyFileName(key, made, sizeof made));
        name = made;
    }
    report_.startKey(name);
    NewKeyFile file(temporary ? platform::temporaryDirectory() + "/key" : name, temporary ? ".TMP" : ".new", !temporary);

    keys::KeyHeader header;
    {
        const uint32_t records = datafile::header_field::recordCount(fcb_->headerCopy);
        EntrySort sort(geometry.entryLength, records, fcb_->fileName ? fcb_->fileName : name);
        feed(key, sort);
        sort.finish();
        // Duplicates are looked for in a unique key that is declared with
        // the table (not an index, not temporary).
        const DuplicateSink sink = [this](uint32_t earlier, uint32_t later) { report_.duplicate(earlier, later); };
        const bool unique = keys::uniqueKey(key) && !temporary;
        header = writeTree(file.handle(), geometry, sort.count(), [&sort] { return sort.next(); },
                           unique ? &sink : nullptr);
        report_.flush();
    }
    file.flush();
    if (temporary) {
        placeTemporaryKeyFile(key, file);
    } else {
        // A table copied from a file system that ignores case keeps its key
        // file under the name it has (say "cust.k01"): that file is replaced.
        placeKeyFile(key, file, platform::resolveCaseInsensitive(name), header);
    }
    if (fcb_->positionKey == &key) fcb_->fileFlags |= VDL_FF_RESEARCH_POSITION;
    return report_.keyHasDuplicates() ? VDL_E_DUPLICATE : 0;
}

bool belongsTo(const Drv_FCB* fcb, const Drv_KCB* key) {
    return key != nullptr && fcb->keys != nullptr && key >= fcb->keys && key < fcb->keys + fcb->keyCount;
}

// An index that gets new components: its old file, components and state go.
void forgetIndex(Drv_FCB* fcb, Drv_KCB& key) {
    datafile::closeKeyFile(key);  // also releases the root cache
    std::free(key.components);
    key.components = nullptr;
    key.componentCount = 0;
    char name[datafile::kRegistryNameSize + 1] = {};
    if (!datafile::isTemporaryKey(key) && keys::makeKeyFileName(key, name, sizeof name) == 0 &&
        platform::fileExists(name))
        platform::removeFile(name);
    std::memset(key.headerImage, 0, sizeof key.headerImage);
    key.keyState = 0;
    key.leafHint = 0;
    std::memset(key.currentEntry, 0, sizeof key.currentEntry);
    key.currentEntryNull = 0;
    if (fcb->positionEntry != nullptr) std::memset(fcb->positionEntry, 0, keys::kPositionEntryBytes);
}

int32_t setIndexComponents(Drv_FCB* fcb, Drv_KCB& key, const char* components) {
    std::string list(components);
    _drv_Strup(list.data());
    std::vector<IndexComponent> parsed;
    if (int32_t err = parseIndexComponents(*fcb, list.c_str(), parsed)) return err;
    uint64_t length = 0;
    for (const IndexComponent& c : parsed) length += c.field->fieldSize;
    if (length >= kLongestKey) return VDL_E_KEY_TOO_LONG;
    auto* fresh = static_cast<Drv_Component*>(std::calloc(parsed.size(), sizeof(Drv_Component)));
    if (fresh == nullptr) return VDL_E_NO_MEMORY;
    for (size_t i = 0; i < parsed.size(); ++i) {
        fresh[i].field = parsed[i].field;
        fresh[i].descending = parsed[i].descending ? 1 : 0;
    }
    key.components = fresh;
    key.componentCount = static_cast<uint32_t>(parsed.size());
    return keys::validateKeyComponents(key);
}

}  // namespace

int32_t buildAllKeys(Drv_FCB* fcb) {
    const bool packing = fcb->currentOp == FILE_PACK;
    if (!packing) fcb->currentOp = FILE_BUILD;
    BuildOperation op(fcb);
    int32_t err = op.openData(packing);
    if (err == 0 && packing && datafile::header_field::deletedCount(fcb->headerCopy) != 0) {
        err = packRecords(fcb);
        if (err == VDL_E_GAVE_UP) return op.abandon();
    }
    if (err != 0) return op.finish(true, err);
    if (!packing) op.takeInTrailingRecords();
    // The keys' own results are not the operation's: duplicates are in the
    // report, and a key that fails stops the others. Only a cancel through
    // a progress event is passed on.
    int32_t result = 0;
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (key.keyAttributes & VDL_KA_INDEX) continue;
        const int32_t built = op.buildKeyFile(key);
        if (built == VDL_E_GAVE_UP) return op.abandon();
        if (built == VDL_E_DUPLICATE) continue;
        if (built == VDL_E_CANCELLED) result = VDL_E_CANCELLED;
        if (built != 0) break;
    }
    return op.finish(true, result);
}

namespace {

// FILE_BUILDKEY; *own receives the key build's own result.
int32_t buildOneKey(Drv_FCB* fcb, Drv_KCB& key, int32_t* own) {
    fcb->currentOp = FILE_BUILD;
    BuildOperation op(fcb);
    const int32_t err = op.openData(false);
    *own = err;
    if (err != 0) return op.finish(false, err);
    *own = op.buildKeyFile(key);
    if (*own == VDL_E_GAVE_UP) return op.abandon();
    return op.finish(false, *own == VDL_E_CANCELLED ? *own : 0);
}

}  // namespace

int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key) {
    if (!belongsTo(fcb, key)) return VDL_E_NO_KEY_BLOCK;
    int32_t own = 0;
    return buildOneKey(fcb, *key, &own);
}

int32_t buildKeyFile(Drv_FCB* fcb, Drv_KCB* key) {
    if (!belongsTo(fcb, key)) return VDL_E_NO_KEY_BLOCK;
    int32_t own = 0;
    const int32_t err = buildOneKey(fcb, *key, &own);
    return err != 0 ? err : own;
}

int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components) {
    if (!belongsTo(fcb, key)) return VDL_E_NO_KEY_BLOCK;
    fcb->currentOp = FILE_BUILDINDEX;
    if (components == nullptr) return VDL_E_NO_MEMORY;
    // Only an index takes its components at run time; a key that record
    // writes keep current keeps the ones it is declared with.
    if (!(key->keyAttributes & VDL_KA_INDEX)) return VDL_E_NOT_SERVED;
    forgetIndex(fcb, *key);
    if (int32_t err = setIndexComponents(fcb, *key, components)) return err;
    BuildOperation op(fcb);
    int32_t err = op.openData(false);
    if (err != 0) return op.finish(false, err);
    const int32_t built = op.buildKeyFile(*key);
    if (built == VDL_E_GAVE_UP) return op.abandon();
    return op.finish(false, built);
}

}  // namespace vdl::table
