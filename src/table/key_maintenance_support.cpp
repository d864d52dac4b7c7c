/*
 * Prepares a key's tree for changes: maintainKey and fileEveryRecord both get it from keyTree and
 * end with keepHeaderImage, so the control block's copy follows the file.
 */
#include "table/key_maintenance_support.h"

#include <cstring>
#include <new>

#include "keys/key_node.h"
#include "keys/key_value.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

bool maintainedKey(const Drv_KCB& key) { return !(key.keyAttributes & VDL_KA_INDEX) && key.keyHandle >= 0; }

bool uniqueKey(const Drv_KCB& key) { return !(key.keyAttributes & (VDL_KA_DUPLICATES | VDL_KA_INDEX)); }

bool sameKeyValue(const Drv_KCB& key, const uint8_t* a, const uint8_t* b) {
    return compareEntryKeys(a, b, componentsLength(key)) == 0;
}

FileNodeStore keyTree(Drv_FCB* fcb, Drv_KCB& key) {
    FileNodeStore store(fcb, key);
    // Callers build, copy and compare entries by componentsLength, so a file laid out for another
    // length is refused here.
    if (store.header().keyLength() != componentsLength(key))
        throw Error(VDL_E_BAD_KEY, "key file entry length differs from its key");
    return store;
}

void ensureRootBlock(NodeStore& store) {
    const KeyHeader& h = store.header();
    // An empty tree may already have its root block, which needs no second write.
    if (h.entryCount != 0 || store.blockCount() > h.rootNode) return;
    KeyNode root(h);
    store.writeNode(h.rootNode, root);
}

void keepHeaderImage(Drv_KCB& key, const NodeStore& store) { encodeKeyHeader(store.header(), key.headerImage); }


}  // namespace vdl::keys
