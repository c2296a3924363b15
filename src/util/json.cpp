#include "util/json.h"

#include "util/text.h"

namespace wrenly::util {

std::string dump(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

Json parse_or_discard(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

OrderedJson parse_ordered_or_discard(std::string_view text) {
  return OrderedJson::parse(text.begin(), text.end(), nullptr, false);
}

Json parse_lenient_object(std::string_view text) {
  Json j = parse_or_discard(text);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

bool truthy(const Json& j) { return truthy_any(j); }

template <class J>
std::string text_form_any(const J& j) {
  if (!truthy_any(j)) {
    // Python: str(0) is "0" but 0 is falsy; the text form follows "false values give empty".
    return "";
  }
  if (j.is_string()) return j.template get<std::string>();
  if (j.is_boolean()) return "True";
  if (j.is_number_integer()) return std::to_string(j.template get<long long>());
  if (j.is_number_unsigned()) return std::to_string(j.template get<unsigned long long>());
  if (j.is_number_float()) return format_double(j.template get<double>());
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

template std::string text_form_any<Json>(const Json&);
template std::string text_form_any<OrderedJson>(const OrderedJson&);

std::string text_form(const Json& j) { return text_form_any(j); }

std::string get_string(const Json& obj, std::string_view key, std::string_view def) {
  if (!obj.is_object()) return std::string(def);
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::string(def);
  return it->get<std::string>();
}

bool get_bool(const Json& obj, std::string_view key, bool def) {
  if (!obj.is_object()) return def;
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  return truthy(*it);
}

}  // namespace wrenly::util
