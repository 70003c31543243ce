/*
 * Turns parsed chat-completion chunks into ordered deltas of text, reasoning and tool calls, while
 * gathering usage, the finish reason and the complete calls. apply() takes one chunk at a time,
 * and slot_for() maps each tool-call piece to its entry in calls_. With think_tags_ set, content
 * goes through the splitter, which parts leading thoughts from the answer. The splitter may hold
 * back what could be part of a tag, so finish() must run after the last chunk or that text is
 * lost.
 */
#include "agentry/llm/stream_assembler.h"

#include <cctype>

#include "zentil/common/random_token.h"

namespace agentry::llm {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

std::string_view ltrim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

// Length of the longest end of `text` that could start `tag`.
size_t partial_tag_suffix(std::string_view text, std::string_view tag) {
  // Starts one short of the full tag because push() has already searched for the whole of it. The
  // longest match wins, so at most 7 characters of the 8-character closing tag are held back.
  for (size_t n = std::min(text.size(), tag.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == tag.substr(0, n)) return n;
  return 0;
}

void emit(std::vector<StreamDelta>& out, StreamDelta::Kind kind, std::string_view text) {
  if (text.empty()) return;
  // Neighbours of the same kind merge into one delta. Tool calls stay apart because each delta
  // carries its own slot.
  if (!out.empty() && out.back().kind == kind && kind != StreamDelta::Kind::ToolCall) {
    out.back().text.append(text);
    return;
  }
  out.push_back({kind, std::string(text), 0});
}

std::string text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // Arguments sent as a JSON object instead of a string end up as their JSON text.
  return value.dump();
}

int64_t int_at(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

}  // namespace

std::string random_call_id() { return "call_" + zentil::random::token(24); }

void ThinkTagSplitter::push(std::string_view content, std::vector<StreamDelta>& out) {
  // Text is the final state: once the reply has begun without a tag, or the thoughts have closed,
  // a later opening tag passes through as plain text.
  if (state_ == State::Text) {
    if (trim_next_) {
      // The blank space after the closing tag may span several pieces, so trimming goes on until a
      // piece has something else in it.
      content = ltrim(content);
      trim_next_ = content.empty();
    }
    emit(out, StreamDelta::Kind::Text, content);
    return;
  }
  held_.append(content);
  if (state_ == State::Start) {
    // Leading whitespace is skipped for the test only; if no tag follows, held_ goes out with it
    // intact. Input that is all whitespace waits too, since the tag starts with the empty string.
    std::string_view rest = ltrim(held_);
    if (rest.size() < kOpen.size() && kOpen.starts_with(rest)) return;  // maybe a tag, wait
    if (!rest.starts_with(kOpen)) {
      state_ = State::Text;
      emit(out, StreamDelta::Kind::Text, held_);
      held_.clear();
      return;
    }
    // rest points into held_, so the remainder is copied before held_ is replaced.
    held_ = std::string(rest.substr(kOpen.size()));
    state_ = State::Thinking;
  }
  // Thinking: pass everything on except what could be the start of the closing tag.
  if (auto end = held_.find(kClose); end != std::string::npos) {
    emit(out, StreamDelta::Kind::Reasoning, std::string_view(held_).substr(0, end));
    std::string after = held_.substr(end + kClose.size());
    held_.clear();
    // Set before the call below so that the tail takes the Text branch; the recursion is never
    // more than one level deep.
    state_ = State::Text;
    trim_next_ = true;
    push(after, out);
    return;
  }
  size_t keep = partial_tag_suffix(held_, kClose);
  // If held_ ends in the first 4 characters of the closing tag, those 4 stay and everything before
  // them goes out now. Should the next piece not complete the tag, they follow as reasoning then.
  emit(out, StreamDelta::Kind::Reasoning, std::string_view(held_).substr(0, held_.size() - keep));
  held_.erase(0, held_.size() - keep);
}

void ThinkTagSplitter::finish(std::vector<StreamDelta>& out) {
  if (held_.empty()) return;
  emit(out, state_ == State::Thinking ? StreamDelta::Kind::Reasoning : StreamDelta::Kind::Text, held_);
  held_.clear();
}

// Finds the entry a piece belongs to or adds one. An integer index decides first, then the id; a
// piece with neither continues the latest call.
size_t StreamAssembler::slot_for(const nlohmann::json& call, size_t position) {
  std::string id = call.contains("id") ? text_of(call["id"]) : std::string();
  auto index_it = call.find("index");
  if (index_it != call.end() && index_it->is_number_integer()) {
    int index = index_it->get<int>();
    // Searching from the back matters when an index is reused with different ids: a later piece
    // without an id then joins the newest of those calls.
    for (size_t i = calls_.size(); i-- > 0;) {
      if (calls_[i].index != index) continue;
      // Some services number every call 0 and tell them apart by id only.
      if (!id.empty() && !calls_[i].id_generated && calls_[i].id != id) break;
      return i;
    }
    calls_.push_back({index, id, {}, {}, false});
    return calls_.size() - 1;
  }
  if (!id.empty()) {
    for (size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i].id == id) return i;
  } else if (!calls_.empty()) {
    return calls_.size() - 1;
  }
  calls_.push_back({static_cast<int>(position), id, {}, {}, false});
  return calls_.size() - 1;
}

