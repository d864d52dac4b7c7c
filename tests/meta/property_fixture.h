// Property calls as a program makes them, and a table that exercises the
// property forms: fields of every kind (a group with an array member, an
// overlay, a picture, a decimal), a binary memo and keys with attributes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver_fixture.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {

inline CallResult getProp(fileObject* file, int32_t property, intptr_t n = 0) {
    return call(file, FILE_GETPROP, nullptr, {n}, {std::to_string(property)});
}

inline CallResult getKeyProp(VdlKeyDecl* key, int32_t property, intptr_t n = 0) {
    return call(key->file, KEY_GETPROP, key, {n}, {std::to_string(property)});
}

// FILE_SETPROP pops the value first, then the property number.
inline int32_t setProp(fileObject* file, int32_t property, const std::string& value, intptr_t n = 0) {
    return call(file, FILE_SETPROP, nullptr, {n}, {value, std::to_string(property)}).error;
}

inline std::string addressText(const void* address) {
    return std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(address)));
}

inline constexpr uint32_t kKeyWord = 0xFFFFFFF0u;

inline FileDecl propertyDecl(const std::string& name) {
    FileDecl d;
    d.name = name;
    d.attributes = VDL_FO_CREATE | VDL_FO_OEM | VDL_FO_ATTR_08;  // create, OEM, reclaim
    d.driverString = "MAINTAINHEADERTIME=ON";
    d.runtimeWord = 7;
    d.fields = {
        {"P:NUMBER", FieldType::Long, 4},                                    // 1
        {"P:NAME", FieldType::String, 20, {}, 0, "@s20", {}, "Name"},         // 2
        {"P:AMOUNT", FieldType::Decimal, 6, {}, 2},                          // 3
        {"P:GROUP", FieldType::Group, 0, {}, 0, {}, {                        // 4
            {"P:SHORT", FieldType::Short, 2},                                // 5
            {"P:BYTES", FieldType::Byte, 1, {3}},                            // 6
        }},
        {"P:OVER", FieldType::String, 4, {}, 0, {}, {}, {}, "P:NUMBER"},     // 7
    };
    d.keys = {
        {"PKEY1", "P:BYNUMBER", 0, {1}, kKeyWord},
        {"PKEY2", "P:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE | VDL_KEY_ATTR_0002 | VDL_KEY_ATTR_0010, {2, 1}},
        {"PIDX3", "P:BYAMOUNT", VDL_KEY_INDEX, {3}},
    };
    d.memos = {{"PMEMO", "P:NOTES", 100, VDL_MEMO_BINARY}};
    return d;
}

}  // namespace vdl::test
