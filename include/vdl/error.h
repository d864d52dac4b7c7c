// The one error type of the driver and its runtime: an operation that cannot
// go on throws it with the error code to post; the driver entry catches it.
#ifndef VDL_ERROR_H
#define VDL_ERROR_H

#include <cstdint>
#include <exception>
#include <string>

// Default visibility both where the runtime defines these and where the
// driver (built with hidden visibility) uses them. On Windows the runtime's
// DLL exports it; users import it by name.
#if defined(_WIN32)
#if defined(VDL_BUILDING_RUNTIME)
#define VDL_ERROR_API __declspec(dllexport)
#else
#define VDL_ERROR_API
#endif
#else
#define VDL_ERROR_API __attribute__((visibility("default")))
#endif

namespace vdl {

class VDL_ERROR_API Error : public std::exception {
public:
    explicit Error(int32_t code, std::string text = {});
    ~Error() override;
    int32_t code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    int32_t code_;
    std::string text_;
};

// Throws Error(code) unless code is 0.
inline void check(int32_t code) {
    if (code != 0) throw Error(code);
}

}  // namespace vdl

#endif
