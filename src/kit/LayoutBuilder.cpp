/*
 * Builds a tree of controls from layout XML, read from the skin archive or passed in as text. The
 * public build functions each create one Builder, whose File reads, Xml parses and Element creates
 * controls, with an <Include> leading from Element back into File. The counters and the exhausted_
 * flag belong to that one Builder, so the limits hold across all nested files of a build. Elements
 * are handled in document order, which lets fonts and defaults take effect for what follows them.
 * OneRoot finally reduces the result to a single control or null.
 */
#include "kit/LayoutBuilder.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "kit/Attributes.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Edit.h"
#include "kit/Label.h"
#include "kit/PaintManager.h"
#include "kit/Progress.h"
#include "kit/RichEdit.h"
#include "kit/SkinArchive.h"
#include "logging/Logging.h"

namespace kit {
namespace {

// The starting file has depth 0, so includes down to depth 16 are read. A deeper one is skipped
// alone, without ending the build.
constexpr int kMaxIncludeDepth = 16;
// The work of one build is bounded as a whole, not only in depth: a file that includes itself a
// few times would otherwise be read and built billions of times. The product's own windows need
// a small part of each (a dozen includes, a few hundred elements, under 100 KiB of layout).
constexpr int kMaxIncludes = 256;             // <Include> files read in one build
// Font, Default and Include elements count too, not only those that become controls.
constexpr int kMaxElements = 50000;           // elements built in one build
// 32 << 20 is 32 MiB. A file included several times adds its size each time.
constexpr size_t kMaxLayoutBytes = 32 << 20;  // layout text parsed in one build

// Parses `a="1" b='x'` into pairs.
AttributeList ParseAttributeList(std::string_view s) {
  // Stops at the first malformed pair and returns the pairs read before it. Repeated keys are all
  // kept, in their order.
  AttributeList out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key = attr::Trim(s.substr(i, eq - i));
    size_t q = eq + 1;
    while (q < s.size() && s[q] == ' ') ++q;
    if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) break;
    char quote = s[q];
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside:
    // b='say "x"' gives say "x".
    size_t end = s.find(quote, q + 1);
    if (end == std::string_view::npos) break;
    out.emplace_back(key, std::string(s.substr(q + 1, end - q - 1)));
    i = end + 1;
  }
  return out;
}

// Holds the state of one build and calls itself recursively through includes. pm_ is borrowed and
// may be null: window attributes, fonts and defaults are then skipped, while controls are still
// created. Controls are owned by unique_ptr until Place hands them to a container or to a loose
// list.
class Builder {
 public:
  Builder(PaintManager* pm, std::shared_ptr<const SkinArchive> archive, std::string folder)
      : pm_(pm), archive_(std::move(archive)), folder_(std::move(folder)) {}

  // Builds a whole file; top-level window attributes only when `window` is set.
  std::vector<std::unique_ptr<Control>> File(std::string_view file, int depth, bool window) {
    std::vector<std::unique_ptr<Control>> out;
    // Once a limit is hit, each level returns at once, so the recursion unwinds without further
    // reading.
    if (exhausted_) return out;
    if (depth > kMaxIncludeDepth) {
      VQ_LOG << " Layout: includes nested too deep at " << std::string(file);
      return out;
    }
    // Counted before reading, so missing files use up the limit as well. The starting file at
    // depth 0 is not counted.
    if (depth > 0 && ++includes_ > kMaxIncludes) {
      Exhausted("more than " + std::to_string(kMaxIncludes) + " included files");
      return out;
    }
    std::optional<std::string> text;
    if (archive_) {
      text = archive_->Read(file);
      // The name as written comes first, then the one below the skin folder: main.xml with folder
      // skin is tried as skin/main.xml.
      if (!text && !folder_.empty()) text = archive_->Read(folder_ + "/" + std::string(file));
    }
    if (!text) {
      VQ_LOG << " Layout: file not found in skin: " << std::string(file);
      return out;
    }
    return Xml(*text, std::string(file), depth, window);
  }

