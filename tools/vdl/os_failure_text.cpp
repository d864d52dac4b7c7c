#include "os_failure_text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/core.h>

namespace vdl::cli {

namespace {

constexpr int32_t kFolded = 5;  // the driver's number for system errors of 19 or more
constexpr int32_t kFirstFolded = 19;
constexpr int32_t kShareConflict = 13;
constexpr int32_t kMemoFailed = 73;
constexpr int32_t kJournalFailed = 48;

bool callIs(const VdlOsFailure& f, std::string_view call) {
    return std::string_view(f.call, strnlen(f.call, sizeof f.call)) == call;
}

std::string pathOf(const VdlOsFailure& f) { return std::string(f.path, strnlen(f.path, sizeof f.path)); }

bool endsWithMemoSuffix(const std::string& path) {
    constexpr std::string_view kSuffix = ".MEM";
    if (path.size() < kSuffix.size()) return false;
    for (size_t i = 0; i < kSuffix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(path[path.size() - kSuffix.size() + i])) != kSuffix[i]) return false;
    return true;
}

// What the call was doing, to go before the file's name.
std::string doing(const VdlOsFailure& f) {
    struct Verb {
        std::string_view call, doing;
    };
    static constexpr Verb kVerbs[] = {
        {"open", "opening"},         {"create", "creating"},
        {"read", "reading"},         {"write", "writing"},
        {"size", "reading the size of"}, {"truncate", "resizing"},
        {"flush", "flushing"},       {"sync directory", "syncing the directory"},
        {"close", "closing"},        {"remove", "removing"},
        {"rename", "renaming"},      {"replace", "putting in place"},
        {"copy", "copying"},         {"temporary", "creating a temporary file in"},
    };
    for (const Verb& v : kVerbs)
        if (callIs(f, v.call)) return std::string(v.doing);
    return fmt::format("{} of", std::string_view(f.call, strnlen(f.call, sizeof f.call)));
}

// The system's words for the error, starting in lower case as our messages do.
std::string systemWords(int osErrno) {
    std::string words = std::strerror(osErrno);
    if (!words.empty() && words.size() > 1 && std::islower(static_cast<unsigned char>(words[1])))
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace

bool failureExplains(int32_t code, const VdlOsFailure& f) {
    if (f.osErrno == 0 || callIs(f, "lock") || callIs(f, "unlock")) return false;
    if (callIs(f, "share")) return code == kShareConflict;
    if (code == f.error) return true;
    if (code == kFolded) return f.error >= kFirstFolded;
    // The memo's 73 and the journal's 48 stand for any failure of their
    // files; an open that found no file on the way there (a transaction
    // log looked for and not there) is none of theirs.
    if (code == kMemoFailed) return endsWithMemoSuffix(pathOf(f));
    if (code == kJournalFailed) return !callIs(f, "open");
    return false;
}

std::string failureText(int32_t code, const VdlOsFailure& f) {
    if (!failureExplains(code, f)) return {};
    if (callIs(f, "share")) return fmt::format("the table is in use by another process; error {}", code);
    const std::string path = pathOf(f);
    const bool refused = f.osErrno == EACCES || f.osErrno == EPERM || f.osErrno == EROFS;
    // A file that exists and may not be changed: the usual case of a table
    // copied from a medium that cannot be written, or made read-only.
    if (refused && !path.empty() && (callIs(f, "open") || callIs(f, "write") || callIs(f, "truncate"))) {
        const char* why = f.osErrno == EROFS ? " (its file system is mounted read-only)" : "";
        return fmt::format("permission denied: {} is read-only{} (error {})", path, why, code);
    }
    const std::string where = path.empty() ? doing(f) : fmt::format("{} {}", doing(f), path);
    const std::string words = refused ? std::string("permission denied") : systemWords(f.osErrno);
    return fmt::format("{} ({}; error {})", words, where, code);
}

}  // namespace vdl::cli
