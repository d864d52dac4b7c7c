// The option builder's switches: each a word of the driver string bound to
// a byte, read from the string (parse) and written back (format).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vdl::ui {

constexpr int kSwitchByte = 1;  // a byte switched between 0 and 1

struct Switch {
    std::string name;          // upper case, at most 30 characters
    uint8_t* value = nullptr;
    std::string defaultValue;  // the value that is not written, as text
    std::string trueValue;     // at most 6 characters each
    std::string falseValue;
    int kind = kSwitchByte;
};

class SwitchTable {
public:
    // Registering sets the byte to the default.
    void add(const std::string& name, uint8_t* value, const std::string& defaultValue, const std::string& trueValue,
             const std::string& falseValue);
    // Sets the switches the driver string names. Each fault is shown through
    // `message` and the parse goes on.
    void parse(const std::string& text, const std::function<void(const std::string&)>& message);
    // "/NAME=VALUE " for each switch away from its default, in name order.
    std::string format() const;

private:
    void sort();
    const Switch* find(const std::string& upperName) const;
    std::vector<Switch> switches_;
};

}  // namespace vdl::ui
