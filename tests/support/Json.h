// JSON for the loopback servers' state (TestServer::Control, TestServerOptions::initialState),
// built from values rather than written as text, so quoting and escaping are always right:
//
//   server.Control(vqtest::JsonObject{{"mode", "hang"}});
//   server.Control(vqtest::JsonObject{
//       {"files", vqtest::JsonObject{{"setup.exe", path}}},
//       {"faults", vqtest::JsonArray{vqtest::JsonObject{{"kind", "stall"}, {"after", 65536}}}}});
#pragma once

#include <json/json.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace vqtest {

class JsonObject;
class JsonArray;

// One JSON value: null, a boolean, a number, a text, an object or an array.
class JsonItem {
 public:
  JsonItem(std::nullptr_t) : value_(Json::nullValue) {}
  JsonItem(bool b) : value_(b) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  JsonItem(T n)
      : value_(std::is_signed_v<T> ? Json::Value(static_cast<Json::Int64>(n))
                                   : Json::Value(static_cast<Json::UInt64>(n))) {}
  JsonItem(double d) : value_(d) {}
  JsonItem(const char* text) : value_(text) {}
  JsonItem(const std::string& text) : value_(text) {}
  JsonItem(const JsonObject& object);
  JsonItem(const JsonArray& array);

  const Json::Value& Value() const { return value_; }

 private:
  Json::Value value_;
};

// A JSON object from its members (a later member of the same name replaces the earlier one).
class JsonObject {
 public:
  JsonObject() : value_(Json::objectValue) {}
  JsonObject(std::initializer_list<std::pair<std::string, JsonItem>> members) : JsonObject() {
    for (const auto& [key, item] : members) value_[key] = item.Value();
  }
  // Adds or replaces one member.
  JsonObject& Set(const std::string& key, const JsonItem& item) {
    value_[key] = item.Value();
    return *this;
  }

  const Json::Value& Value() const { return value_; }
  // Compact text, as sent to a server.
  std::string Text() const {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value_);
  }

 private:
  Json::Value value_;
};

// A JSON array from its items, in order.
class JsonArray {
 public:
  JsonArray() : value_(Json::arrayValue) {}
  JsonArray(std::initializer_list<JsonItem> items) : JsonArray() {
    for (const JsonItem& item : items) value_.append(item.Value());
  }
  JsonArray& Append(const JsonItem& item) {
    value_.append(item.Value());
    return *this;
  }

  const Json::Value& Value() const { return value_; }

 private:
  Json::Value value_;
};

// The compact text, for test messages.
inline std::ostream& operator<<(std::ostream& out, const JsonObject& object) {
  return out << object.Text();
}

inline JsonItem::JsonItem(const JsonObject& object) : value_(object.Value()) {}
inline JsonItem::JsonItem(const JsonArray& array) : value_(array.Value()) {}

}  // namespace vqtest
