#include "driver/activation.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "driver/file_operations.h"
#include "driver/options.h"
#include "journal/transaction.h"
#include "driver/registration.h"
#include "table/open_file.h"
#include "memo/free_list_memory.h"
#include "meta/import_descriptors.h"
#include "keys/key_value.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::driver {

namespace {

std::atomic<uint32_t> activatedFiles{0};
// Counts every change of a file object's block pointer (see blockChanges).
std::atomic<uint64_t> blockPointerChanges{0};

// Marks a block whose full activation completed, so that its release counts
// it down exactly once. Kept in the reserved tail of the format part.
constexpr size_t kActivatedMark = 0;
bool isCounted(const Drv_FCB* fcb) { return fcb->reserved[kActivatedMark] != 0; }

// The counted blocks themselves, for the journal's word that files were
// written behind their blocks.
std::mutex& countedMutex() {
    static std::mutex m;
    return m;
}
std::vector<Drv_FCB*>& countedBlocks() {
    static std::vector<Drv_FCB*> blocks;
    return blocks;
}

void setCounted(Drv_FCB* fcb, bool on) {
    fcb->reserved[kActivatedMark] = on ? 1 : 0;
    std::lock_guard<std::mutex> guard(countedMutex());
    std::vector<Drv_FCB*>& blocks = countedBlocks();
    blocks.erase(std::remove(blocks.begin(), blocks.end(), fcb), blocks.end());
    if (on) blocks.push_back(fcb);
}

constexpr uint32_t kMaxRecordSize = 65535;
constexpr uint32_t kMaxStringLength = 255;
constexpr uint32_t kMaxKeyLength = 245;
constexpr uint32_t kPositionEntrySize = 250;

constexpr uint8_t kTypeGroup = 22;
constexpr uint8_t kTypeDecimal = 10;
constexpr uint8_t kTypeString = 18;

char* copyOf(const char* text) {
    const char* t = text ? text : "";
    size_t n = std::strlen(t);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out) std::memcpy(out, t, n + 1);
    return out;
}

bool mayBeCreated(const Drv_FCB* fcb) { return (fcb->declAttributes & VDL_DA_CREATE) != 0; }

// ---- fields ----

struct FieldWalk {
    Drv_FCB* fcb;
    const VdlFieldDesc* descs;  // descriptor i for field i (1-based)
    uint32_t count;             // number of fields (descriptors 1..count)
    uint32_t recordSize = 0;    // running size of the non-overlaid fields
};

int32_t refuseField(Drv_FLD& f, int32_t reason, const char* attribute = nullptr) {
    return _DFSetFielderror(&f, reason, attribute, nullptr);
}

