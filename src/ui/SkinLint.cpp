/*
 * Checks a skin archive against what the installer expects of it and returns the problems as file,
 * line and message, sorted by file and line. Linter::Run makes the passes in a fixed order: the
 * XML entries, the windows the program opens, licence texts, the language combo, pictures named by
 * the program, language files and the product configuration. The order matters because later
 * passes use what earlier ones leave behind: the built main window and the set of pictures already
 * reported. Parse reports why a document is unusable, while Document stays silent and caches, so
 * that Locate can find the line to blame without repeating a parse error.
 */
#include "ui/SkinLint.h"

#include <cairo.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>

#include "kit/Attributes.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/ImageCache.h"
#include "kit/LayoutBuilder.h"
#include "kit/Markup.h"
#include "kit/SkinArchive.h"
#include "settings/Languages.h"
#include "settings/ScrambledStrings.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/ProgressText.h"
#include "ui/UiLanguage.h"

namespace ui {

namespace {

// The skin folder the installer's windows name: files and pictures are found as named, then
// below it.
constexpr std::string_view kSkinFolder = "skin/";

// Layouts the program opens itself; everything else is reached through them.
constexpr std::string_view kMainLayout = "InstallMainWnd.xml";
// Both layouts are checked for the same controls, but a missing message box picture is reported at
// the first one.
constexpr std::string_view kMessageBoxLayouts[] = {"MessageBox.xml", "MessageBox_down.xml"};
constexpr std::string_view kStartLayout = "transWnd.xml";
constexpr std::string_view kConfiguration = "configure/configure.xml";

// A control the program finds by name, the class it needs ("" when any class does), whether a
// skin must have it and the page it must be on.
struct NamedControl {
  std::string name;
  std::string_view cls;
  // Rows that give just a name and a class keep these defaults, so their control is required and
  // may sit on whatever page it likes.
  Need need = Need::kRequired;
  WindowPage page = kAnyPage;
};

// The main window's controls: its manifest, the table the window looks them up from.
std::vector<NamedControl> MainWindowControls() {
  std::vector<NamedControl> controls;
  // The rows come from the manifest rather than a second list here, so a control added to the
  // window's table is checked without a change in this file.
  for (const WindowControl& row : MainWindowManifest())
    controls.push_back({row.name, row.kitClass, row.need, row.page});
  return controls;
}

// Rows with an empty class are checked for presence alone; the four with "Button" must also report
// that class.
const std::vector<NamedControl>& MessageBoxControls() {
  static const std::vector<NamedControl> controls = {{"closebtn", "Button"}, {"iconimage", ""},
                                                     {"msg_describe", ""},   {"msg_question", ""},
                                                     {"btn_yes", "Button"},  {"btn_no", "Button"}};
  return controls;
}

const std::vector<NamedControl>& StartWindowControls() {
  static const std::vector<NamedControl> controls = {{"foreImage", ""}, {"version", ""}};
  return controls;
}

// Pictures the program loads by name (beside those the layouts name), with the layout and the
// control it shows them on ("" for the window itself), where a problem with one is reported.
struct ProgramPicture {
  std::string name;
  std::string_view layout;
  std::string control;
};

std::vector<ProgramPicture> PicturesTheProgramNames() {
  std::vector<ProgramPicture> pictures = {
      {"skin/backgroud.png", kMainLayout, "backgroudlayout"},
      {"skin/backgroud_complete.png", kMainLayout, "backgroudlayout"},
      {"skin/anima/1.png", kMainLayout, GetSlideControlName()},
      {"skin/message_help.png", kMessageBoxLayouts[0], "iconimage"},
      {"skin/message_exclamation.png", kMessageBoxLayouts[0], "iconimage"},
      {"skin/icon.png", kMainLayout, ""}};
  // Adds 21 frames, bg00.png to bg20.png: "%.2d" pads to two digits, so i = 7 gives
  // "skin/gif/bg07.png". The longest name has 17 characters, which fits the buffer with its
  // terminator.
  for (int i = 0; i <= 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", i);
    pictures.push_back({name, kStartLayout, "foreImage"});
  }
  return pictures;
}

// Labels of the embedded product configuration, in file order.
std::vector<std::string> ConfigurationKeys() {
  // A setting from this list that the configuration lacks is reported. A new setting the installer
  // reads has to be added here or to the optional keys, or LintConfiguration reports it as
  // unknown.
  return {"Downloader_id",
          "Software_id",
          "Site_id",
          "Language_id",
          "Software_name",
          "Software_version",
          GetProcessNameKey(),
          "Install_url",
          "Download_url",
          "Extra_download_url",
          "Banner_url",
          GetLicenseFileKey(),
          "Md5",
          "Filesize",
          "ProductSize",
          "Cnet_download_url",
          "Md5_extra",
          "Gif_duration",
          "NeedStart_flag",
          "admin_flag",
          "MainPid",
          "InstallTimeout",
          "Support32System",
          "product_url_english",
          "product_url_japanese",
          "product_url_german",
          "product_url_russian",
          "product_url_french",
          "product_url_spanish",
          "product_url_portuguese",
          "product_url_italiano",
          "product_url_chinesesimp",
          "product_url_chinesetrad"};
}

// Product pages of the other languages: read when present, not needed.
const std::set<std::string>& OptionalConfigurationKeys() {
  static const std::set<std::string> keys = {"product_url_arabic",     "product_url_korean",
                                             "product_url_nederlands", "product_url_indonesian",
                                             "product_url_turkish",    "product_url_hindi",
                                             "product_url_thai",       "product_url_malay",
                                             "product_url_swedish",    "product_url_czech"};
  return keys;
}

// Attributes whose value names a picture. LintAttributes looks them up by lower-cased name, so
// entries here must be in lower case; one left out still has its name checked, but its picture is
// not decoded.
const std::set<std::string>& ImageAttributes() {
  static const std::set<std::string> names = {
      "bkimage",          "normalimage",       "hotimage",  "pushedimage",
      "disabledimage",    "focusedimage",      "foreimage", "selectedimage",
      "selectedhotimage", "selectedforeimage", "arrowimage"};
  return names;
}

// The attributes accepted on <Font>. No control is created for that element, so this list stands
// in for the control's own SetAttribute; names are compared in lower case.
const std::set<std::string>& FontAttributes() {
  static const std::set<std::string> names = {"id",     "name",      "size",    "bold",
                                              "italic", "underline", "default", "shared"};
  return names;
}

// Keys whose text holds the one link the window listens to.
bool IsLinkKey(std::string_view key) {
  return key == "license_link" || key == "text_fail_advice" || key == "text_fail_log";
}

// One check of one archive. It keeps a reference to the archive, which must outlive it, and Run
// moves the problems out, so a Linter serves a single Run.
class Linter {
 public:
  explicit Linter(const kit::SkinArchive& skin) : m_skin(skin) {}

