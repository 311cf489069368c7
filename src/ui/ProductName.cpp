#include "ui/ProductName.h"

#include <optional>

#include "config/LayoutTextSource.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"

#ifndef VQ_PRODUCT_DISPLAY_NAME
#define VQ_PRODUCT_DISPLAY_NAME "Quorbel"
#endif

namespace ui {

std::string ProductDisplayName(std::string_view softwareName) {
  return softwareName.empty() ? std::string(VQ_PRODUCT_DISPLAY_NAME) : std::string(softwareName);
}

std::string EmbeddedProductName(int resourceId) {
  std::string name;
  if (const auto skin = kit::Resources::Zip(resourceId)) {
    if (const std::optional<std::string> xml = skin->Read("configure\\configure.xml")) {
      if (const auto labels = LayoutTextTable::FromConfigureXml(*xml))
        name = labels->LabelText("Software_name");
    }
  }
  return ProductDisplayName(name);
}

}  // namespace ui
