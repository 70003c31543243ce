#pragma once

// Markdown to HTML for the page: CommonMark with the table, strikethrough, autolink and
// task-list extensions, raw HTML written unchanged (the page sanitises), and every link marked
// as external so that the page opens it in the system browser.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace zentil::markdown {

std::string render_markdown(std::string_view markdown);

// Command `parse_markdown_command` (markdown): the HTML as a JSON string; never fails.
std::expected<nlohmann::ordered_json, std::string> parse_markdown_command(const std::string& markdown);

}  // namespace zentil::markdown
