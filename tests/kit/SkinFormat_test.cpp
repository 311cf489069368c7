// SKIN_FORMAT.md documents every attribute the kit reads: each name a control class of the
// layout builder accepts, found among the names the kit's sources compare attribute names with,
// and each attribute of <Window>, stands in the document as `name`.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "kit/Control.h"
#include "kit/LayoutBuilder.h"
#include "tests/support/Files.h"

namespace {

namespace fs = std::filesystem;

// Names the kit's sources compare an attribute name with: `name == "x"`, `n == "x"`,
// `EqualsNoCase(n, "x")` and the alternatives of such a comparison (`|| name == "y"`).
std::set<std::string> CandidateNames() {
  const std::string quoted = "\"([A-Za-z0-9]+)\"";
  const std::regex compared("(?:\\bname|\\bn) == " + quoted + "|EqualsNoCase\\((?:n|name), " +
                            quoted + "\\)");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(VQ_KIT_SOURCE_DIR)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = vqtest::ReadFile(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), compared);
         it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.insert(name);
    }
  }
  return names;
}

// The attributes of the kit: every candidate some control class takes, and those of <Window>.
std::set<std::string> KitAttributes() {
  std::set<std::string> attributes;
  for (const std::string& name : CandidateNames()) {
    for (std::string_view cls : kit::LayoutBuilder::ControlClasses()) {
      std::unique_ptr<kit::Control> control = kit::LayoutBuilder::CreateControl(cls);
      if (control && control->SetAttribute(name, "1")) {
        attributes.insert(name);
        break;
      }
    }
  }
  for (std::string_view name : kit::LayoutBuilder::WindowAttributes())
    attributes.insert(std::string(name));
  return attributes;
}

TEST(SkinFormat, EveryAttributeTheKitReadsIsDocumented) {
  const std::string doc = vqtest::ReadFile(fs::path(VQ_KIT_SOURCE_DIR) / "SKIN_FORMAT.md");
  ASSERT_FALSE(doc.empty());
  const std::set<std::string> attributes = KitAttributes();
  // The common ones, so that a change of the sources' style does not empty the list unseen.
  for (const char* known : {"name", "bkimage", "normalimage", "selectedid", "inset", "maxchar"})
    EXPECT_EQ(attributes.count(known), 1u) << known;
  std::string missing;
  for (const std::string& name : attributes)
    if (doc.find("`" + name + "`") == std::string::npos) missing += " " + name;
  EXPECT_EQ(missing, "") << "attributes the kit reads that SKIN_FORMAT.md does not name";
}

TEST(SkinFormat, EveryClassOfTheBuilderIsDocumented) {
  const std::string doc = vqtest::ReadFile(fs::path(VQ_KIT_SOURCE_DIR) / "SKIN_FORMAT.md");
  std::string lowered = doc;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view cls : kit::LayoutBuilder::ControlClasses()) {
    EXPECT_NE(lowered.find("`" + std::string(cls) + "`"), std::string::npos) << cls;
    EXPECT_NE(kit::LayoutBuilder::CreateControl(cls), nullptr) << cls;
  }
}

}  // namespace
