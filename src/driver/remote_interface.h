// The driver's interface object for design-time tools: made by the factory
// whose address stands in the registration record. It imports a data file's
// structure into a file object's blocks and opens the option builder.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/option_builder.h"
#include "vdl/abi.h"

namespace vdl::driver {

// The option builder's own object (src/ui); the interface object holds one
// reference.
using OptionBuilderObject = ui::OptionBuilder;

// The common part of the tools' objects: a reference count and a hook run
// just before the object destroys itself.
class CInterface {
public:
    virtual ~CInterface() = default;
    virtual void BeforeDispose() {}
    std::atomic<int32_t> referenceCount{0};
};

// The operations of the driver's table, in their fixed order; the
// destructor and the deleting destructor close it.
class DriverInterfaceTable {
public:
    virtual void addReference() = 0;
    // True when this drop destroyed the object (the count fell below 0).
    virtual bool dropReference() = 0;
    virtual bool supports(int32_t n) = 0;
    // Imports the structure of the file object's data file; answers the error.
    virtual int32_t import(fileObject* file) = 0;
    // Runs the option builder on the driver string in `buffer` (a C string
    // of at most size - 1 characters); true after OK.
    virtual bool openOptionBuilder(uint32_t size = 0, char* buffer = nullptr) = 0;
    virtual ~DriverInterfaceTable() = default;
};

class DriverInterface final : public DriverInterfaceTable, public CInterface {
public:
    explicit DriverInterface(OptionBuilderObject* builder) : builder_(builder) {}
    void addReference() override;
    bool dropReference() override;
    bool supports(int32_t n) override;
    int32_t import(fileObject* file) override;
    bool openOptionBuilder(uint32_t size = 0, char* buffer = nullptr) override;
    ~DriverInterface() override;

    int32_t references() const { return referenceCount.load(); }

private:
    OptionBuilderObject* builder_;
};

// The factory named in the registration record.
using InterfaceFactory = DriverInterfaceTable* (*)();
DriverInterfaceTable* makeInterface();

}  // namespace vdl::driver
