/*
 * Creates a table's files in stages that share one list of PlannedFile entries. planFiles builds
 * the whole content of each file in memory, checkReplaceable probes the names already in use,
 * writeTemporary writes each file under a temporary name, and placeFiles gives them their final
 * names. createTable owns the list, so discard can clean up whichever stage failed. The table is
 * closed both before and after the work.
 */
#include "table/create_file.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/file_error.h"
#include "datafile/create_layout.h"
#include "table/open_file.h"
#include "common/open_handles.h"
#include "journal/journal_write.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "memo/memo_file.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::datafile {

namespace {

struct PlannedFile {
    std::string name;            // where it ends up
    std::vector<uint8_t> bytes;  // its whole content
    std::string temporary;       // where it is written first
    bool placed = false;
};

int32_t checkName(const std::string& name) {
    return name.empty() || name.size() >= kRegistryNameSize ? VDL_E_NO_NAME : 0;
}

// Refuses to replace a file that another open keeps from being written.
int32_t checkReplaceable(const std::string& name) {
    if (!platform::fileExists(name)) return 0;
    int crt = 0;
    // This open is only a probe and its handle is closed at once. build probes every name before
    // it writes the first temporary file, so a file in use is reported early.
    int h = platform::openShared(name, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyNone, &crt);
    if (h < 0) return fileError(crt);
    platform::closeHandle(h);
    return 0;
}

int32_t writeTemporary(Drv_FCB* fcb, PlannedFile& file) {
    int crt = 0;
    // The call fills file.temporary, and a non-empty name there is how discard knows that there
    // may be a temporary file to remove.
    int h = platform::createForPlacing(file.name, ".new", &file.temporary, &crt);
    if (h < 0) return fileError(crt);
    int32_t err = journal::write(fcb, h, file.bytes.data(), file.bytes.size(), 0);
    // The flush comes before placeFiles renames anything, and a failed flush fails the create just
    // as a failed write does.
    if (err == 0 && platform::flushFile(h) != 0) err = VDL_E_ACCESS;
    platform::closeHandle(h);
    return err;
}

int32_t planFiles(Drv_FCB* fcb, const CreateLayout& layout, std::vector<PlannedFile>& files) {
    // Companion files first, the data file last: it is what makes a table.
    for (const StoredKey& stored : layout.keys) {
        // The position in layout.keys need not be the key's position in the declaration, so
        // keyIndex leads back to its block.
        Drv_KCB& key = fcb->keys[stored.keyIndex];
        char name[kRegistryNameSize + 1] = {};
        int32_t err = keys::makeKeyFileName(key, name, sizeof name);
        if (err) return err;
        // The header block and node 1, an empty leaf root: two blocks.
        PlannedFile file{name, std::vector<uint8_t>(2 * keys::kBlockSize, 0), {}, false};
        keys::KeyHeader header = keys::emptyKeyHeader(stored.layout.head.keyFlags, stored.layout.head.keyComponents,
                                                      stored.layout.head.keyLength);
        keys::encodeKeyHeader(header, file.bytes.data());
        // The block gets the very bytes planned for the disk, so the header in memory and the one
        // in the new file start out equal.
        std::memcpy(key.headerImage, file.bytes.data(), keys::kBlockSize);
        files.push_back(std::move(file));
    }
    if (Drv_MCB* memoBlock = memo::firstMemo(fcb)) {
        PlannedFile file;
        int32_t err = memo::memoFileName(fcb, &file.name);
        if (err) return err;
        // An empty memo file is its header alone, as the memo layer initialises it.
        file.bytes.resize(memo::kHeaderSize);
        memo::initHeader(file.bytes.data());
        std::memcpy(memoBlock->memoHeader, file.bytes.data(), memo::kHeaderSize);
        files.push_back(std::move(file));
    }
    // A missing file name becomes an empty string, which checkName below turns into VDL_E_NO_NAME.
    files.push_back(PlannedFile{fcb->fileName ? fcb->fileName : "", layout.image, {}, false});
    for (const PlannedFile& file : files) {
        if (int32_t err = checkName(file.name)) return err;
    }
    return 0;
}

int32_t placeFiles(std::vector<PlannedFile>& files) {
    for (PlannedFile& file : files) {
        if (platform::fileExists(file.name)) {
            if (int err = platform::removeFile(file.name)) return fileError(err);
        }
    }
    for (PlannedFile& file : files) {
        if (int err = platform::renameFile(file.temporary, file.name)) return fileError(err);
        file.placed = true;
    }
    return 0;
}

void discard(std::vector<PlannedFile>& files) {
    for (PlannedFile& file : files) {
        if (!file.temporary.empty() && !file.placed) platform::removeFile(file.temporary);
        if (file.placed) platform::removeFile(file.name);
    }
}

int32_t build(Drv_FCB* fcb, std::vector<PlannedFile>& files) {
    CreateLayout layout = buildCreateLayout(*fcb, Vdl$CLOCK(), Vdl$TODAY());
    int32_t err = planFiles(fcb, layout, files);
    // Each loop stops at the first error and the later stages are then skipped, so that first
    // error is the one returned.
    for (const PlannedFile& file : files) {
        if (err) break;
        err = checkReplaceable(file.name);
    }
    for (PlannedFile& file : files) {
        if (err) break;
        err = writeTemporary(fcb, file);
    }
    if (err == 0) err = placeFiles(files);
    if (err) return err;
    // The data header and scramble word reach the block only now, when every file is in place.
    layout.header.encode(fcb->headerCopy);
    fcb->scrambleWord = layout.scrambleWord;
    // planFiles appends the data file last, so back() is the data file and the list cannot be
    // empty here.
    platform::syncDirectoryOf(files.back().name);
    return 0;
}

}  // namespace

int32_t createTable(Drv_FCB* fcb) {
    closeTable(fcb);
    // Declared outside the try block, so that discard still sees what was written when build
    // throws.
    std::vector<PlannedFile> files;
    int32_t err = 0;
    try {
        err = build(fcb, files);
    } catch (const Error& e) {
        // An Error with code 0 must still count as a failure; otherwise discard would be skipped
        // and the caller told that the create succeeded.
        err = e.code() != 0 ? e.code() : VDL_E_ACCESS;
    }
    if (err) discard(files);
    closeTable(fcb);
    return err;
}

}  // namespace vdl::datafile