  std::vector<SkinProblem> Run() {
    for (const std::string& entry : Entries()) {
      if (Lower(entry).ends_with(".xml")) LintLayoutFile(entry);
    }
    // The main layout has to be checked before the licences and the language combo, because this
    // call leaves the built window in m_main for them.
    LintWindow(kMainLayout, MainWindowControls());
    for (std::string_view box : kMessageBoxLayouts) LintWindow(box, MessageBoxControls());
    LintWindow(kStartLayout, StartWindowControls());
    LintLicences();
    LintLanguageCombo();
    for (const ProgramPicture& picture : PicturesTheProgramNames()) {
      // A picture already reported at a layout's line is skipped here, so the same missing file is
      // not reported again at the control where the program shows it.
      if (Picture(picture.name) ||
          m_reportedPictures.count(kit::SkinArchive::NormalizeName(picture.name)) != 0)
        continue;
      const Place at = Locate(std::string(picture.layout), picture.control);
      Report(at.file, at.line,
             "picture " + picture.name + " (the program shows it on " +
                 (picture.control.empty() ? "the window" : picture.control) +
                 ") is missing or does not decode");
    }
    LintLanguages();
    LintConfiguration();
    std::stable_sort(m_problems.begin(), m_problems.end(),
                     [](const SkinProblem& a, const SkinProblem& b) {
                       return std::tie(a.file, a.line) < std::tie(b.file, b.line);
                     });
    return std::move(m_problems);
  }

 private:
  static std::string Lower(std::string_view s) { return kit::attr::ToLower(s); }

  // Sorted, so the passes run in the same order however the archive lists its entries.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names = m_skin.Names();
    std::sort(names.begin(), names.end());
    return names;
  }

  void Report(std::string file, int line, std::string message) {
    m_problems.push_back({std::move(file), line, std::move(message)});
  }

