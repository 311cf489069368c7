// Builds control trees from layout XML (tinyxml2) read out of a skin archive.
//
// A window layout's root is <Window size="w,h" caption="l,t,r,h" roundcorner="x,y" ...> holding
// <Font id= name= size= bold= italic= underline= default=/>, <Default name="Class" attr=.../>
// (or value="attr=&quot;v&quot; ..."), <Include source="file.xml"/> and one root control.
// Any file may instead have a control as its root (an included fragment, a language file).
// <Include source=...> may stand anywhere a control may; it brings the included file's fonts,
// defaults and controls to that place. The full format is described in SKIN_FORMAT.md.
//
// Bad input never stops a build: an unknown control becomes a plain container (its children and
// background still show), a missing include or image is skipped, malformed XML contributes
// nothing, an unknown attribute is ignored; each problem is logged.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kit/Control.h"

namespace kit {

class PaintManager;
class SkinArchive;

class LayoutBuilder {
 public:
  // Builds `file` for a window: fonts, defaults and window attributes go into `pm`, the tree is
  // attached to it. Returns the root, or null when nothing could be built.
  static Control* BuildWindow(PaintManager& pm, std::string_view file);
  // Builds `file` of `archive` into a tree that belongs to no window (for reading texts).
  static std::unique_ptr<Control> BuildDetached(std::shared_ptr<const SkinArchive> archive,
                                                std::string_view file,
                                                std::string_view skin_folder = {});
  // Builds from XML text; includes and images resolve through pm's skin.
  static Control* BuildWindowFromXml(PaintManager& pm, std::string_view xml);
  // A new control of a layout class; null when the class is unknown.
  static std::unique_ptr<Control> CreateControl(std::string_view cls);
  // The layout classes CreateControl knows, in lower case.
  static std::span<const std::string_view> ControlClasses();
  // Whether `name` (any case) is an attribute of <Window> the kit applies.
  static bool IsWindowAttribute(std::string_view name);
  // The attributes of <Window> the kit applies, in lower case.
  static std::span<const std::string_view> WindowAttributes();
};

}  // namespace kit
