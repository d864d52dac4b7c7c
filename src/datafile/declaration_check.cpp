/*
 * Holds the program's declaration against the data file at open. The declared side is rebuilt into
 * field tables and key layouts, the stored key descriptors are read from disk to flag disagreeing
 * keys, and then sizes and counts are compared with the decoded headerCopy. A mismatch does not
 * end the checks, so one call can trace and report several, each report replacing the result of
 * the one before. headerCopy must be loaded beforehand, because nothing here reads the header.
 */
#include "datafile/declaration_check.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/field_tables.h"
#include "datafile/header_io.h"
#include "datafile/key_layout.h"
#include "common/file_error.h"
#include "common/scramble.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::datafile {

namespace {

// Only these flag bits can make a stored key stale; a difference in any other bit is ignored.
constexpr uint8_t kComparedKeyFlags = kKeyFlagDuplicates | kKeyFlagNoCase | kKeyFlagKeepNulls;

// One trace line of text pieces with numbers between them.
void traceLine(Drv_FCB* fcb, std::initializer_list<const char*> texts, std::initializer_list<uint32_t> numbers) {
    auto* trace = static_cast<TraceFile*>(fcb->trace);
    if (!trace || !trace->enabled) return;
    auto number = numbers.begin();
    for (const char* text : texts) {
        trace->Message(text);
        // Numbers may run out before the texts do: two texts with two numbers alternate, while a
        // lone text with an empty list prints no number.
        if (number != numbers.end()) {
            trace->StartLine();
            trace->lineBuffer += std::to_string(*number++);
        }
    }
    trace->Message(nullptr);
}

// Reads every stored key descriptor and marks the stale ones; counts the
// keys that have one. Answers 0 or the read's error.
int32_t scanKeyDescriptors(Drv_FCB* fcb, uint32_t* counted) {
    const bool owner = fileHasOwner(*fcb);
    *counted = 0;
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        // A temporary key has no descriptor in the file, so it is neither counted nor read, though
        // it still uses up its index i.
        if (isTemporaryKey(key)) continue;
        ++*counted;
        KeyLayout wanted = describeKey(key);
        std::vector<uint8_t> bytes(wanted.storedLength());
        platform::IoResult r =
            platform::readAt(fcb->dataHandle, bytes.data(), bytes.size(), keyDescriptorOffset(*fcb, i));
        if (r.error) return fileError(r.error);
        if (r.bytes != bytes.size()) return VDL_E_SHORT_READ;
        // Must come before decode, since an owner file's descriptor is stored scrambled over its
        // first kKeyScrambled bytes.
        if (owner) scramble(fcb->scrambleWord, bytes.data(), kKeyScrambled);
        KeyDescriptor stored = KeyDescriptor::decode(bytes.data());
        // Assigned rather than only set, so a key that agrees again loses an earlier mark. The
        // stored name is not compared.
        key.descriptorStale = stored.keyComponents != wanted.head.keyComponents ||
                              stored.keyLength != wanted.head.keyLength ||
                              (stored.keyFlags & kComparedKeyFlags) != (wanted.head.keyFlags & kComparedKeyFlags);
    }
    return 0;
}

}  // namespace

int32_t checkDeclaration(Drv_FCB* fcb) {
    uint32_t fields = 0;
    uint32_t arrays = 0;
    uint32_t keys = 0;
    int32_t readError = 0;
    try {
        FieldTables tables = buildFieldTables(*fcb);
        fields = static_cast<uint32_t>(tables.fields.size());
        arrays = tables.arrayNumbers;
        // A read error is kept, not returned, so that the header checks below still run.
        readError = scanKeyDescriptors(fcb, &keys);
    } catch (const Error& e) {
        // A declaration that cannot be laid out ends the check here, with no trace and no report.
        return e.code();
    }
    const DataHeader h = DataHeader::decode(fcb->headerCopy);
    const bool memo = fcb->memoCount != 0 && fcb->memos != nullptr;
    int32_t result = 0;
    bool failed = false;

    // A slot is the record plus 5 bytes: a 100-byte record needs slotLength 105. The trace takes
    // the 5 off again so that both printed numbers are record lengths.
    if (fcb->recordLength + 5 != h.slotLength) {
        traceLine(fcb, {"Record Length Mismatch.  Data File Length ", " Record Definition Length "},
                  {h.slotLength - 5u, fcb->recordLength});
        failed = true;
        result = _DFSetFileerror(fcb, 0, "SIZE", nullptr);
    }
    // Fails in both directions: memos declared but absent from the file, or present but
    // undeclared.
    if (memo != ((h.fileAttributes & kAttrMemo) != 0)) {
        traceLine(fcb, {"Memo Count Mismatch "}, {});
        failed = true;
        result = _DFSetFileerror(fcb, 0, "MEMOS", nullptr);
    }
    if (memo && fcb->memos[0].memoSize != h.memoWidth) {
        traceLine(fcb, {"Memo Length Mismatch.  Data File Length ", " Record Definition Length "},
                  {h.memoWidth, fcb->memos[0].memoSize});
        failed = true;
        result = _DFSetMemoerror(&fcb->memos[0], 0, "SIZE", nullptr);
    }
    if (keys != h.storedKeys) {
        traceLine(fcb, {"Different number of key files defined.  Data file has", " keys defined.  Record Definition has "},
                  {h.storedKeys, keys});
        failed = true;
        result = _DFSetFileerror(fcb, 0, "KEYS", nullptr);
    }
    if (fields != h.storedFields) {
        traceLine(fcb, {"Different number of fields defined.  Data file has", " fields defined.  Record Definition has "},
                  {h.storedFields, fields});
        failed = true;
        result = _DFSetFileerror(fcb, 0, "FIELDS", nullptr);
    }
    // Counts array numbers handed out, which include fields that merely lie inside a dimensioned
    // group.
    if (arrays != h.storedArrays) {
        traceLine(fcb, {"Different number of arrays defined.  Data file has", " arrays defined.  Record Definition has "},
                  {h.storedArrays, arrays});
        failed = true;
        result = _DFSetFileerror(fcb, 0, "DIM", nullptr);
    }
    // A reporting routine that answers 0 must not turn a mismatch into success.
    if (failed && result == 0) result = VDL_E_REACTIVATE;
    // A mismatch outranks a read error of the key descriptors, which is answered only when every
    // check passed.
    return result != 0 ? result : readError;
}

}  // namespace vdl::datafile
