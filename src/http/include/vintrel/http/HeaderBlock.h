// Reading a response header block: lines of "Name: value", each ended by "\r\n" (or "\n").
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace vintrel {

// Calls `visit` with the name and value of every line that holds a ":", in order, both with
// the blanks around them removed; stops early when `visit` returns false.
void for_each_header(
    std::string_view block,
    const std::function<bool(std::string_view name, std::string_view value)>& visit);

// The value of the first line whose name is `name` (in any letter case); nullopt when none.
[[nodiscard]] std::optional<std::string_view> find_header(std::string_view block,
                                                          std::string_view name);

}  // namespace vintrel
