/*
 * Opens a key's file on first use. A key with a file of its own goes straight to openKeyFile; a
 * temporary key gets a new file, which is made an empty tree and then filled by reading the
 * table's slots in record order. The handle is stored in the key before the filling starts, so one
 * closeKeyFile call undoes a failure at any later step.
 */
#include "table/key_open.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/exception_code.h"
#include "common/file_error.h"
#include "datafile/data_header.h"
#include "datafile/header_lock.h"
#include "table/key_files_open.h"
#include "datafile/key_layout.h"
#include "table/open_file.h"
#include "common/open_handles.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "datafile/slot_math.h"
#include "keys/btree_insert.h"
#include "table/key_maintenance_support.h"
#include "keys/key_value.h"
#include "platform/platform.h"
#include "table/key_empty.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::table {

namespace {

// Files an entry for every live record of the table in the key's tree, as
// record writes would have: a key that leaves null entries out gets none for
// an all-null record. Slots are read as stored and turned into the program's
// form in a buffer of their own; the program's record buffer is not touched.
void fileEveryRecord(Drv_FCB* fcb, Drv_KCB& key) {
    const uint32_t count = datafile::header_field::recordCount(fcb->headerCopy);
    const uint16_t slotLength = datafile::header_field::slotLength(fcb->headerCopy);
    const uint32_t dataOffset = datafile::header_field::dataOffset(fcb->headerCopy);
    // Conversion and key building work on recordLength bytes behind the prefix; a shorter slot
    // would send them past the end of the slot vector.
    if (slotLength < datafile::kPrefixSize + fcb->recordLength) throw Error(VDL_E_BAD_HEADER);
    keys::FileNodeStore store = keys::keyTree(fcb, key);
    keys::KeyNode buffer(store.header());
    keys::EntryBuffer entry{};
    std::vector<uint8_t> slot(slotLength);
    const bool oem = keys::recordOf(key).oem;
    for (uint32_t n = 1; n <= count; ++n) {
        const std::optional<int32_t> at = datafile::recordPosition(dataOffset, slotLength, n);
        if (!at) throw Error(VDL_E_BAD_HEADER);
        const platform::IoResult r = platform::readAt(fcb->dataHandle, slot.data(), slot.size(), static_cast<uint64_t>(*at));
        if (r.error != 0) throw Error(fileError(r.error));
        // A short read means the header counts a record that the file does not hold whole.
        if (r.bytes != slot.size()) throw Error(VDL_E_BAD_HEADER);
        if (datafile::RecordPrefix::decode(slot.data()).deleted()) continue;
        uint8_t* data = slot.data() + datafile::kPrefixSize;
        datafile::records::storedToProgram(fcb, data);
        // The null test needs the program's form, so it comes after the conversion.
        if (keys::isNullEntry(key, data)) continue;
        keys::buildKeyEntry(key, keys::RecordView{data, fcb->recordLength, oem}, entry, n);
        // insertAt takes both the position and the node buffer of this search, so each entry is
        // searched for just before it goes in.
        const keys::KeyPosition p = keys::searchEntry(store, entry.data(), false, buffer);
        keys::insertAt(store, p, buffer, entry.data());
    }
    store.writeHeader();
    keys::keepHeaderImage(key, store);
}

int32_t openTemporaryKey(Drv_FCB* fcb, Drv_KCB& key) {
    // fileEveryRecord takes its record count from headerCopy; in a shared table an old copy could
    // miss records others have appended.
    if (datafile::records::flagSet(fcb, VDL_FF_SHARED)) {
        if (int32_t err = datafile::refreshHeader(fcb, datafile::Refresh::Plain)) return err;
    }
    std::string path;
    int crt = 0;
    const int handle = platform::createTemporary(platform::temporaryDirectory() + "/key", ".TMP", &path, &crt);
    if (handle < 0) return fileError(crt);
    // The key does not hold the handle yet, so a failure here closes and removes the file by hand.
    if (!datafile::registerHandle(handle, path)) {
        platform::closeHandle(handle);
        platform::removeFile(path);
        return VDL_E_NO_NAME;
    }
    key.keyHandle = handle;
    key.rootCache = static_cast<uint8_t*>(std::calloc(1, keys::kBlockSize));
    int32_t err = key.rootCache ? 0 : VDL_E_NO_MEMORY;
    if (err == 0) {
        err = makeKeyFileEmpty(fcb, static_cast<uint32_t>(&key - fcb->keys));
        if (err == 0) {
            // fileEveryRecord throws while this function answers codes; an escaping exception
            // would skip the close below and leave a partly filled key open.
            try {
                fileEveryRecord(fcb, key);
            } catch (...) {
                err = currentExceptionCode();
            }
        }
    }
    if (err) datafile::closeKeyFile(key);  // deletes the temporary file too
    return err;
}

}  // namespace

int32_t openKeyOnUse(Drv_FCB* fcb, Drv_KCB* key) {
    // A negative handle marks a closed key. 0 is also the answer for no key or a closed table, so
    // it does not prove that a file is open.
    if (!key || key->keyHandle >= 0 || fcb->dataHandle < 0) return 0;
    if (datafile::isTemporaryKey(*key)) return openTemporaryKey(fcb, *key);
    // The key must be an element of fcb->keys, since its index comes from the pointer difference:
    // the third key gives 2.
    return datafile::openKeyFile(fcb, *key, static_cast<uint32_t>(key - fcb->keys));
}

}  // namespace vdl::table
