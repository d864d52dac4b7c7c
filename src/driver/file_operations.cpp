#include "driver/file_operations.h"

#include "table/create_file.h"
#include "datafile/file_lock.h"
#include "table/table_flush.h"
#include "table/open_file.h"
#include "table/records.h"
#include "table/key_maintenance.h"
#include "table/sequence.h"
#include "table/key_build.h"
#include "table/table_files.h"
#include "table/table_pack.h"
#include "datafile/header_io.h"
#include "datafile/key_layout.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "datafile/slot_window.h"
#include "driver/activation.h"
#include "journal/operation_undo.h"
#include "journal/transaction.h"
#include "journal/written_files.h"
#include "keys/key_file_cache.h"
#include "keys/key_header.h"
#include "memo/free_list_memory.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vdl::driver::ops {

namespace {

// ---- the transaction journal and the blocks ----

bool inTransaction(const Drv_FCB* fcb) { return (fcb->fileFlags & VDL_FF_IN_TRANSACTION) != 0 && journal::running(); }

// A temporary key lives in a file of this process that no recovery could
// find: its writes stay out of the logs, and a rollback closes it instead,
// so that its next use fills it again from the records.
bool temporaryKeyFile(Drv_FCB* fcb, int handle) {
    for (uint32_t i = 0; fcb && fcb->keys && i < fcb->keyCount; ++i)
        if (fcb->keys[i].keyHandle == handle) return datafile::isTemporaryKey(fcb->keys[i]);
    return false;
}

// The journal wrote this block's files behind it: what it knows of them is
// read again from the disk, and nothing cached is kept. The current record
// may be gone, so there is none; a hold survives only when the disk still
// shows it.
void readStateAgain(Drv_FCB* fcb) {
    if (fcb->dataHandle < 0) return;
    datafile::records::dropSlotWindow(fcb);
    datafile::readHeader(fcb);  // a failure shows at the next operation
    fcb->fileFlags &= ~(VDL_FF_HEADER_DIRTY | VDL_FF_CURRENT_VALID);
    fcb->fileFlags |= VDL_FF_RESEARCH_POSITION;
    fcb->watchRecord = 0;
    if (fcb->heldRecord != 0) {
        uint8_t prefix[datafile::kPrefixSize];
        if (datafile::records::readPrefix(fcb, fcb->heldRecord, prefix) != 0 || !(prefix[0] & datafile::kStatusHeld))
            fcb->heldRecord = 0;
    }
    if (Drv_MCB* memo = memo::firstMemo(fcb)) {
        memo::forgetFreeList(memo);
        if (memo->memoHandle >= 0) memo::readMemoHeader(memo);
        memo->firstBlock = 0;
        memo->memoChecksum = 0;
    }
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (key.keyHandle < 0) continue;
        if (datafile::isTemporaryKey(key)) {
            journal::undo::dropHandle(key.keyHandle);
            datafile::closeKeyFile(key);
            key.keyState = 0;
            continue;
        }
        keys::KeyFileCache::forget(key);
        platform::readAt(key.keyHandle, key.headerImage, keys::kBlockSize, 0);
        key.leafHint = 0;
        key.headerReadTime = 0;
    }
}

bool ownsHandle(const Drv_FCB* fcb, const std::vector<int>& handles) {
    auto has = [&](int h) { return h >= 0 && std::find(handles.begin(), handles.end(), h) != handles.end(); };
    if (has(fcb->dataHandle)) return true;
    for (uint32_t i = 0; i < fcb->memoCount; ++i)
        if (has(fcb->memos[i].memoHandle)) return true;
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i)
        if (has(fcb->keys[i].keyHandle)) return true;
    return false;
}

void filesRewritten(const std::vector<int>& handles) {
    forEachActivatedBlock([&](Drv_FCB* fcb) {
        if (fcb->dataHandle >= 0 && ownsHandle(fcb, handles)) readStateAgain(fcb);
    });
}

struct JournalHooks {
    JournalHooks() { journal::setHooks(journal::Hooks{&temporaryKeyFile, &filesRewritten}); }
} journalHooks;

// Under the flush policy of one flush per operation, what the operation
// wrote goes out at its end; a failure there fails the operation (its
// writes are dropped whole).
int32_t ended(int32_t error) {
    const int32_t drained = journal::endOfOperation();
    return error != 0 ? error : drained;
}

// A header kept in memory by stream mode is part of what a commit keeps.
void writeHeldHeaders() {
    forEachActivatedBlock([](Drv_FCB* fcb) {
        if (fcb->dataHandle >= 0 && (fcb->fileFlags & VDL_FF_HEADER_DIRTY) && inTransaction(fcb))
            datafile::writeHeader(fcb, true);
    });
}

