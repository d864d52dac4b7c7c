/*
 * Opens a table's key files and accepts each one only if its header agrees with the declared key
 * and, where the counts must match, with the data file's live records. The table-wide open goes
 * key by key through the single-key open, which reads the header block into the key's own image
 * and tests it there. The count test uses the data header copy held in memory, so that copy has to
 * be loaded first.
 */
#include "table/key_files_open.h"

#include <cstdlib>
#include <vector>

#include "common/file_error.h"
#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "datafile/key_layout.h"
#include "common/open_handles.h"
#include "journal/journal_write.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::datafile {

namespace {

// A header that differs from the declaration only in other attribute bits is still accepted.
constexpr uint8_t kComparedAttributes = keys::kKeyAttrDuplicates | keys::kKeyAttrNoCase | keys::kKeyAttrKeepNulls;

// Reads and checks the header of an open key file against its key.
int32_t checkKeyFile(Drv_FCB* fcb, Drv_KCB& key) {
    platform::IoResult r = platform::readAt(key.keyHandle, key.headerImage, keys::kBlockSize, 0);
    if (r.error != 0 || r.bytes < keys::kKeyHeaderSize) return VDL_E_BAD_KEY;
    // Left by a process that died keeping changes of the file in memory.
    if (r.bytes > keys::kHeldMarkOffset && key.headerImage[keys::kHeldMarkOffset] != 0) return VDL_E_BAD_KEY;
    keys::KeyHeader header = keys::decodeKeyHeader(key.headerImage);
    if (keys::validateKeyHeader(header) != 0) return VDL_E_BAD_KEY;
    KeyLayout wanted = describeKey(key);
    if (header.componentCount != wanted.head.keyComponents) return VDL_E_BAD_KEY;
    // Each entry carries a 4-byte record number besides the key value, so a 10-byte key needs an
    // entry length of 14.
    if (header.entryLength != wanted.head.keyLength + 4u) return VDL_E_BAD_KEY;
    if ((header.keyAttributes & kComparedAttributes) != (keys::keyHeaderAttributes(key) & kComparedAttributes))
        return VDL_E_BAD_KEY;
    // An index is brought up to date only when it is built, so its count
    // may lag behind the records.
    const bool counted = !(key.keyAttributes & kKeyAttrExcludeNulls) && !(key.keyAttributes & VDL_KA_INDEX);
    // A key that leaves null entries out may rightly hold fewer entries than there are live
    // records.
    if (counted && !(fcb->fileFlags & VDL_FF_SKIP_KEY_COUNT)) {
        const DataHeader h = DataHeader::decode(fcb->headerCopy);
        if (header.entryCount != h.liveCount()) return VDL_E_BAD_KEY;
    }
    return 0;
}

}  // namespace

namespace {

int32_t checkOpenedKeyFile(Drv_FCB* fcb, Drv_KCB& key, uint32_t keyIndex) {
    // The block outlives a failed check and is reused by the next attempt.
    if (!key.rootCache) key.rootCache = static_cast<uint8_t*>(std::calloc(1, keys::kBlockSize));
    if (!key.rootCache) return VDL_E_NO_MEMORY;
    int32_t err = checkKeyFile(fcb, key);
    if (err) return err;
    // The mark is cleared only after a successful write, so a failed or read-only open leaves it
    // for a later one.
    if (key.descriptorStale && !(fcb->fileFlags & VDL_FF_READ_ONLY)) {
        err = writeKeyDescriptor(fcb, keyIndex);
        if (err == 0) key.descriptorStale = 0;
    }
    return err;
}

}  // namespace

// keyIndex must be the position of key in fcb->keys, because the descriptor is written by index.
int32_t openKeyFile(Drv_FCB* fcb, Drv_KCB& key, uint32_t keyIndex) {
    if (key.keyHandle >= 0) return 0;
    char name[kRegistryNameSize + 1] = {};
    int32_t err = keys::makeKeyFileName(key, name, sizeof name);
    if (err) return err;
    int crt = 0;
    bool tooLong = false;
    key.keyHandle = openHandle(name, fcb->openFlags, fcb->shareFlags, &crt, &tooLong);
    if (key.keyHandle < 0) {
        if (tooLong) return VDL_E_NO_NAME;
        return crt == platform::kENOENT ? VDL_E_BAD_KEY : fileError(crt);
    }
    err = checkOpenedKeyFile(fcb, key, keyIndex);
    // A failed descriptor write also ends here, even though the header matched.
    if (err) {
        // A key file that does not belong to its key is not kept open.
        closeHandle(key.keyHandle);
        key.keyHandle = -1;
    }
    return err;
}

int32_t writeKeyDescriptor(Drv_FCB* fcb, uint32_t keyIndex) {
    Drv_KCB& key = fcb->keys[keyIndex];
    if (isTemporaryKey(key)) return 0;
    std::vector<uint8_t> bytes = describeKey(key).bytes(fileHasOwner(*fcb), fcb->scrambleWord);
    return journal::write(fcb, fcb->dataHandle, bytes.data(), bytes.size(), keyDescriptorOffset(*fcb, keyIndex));
}

// Keys opened before a failure stay open; a repeated call passes over them.
int32_t openKeyFiles(Drv_FCB* fcb) {
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (isTemporaryKey(key) || (key.keyAttributes & VDL_KA_INDEX)) continue;
        int32_t err = openKeyFile(fcb, key, i);
        if (err) return err;
    }
    return 0;
}

}  // namespace vdl::datafile
