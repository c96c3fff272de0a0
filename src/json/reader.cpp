#include "json/reader.h"

#include "json/simdjson_loader.h"

namespace keld::json::detail {

Result<simdjson::dom::element> Parse(simdjson::dom::parser& parser, std::string_view text,
                                     bool padded) {
  simdjson::dom::element root;
  auto err = parser.parse(text.data(), text.size(), !padded).get(root);
  if (err) {
    return Fail(std::string("invalid JSON: ") + json::ErrorMessage(err));
  }
  return root;
}

const char* TypeName(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

std::string Path::Text(const Path* path) {
  if (path == nullptr) {
    return "";
  }
  std::string parent = Text(path->parent);
  if (parent.empty()) {
    return std::string(path->name);
  }
  return parent + "." + std::string(path->name);
}

void Filler::Mismatch(simdjson::dom::element e, const Path* at, const char* want) {
  if (error_) {
    return;
  }
  std::string path = Path::Text(at);
  std::string text = "json: cannot unmarshal ";
  text += TypeName(e);
  if (!path.empty()) {
    text += " into field ";
    text += path;
  } else {
    text += " into value";
  }
  text += " of type ";
  text += want;
  error_ = Error(std::move(text));
}

}  // namespace keld::json::detail
