// The product skin as the window tests register it: the real archive, with the embedded product
// configuration replaced by the labels a test needs (the flow product of tests/install).
#pragma once

#include <tinyxml2.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/LayoutTextSource.h"
#include "kit/Fonts.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "tests/support/Files.h"

namespace ui_test {

inline std::vector<uint8_t> ProductSkinBytes() {
  std::ifstream in(VQ_PRODUCT_SKIN_ZIP, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The product skin's embedded configuration with the labels of `overrides` put over it (every
// key the installer reads stays present, so the skin check still passes).
inline LayoutTextTable WithProductConfiguration(const LayoutTextTable& overrides) {
  auto skin = kit::SkinArchive::FromZipBytes(ProductSkinBytes());
  LayoutTextTable labels;
  if (skin) {
    if (auto xml = skin->Read("configure/configure.xml")) {
      // Every named element: the labels and their container, which is no setting.
      const LayoutTextTable all =
          LayoutTextTable::FromConfigureXml(*xml).value_or(LayoutTextTable());
      for (const auto& [name, text] : all.Texts())
        if (name != "Product_config") labels.Set(name, text);
    }
  }
  for (const auto& [name, text] : overrides.Texts()) labels.Set(name, text);
  return labels;
}

// configure/configure.xml holding the labels, as the product skin writes it.
inline std::string ConfigurationXml(const LayoutTextTable& labels) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* outer = doc.NewElement("VerticalLayout");
  doc.InsertEndChild(outer);
  tinyxml2::XMLElement* config = doc.NewElement("VerticalLayout");
  config->SetAttribute("name", "Product_config");
  config->SetAttribute("visible", "false");
  outer->InsertEndChild(config);
  for (const auto& [name, text] : labels.Texts()) {
    tinyxml2::XMLElement* label = doc.NewElement("Label");
    label->SetAttribute("name", name.c_str());
    label->SetAttribute("text", text.c_str());
    config->InsertEndChild(label);
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return "\xEF\xBB\xBF" + std::string(printer.CStr());
}

// The product skin's bytes with entries replaced (or added): name -> content. scratch: a file
// path the archive may be written to.
inline std::vector<uint8_t> ProductSkinWith(
    const std::vector<std::pair<std::string, std::string>>& entries, const std::string& scratch) {
  const std::vector<uint8_t> bytes = ProductSkinBytes();
  vqtest::WriteFile(scratch, std::string(bytes.begin(), bytes.end()));
  int error = 0;
  zip_t* archive = zip_open(scratch.c_str(), 0, &error);
  if (archive == nullptr) return {};
  std::vector<std::string> keep;  // libzip reads the buffers when the archive is closed
  keep.reserve(entries.size());
  for (const auto& [name, content] : entries) {
    keep.push_back(content);
    zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);
  const std::string out = vqtest::ReadFile(scratch);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Registers the product skin with the labels as its embedded configuration under id 138.
inline bool RegisterProductSkin(const LayoutTextTable& labels, const std::string& scratch) {
  const bool registered = kit::Resources::RegisterZip(
      138, ProductSkinWith({{"configure/configure.xml", ConfigurationXml(labels)}}, scratch));
  kit::FontSystem::Ready();  // the font loader reads the environment, which tests change
  return registered;
}

}  // namespace ui_test
