#pragma once

// Content types of the page's embedded files.

#include <string>
#include <string_view>

namespace zentil::config {

// The content type of a page file, by its extension; files without a known extension are plain
// text when their bytes are UTF-8 text, else binary data.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace zentil::config
