// The program side of the host-runtime stand-in: what a program written
// against the runtime uses to declare FILEs, load a driver and issue file
// statements. Tests, tools and benchmarks drive the driver through this.
//
//   vdl::FileDecl fileDecl;                    // describe the FILE
//   fileDecl.name = "/data/orders";
//   fileDecl.fields = {{"ORD:NUMBER", vdl::FieldType::Long, 4},
//                      {"ORD:NAME", vdl::FieldType::String, 20}};
//   fileDecl.keys = {{"ORDKEY", "ORD:BYNUMBER", 0, {1}}};
//   vdl::Declaration orders(fileDecl);         // a live fileObject
//   auto driver = vdl::Driver::load(VDL_DRIVER_PATH);
//   driver->bind(orders);
//   Vdl$FILE_OPEN(orders.file(), 0x42);        // statements post errors...
//   int32_t error = Vdl$ERRORCODE();           // ...read here
//   auto r = vdl::call(orders.file(), vdl::FILE_NAME);  // or the wrapper
#ifndef VDL_PROGRAM_H
#define VDL_PROGRAM_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vdl/abi.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

extern "C" {

/* Calls the driver bound to `file` with `code` and the argument slots (at
 * least 8 are passed, the missing ones 0). The error state is cleared first,
 * so a call that posts nothing leaves Vdl$ERRORCODE at 0; FILE_SAVESTATE is
 * the exception, since it keeps the program's error state as it stands. An
 * unbound file posts 80. String arguments must already be on the string
 * stack and string results stay there.
 * Before the call the file's runtimeOptions are set for the code, as the
 * runtime's statements set them: 0x04 (remember the positioning and the
 * sequence position) for NEXT, PREV, SKIP and the SET and RESET codes, and
 * 0x20 (a pending re-synchronisation is no longer wanted) for those and for
 * every other code that reads a record or opens or closes the file. */
VDL_RT_API VdlResult Vdl$Call(fileObject* file, uint32_t code, const VdlSlot* slots, size_t slotCount);

/* The runtime statements. Each calls the bound driver on this thread (also
 * from inside the driver) and posts its error; statements taking a key work
 * on the key's file (VdlKeyDecl::file). Position strings (RESET, REGET) are
 * taken from the string stack; POSITION results are left on it. */
VDL_RT_API void Vdl$FILE_OPEN(fileObject* file, uint32_t mode);
VDL_RT_API void Vdl$FILE_CLOSE(fileObject* file);
VDL_RT_API void Vdl$FILE_NEXT(fileObject* file);
VDL_RT_API void Vdl$FILE_PREV(fileObject* file);
VDL_RT_API void Vdl$FILE_SETf(fileObject* file);
VDL_RT_API void Vdl$FILE_SETfk(VdlKeyDecl* key);
VDL_RT_API void Vdl$FILE_SETfl(fileObject* file, int32_t record);
VDL_RT_API void Vdl$FILE_SETk(VdlKeyDecl* key);
VDL_RT_API void Vdl$FILE_SETkk(VdlKeyDecl* key, VdlKeyDecl* valueKey);
VDL_RT_API void Vdl$FILE_SETkl(VdlKeyDecl* key, int32_t ordinal);
VDL_RT_API void Vdl$FILE_SETkkl(VdlKeyDecl* key, VdlKeyDecl* valueKey, int32_t record);
VDL_RT_API void Vdl$FILE_RESETf(fileObject* file);
VDL_RT_API void Vdl$FILE_RESETk(VdlKeyDecl* key);
VDL_RT_API void Vdl$FILE_POSITIONf(fileObject* file);
VDL_RT_API void Vdl$FILE_POSITIONk(VdlKeyDecl* key);
VDL_RT_API void Vdl$FILE_GETfl(fileObject* file, int32_t record);
VDL_RT_API void Vdl$FILE_REGETf(fileObject* file);
VDL_RT_API void Vdl$FILE_REGETk(VdlKeyDecl* key);
VDL_RT_API void Vdl$FILE_HOLDf(fileObject* file);
VDL_RT_API void Vdl$FILE_HOLDfi(fileObject* file, int32_t seconds);
VDL_RT_API void Vdl$FILE_LOCKf(fileObject* file);
VDL_RT_API void Vdl$FILE_WATCH(fileObject* file);
VDL_RT_API void Vdl$FILE_STREAM(fileObject* file);
VDL_RT_API void VDL$FILE_DESTROY(fileObject* file, void* thread);
/* The calling thread, as VDL$FILE_DESTROY expects it. */
VDL_RT_API void* Vdl$THREAD(void);
/* Binds the file to another loaded driver, by registration name (case
 * ignored) or by load order counted from 1; 1 on success, 0 when no such
 * driver is loaded. */
VDL_RT_API int32_t Vdl$CHANGE_FILE(fileObject* file, const char* driverName);
VDL_RT_API int32_t Vdl$CHANGE_DRIVER(fileObject* file, int32_t driverNumber);
/* The runtime's list of files taking part in a LOGOUT; 0 on success. */
VDL_RT_API int32_t Vdl$addLogoutFile(fileObject* file);
VDL_RT_API int32_t Vdl$deleteLogoutFile(fileObject* file);
VDL_RT_API uint32_t Vdl$LogoutFileCount(void);
/* The file's place in that list, counted from 1; 0 when it is not in it. */
VDL_RT_API int32_t Vdl$getLogoutNumber(fileObject* file);

}  // extern "C"

