/*
 * Rebuilds a file's control blocks from the data file on disk. The old key and memo blocks are
 * released first, then a loop settles which file to use: the declared one or, when that cannot be
 * had, the one the user picks in a window. The header and the descriptor bytes after it are read
 * through a handle that closes itself and turned into a layout, whose arrays are then handed over
 * to the block. Helpers report trouble as return codes or exceptions, and the public entry point
 * turns both into one error number.
 */
#include "meta/import_file.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_error.h"
#include "common/open_handles.h"
#include "common/scramble.h"
#include "datafile/data_header.h"
#include "memo/free_list_memory.h"
#include "meta/import_descriptors.h"
#include "platform/platform.h"
#include "ui/select_file.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::meta {

namespace {

using namespace vdl::datafile;

constexpr uint32_t kNameBufferSize = 260;
constexpr uint32_t kOwnerBufferSize = 255;
// The descriptors of a file whose first record lies nowhere sensible are
// read up to the end of the file, but never more than this.
constexpr int64_t kDescriptorReadLimit = 64ll << 20;

char* copyOf(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!out) throw Error(VDL_E_NO_MEMORY);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// The key and memo blocks go as a release frees them; the declaration's key
// and memo objects no longer point at them.
void releaseKeysAndMemos(Drv_FCB* fcb) {
    fileObject* file = fcb->fileObject;
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& k = fcb->keys[i];
        if (k.keyObject) k.keyObject->block = nullptr;
        freeKeyStrings(k);
    }
    if (file) {
        // Walks the declaration's own key list as well, which clears key objects that no key block
        // pointed to.
        for (uint32_t i = 0; file->keys && i < file->keyCount; ++i) file->keys[i].block = nullptr;
    }
    std::free(fcb->keys);
    fcb->keys = nullptr;
    fcb->keyCount = 0;
    fcb->sequenceKey = fcb->positionKey = fcb->deferredKey = nullptr;
    for (uint32_t i = 0; fcb->memos && i < fcb->memoCount; ++i) {
        Drv_MCB& m = fcb->memos[i];
        if (m.memoObject) {
            m.memoObject->buffer = nullptr;
            m.memoObject->block = nullptr;
        }
        // Has to come while the memo block still exists, since it is given the block's address.
        memo::forgetFreeList(&m);
        freeMemoStrings(m);
    }
    std::free(fcb->memos);
    fcb->memos = nullptr;
    fcb->memoCount = 0;
}

// The earlier fields are released when the imported ones take their place.
void replaceFields(Drv_FCB* fcb, ImportedLayout& layout) {
    for (uint32_t i = 0; fcb->fields && i < fcb->fieldCount; ++i) freeFieldStrings(fcb->fields[i]);
    std::free(fcb->fields);
    fcb->fields = layout.fields;
    fcb->fieldCount = layout.fieldCount;
    // Overwritten without a free: releaseKeysAndMemos must have run before, or the old arrays
    // would leak.
    fcb->keys = layout.keys;
    fcb->keyCount = layout.keyCount;
    fcb->memos = layout.memos;
    fcb->memoCount = layout.memoCount;
    for (uint32_t i = 0; i < fcb->keyCount; ++i) fcb->keys[i].owner = fcb;
    for (uint32_t i = 0; i < fcb->memoCount; ++i) fcb->memos[i].owner = fcb;
    // The block owns the arrays from here on; emptying the layout leaves them a single owner.
    layout = {};
}

// Closes its handle on every way out of the scope, exceptions included, and cannot be copied, so
// one handle is not closed twice. Call open once per object: it does not close an earlier handle.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile() { close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    // 0, or the C library error number of the failed open.
    int open(const std::string& name) {
        int crt = 0;
        handle_ = datafile::openHandle(name, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyNone,
                                       &crt);
        // A failed open that gives no C library number still has to answer something other than 0,
        // which the caller takes for success.
        return handle_ >= 0 ? 0 : (crt ? crt : VDL_E_NO_NAME);
    }
    void close() {
        if (handle_ >= 0) datafile::closeHandle(handle_);
        handle_ = -1;
    }
    int handle() const { return handle_; }

private:
    int handle_ = -1;
};

// The header as the header refresh reads it: 36 for a short read, a wrong
// signature or, with an owner, a checksum that does not match.
int32_t readPlainHeader(int handle, bool owner, uint16_t word, DataHeader* out) {
    uint8_t bytes[kHeaderSize];
    const platform::IoResult r = platform::readAt(handle, bytes, kHeaderSize, 0);
    if (r.error != 0 || r.bytes != kHeaderSize) return VDL_E_BAD_HEADER;
    // Works on the raw bytes, so it has to come before they are decoded.
    const int32_t err = headerFromDisk(bytes, owner, word);
    if (err) return err;
    *out = DataHeader::decode(bytes);
    return 0;
}

