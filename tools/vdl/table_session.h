// A table opened through the driver, as a program opens it: the driver
// loaded, a declaration built from the table's stored layout (or from a
// schema), bound and opened. Every record operation of vdl goes through here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "schema.h"
#include "vdl/os_failure.h"
#include "vdl/program.h"

namespace vdl::cli {

// A driver call failed; the text names the operation and the error.
struct DriverError : std::runtime_error {
    DriverError(const std::string& text, int32_t code) : std::runtime_error(text), code(code) {}
    int32_t code;
};

// Describes an error code of the driver in a few words. When the driver's
// last call failed because the system refused it, and that refusal is what
// the code stands for, the words are the system's and name the file:
// "no space left on device (writing T.K02; error 5)".
std::string errorText(int32_t code);

// What the system refused during the driver's last call, when that is what
// `code` stands for (a lock held by another process stands for nothing
// here). Nothing when no session has the driver loaded.
std::optional<VdlOsFailure> driverFailure(int32_t code);

// Open modes (access in the low nibble, sharing in the high one).
constexpr intptr_t kOpenReadShared = 0x40;   // read only, others may write
constexpr intptr_t kOpenReadAlone = 0x20;    // read only, others may read but not write
constexpr intptr_t kOpenWriteAlone = 0x12;   // read and write, others kept out
constexpr intptr_t kOpenWriteShared = 0x42;  // read and write, others may read and write (header lock)

// How long a command waits for a table another process holds (--timeout).
constexpr double kDefaultTimeoutSeconds = 5.0;

class TableSession {
public:
    // Loads the driver (path from --driver, VDL_DRIVER, or the built one).
    // Throws DriverError when it cannot be loaded.
    explicit TableSession(const std::string& driverOverride);
    ~TableSession();

    // Declares the table at `dataFile` with `schema` and binds it.
    void declare(const TableSchema& schema, const std::string& dataFile, bool create);
    // FILE_CREATE; FILE_OPEN with `mode`; FILE_CLOSE. Throw DriverError.
    void create();
    void open(intptr_t mode);
    void close();

    Declaration& decl() { return *decl_; }
    fileObject* file() { return decl_->file(); }
    const TableSchema& schema() const { return schema_; }
    // The declaration's key for key `schemaIndex` of the schema (the
    // declaration may hold temporary keys between them).
    VdlKeyDecl* key(size_t schemaIndex) {
        return schemaIndex < keyPositions_.size() ? decl_->key(keyPositions_[schemaIndex]) : nullptr;
    }

    // One call; throws DriverError unless the error is 0 or `allowed`.
    CallResult run(uint32_t code, VdlKeyDecl* key = nullptr, std::initializer_list<intptr_t> numbers = {},
                   int32_t allowed = 0);

private:
    std::unique_ptr<Driver> driver_;
    std::unique_ptr<Declaration> decl_;
    TableSchema schema_;
    std::vector<size_t> keyPositions_;
    bool open_ = false;
};

// The name of an operation code, for messages.
const char* operationName(uint32_t code);

}  // namespace vdl::cli