int32_t commit(Drv_FCB* fcb) {
    if (journal::running()) writeHeldHeaders();
    return journal::commit(fcb);
}

// Emptying cuts the files without the journalling write: inside a
// transaction their whole contents are logged first.
int32_t emptyTable(Drv_FCB* fcb) {
    if (inTransaction(fcb)) {
        // Handles are copied out of the packed blocks before they are kept.
        std::vector<int> handles{static_cast<int>(fcb->dataHandle)};
        for (uint32_t i = 0; i < fcb->memoCount; ++i) handles.push_back(static_cast<int>(fcb->memos[i].memoHandle));
        for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i)
            if (!datafile::isTemporaryKey(fcb->keys[i])) handles.push_back(static_cast<int>(fcb->keys[i].keyHandle));
        for (int h : handles)
            if (int32_t err = journal::captureWholeFile(fcb, h)) return err;
    }
    return table::emptyTable(fcb);
}

// Builds and packs put whole files in place of others, which no log can
// undo: not inside a transaction.
bool replacesFiles(const Drv_FCB* fcb) { return inTransaction(fcb); }

}  // namespace

int32_t rollBack(Drv_FCB* fcb) {
    const int32_t err = journal::rollBack(fcb);
    // The header may have been rewritten also when nothing ran in this
    // process (a transaction of another block): it is read again.
    readStateAgain(fcb);
    return err;
}

int32_t openFile(Drv_FCB* fcb, uint32_t mode) {
    fcb->currentOp = FILE_OPEN;  // FILE_OPEN2 counts as an open too
    return datafile::openTable(fcb, mode);
}

namespace {
int32_t refusedUntilRestored(Drv_FCB* fcb);
std::vector<int> filesOf(const Drv_FCB* fcb);
}  // namespace

int32_t closeFile(Drv_FCB* fcb) {
    // What a failed operation could not put back is tried once more; when
    // that fails as well, the files close as they are and the close answers
    // that operation's error.
    const int32_t unrestored = refusedUntilRestored(fcb);
    if (unrestored != 0)
        for (int h : filesOf(fcb)) journal::undo::dropHandle(h);
    const int32_t error = ended(datafile::closeTable(fcb));
    return error != 0 ? error : unrestored;
}

int32_t createFile(Drv_FCB* fcb) {
    fcb->currentOp = FILE_CREATE;
    return datafile::createTable(fcb);
}

int32_t lockFile(Drv_FCB* fcb) { return ended(datafile::lockFile(fcb)); }
int32_t liveRecords(Drv_FCB* fcb, uint32_t* count) { return datafile::liveRecordCount(fcb, count); }

int32_t buildAllKeys(Drv_FCB* fcb) {
    if (replacesFiles(fcb)) return VDL_E_JOURNAL;
    return table::buildAllKeys(fcb);
}
int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key) {
    if (replacesFiles(fcb)) return VDL_E_JOURNAL;
    return table::buildKey(fcb, key);
}
int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components) {
    if (replacesFiles(fcb)) return VDL_E_JOURNAL;
    return table::buildIndex(fcb, key, components);
}
int32_t pack(Drv_FCB* fcb) {
    if (replacesFiles(fcb)) return VDL_E_JOURNAL;
    return table::packTable(fcb);
}

int32_t position(Call& call) { return ended(keys::positionOperation(call)); }

namespace {
int32_t served(Call& call);
}  // namespace

namespace {

// The block's own files: what the end of one of its operations may flush.
// A temporary key's file is no one else's and no recovery reads it.
void listFiles(const Drv_FCB* fcb, std::vector<int>& handles) {
    handles.clear();
    if (!fcb || fcb->dataHandle < 0) return;
    handles.push_back(static_cast<int>(fcb->dataHandle));
    for (uint32_t i = 0; fcb->memos && i < fcb->memoCount; ++i)
        if (fcb->memos[i].memoHandle >= 0) handles.push_back(static_cast<int>(fcb->memos[i].memoHandle));
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i)
        if (fcb->keys[i].keyHandle >= 0 && !datafile::isTemporaryKey(fcb->keys[i]))
            handles.push_back(static_cast<int>(fcb->keys[i].keyHandle));
}

std::vector<int> filesOf(const Drv_FCB* fcb) {
    std::vector<int> handles;
    listFiles(fcb, handles);
    return handles;
}

// Operations that flush every file of the table themselves.
bool flushesItself(uint32_t code) { return code == FILE_FLUSH || code == FILE_UNLOCK; }

