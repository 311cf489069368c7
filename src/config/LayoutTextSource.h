// Where the embedded product configuration is read from: the texts of the invisible label
// controls of the main window's layout (one label per key, the key in its name, the value in its
// text). The main window answers from its controls; LayoutTextTable answers from a table.
#pragma once

#include <map>
#include <optional>
#include <string>

class ILayoutTextSource {
 public:
  // Text of the label with this name; "" when there is no such label.
  virtual std::string LabelText(const std::string& name) const = 0;

 protected:
  ~ILayoutTextSource() = default;
};

// Label texts held in a table (tests, tools, the early read of the embedded file).
class LayoutTextTable final : public ILayoutTextSource {
 public:
  LayoutTextTable() = default;
  explicit LayoutTextTable(std::map<std::string, std::string> texts) : m_texts(std::move(texts)) {}

  // The labels of a configuration fragment such as configure/configure.xml: every element
  // below the root (at any depth) with a "name" attribute gives name -> its "text" attribute.
  // A leading UTF-8 byte-order mark is allowed. nullopt when the text is not well-formed XML.
  static std::optional<LayoutTextTable> FromConfigureXml(const std::string& xml);

  std::string LabelText(const std::string& name) const override;
  void Set(const std::string& name, const std::string& text) { m_texts[name] = text; }
  const std::map<std::string, std::string>& Texts() const { return m_texts; }

 private:
  std::map<std::string, std::string> m_texts;
};
