// JSON text as vdl reads it (schemas, input lines): nesting is bounded
// before the text is parsed, so that no value is built deeper than vdl can
// print or take apart without running out of stack, and an object that
// names a member twice is refused rather than quietly keeping one value.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "schema.h"

namespace vdl::cli {

// Deepest nesting of arrays and objects vdl parses.
constexpr size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text`, brackets inside
// strings left out. Malformed text is measured all the same.
size_t jsonDepth(std::string_view text);

// Parses `text`. On failure answers a discarded value and sets *problem:
// "malformed JSON", nesting deeper than kMaxJsonDepth, or a member named
// twice in one object (names compared exactly).
template <class Json>
Json parseJson(std::string_view text, std::string* problem) {
    problem->clear();
    if (size_t depth = jsonDepth(text); depth > kMaxJsonDepth) {
        *problem = fmt::format("values nested {} levels deep (at most {})", depth, kMaxJsonDepth);
        return Json(Json::value_t::discarded);
    }
    std::vector<std::set<std::string>> members;  // of each object being read
    std::string twice;
    typename Json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            members.emplace_back();
        } else if (event == Event::object_end) {
            if (!members.empty()) members.pop_back();
        } else if (event == Event::key && !members.empty()) {
            const std::string& name = parsed.template get_ref<const std::string&>();
            if (!members.back().insert(name).second && twice.empty()) twice = name;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) {
        *problem = "malformed JSON";
    } else if (!twice.empty()) {
        *problem = fmt::format("{} is named twice in one object", quotedText(twice));
        return Json(Json::value_t::discarded);
    }
    return value;
}

// A JSON value for a message, never the whole of a long one: a number or
// truth value as written, text quoted and cut short, "a list" or "an
// object" for the others.
template <class Json>
std::string describeJson(const Json& value) {
    if (value.is_string()) return quotedText(value.template get_ref<const std::string&>());
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    return value.dump();
}

}  // namespace vdl::cli