// Fills the fields of one level: descriptors first..last (inclusive, 1-based),
// all inside a group whose members start at `expected` and whose overlay
// mark is `overlaidParent`.
int32_t walkLevel(FieldWalk& w, uint32_t first, uint32_t last, uint32_t expected, uint32_t overlaidParent) {
    std::vector<uint32_t> levelEntries;  // descriptor indexes of this level, in order
    uint32_t i = first;
    while (i <= last) {
        const VdlFieldDesc& d = w.descs[i];
        Drv_FLD& f = w.fcb->fields[i - 1];
        f.fieldNumber = i - 1;
        f.fieldType = d.typeCode;
        f.fieldOffset = d.offset;
        f.overlaid = overlaidParent;
        f.overlaidIndex = 0;

        if (d.offset > expected) return VDL_E_LAYOUT;
        if (d.offset < expected) {
            f.overlaid = 1;
            uint32_t match = 0;
            for (uint32_t e : levelEntries) {
                if (w.descs[e].offset == d.offset) {
                    match = e;
                    break;
                }
            }
            if (match == 0) return VDL_E_LAYOUT;
            f.overlaidIndex = w.fcb->fields[match - 1].fieldNumber + 1;
        }

        const char* first_ = d.firstName ? d.firstName : "";
        const char* second = d.secondName ? d.secondName : "";
        f.fieldFirstName = copyOf(first_);
        f.fieldSecondName = copyOf(second);
        f.nameFromFirst = second[0] == '\0' ? 1 : 0;
        f.fieldName = copyOf(f.nameFromFirst ? first_ : second);
        if (!f.fieldFirstName || !f.fieldSecondName || !f.fieldName) return VDL_E_NO_MEMORY;
        if (!f.overlaid && mayBeCreated(w.fcb) && first_[0] == '\0' && second[0] == '\0') return refuseField(f, 1);

        uint32_t dims = d.dimensionCount > 4 ? 4 : d.dimensionCount;
        uint64_t elements = 1;
        for (uint32_t k = 0; k < dims; ++k) elements *= d.dimensions[k];
        uint64_t size = elements * d.elementSize;
        f.elementCount = static_cast<uint32_t>(elements > UINT32_MAX ? UINT32_MAX : elements);
        f.fieldSize = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);

        switch (d.typeCode) {
            case kTypeGroup:
                f.groupFieldCount = d.groupFieldCount;
                break;
            case 1: case 2: case 6: case 9:
                break;
            case kTypeDecimal:
                f.typeInfo.decimal.bytesPerElement = static_cast<uint8_t>(d.elementSize);
                f.typeInfo.decimal.places = d.decimalPlaces;
                break;
            case kTypeString:
                f.typeInfo.string.length = d.elementSize;
                f.typeInfo.string.picture = copyOf(d.picture);
                if (!f.typeInfo.string.picture) return VDL_E_NO_MEMORY;
                if (d.elementSize > kMaxStringLength) return refuseField(f, 4);
                break;
            default:
                if (!f.overlaid) return refuseField(f, 2);
                break;
        }

        if (!f.overlaid && d.typeCode != kTypeGroup) {
            if (size > kMaxRecordSize) return refuseField(f, 5, "DIM");
            if (w.recordSize + size > kMaxRecordSize) return refuseField(f, 5, "SIZE");
            w.recordSize += static_cast<uint32_t>(size);
        }
        if (f.overlaidIndex == 0 && d.offset == expected) expected += f.fieldSize;
        levelEntries.push_back(i);

        if (d.typeCode == kTypeGroup && d.groupFieldCount > 0) {
            uint64_t lastMember = static_cast<uint64_t>(i) + d.groupFieldCount;
            if (lastMember > last) return VDL_E_LAYOUT;  // a group claiming more fields than exist
            int32_t err = walkLevel(w, i + 1, static_cast<uint32_t>(lastMember), d.offset, f.overlaid);
            if (err) return err;
            i = static_cast<uint32_t>(lastMember) + 1;
        } else {
            ++i;
        }
    }
    return 0;
}

int32_t buildFields(Drv_FCB* fcb, const fileObject* file) {
    const VdlRecordDesc* rd = file->recordDesc;
    if (!rd) return 0;
    if (rd->descriptorCount == 0 || !rd->descriptors || rd->descriptors[0].typeCode != kTypeGroup) return VDL_E_LAYOUT;
    uint32_t count = rd->descriptorCount - 1;
    fcb->fieldCount = count;
    if (count == 0) return 0;
    fcb->fields = static_cast<Drv_FLD*>(std::calloc(count, sizeof(Drv_FLD)));
    if (!fcb->fields) {
        fcb->fieldCount = 0;
        return VDL_E_NO_MEMORY;
    }
    FieldWalk w{fcb, rd->descriptors, count};
    return walkLevel(w, 1, count, 0, 0);
}

// ---- keys ----

