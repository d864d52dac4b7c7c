// The runtime's model of a window read from a definition text, shared by
// the scripted event loop and the terminal front end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdl::runtime {

struct Control {
    int32_t number = 0;
    std::string kind;
    int32_t y = 0;
    uint32_t limit = 0;
    std::string text;
    std::string explanation;
    std::string value;  // an entry's text
    uint8_t* bound = nullptr;
    bool hidden = false;
};

}  // namespace vdl::runtime

struct VdlWindow {
    std::string name, title, font, help;
    int32_t height = 0;
    int32_t focus = 0;
    bool terminal = false;  // run by the terminal front end
    std::vector<vdl::runtime::Control> controls;

    vdl::runtime::Control* control(int32_t number) {
        if (number == 0) return nullptr;
        for (vdl::runtime::Control& c : controls)
            if (c.number == number) return &c;
        return nullptr;
    }
};