std::expected<std::vector<StreamDelta>, ProviderError> StreamAssembler::apply(const nlohmann::json& chunk) {
  std::vector<StreamDelta> out;
  if (!chunk.is_object()) {
    return std::unexpected(ProviderError{.message = "The model service sent a malformed chunk: " + chunk.dump()});
  }
  if (auto err = chunk.find("error"); err != chunk.end() && !err->is_null()) {
    std::string message = err->is_object() && err->contains("message") ? text_of((*err)["message"]) : text_of(*err);
    return std::unexpected(ProviderError{.message = message, .response_body = chunk.dump()});
  }
  if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object()) {
    Usage u;
    u.prompt_tokens = int_at(*usage, "prompt_tokens");
    u.completion_tokens = int_at(*usage, "completion_tokens");
    if (auto d = usage->find("prompt_tokens_details"); d != usage->end() && d->is_object())
      u.cached_tokens = int_at(*d, "cached_tokens");
    if (auto d = usage->find("completion_tokens_details"); d != usage->end() && d->is_object())
      u.reasoning_tokens = int_at(*d, "reasoning_tokens");
    // A later usage object replaces the earlier one instead of adding to it, so running totals are
    // not counted twice.
    usage_ = u;
  }
  auto choices = chunk.find("choices");
  // Usage has to be read before this return, because a chunk that carries it may have an empty
  // choices array.
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return out;
  const auto& choice = (*choices)[0];
  if (!choice.is_object()) return out;
  if (auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string()) finish_reason_ = fr->get<std::string>();
  auto delta_it = choice.find("delta");
  if (delta_it == choice.end() || !delta_it->is_object()) return out;
  const auto& delta = *delta_it;

  // Stops at the first name that holds a string, so reasoning sent under both names is not
  // doubled.
  for (const char* key : {"reasoning_content", "reasoning"}) {
    if (auto r = delta.find(key); r != delta.end() && r->is_string()) {
      emit(out, StreamDelta::Kind::Reasoning, r->get<std::string>());
      break;
    }
  }
  if (auto c = delta.find("content"); c != delta.end() && c->is_string()) {
    if (think_tags_) splitter_.push(c->get<std::string>(), out);
    else emit(out, StreamDelta::Kind::Text, c->get<std::string>());
  }
  if (auto tc = delta.find("tool_calls"); tc != delta.end() && tc->is_array()) {
    for (size_t pos = 0; pos < tc->size(); ++pos) {
      const auto& call = (*tc)[pos];
      if (!call.is_object()) continue;
      size_t slot = slot_for(call, calls_.size());
      ToolCall& target = calls_[slot];
      // Stays true while neither a name nor arguments have arrived, so a call is announced even if
      // its first piece has an empty fragment.
      bool is_new = target.name.empty() && target.arguments.empty();
      std::string id = call.contains("id") ? text_of(call["id"]) : std::string();
      // An id from the service replaces a generated one if it comes late, but an id the service
      // already gave is kept.
      if (!id.empty() && (target.id.empty() || target.id_generated)) {
        target.id = id;
        target.id_generated = false;
      } else if (target.id.empty()) {
        target.id = random_call_id();
        target.id_generated = true;
      }
      std::string fragment;
      if (auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
        if (auto name = fn->find("name"); name != fn->end()) {
          // The first non-empty name wins. Null counts as absent, while any other non-string type
          // marks the call through bad_name.
          if (name->is_string() && target.name.empty()) target.name = name->get<std::string>();
          else if (!name->is_string() && !name->is_null()) target.bad_name = true;
        }
        if (auto args = fn->find("arguments"); args != fn->end()) fragment = text_of(*args);
      }
      target.arguments += fragment;
      if (is_new || !fragment.empty()) out.push_back({StreamDelta::Kind::ToolCall, fragment, slot});
    }
  }
  // Text still held in the splitter does not count as output until it is emitted.
  if (!out.empty()) produced_output_ = true;
  return out;
}

std::vector<StreamDelta> StreamAssembler::finish() {
  std::vector<StreamDelta> out;
  if (think_tags_) splitter_.finish(out);
  if (!out.empty()) produced_output_ = true;
  return out;
}

}  // namespace agentry::llm
