/*
 * Turns a picture style into editable "key = value" text and back again. One table ties key names
 * to struct members through member pointers, and a second, smaller one does so for the slide
 * colours, so writer and reader walk the same lists and cannot disagree on a key. Writing visits
 * the tables in order and emits note, key and value. Reading goes line by line, looks the key up
 * in those tables, checks the value by the member's type and stores it in a style that starts from
 * the defaults. Problems are collected rather than stopping at the first, and a single new one
 * means no style is returned.
 */
#include "skin/draw/SkinStyle.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <variant>

namespace skin {

namespace {

// One key of the style file: its name, the member it sets, the values it takes and the comment
// written above it. The one table behind FormatStyle and ParseStyle.
struct Field {
  // Must not contain "=", start with "#" or have blanks at its ends, or ParseStyle could not match
  // the line that FormatStyle writes for it.
  const char* key;
  // The alternative held decides how the value is written and checked: unsigned is a colour,
  // double a number, int a whole number. A plain unsigned count added here would therefore be
  // treated as a colour.
  std::variant<unsigned Style::*, double Style::*, int Style::*> member;
  // Both bounds are inclusive. They are doubles even for int members, so one comparison in
  // ParseStyle serves both kinds.
  double min = 0;  // numbers and sizes
  double max = 0;
  // Has to stay on one line: FormatStyle puts a single "# " before it, so text after a line break
  // would be read back as a setting.
  const char* note;
};

// The zero bounds are placeholders; the colour branch of ParseStyle does not look at them.
constexpr Field ColourField(const char* key, unsigned Style::*member, const char* note) {
  return Field{key, member, 0, 0, note};
}
// Keeps fractions: a value such as 0.22 is stored as it was parsed, with no whole-number check.
constexpr Field NumberField(const char* key, double Style::*member, double min, double max,
                            const char* note) {
  return Field{key, member, min, max, note};
}
// Takes int bounds so that a fractional limit stands out at the call; the cast to double is exact
// for values of this size.
constexpr Field SizeField(const char* key, int Style::*member, int min, int max, const char* note) {
  return Field{key, member, static_cast<double>(min), static_cast<double>(max), note};
}

// Built once, on the first call, and then shared by reference. The order here is the order of keys
// in the written file. A new Style member outside the slides needs an entry here, or it is neither
// written nor accepted as a key.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      ColourField("accent", &Style::accent, "primary buttons, links, progress, selected states"),
      ColourField("accent_hot", &Style::accentHot, "primary button under the mouse"),
      ColourField("accent_pushed", &Style::accentPushed, "primary button pressed"),
      ColourField("accent_second", &Style::accentSecond,
                  "second hue of gradients (logo, progress)"),
      ColourField("accent_tint", &Style::accentTint, "soft accent surfaces"),
      ColourField("surface", &Style::surface, "window and card background"),
      ColourField("on_colour", &Style::onColour, "marks and highlights on coloured shapes"),
      ColourField("border", &Style::border, "fields, secondary buttons, message box frame"),
      ColourField("border_hot", &Style::borderHot, "fields under the mouse"),
      ColourField("divider", &Style::divider, "hairlines"),
      ColourField("secondary_hot", &Style::secondaryHot, "secondary button under the mouse"),
      ColourField("secondary_pushed", &Style::secondaryPushed, "secondary button pressed"),
      ColourField("disabled_fill", &Style::disabledFill, "primary button switched off"),
      ColourField("disabled_border", &Style::disabledBorder,
                  "frame of switched-off buttons, fields and check boxes"),
      ColourField("disabled_surface", &Style::disabledSurface,
                  "inside of switched-off buttons, fields and check boxes"),
      ColourField("glyph", &Style::glyph, "caption button and arrow glyphs"),
      ColourField("glyph_strong", &Style::glyphStrong, "caption button glyph under the mouse"),
      ColourField("check_border", &Style::checkBorder, "check box frame"),
      ColourField("close_hot", &Style::closeHot, "close button under the mouse"),
      ColourField("close_pushed", &Style::closePushed, "close button pressed"),
      ColourField("caption_hover_shade", &Style::captionHoverShade, "drawn at caption_hover_alpha"),
      NumberField("caption_hover_alpha", &Style::captionHoverAlpha, 0, 1,
                  "share of caption_hover_shade under the mouse (0 to 1)"),
      NumberField("caption_pushed_alpha", &Style::captionPushedAlpha, 0, 1,
                  "the same, pressed (0 to 1)"),
      ColourField("success", &Style::success, "finish page badge of a finished install"),
      ColourField("warning", &Style::warning, "failure badge and warning icon"),
      ColourField("warning_tint", &Style::warningTint, "disc behind the warning icon"),
      ColourField("help_tint", &Style::helpTint, "disc behind the question icon"),
      ColourField("dot", &Style::dot, "slide dots"),
      ColourField("dot_hot", &Style::dotHot, "slide dot under the mouse"),
      ColourField("track", &Style::track, "progress bar and start-window ring track"),
      ColourField("shadow", &Style::shadow, "colour of every shadow"),
      NumberField("button_radius", &Style::buttonRadius, 0, 500, "button corners"),
      NumberField("field_radius", &Style::fieldRadius, 0, 500, "field corners"),
      NumberField("check_radius", &Style::checkRadius, 0, 500, "check box corners"),
      NumberField("logo_radius", &Style::logoRadius, 0, 0.5, "of the logo's size"),
      NumberField("card_radius", &Style::cardRadius, 0, 500, "start window card"),
      NumberField("card_shadow", &Style::cardShadow, 0, 1,
                  "darkness of the start window card's shadow at its edge"),
      SizeField("window_width", &Style::windowWidth, 1, 2048, "fixed: main window width"),
      SizeField("page_height", &Style::pageHeight, 1, 2048,
                "fixed: height of the setup and finish area"),
      SizeField("slide_width", &Style::slideWidth, 1, 2048, "fixed: slide host width"),
      SizeField("slide_height", &Style::slideHeight, 1, 2048, "fixed: slide height"),
      SizeField("slide_count", &Style::slideCount, 1, 20,
                "fixed: the program counts skin\\anima\\1.png, 2.png, ..."),
      SizeField("caption_bottom", &Style::captionBottom, 1, 2048,
                "slide captions are drawn above this line; shapes stay below"),
      SizeField("frame_count", &Style::frameCount, 1, 100,
                "fixed: skin\\gif\\bg00.png ... bg20.png"),
      SizeField("start_window", &Style::startWindow, 1, 2048, "fixed: start window size"),
      SizeField("start_logo_centre_y", &Style::startLogoCentreY, 1, 2048,
                "fixed by the logo at (128,96) 64x64 in transWnd.xml"),
      SizeField("start_card_inset", &Style::startCardInset, 1, 2048,
                "room for the start window card's shadow"),
      NumberField("ring_radius", &Style::ringRadius, 0, 500, "start window ring"),
      NumberField("ring_width", &Style::ringWidth, 0, 500, "line width of the ring"),
      NumberField("ring_arc", &Style::ringArc, 1, 359, "degrees of the turning arc"),
      SizeField("message_width", &Style::messageWidth, 1, 2048, "fixed: MessageBox.xml"),
      SizeField("message_height", &Style::messageHeight, 1, 2048, "fixed: MessageBox.xml"),
      SizeField("message_accent_band", &Style::messageAccentBand, 1, 2048,
                "accent band at the top of a message box"),
      SizeField("message_icon", &Style::messageIcon, 1, 2048, "fixed: iconimage"),
      SizeField("badge", &Style::badge, 1, 2048, "finish page badges (InstallFinished.xml)"),
      SizeField("logo", &Style::logo, 1, 2048, "setup page logo (InstallSetting.xml)"),
      SizeField("logo_running", &Style::logoRunning, 1, 2048, "fixed: start window logo"),
      SizeField("logo_small", &Style::logoSmall, 1, 2048, "message box title"),
      SizeField("window_icon", &Style::windowIcon, 1, 2048, "window and desktop icon"),
      SizeField("caption_button_width", &Style::captionButtonWidth, 1, 2048, "minbtn and closebtn"),
      SizeField("caption_button_height", &Style::captionButtonHeight, 1, 2048,
                "minbtn and closebtn"),
      SizeField("button_picture", &Style::buttonPicture, 1, 2048,
                "nine-slice button pictures (corner 8 in the layouts)"),
      SizeField("field_picture", &Style::fieldPicture, 1, 2048,
                "nine-slice field pictures (corner 6 in the layouts)"),
      SizeField("check", &Style::check, 1, 2048, "check box"),
      SizeField("combo_arrow_width", &Style::comboArrowWidth, 1, 2048,
                "the kit draws the arrow into the combo's right 20 pixels"),
      SizeField("combo_height", &Style::comboHeight, 1, 2048, "fixed: the language combo"),
      SizeField("chevron_width", &Style::chevronWidth, 1, 2048, "the settings button's arrow"),
      SizeField("chevron_height", &Style::chevronHeight, 1, 2048, "the settings button's arrow"),
      SizeField("dot_size", &Style::dotSize, 1, 2048, "slide dots"),
      SizeField("progress_height", &Style::progressHeight, 1, 2048, "the progress bar"),
      SizeField("progress_track_picture", &Style::progressTrackPicture, 1, 2048,
                "nine-slice track (corner 3 in the layouts)"),
      SizeField("progress_picture", &Style::progressPicture, 1, 2048,
                "stretched over the whole bar, cut to the filled part"),
  };
  return fields;
}

