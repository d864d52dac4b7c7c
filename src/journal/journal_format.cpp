#include "journal/journal_format.h"

#include <cstring>

#include "common/le.h"

namespace vdl::journal {

namespace {

bool putName(const std::string& name, uint8_t* field) {
    if (!fitsNameField(name)) return false;
    std::memset(field, 0, kNameField);
    std::memcpy(field, name.data(), name.size());
    return true;
}

}  // namespace

std::string decodeNameField(const uint8_t* field) {
    size_t n = 0;
    while (n < kNameField && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

bool JournalRecord::encode(uint8_t* out) const {
    if (!fitsNameField(name)) return false;
    le::put16(out, fileId);
    le::put16(out + 2, parentId);
    return putName(name, out + 4);
}

JournalRecord JournalRecord::decode(const uint8_t* in) {
    JournalRecord r;
    r.fileId = le::u16(in);
    r.parentId = le::u16(in + 2);
    r.name = decodeNameField(in + 4);
    return r;
}

void LogTrailer::encode(uint8_t* out) const {
    le::put32(out, position);
    le::put16(out + 4, length);
    le::put16(out + 6, fileId);
}

LogTrailer LogTrailer::decode(const uint8_t* in) { return LogTrailer{le::u32(in), le::u16(in + 4), le::u16(in + 6)}; }

bool encodeStartEntry(const std::string& journalName, uint8_t* out) {
    if (!putName(journalName, out)) return false;
    LogTrailer{0, static_cast<uint16_t>(kNameField), 0}.encode(out + kNameField);
    return true;
}

}  // namespace vdl::journal