int32_t buildKey(Drv_FCB* fcb, fileObject* file, uint32_t i) {
    VdlKeyDecl& decl = file->keys[i];
    Drv_KCB& k = fcb->keys[i];
    decl.block = &k;
    k.keyIndex = i;
    if (mayBeCreated(fcb) && isEmptyText(decl.externalName) && isEmptyText(decl.label)) return _DFSetKeyerror(&k, 1, nullptr, nullptr);
    if (i >= 255) return _DFSetKeyerror(&k, 2, nullptr, nullptr);
    k.owner = fcb;
    k.keyObject = &decl;
    k.keyFileName = makeString(decl.externalName);
    k.keyLabel = makeString(decl.label);
    k.keyAttributes = static_cast<uint8_t>(decl.attributes & 0x1F);
    if (decl.attributes & VDL_KEY_INDEX) k.keyAttributes |= VDL_KA_INDEX;
    k.componentCount = decl.componentCount;
    if (decl.componentCount == 0) {
        if (decl.attributes & VDL_KEY_INDEX) k.keyAttributes |= VDL_KA_INDEX_NO_COMPONENTS;
        return 0;
    }
    if (!decl.components) return VDL_E_LAYOUT;
    k.components = static_cast<Drv_Component*>(std::calloc(decl.componentCount, sizeof(Drv_Component)));
    if (!k.components) return VDL_E_NO_MEMORY;
    for (uint32_t c = 0; c < decl.componentCount; ++c) {
        int32_t n = decl.components[c];
        Drv_Component& comp = k.components[c];
        int64_t fieldIndex;
        if (n < 0) {
            comp.descending = 1;
            fieldIndex = -static_cast<int64_t>(n) - 1;
        } else {
            fieldIndex = static_cast<int64_t>(n) - 1;
        }
        if (fieldIndex < 0 || fieldIndex >= fcb->fieldCount) return VDL_E_LAYOUT;
        comp.field = &fcb->fields[fieldIndex];
        if (comp.descending) return _DFSetComponentError(&k, static_cast<int32_t>(c + 1), 1, nullptr, nullptr);
        if (comp.field->elementCount > 1) return VDL_E_LAYOUT;
    }
    return keys::validateKeyComponents(k);
}

int32_t buildKeys(Drv_FCB* fcb, fileObject* file) {
    uint32_t count = file->keys ? file->keyCount : 0;
    if (count == 0) return 0;
    fcb->keys = static_cast<Drv_KCB*>(std::calloc(count, sizeof(Drv_KCB)));
    if (!fcb->keys) return VDL_E_NO_MEMORY;
    fcb->keyCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t err = buildKey(fcb, file, i);
        if (err) {
            fcb->keyCount = i + 1;  // the release frees exactly what was filled in
            return err;
        }
    }
    return 0;
}

// ---- memos ----

int32_t buildMemo(Drv_FCB* fcb, fileObject* file, uint32_t i) {
    VdlMemoDecl& decl = file->memos[i];
    Drv_MCB& m = fcb->memos[i];
    decl.memoNumber = static_cast<uint8_t>(i + 1);
    m.memoObject = &decl;
    if (mayBeCreated(fcb) && isEmptyText(decl.externalName) && isEmptyText(decl.label)) return _DFSetMemoerror(&m, 1, nullptr, nullptr);
    if (i > 0) return _DFSetMemoerror(&m, 2, nullptr, nullptr);
    if (decl.size > 0x7FFFFFFFu) return _DFSetMemoerror(&m, 3, nullptr, nullptr);
    if (decl.attributes & VDL_MEMO_REFUSED) return _DFSetMemoerror(&m, 4, nullptr, nullptr);
    m.memoExternalName = makeString(decl.externalName);
    m.memoName = makeString(decl.label);
    m.memoAttributes = decl.attributes;
    m.memoSize = decl.size;
    m.owner = fcb;
    m.memoBuffer = static_cast<char*>(std::malloc(decl.size ? decl.size : 1));
    if (!m.memoBuffer) return VDL_E_NO_MEMORY;
    std::memset(m.memoBuffer, ' ', decl.size);
    decl.buffer = m.memoBuffer;
    decl.block = &m;
    return 0;
}

