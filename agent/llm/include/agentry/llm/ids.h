#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agentry::llm {

// prefix + "_" + 12 hex digits + 14 random base-62 characters. Ascending ids sort oldest
// first (messages "msg", parts "prt"); descending ids newest first (sessions "ses").
std::string ascending_id(std::string_view prefix);
std::string descending_id(std::string_view prefix);
// Later ids sort after an id a client supplied.
void observe_id(std::string_view id);
bool has_prefix(std::string_view id, std::string_view prefix);

int64_t now_ms();

}  // namespace agentry::llm
