// Services of the host runtime (library v60runx) that the driver calls.
//
// Our runtime stand-in implements all of them; the driver links against it
// the way it would link against the real host. Texts are C strings unless a
// length is given. Heap strings handed to the driver are allocated with
// malloc and freed by the driver with free.
#ifndef VDL_RUNTIME_H
#define VDL_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include "vdl/abi.h"

// Default visibility both where the runtime defines these and where the
// driver (built with hidden visibility) uses them. On Windows the runtime's
// DLL exports them; the driver and programs import them by name.
#if defined(_WIN32)
#if defined(VDL_BUILDING_RUNTIME)
#define VDL_RT_API __declspec(dllexport)
#else
#define VDL_RT_API
#endif
#else
#define VDL_RT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error state ---- */
VDL_RT_API void Vdl$seterror(int32_t code);
VDL_RT_API void Vdl$SetErrorFile(fileObject* file);
VDL_RT_API int32_t Vdl$ERRORCODE(void);
VDL_RT_API fileObject* Vdl$ERRORFILE(void);
VDL_RT_API void Vdl$clearerror(void);
/* Records a run-time failure (code, text may be null) and throws vdl::Error,
 * so the reporting operation never goes on. A code of 0 is thrown as
 * VDL_E_ACCESS (5): a report never ends as success. */
VDL_RT_API void Vdl$rterr(int32_t code, const char* text);
/* Last run-time report, for tests and tools. */
VDL_RT_API int32_t Vdl$LastRuntimeErrorCode(void);
VDL_RT_API const char* Vdl$LastRuntimeErrorText(void);

/* Declaration-mismatch recorders: keep (block, reason, attribute text, extra
 * text) as the last declaration error and answer the error code to pass on
 * (VDL_E_REACTIVATE, 47). */
VDL_RT_API int32_t _DFSetFileerror(Drv_FCB* file, int32_t reason, const char* attribute, const char* extra);
VDL_RT_API int32_t _DFSetFielderror(Drv_FLD* field, int32_t reason, const char* attribute, const char* extra);
VDL_RT_API int32_t _DFSetKeyerror(Drv_KCB* key, int32_t reason, const char* attribute, const char* extra);
VDL_RT_API int32_t _DFSetMemoerror(Drv_MCB* memo, int32_t reason, const char* attribute, const char* extra);
VDL_RT_API int32_t _DFSetComponentError(Drv_KCB* key, int32_t component, int32_t reason, const char* attribute,
                                        const char* extra);

/* The last declaration error recorded by any of the above. */
typedef struct VdlDeclError {
    int32_t kind;       /* 0 none, 1 file, 2 field, 3 key, 4 memo, 5 component */
    const void* block;
    int32_t component;
    int32_t reason;
    char attribute[32];
    char extra[80];
} VdlDeclError;
VDL_RT_API void Vdl$LastDeclError(VdlDeclError* out);

/* ---- Driver kit ---- */
/* 0 when the operation is allowed in the file's state, else the refusal:
 * 37 when the operation needs an open file and the file is closed, 52 when
 * it needs a closed file and the file is open. */
VDL_RT_API int32_t _drv_check_state(Drv_FCB* file, Drv_KCB* key, uint32_t code, const VdlText* firstString);
/* Maintains stateFlags after an operation. */
VDL_RT_API void _drv_update_state(Drv_FCB* file, Drv_KCB* key, uint32_t code, int32_t error, int32_t activatedNow);
/* Heap C string of (address, length) with the VdlText length conventions;
 * 0 for a null address. */
VDL_RT_API char* _drv_MakeCSTRING(const char* address, int32_t length);
/* Completes `name` into `out` (outSize bytes): flag 0 adds `extension` (with
 * its dot) when the name has none, flag 1 replaces the name's extension.
 * Answers 0, VDL_E_NO_NAME for an empty name or a result that does not fit. */
VDL_RT_API int32_t _drv_ChkName(const char* name, const char* extension, int32_t flag, char* out, uint32_t outSize);
/* Copies (rename 0) or renames (rename 1) `source` to `target`; a directory
 * target keeps the source's own name inside it. C library error number on
 * failure (below 19, else 5). */
VDL_RT_API int32_t _drv_CopyOrRenameFile(const char* source, const char* target, int32_t rename);
VDL_RT_API int32_t _drv_PathIsDirectory(const char* path);
VDL_RT_API void _drv_Strup(char* text);
/* Takes the next option from *cursor into `out` (outSize bytes, empty when
 * none is left) and advances *cursor. Options are separated by spaces,
 * commas or semicolons; a value may be quoted with double quotes. */
