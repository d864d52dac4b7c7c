/*
 * Forms the disk name of each file of a table and hands it to the platform or the runtime to be
 * deleted, copied or renamed. The names are derived afresh from the control blocks on each call:
 * data and memo names from the table's file name, a key's name from its own key block. Both public
 * functions go through data file, memo file and keys in that order and pass over temporary keys.
 * Removal stops at the first error, while copying and renaming go on once the data file is done.
 */
#include "table/table_files.h"

#include "common/file_error.h"
#include "datafile/key_layout.h"
#include "common/open_handles.h"
#include "keys/key_file_name.h"
#include "platform/platform.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

// The extra byte holds the ending zero; copyOrRenameTable refuses a target that would not fit with
// it.
constexpr uint32_t kNameSize = datafile::kRegistryNameSize + 1;

// A file name formed by the runtime's name completion (flag 0 adds the
// extension to a name without one, 1 puts it in place of the name's own).
int32_t formName(const char* from, const char* extension, int32_t flag, std::string* name) {
    char out[kNameSize] = {};
    // A null name is completed as an empty one, and *name changes only on success.
    if (int32_t err = _drv_ChkName(from ? from : "", extension, flag, out, sizeof out)) return err;
    *name = out;
    return 0;
}

int32_t keyFileName(const Drv_KCB& key, std::string* name) {
    char out[kNameSize] = {};
    if (int32_t err = keys::makeKeyFileName(key, out, sizeof out)) return err;
    *name = out;
    return 0;
}

bool hasMemo(const Drv_FCB* fcb) { return fcb->memoCount > 0; }

int32_t removeOne(const std::string& name) {
    const int err = platform::removeFile(name);
    return err == 0 ? 0 : fileError(err);
}

// The extension of a file name: the text from its last ".", unless a
// directory separator follows that dot.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    // The separator test keeps a dot in a directory name from counting: "a.b/c" gives nothing,
    // "c.k01" gives ".k01".
    if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return {};
    return name.substr(dot);
}

}  // namespace

int32_t removeTable(Drv_FCB* fcb) {
    std::string name;
    if (int32_t err = formName(fcb->fileName, ".DAT", 0, &name)) return err;
    if (int32_t err = removeOne(name)) return err;
    if (hasMemo(fcb)) {
        // Flag 1, since the table's name may carry its own extension: "items.tbl" has the memo
        // file "items.MEM".
        if (int32_t err = formName(fcb->fileName, ".MEM", 1, &name)) return err;
        if (int32_t err = removeOne(name)) return err;
    }
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        const Drv_KCB& key = fcb->keys[i];
        if (datafile::isTemporaryKey(key)) continue;
        if (int32_t err = keyFileName(key, &name)) return err;
        if (int32_t err = removeOne(name)) return err;
    }
    return 0;
}

int32_t copyOrRenameTable(Drv_FCB* fcb, const std::string& target, bool rename) {
    if (target.size() >= kNameSize) return VDL_E_NO_NAME;
    const int32_t flag = rename ? 1 : 0;
    const bool directory = _drv_PathIsDirectory(target.c_str()) != 0;
    std::string source;
    std::string to = target;
    if (int32_t err = formName(fcb->fileName, ".DAT", 0, &source)) return err;
    if (!directory) {
        if (int32_t err = formName(target.c_str(), ".DAT", 0, &to)) return err;
    }
    int32_t result = _drv_CopyOrRenameFile(source.c_str(), to.c_str(), flag);
    if (result != 0) return result;
    // From here a failure does not stop the others: the answer is the last
    // file's.
    auto companion = [&](int32_t named, const std::string& extension) {
        // A name that could not be formed is answered before `source` is used, because `source`
        // may then still hold the previous file's name.
        if (named != 0) return named;
        std::string companionTarget = target;
        if (!directory) {
            // Starts from the completed data file name, so the target "copy" becomes "copy.DAT"
            // and then "copy.MEM".
            if (int32_t err = formName(to.c_str(), extension.c_str(), 1, &companionTarget)) return err;
        }
        return _drv_CopyOrRenameFile(source.c_str(), companionTarget.c_str(), flag);
    };
    if (hasMemo(fcb)) result = companion(formName(fcb->fileName, ".MEM", 1, &source), ".MEM");
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        const Drv_KCB& key = fcb->keys[i];
        if (datafile::isTemporaryKey(key)) continue;
        // A statement of its own: extensionOf reads the `source` filled here, and the order in
        // which call arguments are evaluated is not fixed.
        const int32_t named = keyFileName(key, &source);
        result = companion(named, named == 0 ? extensionOf(source) : std::string());
    }
    return result;
}

}  // namespace vdl::table