int32_t buildMemos(Drv_FCB* fcb, fileObject* file) {
    uint32_t count = file->memos ? file->memoCount : 0;
    if (count == 0) return 0;
    fcb->memos = static_cast<Drv_MCB*>(std::calloc(count, sizeof(Drv_MCB)));
    if (!fcb->memos) return VDL_E_NO_MEMORY;
    fcb->memoCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t err = buildMemo(fcb, file, i);
        if (err) {
            fcb->memoCount = i + 1;
            return err;
        }
    }
    return 0;
}

// ---- layout (steps shared by activation and refresh) ----

// The arrays a layout consists of, as one value: a refresh of an open file
// builds the new layout beside the old one before it decides which stays.
struct LayoutArrays {
    Drv_FLD* fields = nullptr;
    uint32_t fieldCount = 0;
    Drv_KCB* keys = nullptr;
    uint32_t keyCount = 0;
    Drv_MCB* memos = nullptr;
    uint32_t memoCount = 0;
    uint8_t* positionEntry = nullptr;
};

LayoutArrays detachLayout(Drv_FCB* fcb) {
    LayoutArrays a{fcb->fields, fcb->fieldCount, fcb->keys, fcb->keyCount, fcb->memos, fcb->memoCount,
                   fcb->positionEntry};
    fcb->fields = nullptr;
    fcb->fieldCount = 0;
    fcb->keys = nullptr;
    fcb->keyCount = 0;
    fcb->memos = nullptr;
    fcb->memoCount = 0;
    fcb->positionEntry = nullptr;
    return a;
}

void attachLayout(Drv_FCB* fcb, const LayoutArrays& a) {
    fcb->fields = a.fields;
    fcb->fieldCount = a.fieldCount;
    fcb->keys = a.keys;
    fcb->keyCount = a.keyCount;
    fcb->memos = a.memos;
    fcb->memoCount = a.memoCount;
    fcb->positionEntry = a.positionEntry;
}

// Frees the arrays; the declaration's pointers into them are not touched.
void freeArrays(const LayoutArrays& a) {
    for (uint32_t i = 0; i < a.fieldCount && a.fields; ++i) meta::freeFieldStrings(a.fields[i]);
    std::free(a.fields);
    for (uint32_t i = 0; i < a.keyCount && a.keys; ++i) meta::freeKeyStrings(a.keys[i]);
    std::free(a.keys);
    for (uint32_t i = 0; i < a.memoCount && a.memos; ++i) meta::freeMemoStrings(a.memos[i]);
    std::free(a.memos);
    std::free(a.positionEntry);
}

// Points the declaration's key and memo objects at the block's layout.
void linkDeclaration(Drv_FCB* fcb, fileObject* file) {
    for (uint32_t i = 0; file->keys && i < file->keyCount; ++i)
        file->keys[i].block = i < fcb->keyCount ? &fcb->keys[i] : nullptr;
    for (uint32_t i = 0; i < fcb->memoCount && fcb->memos; ++i) {
        Drv_MCB& m = fcb->memos[i];
        if (!m.memoObject) continue;
        m.memoObject->buffer = m.memoBuffer;
        m.memoObject->block = &m;
    }
}

void freeLayout(Drv_FCB* fcb, fileObject* file) {
    for (uint32_t i = 0; i < fcb->memoCount && fcb->memos; ++i) {
        if (VdlMemoDecl* decl = fcb->memos[i].memoObject) {
            decl->buffer = nullptr;
            decl->block = nullptr;
        }
    }
    if (file) {
        for (uint32_t i = 0; file->keys && i < file->keyCount; ++i) file->keys[i].block = nullptr;
    }
    freeArrays(detachLayout(fcb));
}

// A pointer into the old key array, moved to the key at the same place in
// the new one (none when the new layout has fewer keys).
Drv_KCB* sameKey(Drv_KCB* key, const LayoutArrays& from, Drv_KCB* to, uint32_t toCount) {
    if (!key || !from.keys || key < from.keys || key >= from.keys + from.keyCount) return nullptr;
    const auto index = static_cast<uint32_t>(key - from.keys);
    return index < toCount ? &to[index] : nullptr;
}

