/*
 * Reads the status document in two passes over the same text. The strict parser builds the tree
 * and refuses malformed input; an event pass then looks for repeated keys, which the tree can no
 * longer show. After that the platform records are read in declaration order, from an object by
 * name or from an array by position. The first fault found ends up as the error, and no partly
 * filled status is returned.
 */
#include "im_status.h"

#include <set>
#include <vector>

#include "zentil/common/json_strict.h"

namespace zentil::im {
namespace {

using Json = nlohmann::json;

// The names watched for repeats inside a platform object. `read_platform_status` spells them out
// itself, so a new field has to be added in both places.
constexpr std::array<const char*, 3> kPlatformFields = {"connected", "started_at", "last_error"};

template <typename Keys>
bool is_one_of(const std::string& key, const Keys& keys) {
  for (const auto& k : keys)
    if (key == k) return true;
  return false;
}

// A repeated known key is a refusal, while the DOM reader would silently keep the last one:
// this pass only watches the keys of the top level and of the six platform records.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // A key comes only inside an open object, so there is a frame to look at. In
  // `{"nim":{"connected":true,"connected":false}}` the second `connected` is already in the
  // platform frame's `seen`, and returning false stops the pass. Unknown keys may repeat.
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.pending_key = k;
    const bool known = (f.role == Role::Root && is_one_of(k, IMGatewayStatus::kPlatforms)) ||
                       (f.role == Role::Platform && is_one_of(k, kPlatformFields));
    if (known && !f.seen.insert(k).second) duplicate_ = true;
    return !duplicate_;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool duplicate() const { return duplicate_; }

 private:
  // What a container stands for by its position; keys in an `Other` object are not watched.
  enum class Role { Root, Platform, Other };
  struct Frame {
    Role role;
    bool is_object;
    // The latest key, kept so that a container opened as its value can be given its role.
    std::string pending_key;
    std::set<std::string> seen;
  };

  // In an array at the root each nested container is a platform; in an object only those under a
  // known platform key are.
  Role child_role() const {
    if (frames_.empty()) return Role::Root;
    const Frame& parent = frames_.back();
    if (parent.role != Role::Root) return Role::Other;
    if (!parent.is_object) return Role::Platform;
    return is_one_of(parent.pending_key, IMGatewayStatus::kPlatforms) ? Role::Platform : Role::Other;
  }
  bool open(bool is_object) {
    // The role is worked out before the push, while the top frame is still the parent.
    frames_.push_back({child_role(), is_object, {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // Scalars open no frame and change nothing.
  bool value() { return true; }

  std::vector<Frame> frames_;
  bool duplicate_ = false;
};

// Null gives an empty optional, which is a success; the outer error is for other types.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& v, const char* field) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  return std::unexpected(std::string("invalid type for `") + field + "`: expected a string or null");
}

std::expected<PlatformStatus, std::string> read_platform_status(const Json& v) {
  PlatformStatus status;
  // Null pointers mark absent fields. Otherwise they point into `v` and are used only within this
  // call.
  const Json* connected = nullptr;
  const Json* started_at = nullptr;
  const Json* last_error = nullptr;
  if (v.is_object()) {
    // Tested first because `[]` on a const object requires the key to exist.
    if (!v.contains("connected")) return std::unexpected("missing field `connected`");
    connected = &v["connected"];
    if (v.contains("started_at")) started_at = &v["started_at"];
    if (v.contains("last_error")) last_error = &v["last_error"];
  } else if (v.is_array()) {
    // In the array form no element may be left out; null takes the place of a missing text.
    if (v.size() != 3) return std::unexpected("a platform array must have 3 elements");
    connected = &v[0];
    started_at = &v[1];
    last_error = &v[2];
  } else {
    return std::unexpected("a platform must be an object or an array");
  }
  if (!connected->is_boolean()) return std::unexpected("invalid type for `connected`: expected a boolean");
  status.connected = connected->get<bool>();
  if (started_at) {
    auto text = optional_text(*started_at, "started_at");
    if (!text) return std::unexpected(text.error());
    status.started_at = *text;
  }
  if (last_error) {
    auto text = optional_text(*last_error, "last_error");
    if (!text) return std::unexpected(text.error());
    status.last_error = *text;
  }
  return status;
}

}  // namespace

std::expected<IMGatewayStatus, std::string> IMGatewayStatus::deserialize(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::unexpected(parsed.error().describe());
  DuplicateKeyCheck check;
  // The result can be ignored: the strict parse has accepted this text, so an early stop comes
  // from a repeated key, which `check` remembers.
  Json::sax_parse(body, &check);
  if (check.duplicate()) return std::unexpected("duplicate field");

  const Json& root = *parsed;
  if (!root.is_object() && !root.is_array()) return std::unexpected("the status must be an object or an array");
  // An object gets no such size check, and its unknown keys are ignored.
  if (root.is_array() && root.size() != kPlatforms.size())
    return std::unexpected("the status array must have 6 elements");
  IMGatewayStatus status;
  std::string error;
  std::size_t index = 0;
  record::for_each_field<IMGatewayStatus>([&](const auto& f) {
    const std::size_t i = index++;
    // The walk cannot be left early, so the remaining fields are passed over and the first error
    // is kept.
    if (!error.empty()) return;
    const std::string key(f.name);
    if (root.is_object() && !root.contains(key)) {
      error = "missing field `" + key + "`";
      return;
    }
    // In the array form element 0 is `dingtalk` and element 5 is `weixin`, following the order of
    // `fields`.
    auto platform = read_platform_status(root.is_object() ? root[key] : root[i]);
    if (!platform) error = platform.error();
    else status.*f.member = std::move(*platform);
  });
  if (!error.empty()) return std::unexpected(error);
  return status;
}

}  // namespace zentil::im