  std::vector<std::unique_ptr<Control>> Xml(std::string_view xml, const std::string& where,
                                            int depth, bool window) {
    std::vector<std::unique_ptr<Control>> out;
    if (exhausted_) return out;
    // Added up before parsing, so text that goes over the limit is not parsed at all.
    bytes_ += xml.size();
    if (bytes_ > kMaxLayoutBytes) {
      Exhausted("more than " + std::to_string(kMaxLayoutBytes >> 20) + " MiB of layout text");
      return out;
    }
    // The document owns the elements that the calls below walk through, so the controls must be
    // finished before it goes out of scope.
    tinyxml2::XMLDocument doc;
    // Skip a UTF-8 byte-order mark.
    if (xml.size() >= 3 && xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
      VQ_LOG << " Layout: XML error in " << where << ": "
             << (doc.ErrorStr() ? doc.ErrorStr() : "unknown");
      return out;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr) return out;
    // A <Window> root creates no control itself: its children become the loose results. Another
    // root element is built as a control of its own, which lets an included file hold a single
    // control.
    if (attr::EqualsNoCase(root->Name(), "Window")) {
      if (window && pm_ != nullptr) WindowAttributes(root);
      Children(root, nullptr, &out, where, depth);
    } else {
      Element(root, nullptr, &out, where, depth);
    }
    return out;
  }

