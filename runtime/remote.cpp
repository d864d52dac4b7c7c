// The remote service of the host. This runtime has none: all four addresses
// are 0, which the driver answers with "not served".
#include "vdl/runtime.h"

extern "C" {

VDL_RT_API VdlFindRemoteDriverFn _FindRemoteDriver = nullptr;
VDL_RT_API VdlFindRemoteFileFn _FindRemoteFile = nullptr;
VDL_RT_API VdlCallRemoteFileFn _CallRemoteFile = nullptr;
VDL_RT_API VdlDestroyRemoteFileFn _DestroyRemoteFile = nullptr;

}  // extern "C"
