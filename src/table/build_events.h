// The events a deferred build raises for the program: progress while the
// records are read (0xA241, argument 0), completion at the end (0xA242,
// argument 1). Events are raised only while the build runs deferred
// (stateFlags VDL_SF_DEFERRED_RUN).
//
// A progress event is delivered with the driver's lock released, so that
// the program may use other files meanwhile; the lock belongs to the
// driver's entry, which installs the function that releases it around the
// event. Without one (code that calls the builds directly), the event is
// delivered as it is.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

constexpr uint32_t kBuildProgressEvent = 0xA241;
constexpr uint32_t kBuildCompleteEvent = 0xA242;

// Delivers an event with the driver's lock released and taken back.
using UnlockedEventRunner = int32_t (*)(uint32_t event, int32_t argument);
void setUnlockedEventRunner(UnlockedEventRunner runner);

bool deferredRun(const Drv_FCB* fcb);

// How often a build reports: every `step` records, from the program's
// progress setting (101 - setting divides the record count, the result
// taken as 16 bits and held to 100..10000).
uint32_t progressStep(uint32_t records, int16_t setting);

// The outcome of a progress event.
enum class ProgressAnswer {
    GoOn,
    Cancel,     // the program asked to stop: the build answers 93
    FileGone,   // the program closed the file: the build is abandoned
    BlockGone,  // the program destroyed the file's blocks: abandoned, and
                // nothing of the block may be touched any more
};

// Sets the progress percentage and raises the progress event: the
// operation in progress is kept across it, and the file is marked open for
// its duration when it was not.
ProgressAnswer raiseProgress(Drv_FCB* fcb, uint16_t percent);

// The completion event of a deferred build: a non-zero answer turns a
// success into 93; an error given stays. Does nothing when not deferred.
int32_t completeBuild(Drv_FCB* fcb, int32_t error);

}  // namespace vdl::table