 private:
  // Names are matched in lower case. An unreadable colour mostly keeps the current value, but for
  // bkcolor and bordercolor it becomes 0. Sizes are forced into range, so a shadowsize of 100 is
  // stored as 64, and sizebox only matters as zero or not zero.
  void WindowAttributes(const tinyxml2::XMLElement* e) {
    auto& w = pm_->Window();
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
      std::string n = attr::ToLower(a->Name());
      std::string_view v = a->Value();
      if (n == "size") w.size = attr::ToSize(v);
      else if (n == "caption") w.caption = attr::ToRect(v);
      else if (n == "roundcorner") w.round_corner = attr::ToSize(v);
      else if (n == "mininfo") w.min_size = attr::ToSize(v);
      else if (n == "maxinfo") w.max_size = attr::ToSize(v);
      else if (n == "sizebox") w.resizable = attr::ToRect(v) != Rect{};
      else if (n == "defaultfontcolor")
        w.default_text_color = attr::ToColor(v).value_or(w.default_text_color);
      else if (n == "disabledfontcolor")
        w.disabled_text_color = attr::ToColor(v).value_or(w.disabled_text_color);
      else if (n == "linkfontcolor") w.link_color = attr::ToColor(v).value_or(w.link_color);
      else if (n == "linkhoverfontcolor")
        w.link_hover_color = attr::ToColor(v).value_or(w.link_hover_color);
      else if (n == "bkcolor") w.bk_color = attr::ToColor(v).value_or(0);
      else if (n == "focusringcolor")
        w.focus_ring_color = attr::ToColor(v).value_or(w.focus_ring_color);
      else if (n == "focusringwidth") w.focus_ring_width = std::max(0, attr::ToInt(v));
      else if (n == "bordercolor") w.border_color = attr::ToColor(v).value_or(0);
      else if (n == "bordersize") w.border_size = std::max(0, attr::ToInt(v));
      else if (n == "shadowsize") w.shadow_size = std::clamp(attr::ToInt(v), 0, 64);
      else if (n == "shadowcolor") w.shadow_color = attr::ToColor(v).value_or(w.shadow_color);
      else if (n == "bktrans" || n == "transparent") w.transparent = attr::ToBool(v);
      else if (n == "title") w.title = std::string(v);
      else if (!LayoutBuilder::IsWindowAttribute(n))
        VQ_LOG << " Layout: attribute " << a->Name() << " of <Window> ignored";
    }
  }

  // Adds a font to the manager's table, or replaces the one with the same id. Attributes that are
  // absent keep the defaults of FontSpec.
  void Font(const tinyxml2::XMLElement* e) {
    if (pm_ == nullptr) return;
    auto& table = pm_->Fonts();
    FontSpec f;
    // Without an id the font takes the current table size, so after fonts 0 and 1 it gets 2. An id
    // that is not a number becomes -1 and is refused below.
    int id = e->Attribute("id") ? attr::ToInt(e->Attribute("id"), -1)
                                : static_cast<int>(table.fonts.size());
    if (const char* v = e->Attribute("name")) f.family = v;
    if (const char* v = e->Attribute("size")) f.size = std::max(1, attr::ToInt(v, 12));
    if (const char* v = e->Attribute("bold")) f.bold = attr::ToBool(v);
    if (const char* v = e->Attribute("italic")) f.italic = attr::ToBool(v);
    if (const char* v = e->Attribute("underline")) f.underline = attr::ToBool(v);
    if (id < 0) {
      VQ_LOG << " Layout: font without a usable id";
      return;
    }
    table.fonts[id] = f;
    const char* def = e->Attribute("default");
    // The first font becomes the default while none is set, and a later one marked default="true"
    // takes over.
    if ((def != nullptr && attr::ToBool(def)) || table.default_id < 0) table.default_id = id;
  }

  // Records attributes for a control class. Element looks them up when it creates a control, so
  // they affect only controls that come later in the build.
  void Default(const tinyxml2::XMLElement* e) {
    const char* cls = e->Attribute("name");
    if (cls == nullptr || pm_ == nullptr) return;
    AttributeList list;
    if (const char* v = e->Attribute("value")) list = ParseAttributeList(v);
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
      std::string n = attr::ToLower(a->Name());
      // Attributes written directly on the element join those from the value list, after them. The
      // three names left out here describe the element itself.
      if (n != "name" && n != "value" && n != "shared") list.emplace_back(a->Name(), a->Value());
    }
    pm_->SetDefaultAttributes(cls, std::move(list));
  }

  // Passes each child on with the same destination: parent if there is one, else the loose list.
  void Children(const tinyxml2::XMLElement* parent_el, Container* parent,
                std::vector<std::unique_ptr<Control>>* loose, const std::string& where, int depth) {
    for (const tinyxml2::XMLElement* e = parent_el->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement())
      Element(e, parent, loose, where, depth);
  }

  // Takes over the control. With a parent the loose list is ignored, and with neither destination
  // the control is destroyed here.
  void Place(std::unique_ptr<Control> c, Container* parent,
             std::vector<std::unique_ptr<Control>>* loose) {
    if (!c) return;
    if (parent != nullptr) parent->Add(std::move(c));
    else if (loose != nullptr) loose->push_back(std::move(c));
  }

  // Handles one element and everything below it. Font, Default and Include act without a control
  // of their own; other names create one, apply its attributes, build its children and then place
  // it.
  void Element(const tinyxml2::XMLElement* e, Container* parent,
               std::vector<std::unique_ptr<Control>>* loose, const std::string& where, int depth) {
    if (exhausted_) return;
    // Counted before the name is looked at, so a flood of any kind of element runs into the limit.
    if (++elements_ > kMaxElements) {
      Exhausted("more than " + std::to_string(kMaxElements) + " elements");
      return;
    }
    std::string cls = e->Name();
    std::string lower = attr::ToLower(cls);
    if (lower == "font") return Font(e);
    if (lower == "default") return Default(e);
    if (lower == "include") {
      const char* src = e->Attribute("source");
      if (src == nullptr) {
        VQ_LOG << " Layout: Include without source in " << where;
        return;
      }
      // Repeats the include: count 3 builds it three times, 0 or a negative number once, and 200
      // is cut to 64 by the loop.
      int count = std::max(1, e->Attribute("count") ? attr::ToInt(e->Attribute("count"), 1) : 1);
      for (int i = 0; i < count && i < 64 && !exhausted_; ++i) {
        // Each round reads the file anew, which gives separate controls and counts toward the
        // include limit. Passing false keeps an included <Window> from changing the attributes of
        // the window being built.
        for (auto& c : File(src, depth + 1, false)) Place(std::move(c), parent, loose);
      }
      return;
    }
    std::unique_ptr<Control> c = LayoutBuilder::CreateControl(cls);
    if (!c) {
      VQ_LOG << " Layout: unknown control <" << cls << "> in " << where << "; shown as a container";
      // A container stands in so that the children of the unknown element are still built.
      c = std::make_unique<Container>();
    }
    if (pm_ != nullptr) {
      // Defaults go in before the element's own attributes, so the element wins: a default height
      // of 20 followed by height="30" on the element sets 30 last. The result of SetAttribute is
      // dropped here, so a default that the control does not know is not logged.
      if (const AttributeList* defs = pm_->DefaultAttributes(cls))
        for (const auto& [k, v] : *defs) c->SetAttribute(k, v);
    }
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
      if (!c->SetAttribute(a->Name(), a->Value()))
        VQ_LOG << " Layout: attribute " << a->Name() << " of <" << cls << "> ignored in " << where;
    }
    // Only containers can take children. For other controls the child elements are logged once and
    // not built.
    if (auto* container = dynamic_cast<Container*>(c.get())) {
      Children(e, container, nullptr, where, depth);
    } else if (e->FirstChildElement() != nullptr) {
      VQ_LOG << " Layout: <" << cls << "> cannot hold controls (" << where << ")";
    }
    // Comes last, so a parent receives a control whose attributes and children are already in
    // place.
    Place(std::move(c), parent, loose);
  }

  // The build stops adding anything; what was built so far stays.
  void Exhausted(const std::string& what) {
    // The flag is tested before it is set, so only the first limit reached is logged.
    if (!exhausted_) VQ_LOG << " Layout: " << what << "; the rest of the layout is left out";
    exhausted_ = true;
  }

  PaintManager* pm_;
  std::shared_ptr<const SkinArchive> archive_;
  std::string folder_;
  int includes_ = 0;
  int elements_ = 0;
  size_t bytes_ = 0;
  bool exhausted_ = false;
};

