// The picture style of a skin: every colour, radius and size the skin's pictures are drawn with
// (SkinPictures.h). A maker edits it as the text file draw/style.txt of a skin folder
// (vqtool skin-init writes it, vqtool skin-draw reads it). Sizes that the layouts or the program
// rely on are marked "fixed"; change them only together with the layouts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skin {

struct SlideLook {
  unsigned top;     // background at the top edge
  unsigned bottom;  // background at the bottom edge
  unsigned main;    // strongest shape colour
  unsigned second;  // second shape colour
  unsigned third;   // highlights
  unsigned deep;    // shaded side of round shapes
};

// What each value is for is said once, in the field table of SkinStyle.cpp, which also writes
// it above each key of the style file.
struct Style {
  // Palette (0xRRGGBB).
  unsigned accent = 0x3B5BDB;
  unsigned accentHot = 0x3451C7;
  unsigned accentPushed = 0x2B43A6;
  unsigned accentSecond = 0x7048E8;
  unsigned accentTint = 0xEDF1FF;
  unsigned surface = 0xFFFFFF;
  unsigned onColour = 0xFFFFFF;
  unsigned border = 0xD4D8E1;
  unsigned borderHot = 0xA9B2C6;
  unsigned divider = 0xE6E9EF;
  unsigned secondaryHot = 0xF3F5FB;
  unsigned secondaryPushed = 0xE6EAF4;
  unsigned disabledFill = 0xE4E7ED;
  unsigned disabledBorder = 0xE1E4EA;
  unsigned disabledSurface = 0xF3F4F7;
  unsigned glyph = 0x5A6275;
  unsigned glyphStrong = 0x1E2330;
  unsigned checkBorder = 0x7E879A;  // an unchecked box's edge: 3.6:1 against white
  unsigned closeHot = 0xE5484D;
  unsigned closePushed = 0xC93B40;
  unsigned captionHoverShade = 0x1E2330;
  double captionHoverAlpha = 0.07;
  double captionPushedAlpha = 0.13;
  unsigned success = 0x2F9E44;
  unsigned warning = 0xE8590C;
  unsigned warningTint = 0xFFF0E6;
  unsigned helpTint = 0xE7ECFF;
  unsigned dot = 0xC5CBD8;
  unsigned dotHot = 0x9AA3B5;
  unsigned track = 0xE6E9F0;
  unsigned shadow = 0x1E2330;
  double buttonRadius = 6;
  double fieldRadius = 5;
  double checkRadius = 4;
  double logoRadius = 0.25;
  double cardRadius = 24;
  double cardShadow = 0.22;

  // Sizes (pixels).
  int windowWidth = 650;
  int pageHeight = 360;
  int slideWidth = 648;
  int slideHeight = 300;
  int slideCount = 3;
  int captionBottom = 150;
  int frameCount = 21;
  int startWindow = 320;
  int startLogoCentreY = 128;
  int startCardInset = 24;
  double ringRadius = 52;
  double ringWidth = 5;
  double ringArc = 110;
  int messageWidth = 500;
  int messageHeight = 190;
  int messageAccentBand = 3;
  int messageIcon = 40;
  int badge = 28;
  int logo = 72;
  int logoRunning = 64;
  int logoSmall = 18;
  int windowIcon = 128;
  int captionButtonWidth = 46;
  int captionButtonHeight = 36;
  int buttonPicture = 24;
  int fieldPicture = 16;
  int check = 18;
  int comboArrowWidth = 20;
  int comboHeight = 34;
  int chevronWidth = 10;
  int chevronHeight = 6;
  int dotSize = 10;
  int progressHeight = 6;
  int progressTrackPicture = 12;
  int progressPicture = 120;

  std::array<SlideLook, 3> slides = {{
      {0xEEF2FF, 0xFFFFFF, 0x3B5BDB, 0x7048E8, 0x91A7FF, 0x2B43A6},  // 1: indigo, cards
      {0xE9F8F3, 0xFFFFFF, 0x12B886, 0x3B5BDB, 0x96F2D7, 0x087F5B},  // 2: mint, discs
      {0xF4F0FF, 0xFFFFFF, 0x7048E8, 0xF76707, 0xD0BFFF, 0x5028B8},  // 3: violet, orbits
  }};
};

// The style file: "key = value" lines, a comment line above each key ("#" starts a comment
// line), colours as #RRGGBB, radii and shares as decimal numbers, sizes as whole pixels.
// FormatStyle writes every key with its comment; the same text read back gives the same style.
std::string FormatStyle(const Style& style);

// The style the text describes: keys it leaves out keep their default values. Nothing, with
// each problem as "FILE:LINE: message" in *problems, when a line is not "key = value", names an
// unknown key or a key for the second time, or holds a value of the wrong kind or out of range.
std::optional<Style> ParseStyle(std::string_view text, const std::string& file,
                                std::vector<std::string>* problems);

}  // namespace skin