namespace vdl {

enum class FieldType : uint8_t {
    Byte = 1,
    Short = 2,
    Long = 6,
    Real = 9,
    Decimal = 10,
    String = 18,
    CString = 21,
    Group = 22,
    PString = 24
};

// One field of a declaration. `name` is the first name ("PRE:NAME" style),
// `secondName` the optional second one. Offsets are assigned in declaration
// order inside each level; `over` names an earlier field whose bytes this one
// overlays (the field takes its offset and does not advance the layout);
// `offset` places a field at an absolute offset (for odd layouts).
struct FieldDecl {
    std::string name;
    FieldType type = FieldType::String;
    uint32_t elementSize = 0;       // groups: 0 = the extent of the members
    std::vector<uint32_t> dimensions = {};
    uint8_t decimalPlaces = 0;
    std::string picture = {};
    std::vector<FieldDecl> members = {};  // a group's fields
    std::string secondName = {};
    std::string over = {};
    std::optional<uint32_t> offset = {};
    bool overlays = false;          // set for `over`; may be set by hand
};

struct KeyDecl {
    std::string externalName;
    std::string label;
    uint16_t attributes = 0;        // VDL_KEY_...
    std::vector<int32_t> components = {};  // descriptor numbers from 1; negative = descending
    uint32_t runtimeWord = 0;       // VdlKeyDecl::runtimeWord
};

struct MemoDecl {
    std::string externalName;
    std::string label;
    uint32_t size = 0;
    uint8_t attributes = 0;         // VDL_MEMO_...
};

struct FileDecl {
    std::string name;
    std::string driverString;
    std::string owner;
    uint8_t attributes = 0;         // VDL_FO_...
    uint8_t attributes2 = 0;        // VDL_FO2_...
    uint32_t notify = 0;
    uint32_t runtimeWord = 0;       // fileObject::runtimeWord
    std::vector<FieldDecl> fields;
    std::vector<KeyDecl> keys;
    std::vector<MemoDecl> memos;
    bool noRecordDescriptor = false;
    uint8_t recordType = 22;        // type of descriptor 0 (22: the record group)
    int32_t textLength = VDL_TEXT_CSTRING;  // how names are handed over: -1 C string,
                                            // -2 counted, 0 explicit length
};

struct FileBinding;  // the runtime's bookkeeping of a file (fileObject::runtimeData)

// A declared FILE: a live fileObject owning all its memory. When it goes
// away while a driver still holds control blocks for it, it destroys them
// first (FILE_DESTROY).
class VDL_RT_API Declaration {
public:
    explicit Declaration(const FileDecl& fileDecl);
    ~Declaration();
    Declaration(const Declaration&) = delete;
    Declaration& operator=(const Declaration&) = delete;