// The list of a block's files for the end of one operation, taken from lists
// kept per nesting level of operations and reused from call to call, so
// that the common call allocates nothing for it.
//
// In a loaded library every look-up of a thread-local is a call, and one
// with a destructor costs a second for its first-use check, which the
// compiler repeats wherever it needs the address again. So the common call
// reads one plain pointer to the thread's lists, once; the lists are made on
// the thread's first operation and owned by a thread-local that frees them
// when the thread ends.
struct ThreadFileLists {
    std::vector<std::unique_ptr<std::vector<int>>> lists;
    size_t depth = 0;
};

thread_local ThreadFileLists* t_fileLists = nullptr;

struct FileListsOwner {
    std::unique_ptr<ThreadFileLists> lists = std::make_unique<ThreadFileLists>();
    ~FileListsOwner() { t_fileLists = nullptr; }
};

ThreadFileLists* firstFileLists() {
    thread_local FileListsOwner owner;
    t_fileLists = owner.lists.get();
    return t_fileLists;
}

// A list is taken at the first use, and held until the operation ends.
class FileList {
public:
    FileList() = default;
    ~FileList() {
        if (lists_ != nullptr) --lists_->depth;
    }
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // The block's own files, as filesOf lists them.
    const std::vector<int>& of(const Drv_FCB* fcb) {
        if (list_ == nullptr) take();
        listFiles(fcb, *list_);
        return *list_;
    }

private:
    void take() {
        lists_ = t_fileLists != nullptr ? t_fileLists : firstFileLists();
        if (lists_->depth == lists_->lists.size()) lists_->lists.push_back(std::make_unique<std::vector<int>>());
        list_ = lists_->lists[lists_->depth++].get();
    }
    ThreadFileLists* lists_ = nullptr;
    std::vector<int>* list_ = nullptr;
};

bool plainPath = false;

const std::vector<int> kNoFiles;

// The files whose notes the end of an operation flushes or forgets: the
// table's own. When no file is noted at all (the operation wrote nothing
// in flush mode, as every read), the end finds nothing among any list, so
// the table's files need not be listed.
const std::vector<int>& filesToEnd(FileList& files, const Drv_FCB* fcb) {
    if (journal::written::pending() == 0 && !plainPath) return kNoFiles;
    return files.of(fcb);
}

}  // namespace

namespace {

int32_t carriedOut(Call& call) {
    // Ended also when the operation throws: its held writes go out or are
    // dropped before the next one, and nothing it wrote is flushed.
    FileList files;
    struct End {
        Drv_FCB* fcb;
        FileList& files;
        bool done = false;
        ~End() {
            if (done) return;
            journal::endOfOperation();
            journal::written::forget(filesToEnd(files, fcb));
        }
    } end{call.fcb, files};
    journal::written::begin();
    const int32_t err = ended(served(call));
    end.done = true;
    // In flush mode an operation that answers 0 has its writes on disk.
    if (err != 0 || flushesItself(call.code)) {
        journal::written::forget(filesToEnd(files, call.fcb));
        return err;
    }
    return journal::written::flushAtEnd(filesToEnd(files, call.fcb));
}

// Operations that change files by other means than the journalling write
// (cutting, removing, renaming them) or that the transaction journal undoes
// itself: they keep no images of their own.
bool undoneWhole(const Call& call) {
    switch (call.code) {
        case FILE_LOGOUT: case FILE_COMMIT: case FILE_ROLLBACK: case FILE_EMPTY: case FILE_REMOVE:
        case FILE_COPY: case FILE_RENAME: return false;
        default: return call.fcb != nullptr && call.fcb->dataHandle >= 0 && !inTransaction(call.fcb);
    }
}

// What the block holds in memory of its position and of changes not yet
// written. When a failed operation's writes are put back, the files are as
// they were before it, and so is the block: the rest of it is read again.
// The header in memory is put back only when it was newer than the disk's
// (dirty), so it is copied only then: the common call, on a header that
// matches the disk, copies a few words.
struct BlockMemory {
    explicit BlockMemory(const Drv_FCB* fcb)
        : flags(fcb->fileFlags), current(fcb->currentRecord), held(fcb->heldRecord), watch(fcb->watchRecord) {
        if ((flags & VDL_FF_HEADER_DIRTY) || plainPath)
            std::copy(std::begin(fcb->headerCopy), std::end(fcb->headerCopy), header);
        std::copy(std::begin(fcb->currentPrefix), std::end(fcb->currentPrefix), prefix);
        if (const Drv_MCB* memo = memo::firstMemo(const_cast<Drv_FCB*>(fcb))) {
            memoFirst = memo->firstBlock;
            memoChecksum = memo->memoChecksum;
        }
    }
    void restore(Drv_FCB* fcb) const {
        constexpr uint32_t kept = VDL_FF_HEADER_DIRTY | VDL_FF_CURRENT_VALID;
        // A header changed in memory only (stream mode) is newer than the disk's.
        if (flags & VDL_FF_HEADER_DIRTY) std::copy(std::begin(header), std::end(header), fcb->headerCopy);
        fcb->fileFlags = (fcb->fileFlags & ~kept) | (flags & kept);
        std::copy(std::begin(prefix), std::end(prefix), fcb->currentPrefix);
        fcb->currentRecord = current;
        fcb->heldRecord = held;
        fcb->watchRecord = watch;
        if (Drv_MCB* memo = memo::firstMemo(fcb)) {
            memo->firstBlock = memoFirst;
            memo->memoChecksum = memoChecksum;
        }
    }
    uint32_t flags;
    uint32_t current, held, watch;
    uint8_t header[sizeof Drv_FCB{}.headerCopy];  // only when copied (see above)
    uint8_t prefix[sizeof Drv_FCB{}.currentPrefix] = {};
    uint32_t memoFirst = 0;
    uint16_t memoChecksum = 0;
};

// The files of a failed operation whose writes could not all be put back
// are refused until a later attempt puts them back.
int32_t refusedUntilRestored(Drv_FCB* fcb) {
    const std::vector<int> handles = journal::undo::unrestoredHandles();
    if (handles.empty() || !ownsHandle(fcb, handles)) return 0;
    const int32_t error = journal::undo::unrestoredError();
    return journal::undo::retry() == 0 ? 0 : error;
}

// The end of an operation that kept images: a failure puts its writes back.
// Answers what the operation answers.
int32_t undoneIfFailed(Drv_FCB* fcb, const BlockMemory& before, int32_t error) {
    const bool wrote = journal::undo::wrote();
    error = journal::undo::finish(error);  // a failure to put back leaves the files refused
    if (error != 0 && wrote && fcb->dataHandle >= 0) before.restore(fcb);
    return error;
}

}  // namespace

