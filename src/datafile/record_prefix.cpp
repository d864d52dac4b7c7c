/*
 * Converts the prefix field by field, so padding in the struct never reaches the stored bytes.
 */
#include "datafile/record_prefix.h"

#include "common/le.h"

namespace vdl::datafile {

RecordPrefix RecordPrefix::decode(const uint8_t* b) { return RecordPrefix{le::u8(b), le::u32(b + 1)}; }

void RecordPrefix::encode(uint8_t* b) const {
    le::put8(b, recordStatus);
    le::put32(b + 1, recordLink);
}

}  // namespace vdl::datafile
