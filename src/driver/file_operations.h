// The operations of the table format, as the dispatcher reaches them. Each
// answers an error code; the ones whose subsystem does not exist yet answer
// 80 (not served). Every operation that writes ends with the journal's end
// of operation (journal::endOfOperation), which lets held writes go out.
#pragma once

#include <cstdint>

#include "common/call.h"

namespace vdl::driver::ops {

int32_t openFile(Drv_FCB* fcb, uint32_t mode);
int32_t closeFile(Drv_FCB* fcb);
int32_t createFile(Drv_FCB* fcb);
// One attempt to lock the file for this process (32 when another holds it).
int32_t lockFile(Drv_FCB* fcb);
int32_t liveRecords(Drv_FCB* fcb, uint32_t* count);

int32_t buildAllKeys(Drv_FCB* fcb);
int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key);
int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components);
int32_t pack(Drv_FCB* fcb);

// The SET and RESET positionings (after the entry noted their arguments).
int32_t position(Call& call);
// Every other code: records, keys, memos, locks, files, transactions.
int32_t operation(Call& call);
// Tests: `plain` makes every operation take the plain path: copy the
// block's header before it runs, not only a header newer than the disk's
// (the only one a failure puts back), and list the table's files at its
// end, also when it noted no file written.
void plainPathForTesting(bool plain);

// FILE_ROLLBACK of the running transaction (0 or 65), then the file's
// state read again; the release of the last activated file calls it too.
int32_t rollBack(Drv_FCB* fcb);

}  // namespace vdl::driver::ops