VDL_RT_API int32_t _drv_NextDrvStr(const char** cursor, char* out, uint32_t outSize);
/* Skips blanks at *cursor; when an '=' follows, moves behind it (and behind
 * following blanks) and answers 1, else 0. */
VDL_RT_API int32_t _drv_hasEqualSign(const char** cursor);
VDL_RT_API const char* _drv_GetTypeName(uint32_t typeCode);
/* Reads a setting of an INI-style profile file: section, key, default; the
 * answer is copied into out (outSize bytes). */
VDL_RT_API uint32_t _DrvGetProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                                         uint32_t outSize);
VDL_RT_API void Vdl$SetProfilePath(const char* path);
VDL_RT_API void Vdl$activate_drv(fileObject* file, uint32_t mode, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                 int32_t a5);
VDL_RT_API void Vdl$deactivate_drv(fileObject* file);

/* ---- String stack ---- */
/* Pops the top string as a temporary (address, length); an empty stack
 * gives (0, 0). Temporaries stay valid until Vdl$freestr. */
VDL_RT_API void Vdl$PopTemp(const char** address, uint32_t* length);
VDL_RT_API void Vdl$freestr(const char* address);
VDL_RT_API void Vdl$PushString(const char* address, uint32_t length);
VDL_RT_API void Vdl$PushCString(const char* text);
VDL_RT_API void Vdl$PushNull(void);
/* Makes the top string independent of the memory it was pushed from. */
VDL_RT_API void Vdl$StackHeap(void);
/* Pops into a fixed buffer of `size` bytes, space-padded. */
VDL_RT_API void Vdl$PopString(char* buffer, uint32_t size);
/* Pops into a NUL-terminated buffer of `size` bytes (cut to fit). */
VDL_RT_API void Vdl$PopCString(char* buffer, uint32_t size);
/* Number of strings on the stack and live temporaries (for tests). */
VDL_RT_API uint32_t Vdl$StackDepth(void);
VDL_RT_API uint32_t Vdl$LiveTemporaries(void);

/* ---- Record buffers and text ---- */
/* Clears the record buffer by the record description: mode 0 spaces for
 * text and zero for numbers, -1 all low values, 1 all high values. */
VDL_RT_API void Vdl$CLEAR(uint8_t* record, const VdlRecordDesc* desc, int32_t mode);
/* Fills a buffer as Vdl$CLEAR fills a text field. */
VDL_RT_API void Vdl$storestr(char* buffer, uint32_t size, int32_t mode);
VDL_RT_API void Vdl$OEMTOANSIdesc(uint8_t* record, const VdlRecordDesc* desc);
VDL_RT_API void Vdl$ANSITOOEMdesc(uint8_t* record, const VdlRecordDesc* desc);
VDL_RT_API void Vdl$OemToChar(char* text, uint32_t length);
VDL_RT_API void Vdl$CharToOem(char* text, uint32_t length);
/* Collation and case: conversions in place that keep the length. */
VDL_RT_API void Vdl$isfupper(char* text, uint32_t length);
VDL_RT_API int32_t Vdl$isftoupper(int32_t c);
VDL_RT_API void Vdl$isfconvert(char* text, uint32_t length);
VDL_RT_API void Vdl$isfoemconvert(char* text, uint32_t length);

/* ---- Time and events ---- */
/* Pauses the calling thread (milliseconds). */
VDL_RT_API void Vdl$DELAY(uint32_t milliseconds);
/* Days since 28 December 1800. */
VDL_RT_API uint32_t Vdl$TODAY(void);
/* Hundredths of a second since midnight, plus 1. */
VDL_RT_API uint32_t Vdl$CLOCK(void);
/* Monotonic, 100 ticks a second. */
VDL_RT_API uint32_t _clock(void);
typedef int32_t (*VdlEventCallback)(uint32_t event, int32_t flag, void* context);
VDL_RT_API void Vdl$SetEventCallback(VdlEventCallback callback, void* context);
/* Non-zero when the program wants the work stopped. */
VDL_RT_API int32_t Wsl$DoEvent(uint32_t event, int32_t flag);
VDL_RT_API void* Wsl$GetActiveWindow(void);
/* Posts a message to the process's queue; the program runs it with
 * Vdl$RunPostedMessages, which calls the driver with code 0x54 for each
 * deferred operation message (0xB020). */
