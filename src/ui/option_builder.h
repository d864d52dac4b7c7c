// The option builder: a window of check boxes that edits a declaration's
// driver string, reached through the driver's interface object.
#pragma once

#include <atomic>
#include <cstdint>

namespace vdl::ui {

class OptionBuilder {
public:
    // A new object has the count 0; the first release frees it.
    static OptionBuilder* make() { return new OptionBuilder; }

    uint32_t link();
    // At 0 the object is freed and the answer is 0; otherwise the new count.
    uint32_t release();
    bool supports(int32_t n) const { return n == 2; }
    // Runs the builder on the driver string in `buffer` (a C string of at
    // most size - 1 characters): 1 after OK, with the switches written
    // back; 0 after Cancel or when the window cannot be shown, the buffer
    // unchanged.
    int32_t window(uint32_t size, char* buffer);

    uint32_t count() const { return count_.load(); }

private:
    OptionBuilder() = default;
    std::atomic<uint32_t> count_{0};
    uint8_t ignoreStatus_ = 0;
    uint8_t maintainHeader_ = 0;
};

}  // namespace vdl::ui