  // The stored name of an entry found as named or below the skin folder; nullopt if absent.
  std::optional<std::string> Find(std::string_view name) const {
    // Tries the normalised name first and then the same name below the skin folder: "a.png" is
    // looked up as "a.png", then as "skin/a.png". The result is this lookup key, not the archive's
    // own spelling; Stored turns one into the other.
    const std::string key = kit::SkinArchive::NormalizeName(name);
    for (const std::string& candidate : {key, std::string(kSkinFolder) + key}) {
      if (m_skin.Contains(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // Whether the picture exists and decodes; remembered per name.
  bool Picture(std::string_view name) {
    // The cache is keyed by the normalised name and holds failures too, so a picture used by many
    // controls is read and decoded once, and a bad one is still reported at each place that names
    // it.
    const std::string key = kit::SkinArchive::NormalizeName(name);
    if (auto it = m_pictures.find(key); it != m_pictures.end()) return it->second;
    bool ok = false;
    if (std::optional<std::string> entry = Find(key)) {
      if (std::optional<std::string> bytes = m_skin.Read(*entry)) {
        // Existing is not enough, the bytes must decode. Only the outcome is kept, so the surface
        // is released at once.
        if (cairo_surface_t* s = kit::ImageCache::Decode(*bytes)) {
          ok = true;
          cairo_surface_destroy(s);
        }
      }
    }
    m_pictures[key] = ok;
    return ok;
  }

  // The parsed document of an entry, or null after reporting why not.
  std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& entry) {
    std::optional<std::string> text = m_skin.Read(entry);
    if (!text) {
      Report(entry, 0, "cannot be read");
      return nullptr;
    }
    // The view points into `text`, which stays alive until the parse is done. tinyxml2 copies what
    // it parses, so the returned document does not depend on it afterwards.
    std::string_view xml = *text;
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    if (doc->Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
      Report(entry, doc->ErrorLineNum(),
             std::string("XML error: ") + (doc->ErrorStr() ? doc->ErrorStr() : "malformed"));
      return nullptr;
    }
    // A file with nothing but comments parses without an error yet has no root. Callers use
    // RootElement() without a check, so such a document must not get past this point.
    if (doc->RootElement() == nullptr) {
      Report(entry, 1, "holds no element");
      return nullptr;
    }
    return doc;
  }

  // The entry's name as stored (Find gives the normalised lookup key).
  std::string Stored(const std::string& name) {
    // Filled on first use. When two stored names normalise to the same key, emplace keeps the
    // first; a name the archive does not have comes back unchanged.
    if (m_stored.empty()) {
      for (const std::string& n : m_skin.Names())
        m_stored.emplace(kit::SkinArchive::NormalizeName(n), n);
    }
    auto it = m_stored.find(kit::SkinArchive::NormalizeName(name));
    return it != m_stored.end() ? it->second : name;
  }

  // Where a problem is reported: an archive entry and a line of it.
  struct Place {
    std::string file;
    int line = 0;
    const tinyxml2::XMLElement* element = nullptr;  // the element on that line, when found
  };

  // The parsed document of an entry, parsed once (problems of parsing are reported by the
  // layout check); null when it does not parse.
  const tinyxml2::XMLDocument* Document(const std::string& entry) {
    // A null entry counts as an answer as well: a document that failed once is not read again. The
    // documents sit behind unique_ptr, so pointers into them survive later insertions in the map.
    auto it = m_documents.find(entry);
    if (it != m_documents.end()) return it->second.get();
    std::unique_ptr<tinyxml2::XMLDocument> doc;
    if (std::optional<std::string> text = m_skin.Read(entry)) {
      std::string_view xml = *text;
      if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
      doc = std::make_unique<tinyxml2::XMLDocument>();
      if (doc->Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS || !doc->RootElement())
        doc.reset();
    }
    return (m_documents[entry] = std::move(doc)).get();
  }

  // The element named `name` in the layout `file` or the files it includes (searched in
  // document order); the layout's root element when name is empty or not found; line 1 of the
  // file when it does not parse.
  Place Locate(const std::string& file, const std::string& name) {
    const std::string entry = Stored(Find(file).value_or(file));
    std::set<std::string> visited;
    if (!name.empty()) {
      if (std::optional<Place> found = Search(entry, name, &visited)) return *found;
    }
    const tinyxml2::XMLDocument* doc = Document(entry);
    return {entry, doc ? doc->RootElement()->GetLineNum() : 1};
  }

  // Depth-first search through one layout and the files it includes. `visited` is shared by the
  // whole search, so two files that include each other end it instead of recursing forever, and a
  // file included twice is walked once.
  std::optional<Place> Search(const std::string& entry, const std::string& name,
                              std::set<std::string>* visited) {
    if (!visited->insert(entry).second) return std::nullopt;
    const tinyxml2::XMLDocument* doc = Document(entry);
    if (doc == nullptr) return std::nullopt;
    // A std::function, because the lambda has to call itself.
    std::function<std::optional<Place>(const tinyxml2::XMLElement*)> walk =
        [&](const tinyxml2::XMLElement* e) -> std::optional<Place> {
      const char* n = e->Attribute("name");
      if (n != nullptr && name == n) return Place{entry, e->GetLineNum(), e};
      // An include is followed where it stands, before the elements after it, which keeps the
      // search in document order across files. One that cannot be found is passed over here;
      // LintElement reports it.
      if (kit::attr::EqualsNoCase(e->Name(), "Include")) {
        if (const char* source = e->Attribute("source")) {
          if (std::optional<std::string> included = Find(source)) {
            if (auto found = Search(Stored(*included), name, visited)) return found;
          }
        }
      }
      for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (auto found = walk(c)) return found;
      }
      return std::nullopt;
    };
    return walk(doc->RootElement());
  }

  void LintLayoutFile(const std::string& entry) {
    std::unique_ptr<tinyxml2::XMLDocument> doc = Parse(entry);
    if (!doc) return;
    const tinyxml2::XMLElement* root = doc->RootElement();
    // A <Window> root is not a control: its attributes are checked against the builder's own list
    // and its children one by one. With any other root, the root itself is checked as an element.
    if (kit::attr::EqualsNoCase(root->Name(), "Window")) {
      for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
        if (!kit::LayoutBuilder::IsWindowAttribute(a->Name()))
          Report(entry, root->GetLineNum(),
                 std::string("unknown attribute ") + a->Name() + " of <Window>");
      }
      for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e;
           e = e->NextSiblingElement())
        LintElement(entry, e);
    } else {
      LintElement(entry, root);
    }
  }

