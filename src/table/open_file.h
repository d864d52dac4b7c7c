// Opening and closing a table: the data file, its memo file and its key
// files, with the checks that they hold what the program declares.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// `mode` is the program's access mode: bits 0-1 the access (0 read, 1 write,
// 2 both), above them the sharing (0x10 deny all, 0x20 deny write, 0x30
// deny read, 0x40 deny none).
//
// The data file alone: opened, header read and refused when another process
// holds the file lock (5), declaration checked. A data file left by a pack
// that had committed to its new files gets them put in place first (see
// pack_replace.h; 13 while another open holds it, 36 when they are not
// sound). Every failure leaves the table closed.
int32_t openDataFile(Drv_FCB* fcb, uint32_t mode);
// The whole table: data file, memo file, key files.
int32_t openTable(Drv_FCB* fcb, uint32_t mode);
// Gives back everything the table holds and closes all its files; clears
// every state bit. Safe on a table that is closed or half open. Answers 0.
int32_t closeTable(Drv_FCB* fcb);
// Closes one key's file and frees its root cache; a temporary key's file,
// which the driver made, is deleted.
void closeKeyFile(Drv_KCB& key);

}  // namespace vdl::datafile
