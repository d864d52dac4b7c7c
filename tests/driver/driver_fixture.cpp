/*
 * Gives the driver tests one shared driver and sample files to use with it. The first use loads
 * the library and later ones get the same instance, to which each new declaration is bound. A
 * failed load throws, and the next use tries again.
 */
#include "driver_fixture.h"

#include <stdexcept>

namespace vdl::test {

Driver& driver() {
    static std::unique_ptr<Driver> loaded = [] {
        std::string error;
        auto d = Driver::load(VDL_DRIVER_PATH, &error);
        if (!d) throw std::runtime_error("cannot load the driver: " + error);
        return d;
    }();
    return *loaded;
}

std::unique_ptr<Declaration> declare(const FileDecl& fileDecl) {
    auto decl = std::make_unique<Declaration>(fileDecl);
    driver().bind(*decl);
    return decl;
}

FileDecl sampleDecl(const std::string& name) {
    FileDecl fileDecl;
    fileDecl.name = name;
    fileDecl.attributes = VDL_FO_CREATE;
    fileDecl.fields = {
        {"CUS:NUMBER", FieldType::Long, 4},
        {"CUS:NAME", FieldType::String, 20},
        {"CUS:BALANCE", FieldType::Decimal, 6, {}, 2},
        {"CUS:RATE", FieldType::Real, 8},
        {"CUS:FLAGS", FieldType::Byte, 1},
    };
    // Fields are numbered from 1, so {2, 1} orders by CUS:NAME and then CUS:NUMBER. Only this
    // second key admits duplicates.
    fileDecl.keys = {
        {"CUSKEY1", "CUS:BYNUMBER", 0, {1}},
        {"CUSKEY2", "CUS:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {2, 1}},
    };
    fileDecl.memos = {{"CUS:NOTES", "CUS:NOTES", 1000, 0}};
    return fileDecl;
}

}  // namespace vdl::test