void moveKeyPointers(Drv_FCB* fcb, const LayoutArrays& from) {
    fcb->sequenceKey = sameKey(fcb->sequenceKey, from, fcb->keys, fcb->keyCount);
    fcb->positionKey = sameKey(fcb->positionKey, from, fcb->keys, fcb->keyCount);
    fcb->deferredKey = sameKey(fcb->deferredKey, from, fcb->keys, fcb->keyCount);
}

// Whether a rebuilt layout still describes the file that is open: the same
// record length, the same keys (length, components, attributes) and the same
// memos, so that the open handles, caches and trees stay right for it.
bool fitsOpenFile(const LayoutArrays& old, uint32_t oldRecordLength, const Drv_FCB& fresh) {
    if (fresh.recordLength != oldRecordLength || fresh.keyCount != old.keyCount || fresh.memoCount != old.memoCount)
        return false;
    for (uint32_t i = 0; i < old.keyCount; ++i) {
        const Drv_KCB& a = old.keys[i];
        const Drv_KCB& b = fresh.keys[i];
        if (a.keyLength != b.keyLength || a.componentCount != b.componentCount || a.keyAttributes != b.keyAttributes)
            return false;
    }
    for (uint32_t i = 0; i < old.memoCount; ++i) {
        const Drv_MCB& a = old.memos[i];
        const Drv_MCB& b = fresh.memos[i];
        if (a.memoSize != b.memoSize || a.memoAttributes != b.memoAttributes) return false;
    }
    return true;
}

// Moves what opening the file made from the old layout into the new one:
// each key's format part (handle, header image, root cache and the node
// cache inside it, current entry) and each memo's (handle, header, chain
// mark) with the memo text the program holds, and the position entry.
void carryOpenState(LayoutArrays& old, Drv_FCB* fcb) {
    constexpr size_t keyState = offsetof(Drv_KCB, headerImage);
    for (uint32_t i = 0; i < old.keyCount; ++i) {
        Drv_KCB& from = old.keys[i];
        Drv_KCB& to = fcb->keys[i];
        std::free(to.rootCache);
        std::memcpy(reinterpret_cast<uint8_t*>(&to) + keyState, reinterpret_cast<const uint8_t*>(&from) + keyState,
                    sizeof(Drv_KCB) - keyState);
        from.rootCache = nullptr;
        from.keyHandle = -1;
    }
    constexpr size_t memoState = offsetof(Drv_MCB, memoHeader);
    for (uint32_t i = 0; i < old.memoCount; ++i) {
        Drv_MCB& from = old.memos[i];
        Drv_MCB& to = fcb->memos[i];
        std::memcpy(reinterpret_cast<uint8_t*>(&to) + memoState, reinterpret_cast<const uint8_t*>(&from) + memoState,
                    sizeof(Drv_MCB) - memoState);
        if (from.memoBuffer && to.memoBuffer) std::memcpy(to.memoBuffer, from.memoBuffer, to.memoSize);
        memo::forgetFreeList(&from);
        from.memoHandle = -1;
    }
    if (old.positionEntry && fcb->positionEntry) std::memcpy(fcb->positionEntry, old.positionEntry, kPositionEntrySize);
    moveKeyPointers(fcb, old);
}

