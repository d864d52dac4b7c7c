#include "ui/select_file.h"

#include "vdl/codes.h"

namespace vdl::ui {

int32_t selectFile(SelectFileRequest&) {
    // No window services are reached from the driver yet: the window cannot
    // be shown.
    return VDL_E_NOT_SERVED;
}

}  // namespace vdl::ui
