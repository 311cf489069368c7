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

struct Style {
  // Palette (0xRRGGBB).
  unsigned accent = 0x3B5BDB;        // primary buttons, links, progress, selected states
  unsigned accentHot = 0x3451C7;     // primary button under the mouse
  unsigned accentPushed = 0x2B43A6;  // primary button pressed
  unsigned accentSecond = 0x7048E8;  // second hue of gradients (logo, progress)
  unsigned accentTint = 0xEDF1FF;    // soft accent surfaces
  unsigned surface = 0xFFFFFF;       // window and card background
  unsigned onColour = 0xFFFFFF;      // marks and highlights on coloured shapes
  unsigned border = 0xD4D8E1;        // fields, secondary buttons, message box frame
  unsigned borderHot = 0xA9B2C6;     // fields under the mouse
  unsigned divider = 0xE6E9EF;       // hairlines
  unsigned secondaryHot = 0xF3F5FB;  // secondary button under the mouse
  unsigned secondaryPushed = 0xE6EAF4;
  unsigned disabledFill = 0xE4E7ED;
  unsigned disabledBorder = 0xE1E4EA;
  unsigned disabledSurface = 0xF3F4F7;
  unsigned glyph = 0x5A6275;  // caption button and arrow glyphs
  unsigned glyphStrong = 0x1E2330;
  unsigned checkBorder = 0xB4BBC9;
  unsigned closeHot = 0xE5484D;
  unsigned closePushed = 0xC93B40;
  unsigned captionHoverShade = 0x1E2330;  // drawn at captionHoverAlpha
  double captionHoverAlpha = 0.07;
  double captionPushedAlpha = 0.13;
  unsigned success = 0x2F9E44;
  unsigned warning = 0xE8590C;
  unsigned warningTint = 0xFFF0E6;
  unsigned helpTint = 0xE7ECFF;
  unsigned dot = 0xC5CBD8;
  unsigned dotHot = 0x9AA3B5;
  unsigned track = 0xE6E9F0;  // progress bar and start-window ring track
  unsigned shadow = 0x1E2330;

  // Radii.
  double buttonRadius = 6;
  double fieldRadius = 5;
  double checkRadius = 4;
  double logoRadius = 0.25;  // of the logo's size
  double cardRadius = 24;    // start window card
  double cardShadow = 0.22;  // darkness of the start window card's shadow at its edge

  // Sizes (pixels).
  int windowWidth = 650;       // fixed: main window width
  int pageHeight = 360;        // fixed: height of the setup and finish area
  int slideWidth = 648;        // fixed: slide host width
  int slideHeight = 300;       // fixed: slide height
  int slideCount = 3;          // fixed: the program counts skin\anima\1.png, 2.png, ...
  int captionBottom = 150;     // slide captions are drawn above this line; shapes stay below
  int frameCount = 21;         // fixed: skin\gif\bg00.png ... bg20.png
  int startWindow = 320;       // fixed: start window size
  int startLogoCentreY = 128;  // fixed by the logo at (128,96) 64x64 in transWnd.xml
  int startCardInset = 24;
  double ringRadius = 52;
  double ringWidth = 5;
  double ringArc = 110;    // degrees of the turning arc
  int messageWidth = 500;  // fixed: MessageBox.xml
  int messageHeight = 190;
  int messageAccentBand = 3;
  int messageIcon = 40;  // fixed: iconimage
  int badge = 28;        // finish page badges (InstallFinished.xml)
  int logo = 72;         // setup page logo (InstallSetting.xml)
  int logoRunning = 64;  // fixed: start window logo
  int logoSmall = 18;    // message box title
  int windowIcon = 128;
  int captionButtonWidth = 46;  // minbtn and closebtn
  int captionButtonHeight = 36;
  int buttonPicture = 24;  // nine-slice button pictures (corner 8 in the layouts)
  int fieldPicture = 16;   // nine-slice field pictures (corner 6 in the layouts)
  int check = 18;
  int comboArrowWidth = 20;  // the kit draws the arrow into the combo's right 20 pixels
  int comboHeight = 34;
  int chevronWidth = 10;  // the settings button's arrow
  int chevronHeight = 6;
  int dotSize = 10;
  int progressHeight = 6;
  int progressTrackPicture = 12;  // nine-slice track (corner 3 in the layouts)
  int progressPicture = 120;      // stretched over the whole bar, cut to the filled part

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