// Steps 5 to 9 of the activation: layout, options and bookkeeping.
int32_t buildLayout(Drv_FCB* fcb, fileObject* file, const V21DrvReg* registration) {
    fcb->recordBuffer = file->recordBuffer;
    fcb->recordLength = file->recordLength;
    fcb->registration = registration;
    fcb->declAttributes = static_cast<uint8_t>((file->attributes & 0x7E) >> 1);

    int32_t err = buildFields(fcb, file);
    if (!err) err = buildKeys(fcb, file);
    if (!err) err = buildMemos(fcb, file);
    if (err) return err;

    err = completeFileName(fcb);
    if (err) return err;
    fcb->dataHandle = -1;
    err = applyDriverString(fcb);
    if (err) return err;
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        Drv_KCB& k = fcb->keys[i];
        uint32_t length = 0;
        for (uint32_t c = 0; c < k.componentCount; ++c) length += k.components[c].field->fieldSize;
        if (length > kMaxKeyLength) return VDL_E_KEY_TOO_LONG;
        k.keyHandle = -1;
        k.keyNumber = static_cast<uint8_t>(i + 1);
        k.keyLength = static_cast<uint8_t>(length);
    }
    if (fcb->memoCount > 0) fcb->memos[0].memoHandle = -1;
    // File-order sequences keep their position here too, so every table
    // gets one, with or without keys.
    fcb->positionEntry = static_cast<uint8_t*>(std::calloc(1, kPositionEntrySize));
    if (!fcb->positionEntry) return VDL_E_NO_MEMORY;
    return 0;
}

int32_t makeBlockStrings(Drv_FCB* fcb, const fileObject* file) {
    // A string a program set by property (explicitStrings) is kept when the
    // blocks are built again: a driver string set so takes effect here.
    if (!(fcb->explicitStrings & 0x01)) {
        std::free(fcb->fileName);
        fcb->fileName = makeString(file->name);
    }
    if (!(fcb->explicitStrings & 0x02)) {
        std::free(fcb->ownerString);
        fcb->ownerString = makeString(file->owner);
        // An empty owner string is no owner: such a file is not scrambled.
        if (fcb->ownerString && fcb->ownerString[0] == '\0') {
            std::free(fcb->ownerString);
            fcb->ownerString = nullptr;
        }
    }
    if (!(fcb->explicitStrings & 0x04)) {
        std::free(fcb->driverString);
        fcb->driverString = makeString(file->driverString);
    }
    return 0;
}

}  // namespace

bool isEmptyText(const VdlText& text) {
    if (!text.address) return true;
    if (text.length == VDL_TEXT_CSTRING) return text.address[0] == '\0';
    if (text.length == VDL_TEXT_COUNTED) return static_cast<uint8_t>(text.address[0]) == 0;
    return text.length <= 0;
}

int32_t completeFileName(Drv_FCB* fcb) {
    if (!fcb->fileName || fcb->fileName[0] == '\0') return 0;
    char completed[260];
    int32_t err = _drv_ChkName(fcb->fileName, ".DAT", 0, completed, sizeof completed);
    if (err) return err;
    char* copy = copyOf(completed);
    if (!copy) return VDL_E_NO_MEMORY;
    std::free(fcb->fileName);
    fcb->fileName = copy;
    return 0;
}

char* makeString(const VdlText& text) {
    if (!text.address) return nullptr;
    return _drv_MakeCSTRING(text.address, text.length);
}

uint32_t activatedFileCount() { return activatedFiles.load(); }
uint64_t blockChanges() { return blockPointerChanges.load(std::memory_order_acquire); }

void forEachActivatedBlock(const std::function<void(Drv_FCB*)>& visit) {
    std::vector<Drv_FCB*> blocks;
    {
        std::lock_guard<std::mutex> guard(countedMutex());
        blocks = countedBlocks();
    }
    for (Drv_FCB* fcb : blocks) visit(fcb);
}

int32_t activateBare(fileObject* file) {
    auto* fcb = static_cast<Drv_FCB*>(std::calloc(1, sizeof(Drv_FCB)));
    if (!fcb) return VDL_E_NO_MEMORY;
    file->block = fcb;
    blockPointerChanges.fetch_add(1, std::memory_order_release);
    fcb->dataHandle = -1;
    fcb->duplicatesHandle = -1;
    auto* trace = new (std::nothrow) TraceFile(kDriverName, fcb);
    if (!trace) return VDL_E_NO_MEMORY;
    fcb->trace = trace;
    makeBlockStrings(fcb, file);
    fcb->fileObject = file;
    return 0;
}