    fileObject* file() { return &file_; }
    uint8_t* record() { return record_.data(); }
    uint32_t recordLength() const { return file_.recordLength; }
    const VdlRecordDesc* recordDesc() const { return file_.recordDesc; }
    // Descriptor by first or second name (case ignored); null when unknown.
    const VdlFieldDesc* field(std::string_view name) const;
    // Descriptor number (from 1, as key components count) or 0.
    uint32_t fieldNumber(std::string_view name) const;
    void setName(std::string_view name);  // the declaration's file name

    // Typed access; `index` is the element of a dimensioned field. Misuse
    // (unknown name, wrong type, value out of range) throws std::invalid_argument
    // or std::out_of_range.
    void setInt(std::string_view name, int64_t value, uint32_t index = 0);
    int64_t getInt(std::string_view name, uint32_t index = 0) const;
    void setReal(std::string_view name, double value, uint32_t index = 0);
    double getReal(std::string_view name, uint32_t index = 0) const;
    void setDecimal(std::string_view name, std::string_view value, uint32_t index = 0);
    void setDecimal(std::string_view name, long double value, uint32_t index = 0);
    std::string getDecimalText(std::string_view name, uint32_t index = 0) const;
    long double getDecimal(std::string_view name, uint32_t index = 0) const;
    void setString(std::string_view name, std::string_view value, uint32_t index = 0);  // blank-padded
    std::string getString(std::string_view name, uint32_t index = 0, bool trimRight = true) const;

    size_t keyCount() const { return keys_.size(); }
    VdlKeyDecl* key(size_t i) { return i < keys_.size() ? &keys_[i] : nullptr; }
    size_t memoCount() const { return memos_.size(); }
    VdlMemoDecl* memoDecl(size_t i) { return i < memos_.size() ? &memos_[i] : nullptr; }
    // The memo buffer's text (empty while the driver has given none).
    std::string memo(size_t i, bool trimRight = true) const;
    void setMemo(size_t i, std::string_view text);  // blank-padded

private:
    const char* keep(std::string text);
    VdlText text(const std::string& value);
    uint8_t* elementAt(std::string_view name, uint32_t index, const VdlFieldDesc** desc) const;

    fileObject file_{};
    std::deque<std::string> strings_;
    std::vector<uint8_t> record_;
    std::vector<VdlFieldDesc> descriptors_;
    VdlRecordDesc recordDesc_{};
    std::vector<VdlKeyDecl> keys_;
    std::vector<std::vector<int32_t>> components_;
    std::vector<VdlMemoDecl> memos_;
    std::unique_ptr<FileBinding> binding_;
    int32_t textLength_ = VDL_TEXT_CSTRING;
};

// A loaded driver library, reached only through V21$DrvReg and its entry.
class VDL_RT_API Driver {
public:
    // nullptr on failure, with the reason in *error.
    static std::unique_ptr<Driver> load(const std::string& path, std::string* error = nullptr);
    ~Driver();  // destroys the blocks of files still bound to it, unloads
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    const V21DrvReg* registration() const { return registration_; }
    VdlEntryFn entry() const { return entry_; }
    std::string name() const;
    void bind(fileObject* file);
    void bind(Declaration& declaration) { bind(declaration.file()); }

private:
    Driver() = default;
    void* handle_ = nullptr;
    const V21DrvReg* registration_ = nullptr;
    VdlEntryFn entry_ = nullptr;
};

// How the driver told the runtime of a file's opens, closes and releases.
struct ActivationLog {
    uint32_t activateCalls = 0;
    uint32_t lastMode = 0;
    uint32_t deactivateCalls = 0;
};
VDL_RT_API ActivationLog activationLog(const fileObject* file);

// The result of one call through the wrapper below.
struct CallResult {
    VdlResult value = 0;
    int32_t error = 0;
    std::optional<std::string> text;  // the string result, when one was left
};

// Calls the bound driver: the key goes in the first slot, then the numbers;
// the strings are pushed so that the driver pops strings[0] first. A string
// the driver leaves on the stack is popped into `text`.
VDL_RT_API CallResult call(fileObject* file, uint32_t code, VdlKeyDecl* key = nullptr,
                std::initializer_list<intptr_t> numbers = {}, std::initializer_list<std::string_view> strings = {});

// Pops the top of the string stack (nullopt for a null string or an empty stack).
VDL_RT_API std::optional<std::string> popString();

}  // namespace vdl

#endif
