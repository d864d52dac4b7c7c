// Helpers shared by the code that keeps key files current on record writes:
// which keys a write touches, an entry buffer, and the step that turns a
// thrown driver error into the error code a record write returns.
#pragma once

#include "common/exception_code.h"

#include <array>
#include <cstdint>

#include "common/call.h"
#include "keys/btree_store.h"
#include "keys/key_header.h"
#include "vdl/abi.h"

namespace vdl::keys {

// Room for the longest entry: record number + 245 key bytes.
using EntryBuffer = std::array<uint8_t, kMaxEntryLength>;

// A key kept current by record writes: not an index, its file open.
bool maintainedKey(const Drv_KCB& key);

// A key that refuses a second record with the same key value.
bool uniqueKey(const Drv_KCB& key);

// Key bytes of an entry (after the 4-byte number) compare equal.
bool sameKeyValue(const Drv_KCB& key, const uint8_t* a, const uint8_t* b);

// The key's tree, its header read from the file now.
FileNodeStore keyTree(Drv_FCB* fcb, Drv_KCB& key);

// A key file made by create holds its header block alone; before the first
// entry goes in, write the empty root leaf it implies.
void ensureRootBlock(NodeStore& store);

// Copies the store's header into the key control block's header image.
void keepHeaderImage(Drv_KCB& key, const NodeStore& store);

// Runs `step` and answers 0, or the error it threw: a driver error's code
// (never 0), 8 for memory, 5 for anything else.
template <typename Step>
int32_t guarded(Step&& step);

// FILE_DUPLICATEf and FILE_DUPLICATEk: result 1 when the record buffer
// would duplicate a unique key's value (the put form once a record has been
// read through the file).
int32_t duplicateOperation(driver::Call& call);

template <typename Step>
int32_t guarded(Step&& step) {
    try {
        step();
        return 0;
    } catch (...) {
        return currentExceptionCode();
    }
}

}  // namespace vdl::keys