VDL_RT_API int32_t Wsl$PostMessage(void* window, uint32_t message, uintptr_t wParam, uintptr_t lParam);
VDL_RT_API uint32_t Vdl$RunPostedMessages(void);
VDL_RT_API uint32_t Vdl$PendingMessages(void);

/* ---- Remote service: function addresses, 0 when absent ----
 * _FindRemoteDriver pops the connection string and then the driver name off
 * the string stack (the driver pushes the name first) and answers the remote
 * driver that serves them, 0 when none does. _FindRemoteFile answers the
 * remote driver's file for a file object (flags 0), 0 when there is none.
 * _CallRemoteFile carries out one operation code on a remote file and
 * answers its error; the further arguments per code are listed in
 * src/driver/remote_connections.cpp, and a string result comes back as a
 * malloc'd buffer that the caller frees. _DestroyRemoteFile drops the remote
 * file of a file object (flags 0). */
typedef void* (*VdlFindRemoteDriverFn)(void);
typedef void* (*VdlFindRemoteFileFn)(void* driver, fileObject* file, int32_t flags);
typedef int32_t (*VdlCallRemoteFileFn)(void* remote, uint32_t code, ...);
typedef void (*VdlDestroyRemoteFileFn)(void* driver, fileObject* file, int32_t flags);
VDL_RT_API extern VdlFindRemoteDriverFn _FindRemoteDriver;
VDL_RT_API extern VdlFindRemoteFileFn _FindRemoteFile;
VDL_RT_API extern VdlCallRemoteFileFn _CallRemoteFile;
VDL_RT_API extern VdlDestroyRemoteFileFn _DestroyRemoteFile;

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#include <cstdint>
#include <string>

namespace vdl {

/* Saved error state of the runtime. */
struct VDL_RT_API ErrorBlock {
    int32_t code = 0;
    fileObject* file = nullptr;
    void save();
    void restore() const;
};

/* Per-file trace. Enabled when the profile (section "VDLTRACE", key
 * "File") or Vdl$SetTracePath names a trace file; one line per operation. */
class VDL_RT_API TraceFile {
public:
    TraceFile(const char* driverName, const void* block);
    virtual ~TraceFile();
    virtual void Close();
    virtual void Destroy();  // Close, then delete

    int32_t referenceCount = 0;
    bool enabled = false;
    std::string lineBuffer;
    /* Two switch bytes a program sets through the driver's trace properties
     * (0x7329, 0x734E); kept for the runtime, the trace itself does not
     * read them. */
    uint8_t switches[2] = {0, 0};

    uint32_t StartTiming();
    void WriteOp(const Drv_FCB* file, const Drv_KCB* key, uint32_t code, int32_t error, uint32_t timing);
    /* Appends text to the line; a null text (or flag 1) ends the line. */
    void Message(const char* text, int32_t flag = 0);
    /* Whether a number written next must start a line first. */
    bool StartLine();
    bool Logging() const;
    /* The file being logged into; null while not logging. */
    const char* LogName() const;
    bool StartLogging(const char* path);
    void StopLogging();

private:
    std::string driverName_;
    std::string path_;
    int fd_ = -1;
};

/* Trace file for blocks made from now on: a path, "" for no tracing, or a
 * null pointer to go back to the profile setting. */
VDL_RT_API void SetTracePath(const char* path);

/* Reader/writer lock whose holder (for reading or writing) may take it for
 * reading again on the same thread without blocking. */
class VDL_RT_API ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;
    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();
    bool writeHeldByMe() const;

private:
    struct State;
    State* state_;
};

/* Intrusive hash table with fixed-size binary keys. */
struct VDL_RT_API HashElement {
    virtual ~HashElement();
    HashElement* next = nullptr;
    std::string key;
};

class VDL_RT_API HashTable {
public:
    using Factory = HashElement* (*)();
    explicit HashTable(Factory factory, size_t buckets = 61);
    virtual ~HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    HashElement* find(const void* key, size_t keyLength);
    HashElement* findOrAdd(const void* key, size_t keyLength);
    bool remove(const void* key, size_t keyLength);
    size_t size() const;

private:
    Factory factory_;
    HashElement** buckets_;
    size_t bucketCount_;
    size_t size_ = 0;
};

class VDL_RT_API ProtectedHashTable : public HashTable {
public:
    using HashTable::HashTable;
    ~ProtectedHashTable() override;
    void lock();  // recursive
    void unlock();

private:
    struct Mutex;
    static Mutex* makeMutex();
    Mutex* mutex_ = makeMutex();
};

}  // namespace vdl
#endif

#endif
