// question: asks the user one or more questions with options and waits for the answers.

#include "agentry/tools/acting_tools.h"
#include "tool_support.h"

namespace agentry::tools {
using nlohmann::json;

namespace {

// Execution checks the whole list before anyone is asked, so one malformed question rejects the
// call and the user never sees half of it. The answers come back by position and are written out
// as one sentence for the model, with the raw form kept in the metadata.
class QuestionTool final : public Tool {
 public:
  std::string name() const override { return "question"; }
  std::string kind() const override { return "question"; }
  std::string description() const override {
    return "Asks the user questions and waits for the answers. Each question has a short header, the question, "
           "options to choose from (label and optional description) and 'multiple' when several may be chosen; the "
           "user may also type an answer of their own.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"questions",
               {{"type", "array"},
                {"items",
                 {{"type", "object"},
                  {"properties",
                   {{"header", {{"type", "string"}, {"description", "Short label, at most 12 characters"}}},
                    {"question", {{"type", "string"}}},
                    {"options",
                     {{"type", "array"},
                      {"items",
                       {{"type", "object"},
                        {"properties", {{"label", {{"type", "string"}}}, {"description", {{"type", "string"}}}}},
                        {"required", json::array({"label"})}}}}},
                    {"multiple", {{"type", "boolean"}}}}},
                  {"required", json::array({"header", "question", "options"})}}}}}}},
            {"required", json::array({"questions"})}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    auto it = input.find("questions");
    if (it == input.end() || !it->is_array() || it->empty())
      return std::unexpected("The 'questions' parameter must be a non-empty list");
    if (it->size() > 20) return std::unexpected("Too many questions (at most 20)");
    // The questions are rebuilt instead of passed on, so only the fields copied below reach
    // ctx.ask and any others are dropped.
    json questions = json::array();
    for (const auto& q : *it) {
      if (!q.is_object() || !q.contains("question") || !q["question"].is_string())
        return std::unexpected("Every question needs a 'question' string");
      json options = json::array();
      if (q.contains("options") && !q["options"].is_array()) return std::unexpected("'options' must be a list");
      // A question without options is accepted and gets an empty list, although the schema asks
      // for the key.
      for (const auto& o : q.value("options", json::array())) {
        if (!o.is_object() || !o.contains("label") || !o["label"].is_string())
          return std::unexpected("Every option needs a 'label' string");
        json option = {{"label", o["label"]}};
        // A description of the wrong type is dropped, whereas a bad label fails the call.
        if (o.contains("description") && o["description"].is_string()) option["description"] = o["description"];
        options.push_back(std::move(option));
      }
      json entry = {{"header", q.value("header", "")}, {"question", q["question"]}, {"options", options}};
      if (q.contains("multiple") && q["multiple"].is_boolean()) entry["multiple"] = q["multiple"];
      questions.push_back(std::move(entry));
    }
    // The callback is optional. It is tested after the input, so malformed questions are reported
    // as such even where asking is impossible.
    if (!ctx.ask) return std::unexpected("Questions cannot be asked here");
    auto answers = ctx.ask(questions, ctx.stop);
    if (!answers) {
      // A failed ask also calls stop_run where one is set, before the error goes back as the
      // tool's result.
      if (ctx.stop_run) ctx.stop_run();
      return std::unexpected(answers.error());
    }
    std::string text = "User has answered your questions:";
    for (size_t i = 0; i < questions.size(); ++i) {
      std::string joined;
      // There may be fewer answers than questions; the missing ones, like empty ones, end up as
      // "Unanswered". Each answer must be a JSON string, since get<std::string> throws on other
      // types.
      if (i < answers->size())
        for (const auto& a : (*answers)[i]) joined += (joined.empty() ? "" : ", ") + a.get<std::string>();
      // For the question "Colour?" with the answers red and blue this adds "Colour?"="red, blue",
      // quotes included. A semicolon follows between questions and a full stop after the last.
      text += " \"" + questions[i]["question"].get<std::string>() + "\"=\"" + (joined.empty() ? "Unanswered" : joined) + "\"";
      text += i + 1 < questions.size() ? ";" : ".";
    }
    text += " You can now continue with the user's answers in mind.";
    const size_t n = questions.size();
    return ToolResult{.title = "Asked " + std::to_string(n) + (n == 1 ? " question" : " questions"),
                      .output = text,
                      .metadata = {{"answers", *answers}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_question_tool() { return std::make_shared<QuestionTool>(); }

}  // namespace agentry::tools