// Gives callers one control to own: null for an empty list, the control itself for one, and a new
// container holding all of them in order for more.
std::unique_ptr<Control> OneRoot(std::vector<std::unique_ptr<Control>> list,
                                 const std::string& where) {
  if (list.empty()) return nullptr;
  if (list.size() == 1) return std::move(list.front());
  VQ_LOG << " Layout: " << where << " has " << list.size()
         << " root controls; stacked in one container";
  auto box = std::make_unique<Container>();
  for (auto& c : list) box->Add(std::move(c));
  return box;
}

}  // namespace

namespace {

// Gives each control class a plain function of the same signature, so that the table below can be
// constexpr.
template <class T>
std::unique_ptr<Control> Make() {
  return std::make_unique<T>();
}

// The name must be in lower case, because CreateControl lowers the requested name and then
// compares exactly.
struct ControlClass {
  std::string_view name;  // lower case
  std::unique_ptr<Control> (*make)();
};

// Maps element names to classes. Several names may share a class: listheader makes a
// HorizontalLayout and image a plain Control. A new control type needs an entry here, or its
// element is built as a container.
constexpr ControlClass kControlClasses[] = {
    {"control", &Make<Control>},
    {"container", &Make<Container>},
    {"verticallayout", &Make<VerticalLayout>},
    {"horizontallayout", &Make<HorizontalLayout>},
    {"listheader", &Make<HorizontalLayout>},
    {"tablayout", &Make<TabLayout>},
    {"label", &Make<Label>},
    {"text", &Make<Text>},
    {"button", &Make<Button>},
    {"option", &Make<Option>},
    {"checkbox", &Make<CheckBox>},
    {"edit", &Make<Edit>},
    {"combo", &Make<Combo>},
    {"listlabelelement", &Make<ListLabelElement>},
    {"list", &Make<List>},
    {"listheaderitem", &Make<ListHeaderItem>},
    {"progress", &Make<Progress>},
    {"richedit", &Make<RichEdit>},
    {"image", &Make<Control>},
};

// Lower-case names accepted on <Window>. Keep it in step with the chain in
// Builder::WindowAttributes: a name added only here would be accepted there without effect and
// without a log line.
constexpr std::string_view kWindowAttributes[] = {"size",
                                                  "caption",
                                                  "roundcorner",
                                                  "mininfo",
                                                  "maxinfo",
                                                  "sizebox",
                                                  "defaultfontcolor",
                                                  "disabledfontcolor",
                                                  "linkfontcolor",
                                                  "linkhoverfontcolor",
                                                  "bkcolor",
                                                  "bktrans",
                                                  "transparent",
                                                  "title",
                                                  "focusringcolor",
                                                  "focusringwidth",
                                                  "bordercolor",
                                                  "bordersize",
                                                  "shadowsize",
                                                  "shadowcolor"};

}  // namespace