  // Tries the attributes on a throwaway control, so the kit's own SetAttribute decides which ones
  // exist and no second list has to be kept in step. `cls` serves the messages only.
  void LintAttributes(const std::string& entry, const tinyxml2::XMLElement* e,
                      kit::Control& control, std::string_view cls, bool skipName) {
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      const std::string name = Lower(a->Name());
      // On <Default> these three belong to the element itself and not to the control it describes,
      // so they are not tried on the sample.
      if (skipName && (name == "name" || name == "value" || name == "shared")) continue;
      if (!control.SetAttribute(a->Name(), a->Value())) {
        Report(entry, e->GetLineNum(),
               "unknown attribute " + std::string(a->Name()) + " of <" + std::string(cls) + ">");
        continue;
      }
      // An empty value names no picture and is accepted. Otherwise the file is taken from the
      // parsed image spec, and a value that yields no file is quoted whole in the message.
      if (ImageAttributes().count(name) != 0 && *a->Value() != '\0') {
        const kit::ImageSpec spec = kit::ImageSpec::Parse(a->Value());
        if (spec.Empty() || !Picture(spec.file)) {
          Report(entry, e->GetLineNum(),
                 "picture " + (spec.Empty() ? std::string(a->Value()) : spec.file) + " (" +
                     a->Name() + ") is missing or does not decode");
          // Remembered for the pass over the program's pictures in Run, which then leaves this one
          // out.
          if (!spec.Empty()) m_reportedPictures.insert(kit::SkinArchive::NormalizeName(spec.file));
        }
      }
    }
  }