// The colours of the slides: slideN_<part>, N from 1.
struct SlideField {
  // The end of the key, after the slide's number: "main" becomes slide2_main for the second slide.
  const char* part;
  // A plain member pointer is enough, without the variant used in Field, because the whole of
  // SlideLook consists of colours.
  unsigned SlideLook::*member;
  const char* note;
};

// Applied once per slide, so one entry here gives a key for each element of Style::slides.
constexpr SlideField kSlideFields[] = {
    {"top", &SlideLook::top, "background at the top edge"},
    {"bottom", &SlideLook::bottom, "background at the bottom edge"},
    {"main", &SlideLook::main, "strongest shape colour"},
    {"second", &SlideLook::second, "second shape colour"},
    {"third", &SlideLook::third, "highlights"},
    {"deep", &SlideLook::deep, "shaded side of round shapes"},
};

std::string Colour(unsigned rgb) {
  // Exactly "#", six digits and the closing zero. The mask below keeps higher bits from producing
  // more digits, which would be cut off here.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
  return text;
}

std::string Number(double value) {
  char text[32];
  // %g drops trailing zeros, so 24.0 is written as "24" and 0.25 as "0.25". That lets int members
  // go through here too and still read as whole numbers.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::optional<unsigned> ParseColour(std::string_view text) {
  // The length is checked first, so short forms such as "#FFF" are refused, as is a colour with a
  // remark after it on the same line.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is not a hex digit and still reports success, so
  // the end must be compared too: "#12345G" parses five digits and is refused here. Lower-case
  // digits are accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty value fails through ec, and "12px" through the end check. from_chars also reads "inf"
  // and "nan"; NaN has to be refused here because both range comparisons in ParseStyle would be
  // false for it.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Cuts blanks, tabs and carriage returns from both ends, so files with Windows line endings parse
// the same. The result is a view into s and lives no longer than the text behind it.
std::string_view Trim(std::string_view s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string_view::npos) return {};
  const size_t to = s.find_last_not_of(" \t\r");
  return s.substr(from, to - from + 1);
}

}  // namespace

