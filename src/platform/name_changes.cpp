// Removing, renaming and replacing files: the crash points, faults and
// power-loss notes before the system is asked, the same on every system.
// The system calls themselves are in system_io.h.
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

int removeFile(const std::string& path) {
    detail::crashPoint(fault::Step::Remove);
    const std::string target = nativePath(path);
    if (int error = detail::callFault(fault::Call::Remove)) return detail::noteError("remove", error, target);
    detail::noteRemove(path);
    return detail::systemRemove(target);
}

int renameFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Rename);
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    if (int error = detail::callFault(fault::Call::Rename)) return detail::noteError("rename", error, source);
    return detail::systemRename(source, target);
}

int replaceFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Replace);
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    if (int error = detail::callFault(fault::Call::Rename)) return detail::noteError("replace", error, source);
    return detail::systemReplace(source, target);
}

}  // namespace vdl::platform