  // Checks an element and, for controls, everything below it. Font, Default and Include are
  // handled first because they are not controls themselves; they return early, so their children
  // are not visited.
  void LintElement(const std::string& entry, const tinyxml2::XMLElement* e) {
    const std::string cls = e->Name();
    const std::string lower = Lower(cls);
    if (lower == "font") {
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (FontAttributes().count(Lower(a->Name())) == 0)
          Report(entry, e->GetLineNum(),
                 std::string("unknown attribute ") + a->Name() + " of <Font>");
      }
      return;
    }
    if (lower == "default") {
      const char* of = e->Attribute("name");
      // <Default> gives the class of control it applies to in its name attribute, so a sample of
      // that class is created to test the remaining attributes.
      std::unique_ptr<kit::Control> sample = of ? kit::LayoutBuilder::CreateControl(of) : nullptr;
      if (!sample) {
        Report(entry, e->GetLineNum(),
               std::string("<Default> names ") +
                   (of ? "the unknown control " + std::string(of) : std::string("no control")));
        return;
      }
      LintAttributes(entry, e, *sample, of, true);
      return;
    }
    if (lower == "include") {
      const char* source = e->Attribute("source");
      if (source == nullptr) Report(entry, e->GetLineNum(), "<Include> without source");
      else if (!Find(source))
        Report(entry, e->GetLineNum(), std::string("included file ") + source + " is missing");
      return;
    }
    std::unique_ptr<kit::Control> control = kit::LayoutBuilder::CreateControl(cls);
    if (!control) {
      Report(entry, e->GetLineNum(), "unknown control <" + cls + ">");
    } else {
      LintAttributes(entry, e, *control, cls, false);
    }
    // Runs for an unknown control too, so one wrong tag does not hide the problems below it.
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
      LintElement(entry, c);
  }

  // A window the program opens: it must exist and hold the controls the program looks up.
  void LintWindow(std::string_view file, const std::vector<NamedControl>& controls) {
    const std::string entry(file);
    if (!Find(entry)) {
      Report(entry, 0, "missing: the program opens this window");
      return;
    }
    // An empty name asks for the root element, so problems of the window as a whole carry the line
    // of its root.
    const Place window = Locate(entry, "");
    std::unique_ptr<kit::Control> root = Build(entry);
    if (!root) {
      Report(window.file, window.line, "builds no controls");
      return;
    }
    for (const NamedControl& c : controls) {
      kit::Control* found = root->FindSubControl(c.name);
      if (found == nullptr) {
        // A control that is not required may be absent; if it is there, its class and page are
        // still checked.
        if (c.need == Need::kRequired)
          Report(window.file, window.line,
                 "has no control " + c.name + ", which the program looks up");
        continue;
      }
      // The class name must match exactly. The message goes to the control's own line, which may
      // lie in an included file.
      if (!c.cls.empty() && found->GetClass() != c.cls) {
        const Place at = Locate(entry, c.name);
        Report(at.file, at.line,
               "control " + c.name + " is <" + std::string(found->GetClass()) +
                   ">; the program needs <" + std::string(c.cls) + ">");
      }
      // A negative index means there is no page to check. The control has already been found
      // somewhere in the window, so a failure here says it is in the wrong place, not that it is
      // missing.
      if (c.page.index >= 0 && !OnPage(*root, c.name, c.page)) {
        const Place at = Locate(entry, c.name);
        Report(at.file, at.line,
               "control " + c.name + " is not on page " + std::to_string(c.page.index) + " of " +
                   std::string(c.page.tab) + ", where the program shows it");
      }
    }
    // The licence and combo checks read from this tree. If the main layout is absent or builds
    // nothing, m_main stays null and both return without a further report.
    if (file == kMainLayout) m_main = std::move(root);
  }

  std::unique_ptr<kit::Control> Build(const std::string& entry) {
    // An aliasing shared_ptr with an empty owner: it points at the archive without owning or
    // deleting it. The archive therefore has to outlive whatever the built controls still read
    // from it.
    std::shared_ptr<const kit::SkinArchive> alias(std::shared_ptr<const kit::SkinArchive>(),
                                                  &m_skin);
    return kit::LayoutBuilder::BuildDetached(alias, entry, "skin\\");
  }

  // Whether the named control is on the page of the tab.
  static bool OnPage(kit::Control& root, const std::string& name, const WindowPage& page) {
    // False also when the tab is absent or is not a container, or when it gives no item for that
    // index.
    auto* tab = dynamic_cast<kit::Container*>(root.FindSubControl(page.tab));
    kit::Control* holder = tab != nullptr ? tab->GetItemAt(page.index) : nullptr;
    return holder != nullptr && holder->FindSubControl(name) != nullptr;
  }

  // The licence texts the language choice copies into the licence panel.
  void LintLicences() {
    if (!m_main) return;
    for (const settings::LanguageRow& row : settings::Languages()) {
      kit::Control* c = m_main->FindSubControl(row.licenceControl);
      if (c == nullptr) continue;  // reported with the window's controls
      // The text is taken from the built control and not from the XML, so it is what the control
      // holds after the layout has been built.
      const std::string text = c->GetText();
      const Place at = Locate(std::string(kMainLayout), std::string(row.licenceControl));
      if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        Report(at.file, at.line, std::string(row.licenceControl) + ": no licence text");
      for (const std::string& p : kit::ParseMarkup(text).problems)
        Report(at.file, at.line,
               std::string(row.licenceControl) + ": " + p + " (the licence panel shows markup)");
    }
  }

  // A language combo whose layout lists its own items lists the registry's languages, in order
  // (the item index is the language); an empty one is filled by the program.
  void LintLanguageCombo() {
    // Works on the main window that LintWindow kept, so it has to run after it.
    if (!m_main) return;
    auto* combo = dynamic_cast<kit::Combo*>(m_main->FindSubControl("language_combox"));
    if (combo == nullptr || combo->GetCount() == 0) return;
    const std::span<const settings::LanguageRow> rows = settings::Languages();
    const size_t count = static_cast<size_t>(combo->GetCount());
    const Place at = Locate(std::string(kMainLayout), "language_combox");
    // The lines of the combo's items, in order.
    std::vector<int> itemLines;
    // The built items carry no line numbers, so these come from the children of the combo's XML
    // element. If that element was not found the list stays empty and the combo's own line is
    // used.
    for (const tinyxml2::XMLElement* e = at.element ? at.element->FirstChildElement() : nullptr;
         e != nullptr; e = e->NextSiblingElement())
      itemLines.push_back(e->GetLineNum());
    if (count != rows.size())
      Report(at.file, at.line,
             "language_combox lists " + std::to_string(count) + " items; the installer has " +
                 std::to_string(rows.size()) + " languages (or list none)");
    // A wrong count does not end the check; the part both lists share is still compared. With 12
    // items and 13 languages, items 0 to 11 are checked.
    for (size_t i = 0; i < std::min(count, rows.size()); ++i) {
      const kit::ListLabelElement* item = combo->GetItem(static_cast<int>(i));
      // A null item counts as empty text, so it shows up as a mismatch with the language at that
      // index.
      const std::string text = item != nullptr ? item->GetText() : std::string();
      if (text != rows[i].comboText)
        Report(at.file, i < itemLines.size() ? itemLines[i] : at.line,
               "language_combox item " + std::to_string(i) + " is \"" + text +
                   "\"; the language there is \"" + std::string(rows[i].comboText) + "\"");
    }
  }

  struct LanguageText {
    std::string text;
    int line = 0;
  };
  // section -> key -> text, as LoadLanguageString finds them: the first element named after
  // the section below the root, and below it the first element named after the key.
  using LanguageTexts = std::map<std::string, std::map<std::string, LanguageText>>;

  // Depth-first in document order, which makes the first match the one nearest the top of the
  // file. The name of `under` itself is not tested.
  static const tinyxml2::XMLElement* FindNamed(const tinyxml2::XMLElement* under,
                                               std::string_view name) {
    for (const tinyxml2::XMLElement* c = under->FirstChildElement(); c;
         c = c->NextSiblingElement()) {
      const char* n = c->Attribute("name");
      if (n != nullptr && name == n) return c;
      if (const tinyxml2::XMLElement* deeper = FindNamed(c, name)) return deeper;
    }
    return nullptr;
  }

  // Reports structural problems of a language file while collecting its texts; LintLanguages then
  // passes the values to LintValue. The result is nullopt only when the file does not parse, which
  // Parse has already reported. A missing section is simply absent from the map.
  std::optional<LanguageTexts> ReadLanguage(const std::string& entry) {
    std::unique_ptr<tinyxml2::XMLDocument> doc = Parse(entry);
    if (!doc) return std::nullopt;
    LanguageTexts texts;
    struct SectionKeys {
      std::string_view section;
      std::set<std::string_view> keys;
    };
    const SectionKeys sections[] = {
        {kInstallPageSection, {kInstallPageKeys.begin(), kInstallPageKeys.end()}},
        {kMessagePageSection, {kMessagePageKeys.begin(), kMessagePageKeys.end()}}};
    for (const auto& [section, keys] : sections) {
      const tinyxml2::XMLElement* s = FindNamed(doc->RootElement(), section);
      if (s == nullptr) {
        Report(entry, doc->RootElement()->GetLineNum(),
               "section " + std::string(section) + " is missing");
        continue;
      }
      auto& out = texts[std::string(section)];
      for (const tinyxml2::XMLElement* label = s->FirstChildElement(); label;
           label = label->NextSiblingElement()) {
        const char* key = label->Attribute("name");
        if (key == nullptr) {
          Report(entry, label->GetLineNum(), "<" + std::string(label->Name()) + "> without a name");
          continue;
        }
        if (keys.count(key) == 0) {
          Report(entry, label->GetLineNum(),
                 std::string(key) + ": not a key of section " + std::string(section));
          continue;
        }
        // The first text stays and later ones are only reported, in keeping with a lookup that
        // takes the first match.
        if (out.count(key) != 0) {
          Report(entry, label->GetLineNum(), std::string(key) + ": appears twice");
          continue;
        }
        const char* text = label->Attribute("text");
        if (text == nullptr) Report(entry, label->GetLineNum(), std::string(key) + ": no text");
        // A label without text is stored as empty, so its key is not also reported as missing
        // below.
        out[key] = {text ? text : "", label->GetLineNum()};
      }
      for (std::string_view key : keys) {
        if (out.count(std::string(key)) == 0)
          Report(entry, s->GetLineNum(),
                 std::string(key) + ": missing from section " + std::string(section));
      }
    }
    return texts;
  }

  // Checks one text by what the program does with its key: named placeholders for the detail line,
  // a number or text template for a few others, and then markup and links for every key.
  void LintValue(const std::string& entry, const std::string& key, const LanguageText& value) {
    for (const ProgressKey& k : ProgressKeys()) {
      if (k.key != key) continue;
      // The detail line's words: exactly the placeholders the window fills in, each once.
      std::optional<std::vector<std::string>> names = NamedPlaceholders(value.text);
      // Both lists are sorted, so a translation may put the placeholders in its own order:
      // "%(total) %(done)" matches a key that wants done and total. Duplicates stay in the list,
      // so using %(done) twice is reported.
      std::vector<std::string> wanted(k.placeholders.begin(), k.placeholders.end());
      std::vector<std::string> got = names.value_or(std::vector<std::string>{});
      std::sort(wanted.begin(), wanted.end());
      std::sort(got.begin(), got.end());
      // A malformed text gives an empty list just like a text without placeholders, so `names` is
      // tested as well; otherwise a stray "%" would pass for keys that want none.
      if (!names || got != wanted) {
        std::string list;
        for (std::string_view n : k.placeholders) list += " %(" + std::string(n) + ")";
        Report(entry, value.line,
               key + ": needs exactly the placeholders" + (list.empty() ? " (none)" : list) +
                   ", each once, and \"%%\" for a percent sign");
      }
    }
    const bool progress = key == "install_label" || key == "install_label_waiting";
    if (progress || key == "space_free") {
      // A trial run with a dummy number; the result is dropped, only whether the template is
      // accepted counts.
      if (!FormatNumberTemplate(value.text, 1.0))
        Report(entry, value.line,
               key + ": needs exactly one number placeholder (\"" +
                   std::string(progress ? kProgressPlaceholder : kFreeSpacePlaceholder) +
                   "\" in the product skin) and \"%%\" for a percent sign");
    } else if (key == "space_need") {
      if (!FormatTextTemplate(value.text, ""))
        Report(entry, value.line,
               key +
                   ": may hold one \"%s\" (the product size) and \"%%\" for a percent sign, "
                   "nothing else after a \"%\"");
    }
    const kit::MarkupText markup = kit::ParseMarkup(value.text);
    for (const std::string& p : markup.problems) Report(entry, value.line, key + ": " + p);
    // Link keys need exactly one link, since the window listens to one. Elsewhere a link would be
    // shown but do nothing when clicked, so none is allowed.
    const size_t links = markup.links.size();
    if (IsLinkKey(key) && links != 1)
      Report(entry, value.line,
             key + ": needs exactly one {a}...{/a} link, found " + std::to_string(links));
    if (!IsLinkKey(key) && links != 0)
      Report(entry, value.line, key + ": has a link, but nothing handles a link here");
  }

  void LintLanguages() {
    std::set<std::string> known;
    std::optional<LanguageTexts> english;
    // English serves as the reference for empty texts and is kept once its turn in this loop
    // comes. Languages read while there is no English text, because it comes later or failed to
    // parse, skip that comparison.
    for (int language = 0; language < settings::LanguageCount(); ++language) {
      const std::string file(LanguageFileName(language));
      // Recorded before the file is looked up, so `known` holds the full set of expected names
      // when the stray files are checked below.
      known.insert(kit::SkinArchive::NormalizeName(file));
      std::optional<std::string> entry = Find(file);
      if (!entry) {
        Report(kit::SkinArchive::NormalizeName(file), 0,
               "missing: the window keeps its texts in this language");
        continue;
      }
      std::optional<LanguageTexts> texts = ReadLanguage(*entry);
      if (!texts) continue;
      for (const auto& [section, keys] : *texts) {
        for (const auto& [key, value] : keys) {
          LintValue(*entry, key, value);
          if (language == UILANG_ENGLISH || !english) continue;
          auto s = english->find(section);
          if (s == english->end()) continue;
          auto k = s->second.find(key);
          if (k != s->second.end() && !Blank(k->second.text) && Blank(value.text))
            Report(*entry, value.line, key + ": empty, but English has a text");
        }
      }
      // Moved only after the loop above, which still refers to the strings inside `texts`.
      if (language == UILANG_ENGLISH) english = std::move(texts);
    }
    for (const std::string& entry : Entries()) {
      const std::string key = kit::SkinArchive::NormalizeName(entry);
      // Looks for files in the language folder that the loop above did not ask for, such as one
      // with a misspelt name.
      if (key.starts_with("language/") && key.ends_with(".xml") && known.count(key) == 0)
        Report(entry, Locate(entry, "").line, "not one of the language files the window loads");
    }
  }

  static bool Blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
  }

  // The early reader takes the root's first child element and, of each child below it, the
  // first attribute as the key and the second as the value.
  void LintConfiguration() {
    std::optional<std::string> entry = Find(kConfiguration);
    if (!entry) {
      Report(std::string(kConfiguration), 0,
             "missing: the installer starts with empty product settings");
      return;
    }
    std::unique_ptr<tinyxml2::XMLDocument> doc = Parse(*entry);
    if (!doc) return;
    // The first child is taken by position, whatever its name, just as the early reader does.
    const tinyxml2::XMLElement* config = doc->RootElement()->FirstChildElement();
    if (config == nullptr) {
      Report(*entry, doc->RootElement()->GetLineNum(), "the root holds no Product_config element");
      return;
    }
    // Setting name to the line of its first appearance. A setting rejected for its attributes does
    // not get in, so its key is also reported as missing at the end.
    std::map<std::string, int> seen;
    for (const tinyxml2::XMLElement* e = config->FirstChildElement(); e;
         e = e->NextSiblingElement()) {
      const tinyxml2::XMLAttribute* key = e->FirstAttribute();
      // Position counts, not just the names: text="..." before name="..." is reported even though
      // both are there. Further attributes after these two are accepted. The null checks come
      // first because an element may have no attribute or only one.
      if (key == nullptr || key->Next() == nullptr || Lower(key->Name()) != "name" ||
          Lower(key->Next()->Name()) != "text") {
        Report(*entry, e->GetLineNum(),
               "each setting needs name=\"KEY\" then text=\"VALUE\" as its first two attributes");
        continue;
      }
      if (!seen.emplace(key->Value(), e->GetLineNum()).second)
        Report(*entry, e->GetLineNum(), std::string(key->Value()) + ": appears twice");
      const std::string_view value = key->Next()->Value();
      // The value becomes a single folder name, so a separator or a dot name would point somewhere
      // else: "Foo/Bar" and ".." are reported, "Foo 2.0" is accepted.
      if (std::string_view(key->Value()) == "Software_name" &&
          (value.find('/') != std::string_view::npos ||
           value.find('\\') != std::string_view::npos || value == "." || value == ".."))
        Report(*entry, e->GetLineNum(),
               "Software_name: names the product's install folder, so it may not be \".\", "
               "\"..\" or hold \"/\" or \"\\\"");
    }
    const std::vector<std::string> keys = ConfigurationKeys();
    // Keys are compared with their exact case, so "md5" is reported as unknown here and "Md5" as
    // missing in the loop below.
    for (const auto& [key, line] : seen) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end() &&
          OptionalConfigurationKeys().count(key) == 0)
        Report(*entry, line, key + ": not a setting the installer reads");
    }
    for (const std::string& key : keys) {
      if (seen.count(key) == 0)
        Report(*entry, config->GetLineNum(), key + ": missing (the installer reads it as empty)");
    }
  }

  const kit::SkinArchive& m_skin;
  std::vector<SkinProblem> m_problems;
  // Normalised picture name to whether it exists and decodes.
  std::map<std::string, bool> m_pictures;
  std::set<std::string> m_reportedPictures;
  std::map<std::string, std::string> m_stored;  // normalised entry name -> name as stored  //
                                                // normalised names reported at a layout's line
  std::map<std::string, std::unique_ptr<tinyxml2::XMLDocument>> m_documents;
  // The built main window, null until LintWindow has built it.
  std::unique_ptr<kit::Control> m_main;
};

}  // namespace

std::vector<SkinProblem> LintSkin(const kit::SkinArchive& skin) { return Linter(skin).Run(); }

std::string ToString(const SkinProblem& problem) {
  std::string out;
  if (!problem.file.empty()) {
    out = problem.file;
    if (problem.line > 0) out += ":" + std::to_string(problem.line);
    out += ": ";
  }
  return out + problem.message;
}

}  // namespace ui
