// The select-file window: asks for a data file's name and, when wanted, its
// owner and an options text.
#pragma once

#include <cstdint>
#include <string>

namespace vdl::ui {

struct SelectFileRequest {
    std::string title;
    std::string filter;            // "text|pattern|text|pattern"
    std::string defaultExtension;  // ".DAT"
    char* fileName = nullptr;      // in: starting name; out: chosen name
    uint32_t fileNameSize = 0;
    char* owner = nullptr;         // out: the owner typed
    uint32_t ownerSize = 0;
    char* options = nullptr;       // out: the options typed
    uint32_t optionsSize = 0;
    bool ownerField = false;
    bool optionsField = false;
};

// Runs the window. 0 after OK (the buffers hold what was typed), 37 after
// Cancel, or the error of the window services (80 when the runtime offers
// none).
int32_t selectFile(SelectFileRequest& request);

}  // namespace vdl::ui
