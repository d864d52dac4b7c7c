/*
 * Measures bracket nesting in one pass without building a value, which lets parseJson refuse deep
 * text before parsing it.
 */
#include "json_text.h"

namespace vdl::cli {

size_t jsonDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer with nothing open is ignored, so "]][" gives 1 and the unsigned depth
            // cannot wrap.
            --depth;
        }
    }
    return deepest;
}

}  // namespace vdl::cli