void plainPathForTesting(bool plain) { plainPath = plain; }

// Every operation outside a transaction is all or nothing: when it fails,
// what it wrote is put back before it answers.
int32_t operation(Call& call) {
    if (!undoneWhole(call) || journal::undo::keeping()) return carriedOut(call);
    Drv_FCB* fcb = call.fcb;
    if (int32_t error = refusedUntilRestored(fcb)) return error;
    const BlockMemory before(fcb);
    journal::undo::begin();
    int32_t error = 0;
    try {
        error = carriedOut(call);
    } catch (const Error& e) {
        undoneIfFailed(fcb, before, e.code() != 0 ? e.code() : VDL_E_ACCESS);
        throw;
    } catch (...) {
        undoneIfFailed(fcb, before, VDL_E_ACCESS);
        throw;
    }
    return undoneIfFailed(fcb, before, error);
}

namespace {

int32_t served(Call& call) {
    switch (call.code) {
        case FILE_LOGOUT: return journal::begin(call.fcb);
        case FILE_COMMIT: return commit(call.fcb);
        case FILE_ROLLBACK: return rollBack(call.fcb);
        case FILE_UNLOCK: return datafile::unlockFile(call.fcb);
        case FILE_FLUSH: return datafile::flushTable(call.fcb);
        case FILE_STREAM: return datafile::streamTable(call.fcb);
        case FILE_EMPTY: return emptyTable(call.fcb);
        case FILE_REMOVE: return table::removeTable(call.fcb);
        case FILE_COPY:
            // The copy reads the files by name: what is held goes out first.
            if (int32_t err = journal::writeOutHeld()) return err;
            return table::copyOrRenameTable(call.fcb, call.strings[0].text(), false);
        case FILE_RENAME: return table::copyOrRenameTable(call.fcb, call.strings[0].text(), true);

        case FILE_ADD: case FILE_APPEND: case FILE_PUT: case FILE_DELETE: case FILE_GETfl: case FILE_REGETf:
        case FILE_REGETk: case FILE_POINTERf: case FILE_WATCH: case FILE_HOLDf: case FILE_HOLDfi:
        case FILE_RELEASE: case FILE_RECORDSf: case FILE_BYTES: case FILE_SKIPMEMO:
            return datafile::recordOperation(call);

        case FILE_DUPLICATEf: case FILE_DUPLICATEk: case FILE_PUTfl:
            return keys::keyOperation(call);

        case FILE_NEXT: case FILE_PREV: case FILE_SKIP: case FILE_BOF: case FILE_EOF: case FILE_GETk:
        case FILE_GETkl: case FILE_POINTERk: case FILE_RECORDSk: case FILE_POSITIONf: case FILE_POSITIONk:
            return keys::sequenceOperation(call);

        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace

}  // namespace vdl::driver::ops