// Ignores case and returns null for an unknown name, leaving the choice of a substitute to the
// caller.
std::unique_ptr<Control> LayoutBuilder::CreateControl(std::string_view cls) {
  const std::string c = attr::ToLower(cls);
  for (const ControlClass& k : kControlClasses)
    if (k.name == c) return k.make();
  return nullptr;
}

std::span<const std::string_view> LayoutBuilder::ControlClasses() {
  // Built once from kControlClasses, so a new entry there shows up here by itself. Being static,
  // the array outlives the returned span.
  static const auto names = [] {
    std::array<std::string_view, std::size(kControlClasses)> list{};
    for (size_t i = 0; i < list.size(); ++i) list[i] = kControlClasses[i].name;
    return list;
  }();
  return names;
}

// Ignores case by lowering the name before the exact comparison.
bool LayoutBuilder::IsWindowAttribute(std::string_view name) {
  const std::string lower = attr::ToLower(name);
  for (std::string_view n : kWindowAttributes)
    if (n == lower) return true;
  return false;
}

std::span<const std::string_view> LayoutBuilder::WindowAttributes() { return kWindowAttributes; }

Control* LayoutBuilder::BuildWindow(PaintManager& pm, std::string_view file) {
  Builder b(&pm, pm.Archive(), pm.SkinFolder());
  auto root = OneRoot(b.File(file, 0, true), std::string(file));
  // The raw pointer is taken before the move gives ownership to the manager. It is null when
  // nothing could be built, and AttachRoot is then called with null.
  Control* raw = root.get();
  pm.AttachRoot(std::move(root));
  return raw;
}

// Works like BuildWindow on text already in memory, with "<memory>" standing for the file name in
// log lines. Includes are still read from the manager's archive.
Control* LayoutBuilder::BuildWindowFromXml(PaintManager& pm, std::string_view xml) {
  Builder b(&pm, pm.Archive(), pm.SkinFolder());
  auto root = OneRoot(b.Xml(xml, "<memory>", 0, true), "<memory>");
  Control* raw = root.get();
  pm.AttachRoot(std::move(root));
  return raw;
}

// Builds without a window: there is no manager, so Font and Default elements have no effect, and
// the caller owns the result. The skin folder is normalized here, since it comes straight from the
// caller.
std::unique_ptr<Control> LayoutBuilder::BuildDetached(std::shared_ptr<const SkinArchive> archive,
                                                      std::string_view file,
                                                      std::string_view skin_folder) {
  Builder b(nullptr, std::move(archive), SkinArchive::NormalizeName(skin_folder));
  return OneRoot(b.File(file, 0, false), std::string(file));
}

}  // namespace kit
