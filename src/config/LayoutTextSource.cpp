#include "config/LayoutTextSource.h"

#include <tinyxml2.h>

namespace {

void CollectLabels(const tinyxml2::XMLElement* parent, std::map<std::string, std::string>& out) {
  for (const tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    if (const char* name = e->Attribute("name")) {
      const char* text = e->Attribute("text");
      // A parent is visited before its children, so an outer label beats a nested one of the same
      // name. A label without a text attribute is stored as "".
      out.emplace(name, text != nullptr ? text : "");  // the first label of a name wins
    }
    CollectLabels(e, out);
  }
}

}  // namespace

std::optional<LayoutTextTable> LayoutTextTable::FromConfigureXml(const std::string& xml) {
  std::string text = xml;
  // Drops the three bytes of the byte-order mark from a copy of the input.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) return std::nullopt;
  std::map<std::string, std::string> texts;
  CollectLabels(root, texts);
  return LayoutTextTable(std::move(texts));
}

std::string LayoutTextTable::LabelText(const std::string& name) const {
  auto it = m_texts.find(name);
  return it == m_texts.end() ? std::string() : it->second;
}
