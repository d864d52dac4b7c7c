#include "table/key_empty.h"

#include "common/exception_code.h"
#include "table/key_files_open.h"
#include "keys/btree_store.h"
#include "keys/key_file_cache.h"
#include "keys/key_header.h"
#include "table/key_maintenance_support.h"
#include "keys/key_value.h"

namespace vdl::table {

int32_t makeKeyFileEmpty(Drv_FCB* fcb, uint32_t keyIndex) {
    Drv_KCB& key = fcb->keys[keyIndex];
    try {
        // A header image that already describes the key keeps its geometry
        // and attributes; an unused one takes them from the declaration.
        keys::KeyHeader geometry = keys::decodeKeyHeader(key.headerImage);
        if (geometry.componentCount == 0)
            geometry = keys::emptyKeyHeader(keys::keyHeaderAttributes(key), static_cast<uint8_t>(key.componentCount),
                                            keys::componentsLength(key));
        // The file is rewritten behind the key's node store.
        keys::KeyFileCache::forget(key);
        const keys::FileNodeStore store = keys::FileNodeStore::create(fcb, key.keyHandle, geometry);
        keys::keepHeaderImage(key, store);
    } catch (...) {
        return currentExceptionCode();
    }
    return datafile::writeKeyDescriptor(fcb, keyIndex);
}

}  // namespace vdl::table
