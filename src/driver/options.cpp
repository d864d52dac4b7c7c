/*
 * Turns option text into flag bits and a recovery time on the file block, or answers a question
 * about its current record. The same matcher serves the declaration's driver string, split option
 * by option, and single run-time commands, and its runTime argument keeps activation from setting
 * the recovery time. Options match by prefix, so most text after an option word goes unchecked.
 */
#include "driver/options.h"

#include <cstdlib>
#include <cstring>

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::driver {

namespace {

constexpr uint8_t kStatusDeleted = 0x10;
constexpr uint8_t kStatusHeld = 0x40;
// Options longer than this are cut for matching; no option word or value
// needs more.
constexpr size_t kMaxOption = 255;

bool startsWith(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

// A switch whose value part switches it: `onWord` decides whether a value
// beginning with it sets ("ON") or clears ("OFF") the bit.
void applySwitch(Drv_FCB* fcb, const char* rest, uint32_t bit, bool offClears, std::string& answer) {
    // Taken before any change, so a command that switches the bit answers its former state;
    // without an equal sign the call is only a query.
    answer = onOff((fcb->fileFlags & bit) != 0);
    const char* cursor = rest;
    if (!_drv_hasEqualSign(&cursor)) return;
    bool on;
    // offClears decides what an unrecognised value does: "=1" sets the bit when it is true and
    // clears it when it is false.
    if (offClears)
        on = std::strncmp(cursor, "OFF", 3) != 0;
    else
        on = std::strncmp(cursor, "ON", 2) == 0;
    if (on)
        fcb->fileFlags |= bit;
    else
        fcb->fileFlags &= ~bit;
}

int32_t statusQuery(Drv_FCB* fcb, uint8_t bit, std::string& answer) {
    // With this flag clear the answer is OFF even without a current record; a valid one is
    // required only past this test.
    if (!(fcb->fileFlags & VDL_FF_DELETED_VISIBLE)) {
        answer = "OFF";
        return 0;
    }
    if (!(fcb->fileFlags & VDL_FF_CURRENT_VALID) || fcb->currentRecord == 0) return VDL_E_END;
    answer = onOff((fcb->currentPrefix[0] & bit) != 0);
    return 0;
}

}  // namespace

int32_t applyOption(Drv_FCB* fcb, const char* option, std::string& answer, bool runTime) {
    answer.clear();
    char text[kMaxOption + 1];
    std::strncpy(text, option ? option : "", kMaxOption);
    // strncpy leaves out the terminator when the option fills all 255 characters.
    text[kMaxOption] = '\0';
    _drv_Strup(text);

    if (startsWith(text, "RECOVER=")) {
        if (!runTime) return 0;
        long seconds = std::atol(text + 8);
        // Text without a number reads as 0, and a negative value such as -5 is stored as 0, since
        // the field is unsigned.
        fcb->recoverSeconds = seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
        return 0;
    }
    if (startsWith(text, "IGNORESTATUS")) {
        // Refused on a shared file even when the option carries no value and would only query.
        if (fcb->fileFlags & VDL_FF_SHARED) return VDL_E_SHARED_STATUS;
        applySwitch(fcb, text + 12, VDL_FF_DELETED_VISIBLE, true, answer);
        return 0;
    }
    if (startsWith(text, "DELETED")) return statusQuery(fcb, kStatusDeleted, answer);
    if (startsWith(text, "HELD")) return statusQuery(fcb, kStatusHeld, answer);
    if (startsWith(text, "IGNORECORRUPTIONS")) {
        applySwitch(fcb, text + 17, VDL_FF_SKIP_KEY_COUNT, false, answer);
        return 0;
    }
    if (startsWith(text, "MAINTAINHEADERTIME")) {
        applySwitch(fcb, text + 18, VDL_FF_MAINTAIN_TIME, false, answer);
        return 0;
    }
    return 0;  // unknown options are ignored
}

int32_t applyDriverString(Drv_FCB* fcb) {
    if (!fcb->driverString) return 0;
    const char* cursor = fcb->driverString;
    int32_t err = 0;
    char option[kMaxOption + 1];
    std::string answer;
    // Each pass consumes at least one character, so the loop ends.
    for (size_t guard = std::strlen(cursor) + 1; guard > 0; --guard) {
        err = _drv_NextDrvStr(&cursor, option, sizeof option);
        if (option[0] == '\0') break;
        err = applyOption(fcb, option, answer, false);
    }
    return err;
}

}  // namespace vdl::driver