std::string FormatStyle(const Style& style) {
  std::string out =
      "# Picture style of this skin. `vqtool skin-draw FOLDER` draws the pictures of skin/ from\n"
      "# it, with draw/logo.png in place of the drawn product mark when that file exists.\n"
      "# One \"key = value\" a line; colours are #RRGGBB, sizes whole pixels. Sizes marked\n"
      "# \"fixed\" match the layouts or the program: change them only together with those.\n";
  for (const Field& f : Fields()) {
    out += "\n# " + std::string(f.note) + "\n" + f.key + " = ";
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(style.*member)>;
          // The style is const here, so the deduced type is const unsigned, unlike in ParseStyle.
          // Comparing with plain unsigned would never match and would write colours as decimal
          // numbers.
          if constexpr (std::is_same_v<T, const unsigned>) out += Colour(style.*member);
          else out += Number(style.*member);
        },
        f.member);
    out += "\n";
  }
  // Slides count from 0 in the array and from 1 in the file: slides[0].top is written as
  // slide1_top. ParseStyle builds its keys in the same way.
  for (size_t i = 0; i < style.slides.size(); ++i) {
    out += "\n# Slide " + std::to_string(i + 1) + " of the running page\n";
    for (const SlideField& f : kSlideFields) {
      out += "# " + std::string(f.note) + "\n";
      out += "slide" + std::to_string(i + 1) + "_" + f.part + " = " +
             Colour(style.slides[i].*f.member) + "\n";
    }
  }
  return out;
}

