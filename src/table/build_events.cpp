/*
 * Raises the events by which a deferred build reports to the program, and turns the answers into a
 * result for the build. Progress goes through the installed runner, or straight to Wsl$DoEvent
 * when there is none; completion always goes straight. Both save the current operation before the
 * event and put it back only if the file object still points at the same block.
 */
#include "table/build_events.h"

#include <atomic>

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

std::atomic<UnlockedEventRunner> unlockedRunner{nullptr};

int32_t deliverUnlocked(uint32_t event, int32_t argument) {
    const UnlockedEventRunner runner = unlockedRunner.load();
    return runner != nullptr ? runner(event, argument) : Wsl$DoEvent(event, argument);
}

}  // namespace

void setUnlockedEventRunner(UnlockedEventRunner runner) { unlockedRunner.store(runner); }

bool deferredRun(const Drv_FCB* fcb) { return (fcb->stateFlags & VDL_SF_DEFERRED_RUN) != 0; }

uint32_t progressStep(uint32_t records, int16_t setting) {
    int32_t divisor = 101 - int32_t{setting};
    // A setting of 101 would divide by zero; it reports as rarely as 100.
    if (divisor == 0) divisor = 1;
    const int64_t quotient = int64_t{records} / divisor;
    // Only the low 16 bits count: 7,000,000 records at setting 1 give 70,000, which becomes 4,464
    // and passes the bounds below.
    const uint16_t step = static_cast<uint16_t>(quotient);
    if (step < 100) return 100;
    if (step > 10000) return 10000;
    return step;
}

ProgressAnswer raiseProgress(Drv_FCB* fcb, uint16_t percent) {
    fcb->progressPercent = percent;
    // Fetched before the event, because afterwards fcb may not be read until file->block has been
    // compared with it.
    fileObject* file = fcb->fileObject;
    const uint32_t operation = fcb->currentOp;
    const bool markedOpen = (fcb->stateFlags & VDL_SF_OPEN) != 0;
    if (!markedOpen) fcb->stateFlags |= VDL_SF_OPEN;
    const int32_t answer = deliverUnlocked(kBuildProgressEvent, 0);
    // The program may have closed the file, or destroyed its blocks, while
    // it handled the event.
    if (file == nullptr || file->block != fcb) return ProgressAnswer::BlockGone;
    fcb->currentOp = operation;
    // The bit was set before the event, so finding it clear means it was cleared meanwhile.
    if (!(fcb->stateFlags & VDL_SF_OPEN)) return ProgressAnswer::FileGone;
    if (!markedOpen) fcb->stateFlags &= ~VDL_SF_OPEN;
    return answer != 0 ? ProgressAnswer::Cancel : ProgressAnswer::GoOn;
}

int32_t completeBuild(Drv_FCB* fcb, int32_t error) {
    if (!deferredRun(fcb)) return error;
    fileObject* file = fcb->fileObject;
    const uint32_t operation = fcb->currentOp;
    const int32_t answer = Wsl$DoEvent(kBuildCompleteEvent, 1);
    if (file != nullptr && file->block == fcb) fcb->currentOp = operation;
    if (answer != 0 && error == 0) return VDL_E_CANCELLED;
    return error;
}

}  // namespace vdl::table