int32_t activate(fileObject* file, const V21DrvReg* registration) {
    int32_t err = activateBare(file);
    if (err) return err;
    Drv_FCB* fcb = file->block;
    err = buildLayout(fcb, file, registration);
    if (err) return err;
    activatedFiles.fetch_add(1);
    setCounted(fcb, true);
    Vdl$activate_drv(file, 0, 1, 1, 1, 1, 1);
    return 0;
}

namespace {

// A refresh of an open file: the declaration is built again, and when it
// still describes the open file, the open handles and everything read
// through them move into the new blocks, so the file stays open as it was.
// A declaration that no longer fits answers 52 with the old blocks in
// place; the entry then releases them, which closes the file.
int32_t refreshOpen(fileObject* file, const V21DrvReg* registration) {
    Drv_FCB* fcb = file->block;
    LayoutArrays old = detachLayout(fcb);
    const uint32_t oldRecordLength = fcb->recordLength;
    uint8_t* const oldRecordBuffer = fcb->recordBuffer;
    const int32_t dataHandle = fcb->dataHandle;
    char* openName = fcb->fileName;  // the name the file was opened under stays
    fcb->fileName = nullptr;
    makeBlockStrings(fcb, file);
    int32_t err = buildLayout(fcb, file, registration);
    fcb->dataHandle = dataHandle;
    std::free(fcb->fileName);
    fcb->fileName = openName;
    if (err == 0 && fitsOpenFile(old, oldRecordLength, *fcb)) {
        carryOpenState(old, fcb);
        freeArrays(old);
        return 0;
    }
    freeArrays(detachLayout(fcb));
    attachLayout(fcb, old);
    fcb->recordBuffer = oldRecordBuffer;
    fcb->recordLength = oldRecordLength;
    linkDeclaration(fcb, file);
    return err != 0 ? err : VDL_E_NEEDS_CLOSED;
}

}  // namespace

int32_t refresh(fileObject* file, const V21DrvReg* registration) {
    Drv_FCB* fcb = file->block;
    int32_t err = 0;
    if (fcb->dataHandle >= 0) {
        err = refreshOpen(file, registration);
    } else {
        makeBlockStrings(fcb, file);
        LayoutArrays old = detachLayout(fcb);
        err = buildLayout(fcb, file, registration);
        moveKeyPointers(fcb, old);
        freeArrays(old);
    }
    if (err) return err;
    if (!isCounted(fcb)) {
        activatedFiles.fetch_add(1);
        setCounted(fcb, true);
    }
    Vdl$activate_drv(file, 0, 1, 1, 1, 1, 1);
    return 0;
}

void release(fileObject* file) {
    Drv_FCB* fcb = file->block;
    if (!fcb) return;
    releaseScratch();
    std::free(fcb->watchCopy);
    fcb->watchCopy = nullptr;
    if (isCounted(fcb)) {
        const bool last = activatedFiles.fetch_sub(1) == 1;
        setCounted(fcb, false);
        // With the last file gone nothing could ever commit the running
        // transaction: it is rolled back.
        if (last && journal::running()) ops::rollBack(fcb);
    }
    if (auto* trace = static_cast<TraceFile*>(fcb->trace)) {
        if (--trace->referenceCount < 0) trace->Destroy();
        fcb->trace = nullptr;
    }
    std::free(fcb->fileName);
    std::free(fcb->spareString);
    std::free(fcb->ownerString);
    std::free(fcb->driverString);
    std::free(fcb->remoteString);
    std::free(fcb->deferredComponents);
    std::free(fcb->sequencePosition);
    std::free(fcb->resyncPosition);
    std::free(fcb->resetPosition);
    // A block released while its file is open (a failed refresh, a destroy
    // without close) closes the file first, so no handle or lock is left.
    if (fcb->dataHandle >= 0) datafile::closeTable(fcb);
    freeLayout(fcb, file);
    std::free(fcb);
    file->block = nullptr;
    blockPointerChanges.fetch_add(1, std::memory_order_release);
    Vdl$deactivate_drv(file);
}

}  // namespace vdl::driver