std::optional<Style> ParseStyle(std::string_view text, const std::string& file,
                                std::vector<std::string>* problems) {
  Style style;
  std::map<std::string, int, std::less<>> seen;
  // The caller's list may already hold entries, for example from another file. Success is judged
  // by whether it grew, not by whether it is empty.
  const size_t before = problems->size();
  auto report = [&](int line, const std::string& message) {
    problems->push_back(file + ":" + std::to_string(line) + ": " + message);
  };
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t eol = text.find('\n');
    const std::string_view line = Trim(text.substr(0, eol));
    // A last line without a line break has no eol, so the rest becomes empty and the loop ends
    // after handling that line.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // "#" marks a comment only at the start of a trimmed line, which is why the "#" of a colour
    // value is left alone.
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      report(number, "expected \"key = value\"");
      continue;
    }
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (auto [it, fresh] = seen.emplace(key, number); !fresh) {
      report(number,
             key + ": set a second time (first on line " + std::to_string(it->second) + ")");
      continue;
    }
    bool known = false;
    for (const Field& f : Fields()) {
      if (key != f.key) continue;
      known = true;
      std::visit(
          [&](auto member) {
            using T = std::remove_reference_t<decltype(style.*member)>;
            if constexpr (std::is_same_v<T, unsigned>) {
              if (auto c = ParseColour(value)) style.*member = *c;
              else report(number, key + ": \"" + std::string(value) + "\" is not a colour #RRGGBB");
            } else {
              const std::optional<double> v = ParseNumber(value);
              const bool whole = std::is_same_v<T, int>;
              // The missing value is tested first, since the other tests dereference it. Whole
              // means the value, not the spelling: for "logo", 72.0 is stored as 72, while 72.5 is
              // refused. The range test also ensures that the cast to int below cannot overflow.
              if (!v || *v < f.min || *v > f.max || (whole && *v != std::floor(*v)))
                report(number, key + ": \"" + std::string(value) + "\" is not " +
                                   (whole ? "a whole number" : "a number") + " from " +
                                   Number(f.min) + " to " + Number(f.max));
              else style.*member = static_cast<T>(*v);
            }
          },
          f.member);
    }
    // Skipped once the main table has matched. Keys are compared as complete strings, so with
    // three slides slide3_top sets slides[2].top, while slide4_top and slide01_top match nothing
    // and are reported as unknown.
    for (size_t i = 0; !known && i < style.slides.size(); ++i) {
      for (const SlideField& f : kSlideFields) {
        if (key != "slide" + std::to_string(i + 1) + "_" + f.part) continue;
        known = true;
        if (auto c = ParseColour(value)) style.slides[i].*f.member = *c;
        else report(number, key + ": \"" + std::string(value) + "\" is not a colour #RRGGBB");
      }
    }
    if (!known) report(number, key + ": not a key of the picture style");
  }
  // A style with some values already stored is dropped as a whole, so the caller does not get a
  // mixture of accepted settings and defaults left in place of refused ones.
  if (problems->size() != before) return std::nullopt;
  return style;
}

}  // namespace skin
