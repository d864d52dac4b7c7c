/*
 * Turns the declared fields into the descriptors and picture table that a data file stores. One
 * pass in declaration order hands out array and picture numbers, so reordering fields changes the
 * numbers. Limits are enforced by throwing, and then no table is returned.
 */
#include "datafile/field_tables.h"

#include <algorithm>
#include <string>

#include "datafile/field_facts.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {

namespace {

// Pictures count as the same when they agree after one leading "@" is
// dropped; the text stored is the first one met, as declared.
std::string_view pictureKey(std::string_view picture) {
    // Only one "@" goes, so "@n5" and "n5" match but "@@n5" does not match "n5".
    if (!picture.empty() && picture.front() == '@') picture.remove_prefix(1);
    return picture;
}

// Longest picture text we store, so that a picture entry never exceeds 256
// bytes (readers of the table rely on that).
constexpr size_t kMaxPictureText = 255;

}  // namespace

FieldTables buildFieldTables(const Drv_FCB& file) {
    FieldTables t;
    std::vector<uint64_t> groupEnds;  // ends of the enclosing dimensioned groups
    uint32_t arrayNumber = 0;

    for (uint32_t i = 0; file.fields && i < file.fieldCount; ++i) {
        const Drv_FLD& f = file.fields[i];
        // An overlaid field gets no descriptor and uses up no array or picture number.
        if (f.overlaid) continue;

        FieldDescriptor d;
        d.descType = fileTypeOf(f.fieldType, hasPicture(f));
        d.descName = storedFieldName(f.fieldName ? std::string_view(f.fieldName) : std::string_view());
        if (isEmpty(t.fieldNamePrefix)) t.fieldNamePrefix = prefixOf(d.descName);
        d.descOffset = static_cast<uint16_t>(f.fieldOffset);
        d.elementLength = static_cast<uint16_t>(elementLength(f));
        if (f.fieldType == kRtDecimal) {
            // Two digits per byte less one, minus the places: 5 bytes with 2 places give 10 - 1 -
            // 2 = 7 digits before the point.
            int digits = 2 * int{f.typeInfo.decimal.bytesPerElement} - 1 - int{f.typeInfo.decimal.places};
            d.decimalDigits = static_cast<uint8_t>(digits);
            d.decimalPlaces = f.typeInfo.decimal.places;
        }

        // Drops groups that end at or before this field. A group at offset 10 with 20 bytes ends
        // at 30, so a field at 28 is inside it and one at 30 is not.
        std::erase_if(groupEnds, [&](uint64_t end) { return end <= f.fieldOffset; });
        // A single-element field inside a dimensioned group repeats with the group, so it needs an
        // array number too.
        if (elementsOf(f) > 1 || !groupEnds.empty()) {
            if (++arrayNumber > UINT16_MAX) throw Error(VDL_E_LAYOUT, "too many array fields");
            d.arrayNumber = static_cast<uint16_t>(arrayNumber);
            if (f.fieldType == kRtGroup) groupEnds.push_back(uint64_t{f.fieldOffset} + f.fieldSize);
        }

        if (std::string_view picture = pictureOf(f); !picture.empty()) {
            if (picture.size() > kMaxPictureText) throw Error(VDL_E_LAYOUT, "picture longer than 255 characters");
            auto same = [&](const PictureEntry& e) { return pictureKey(e.text) == pictureKey(picture); };
            auto it = std::find_if(t.pictures.begin(), t.pictures.end(), same);
            if (it == t.pictures.end()) {
                t.pictures.push_back(PictureEntry{std::string(picture)});
                it = t.pictures.end() - 1;
            }
            // Numbered from 1 because 0 means no picture; fields with matching pictures share one
            // entry.
            d.pictureNumber = static_cast<uint16_t>(it - t.pictures.begin() + 1);
        }
        t.fields.push_back(d);
    }
    // Checked after the loop, yet a picture number cut to 16 bits above never gets out, because
    // the throw discards the tables.
    if (t.fields.size() > UINT16_MAX || t.pictures.size() > UINT16_MAX) throw Error(VDL_E_LAYOUT, "too many fields");
    t.arrayNumbers = static_cast<uint16_t>(arrayNumber);
    return t;
}

}  // namespace vdl::datafile
