#pragma once

// UTF-8 repair for bytes that come from outside.

#include <string>
#include <string_view>

namespace zentil::utf8 {

// The bytes as UTF-8 text, each invalid sequence (its longest valid prefix) replaced by one
// U+FFFD, the way most decoders do it.
std::string from_lossy(std::string_view bytes);

}  // namespace zentil::utf8
