// What the record code shares: where a slot lies, reading a slot's prefix,
// the header copy as fields, and turning a record between the program's
// form and the form it is stored in.
#pragma once

#include <cstdint>
#include <optional>

#include "datafile/data_header.h"
#include "vdl/abi.h"

namespace vdl::datafile::records {

inline DataHeader header(const Drv_FCB* fcb) { return DataHeader::decode(fcb->headerCopy); }
inline void storeHeader(Drv_FCB* fcb, const DataHeader& h) { h.encode(fcb->headerCopy); }

// File position of record n's slot from the header copy; nothing for record
// 0 or a slot that would reach past the largest file position.
std::optional<int32_t> slotPosition(const Drv_FCB* fcb, uint32_t n);

// Reads record n's 5-byte prefix into `out`: 0, the C library error number
// (EINVAL for a record that has no position), or 330 for a short read.
int32_t readPrefix(const Drv_FCB* fcb, uint32_t n, uint8_t* out);

// Writes `length` bytes at the start of record n's slot through the
// journalling write (0 or its error; EINVAL mapped to 5 without a position).
int32_t writeSlotBytes(Drv_FCB* fcb, uint32_t n, const uint8_t* bytes, size_t length);

// The record's data from stored form to the program's form in place
// (unscrambled, then from the OEM set), and back.
void storedToProgram(Drv_FCB* fcb, uint8_t* data);
void programToStored(Drv_FCB* fcb, uint8_t* data);

inline bool flagSet(const Drv_FCB* fcb, uint32_t flag) { return (fcb->fileFlags & flag) != 0; }

}  // namespace vdl::datafile::records