// The bytes between the header and the first record (the whole rest of the
// file when the first record's offset makes no sense).
int32_t readDescriptorBytes(int handle, const DataHeader& h, std::vector<uint8_t>* out) {
    int sizeError = 0;
    const int64_t size = platform::fileSize(handle, &sizeError);
    if (size < 0) return fileError(sizeError);
    int64_t end = size;
    // In a file of 5000 bytes, a first record at 1000 ends the read at 1000, while one at 9000
    // leaves the end at 5000. An offset equal to the size is accepted: nothing follows the
    // descriptors then.
    if (h.dataOffset >= kHeaderSize && h.dataOffset <= size) end = h.dataOffset;
    if (end - static_cast<int64_t>(kHeaderSize) > kDescriptorReadLimit)
        end = static_cast<int64_t>(kHeaderSize) + kDescriptorReadLimit;
    // A file that stops at or before the header's end gives an empty result; without the test the
    // unsigned subtraction would wrap to a huge size.
    out->resize(end > static_cast<int64_t>(kHeaderSize) ? static_cast<size_t>(end) - kHeaderSize : 0);
    if (out->empty()) return 0;
    const platform::IoResult r = platform::readAt(handle, out->data(), out->size(), kHeaderSize);
    if (r.error) return fileError(r.error);
    out->resize(r.bytes);
    return 0;
}

// What the select-file window handed back.
struct Chosen {
    bool cancelled = false;
    std::string name;
    std::string owner;  // empty for none
};

int32_t askUser(const std::string& startName, Chosen* chosen) {
    std::vector<char> name(kNameBufferSize, '\0');
    // Copies at most 259 bytes, so the zero already in the last place ends a longer name.
    std::strncpy(name.data(), startName.c_str(), kNameBufferSize - 1);
    std::vector<char> owner(kOwnerBufferSize, '\0');
    ui::SelectFileRequest request;
    request.title = "Open Vandrel 2.1 File";
    request.filter = "Vandrel Files (*.dat)|*.DAT|All Files (*.*)|*.*";
    request.defaultExtension = ".DAT";
    request.fileName = name.data();
    request.fileNameSize = kNameBufferSize;
    request.owner = owner.data();
    request.ownerSize = kOwnerBufferSize;
    request.ownerField = true;
    const int32_t err = ui::selectFile(request);
    if (err) return err;
    name.back() = '\0';
    owner.back() = '\0';
    chosen->name = name.data();
    chosen->cancelled = chosen->name.empty();
    chosen->owner = owner.data();
    // An owner of blanks alone counts as none; blanks beside other characters are kept.
    if (chosen->owner.find_first_not_of(' ') == std::string::npos) chosen->owner.clear();
    return 0;
}

// The loop makes at most two passes: a declared file that cannot be used turns the question on,
// and after the window any failure returns. Keys and memos are released before the first try, so
// an error or a cancel leaves the block without them but with its old fields.
int32_t importSteps(Drv_FCB* fcb) {
    releaseKeysAndMemos(fcb);
    std::string startName;
    bool ask = !fcb->fileName || fcb->fileName[0] == '\0';
    bool windowUsed = false;
    std::string owner = fcb->ownerString ? fcb->ownerString : "";
    for (;;) {
        std::string name = fcb->fileName ? fcb->fileName : "";
        if (ask) {
            Chosen chosen;
            const int32_t err = askUser(startName, &chosen);
            if (err) return err;
            if (chosen.cancelled) {
                std::free(fcb->ownerString);
                fcb->ownerString = nullptr;
                return 0;
            }
            windowUsed = true;
            name = chosen.name;
            owner = chosen.owner;
        }
        char completed[kNameBufferSize];
        // The completed name serves only to open the file; the block later stores a picked name as
        // the window gave it.
        int32_t err = _drv_ChkName(name.c_str(), ".DAT", 0, completed, sizeof completed);
        if (err) return err;

        OpenedFile data;
        const int openError = data.open(completed);
        const uint16_t word = owner.empty() ? 0 : deriveScrambleWord(owner);
        DataHeader h;
        bool usable = openError == 0;
        if (usable) {
            err = readPlainHeader(data.handle(), !owner.empty(), word, &h);
            if (err) return err;
            // Compares only whether an owner is present on both sides. A header error has already
            // returned above, for a declared file too, so the window opens here just for a failed
            // open or this mismatch.
            usable = h.hasOwner() == !owner.empty();
        }
        if (!usable) {
            if (windowUsed) return openError ? openError : VDL_E_BAD_HEADER;
            // The declared file cannot be had: the user picks one.
            data.close();
            startName = name;
            ask = true;
            continue;
        }

        std::vector<uint8_t> descriptors;
        err = readDescriptorBytes(data.handle(), h, &descriptors);
        if (err) return err;
        ImportedLayout layout = buildImportedLayout(h, descriptors, !owner.empty(), word);
        data.close();

        uint8_t attributes = VDL_DA_OEM;
        if (h.fileAttributes & kAttrCreated) attributes |= VDL_DA_CREATE;
        if (h.fileAttributes & kAttrReuse) attributes |= VDL_DA_REUSE;
        if (h.fileAttributes & kAttrScrambled) attributes |= VDL_DA_SCRAMBLED;
        fcb->declAttributes = attributes;
        // A slot is 5 bytes longer than its record: 105 gives a record length of 100.
        fcb->recordLength = h.slotLength - 5u;
        replaceFields(fcb, layout);
        if (windowUsed) {
            // The chosen file and its owner replace the declared ones.
            char* newName = copyOf(name);
            char* newOwner = owner.empty() ? nullptr : copyOf(owner);
            std::free(fcb->fileName);
            fcb->fileName = newName;
            std::free(fcb->ownerString);
            fcb->ownerString = newOwner;
        }
        return 0;
    }
}

}  // namespace

int32_t importFile(Drv_FCB* fcb) {
    if (!fcb) return VDL_E_NO_FILE;
    try {
        return importSteps(fcb);
    } catch (const Error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return VDL_E_NO_MEMORY;
    }
}

}  // namespace vdl::meta
