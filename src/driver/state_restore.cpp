// FILE_RESTORESTATE: the saved state is brought back by running the
// runtime's own file statements, which come back into the driver on this
// thread. Their errors are not the program's: the saved error state is put
// back at the end.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "driver/file_state.h"
#include "driver/state_object.h"
#include "driver/state_statements.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::driver {

namespace {

bool isSequenceStep(uint32_t code) { return code == FILE_NEXT || code == FILE_PREV || code == FILE_SKIP; }

// The key's block when it belongs to this block's keys.
Drv_KCB* keyBlockOf(const Drv_FCB* fcb, const VdlKeyDecl* key) {
    if (!key || !key->block || !fcb->keys) return nullptr;
    if (key->block < fcb->keys || key->block >= fcb->keys + fcb->keyCount) return nullptr;
    return key->block;
}

// Leaves the saved sequence position for the next FILE_NEXT, FILE_PREV or
// FILE_SKIP to re-synchronise on, with the key it belongs to (a program's
// other use of the file may have moved the sequence to another key).
void leaveResync(const FileState& s, fileObject* file) {
    Drv_FCB* fcb = file->block;
    if (!fcb) return;
    const std::string& p = s.sequencePosition;
    if (!fcb->resyncPosition || fcb->resyncPositionLength != p.size()) {
        std::free(fcb->resyncPosition);
        fcb->resyncPosition = static_cast<uint8_t*>(std::malloc(p.empty() ? 1 : p.size()));
        fcb->resyncPositionLength = fcb->resyncPosition ? static_cast<uint32_t>(p.size()) : 0;
    }
    if (fcb->resyncPosition && !p.empty()) std::memcpy(fcb->resyncPosition, p.data(), p.size());
    fcb->sequenceKey = keyBlockOf(fcb, s.sequenceKey);
}

// Step 7: the last positioning done before the save, done again.
void replayPositioning(const FileState& s, uint32_t positionOp, fileObject* file) {
    VdlKeyDecl* key = s.sequenceKey;
    switch (positionOp) {
        case FILE_SETf: Vdl$FILE_SETf(file); break;
        case FILE_SETfk:
            if (s.setFileKeyObject) Vdl$FILE_SETfk(s.setFileKeyObject);
            break;
        case FILE_SETfl: Vdl$FILE_SETfl(file, static_cast<int32_t>(s.setArgument)); break;
        case FILE_SETk:
            if (key) Vdl$FILE_SETk(key);
            break;
        case FILE_SETkk:
            if (key) Vdl$FILE_SETkk(key, key);
            break;
        case FILE_SETkl:
            if (key) Vdl$FILE_SETkl(key, static_cast<int32_t>(s.setArgument));
            break;
        case FILE_SETkkl:
            if (key) Vdl$FILE_SETkkl(key, key, static_cast<int32_t>(s.setArgument));
            break;
        case FILE_RESETf: statements::resetTo(file, nullptr, s.resetPosition); break;
        case FILE_RESETk:
            if (key) statements::resetTo(file, key, s.resetPosition);
            break;
        case FILE_NEXT:
        case FILE_PREV:
        case FILE_SKIP: leaveResync(s, file); break;
        default: break;
    }
}

// Steps 4 to 7: open or close, stream, lock, the current record, the
// positioning, watch and hold. Answers 35 or 0.
int32_t replay(const FileState& s, fileObject* file) {
    const bool savedOpen = (s.stateFlags & VDL_SF_OPEN) != 0;
    const bool open = file->block && (file->block->stateFlags & VDL_SF_OPEN);
    if (!savedOpen) {
        // Saved while closed: only the buffers and the error state follow.
        if (open) Vdl$FILE_CLOSE(file);
        return 0;
    }
    if (!open) Vdl$FILE_OPEN(file, s.openMode);
    if (s.stateFlags & VDL_SF_STREAMING) Vdl$FILE_STREAM(file);
    if (s.stateFlags & VDL_SF_LOCKED) Vdl$FILE_LOCKf(file);

    int32_t answer = 0;
    uint32_t positionOp = s.lastPositionOp;
    if (s.lastOp == 0) {
        Vdl$FILE_GETfl(file, 0);  // no current record
    } else {
        if (s.stateFlags & VDL_SF_WATCH_400) Vdl$FILE_WATCH(file);
        if (s.stateFlags & VDL_SF_HOLD_1000) Vdl$FILE_HOLDf(file);
        if (isSequenceStep(s.lastOp)) {
            // The record the sequence stood on is read again from the saved
            // position. When it is still the same, the sequence goes on from
            // it as it is; when it is gone, 35, and the next step of the
            // sequence re-synchronises to the record that now follows.
            statements::resetTo(file, s.sequenceKey, s.sequencePosition);
            if (s.lastOp == FILE_PREV)
                Vdl$FILE_PREV(file);
            else
                Vdl$FILE_NEXT(file);
            if (Vdl$ERRORCODE() == 0) {
                if (statements::position(file, s.sequenceKey) == s.sequencePosition)
                    positionOp = 0;
                else
                    answer = VDL_E_NOT_FOUND;
            }
        } else {
            statements::regetTo(file, s.currentPosition);
        }
    }
    replayPositioning(s, positionOp, file);
    if (s.stateFlags & VDL_SF_WATCH_200) Vdl$FILE_WATCH(file);
    if (s.stateFlags & VDL_SF_HOLD_800) Vdl$FILE_HOLDfi(file, static_cast<int32_t>(s.holdSeconds));
    return answer;
}

}  // namespace

int32_t restoreState(Call& call) {
    const uint32_t id = call.numbers[0];
    const bool keepProgramBuffers = (call.numbers[1] & 0xFFu) == 0;
    const FileState* s = findState(id);
    if (!s) return VDL_E_NO_STATE;
    Drv_FCB* fcb = call.fcb;
    if (s->file != fcb->fileObject) return VDL_E_REACTIVATE;
    fileObject* file = s->file;

    const uint32_t options = fcb->runtimeOptions;
    std::optional<BufferSnapshot> programBuffers;
    if (keepProgramBuffers) programBuffers = BufferSnapshot::take(fcb);

    const int32_t answer = replay(*s, file);

    // The statements may have replaced the block: from here on it is the one
    // the file object holds now.
    Drv_FCB* now = file->block;
    if (now) (programBuffers ? *programBuffers : s->buffers).putBack(now);
    s->error.restore();
    if (now) now->runtimeOptions = options;
    call.fcb = now;
    return answer;
}

}  // namespace vdl::driver
