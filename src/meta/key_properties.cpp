// KEY_GETPROP. Properties of the key itself ignore n; the two component
// properties take component n (1 to the component count, else empty).
#include "meta/properties.h"
#include "meta/property_answer.h"
#include "meta/property_numbers.h"

namespace vdl::meta {

int32_t getKeyProperty(const Drv_KCB* key, int32_t property, int32_t n, PropertyText* result) {
    using namespace prop;
    *result = {};
    if (!key) return 0;
    const uint8_t a = key->keyAttributes;
    // Components count from 1: with 3 of them, n = 3 takes components[2], while 0 and 4 give null,
    // and both component properties then stay empty.
    const Drv_Component* component =
        key->components && n >= 1 && static_cast<uint32_t>(n) <= key->componentCount ? &key->components[n - 1]
                                                                                      : nullptr;
    switch (property) {
        case kComponentCount: *result = unsignedNumber(key->componentCount); break;
        // Either bit is enough, so an INDEX answers "1" even when its duplicates bit is clear.
        case kDuplicates: *result = flag(a & (VDL_KA_INDEX | VDL_KA_DUPLICATES)); break;
        case kExcludeNulls: *result = flag(a & 0x02u); break;
        case kNoCase: *result = flag(a & VDL_KA_NOCASE); break;
        case kKeyAttribute10: *result = flag(a & 0x10u); break;
        case kName: *result = text(key->keyFileName); break;
        case kSecondName: *result = text(key->keyLabel); break;
        case kKeyRuntimeWord:
            // Without a key object the answer stays empty instead of "0".
            if (key->keyObject) *result = unsignedNumber(key->keyObject->runtimeWord);
            break;
        case kTypeName: *result = text((a & VDL_KA_INDEX) ? "INDEX" : "KEY"); break;
        case kDescending:
            if (component) *result = flag(component->descending != 0);
            break;
        case kComponentField:
            // The answer is one more than the stored number, so a stored 0 gives "1", and an empty
            // answer means there is no such component or field.
            if (component && component->field) *result = unsignedNumber(component->field->fieldNumber + 1u);
            break;
        default: break;
    }
    return 0;
}

}  // namespace vdl::meta
