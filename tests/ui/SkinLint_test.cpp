// The skin check on the product skin (sound) and on copies of it with one fault each: every
// fault is named with its file and, where it has one, its line.
#include "ui/SkinLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/SkinArchive.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;

// Runs the skin check on a skin folder and compares the problems it reports, as text, with the
// ones a planted fault must cause. The tests that plant a fault copy the product skin into a
// sandbox, edit or remove files there and hand the copy to Lint, which loads it, checks it and
// turns each problem into one line; Joined then makes one string of the lines. Expected line
// numbers are computed from the edited file, so changes to the product skin don't invalidate them.
// A folder that can't be loaded yields the line "no skin" instead of an empty list, so it can't
// pass for a sound skin.
std::vector<std::string> Lint(const fs::path& folder) {
  std::shared_ptr<kit::SkinArchive> skin = kit::SkinArchive::FromFolder(folder);
  std::vector<std::string> out;
  if (!skin) return {"no skin"};
  for (const ui::SkinProblem& p : ui::LintSkin(*skin)) out.push_back(ui::ToString(p));
  return out;
}

// Ends each problem with a newline, so an empty list gives "" and an expected text that itself
// ends in a newline also fixes where the message stops.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The baseline for the tests below that compare a whole report: any problem in the untouched skin
// would turn up in their results too. Comparing the joined text prints the problems themselves on
// failure, not just their number.
TEST(SkinLint, TheProductSkinIsSound) { EXPECT_EQ(Joined(Lint(VQ_PRODUCT_SKIN_STAGE)), ""); }

// One fault made in a copy of the product skin, and the problem it must produce.
struct FaultCase {
  // Names the row in the failure output, through SCOPED_TRACE.
  const char* what;
  const char* file;      // "" for a fault that removes a file
  const char* find;      // text replaced (first occurrence) or, with an empty file, the file
  // Null in the rows that remove a file; the branch that handles those rows doesn't read it.
  const char* replace;   // removed
  const char* expected;  // the problem's message, or its whole line when `at` is empty
  // Where it is reported: the file and a text on the line, in the faulty skin ("" for the
  // first element of the file).
  const char* at = "";
  // Found by its first occurrence in the file, after the fault is made; it may be an attribute
  // inside the tag, as the test walks back to the tag's start.
  const char* atText = "";
};

// The message is matched as a part of the report, so a row may give just a stable piece of it: the
// malformed XML row expects no more than the file name and a colon. A find text has to occur in
// the product skin, and its first occurrence must be the intended one, which is why names are
// given with their closing quote. The two combo rows make the same edit, a list of two items, and
// each expects a different problem from it: the count of 2, and item 1, counted from 0, being the
// wrong language.
const FaultCase kFaults[] = {
    {"a key missing from a language", "language/language_french.xml", "name=\"NoText\"",
     "name=\"NoTextx\"", "NoText: missing from section message_page"},
    {"the progress placeholder broken", "language/language_german.xml", "%0.f%%", "%d %%",
     "install_label: needs exactly one number placeholder"},
    {"the free-space placeholder lost", "language/language_hindi.xml", "%.1f", "",
     "space_free: needs exactly one number placeholder"},
    {"a second placeholder", "language/language_korean.xml", "%.1f", "%.1f %s",
     "space_free: needs exactly one number placeholder"},
    {"the licence link lost", "language/language_thai.xml", "{a}", "{u}",
     "license_link: needs exactly one {a}...{/a} link, found 0"},
    {"an unknown control", "InstallSetting.xml", "<Label ", "<Lable ", "unknown control <Lable>"},
    {"an unknown attribute", "MessageBox.xml", "<Button ", "<Button bogus=\"1\" ",
     "unknown attribute bogus of <Button>"},
    {"a picture a layout names", "", "skin/logo_small.png", nullptr,
     "picture skin\\logo_small.png (bkimage) is missing or does not decode", "MessageBox.xml",
     "name=\"msg_logo\""},
    {"a picture the program names", "", "skin/gif/bg07.png", nullptr,
     "picture skin/gif/bg07.png (the program shows it on foreImage) is missing or does not decode",
     "transWnd.xml", "name=\"foreImage\""},
    {"a picture the program names and a layout too", "", "skin/backgroud.png", nullptr,
     "picture skin\\backgroud.png (bkimage) is missing or does not decode", "InstallSetting.xml",
     "name=\"backgroudlayout\""},
    {"the window icon", "", "skin/icon.png", nullptr,
     "picture skin/icon.png (the program shows it on the window) is missing or does not decode",
     "InstallMainWnd.xml", "<Window"},
    {"the message box icon", "", "skin/message_exclamation.png", nullptr,
     "picture skin\\message_exclamation.png (bkimage) is missing or does not decode",
     "MessageBox_down.xml", "name=\"iconimage\""},
    {"the slide host renamed", "InstallRunning.xml", "name=\"image_play\"", "name=\"image_slides\"",
     "has no control image_play, which the program looks up", "InstallMainWnd.xml", "<Window"},
    {"the path edit renamed", "InstallSetting.xml", "name=\"install_file_path_edit\"",
     "name=\"install_path_edit\"",
     "has no control install_file_path_edit, which the program looks up", "InstallMainWnd.xml",
     "<Window"},
    {"a control of the wrong class", "InstallRunning.xml", "<Progress name=\"install_progress\"",
     "<Label name=\"install_progress\"",
     "control install_progress is <Label>; the program needs <Progress>", "InstallRunning.xml",
     "name=\"install_progress\""},
    {"a licence text emptied", "License.xml", "name=\"license_german\" visible=\"false\" text=\"",
     "name=\"license_german\" visible=\"false\" text=\"\" old=\"",
     "license_german: no licence text", "License.xml", "name=\"license_german\""},
    {"a language section renamed", "language/language_italiano.xml", "name=\"message_page\"",
     "name=\"messages_page\"", "section message_page is missing", "language/language_italiano.xml",
     ""},
    {"a product name that leaves its folder", "configure/configure.xml", "text=\"Quorbel\"",
     "text=\"../Quorbel\"",
     "Software_name: names the product's install folder, so it may not be \".\", \"..\" or hold "
     "\"/\" or \"\\\"",
     "configure/configure.xml", "name=\"Software_name\""},
    {"the configuration missing", "", "configure/configure.xml", nullptr,
     "configure/configure.xml: missing: the installer starts with empty product settings"},
    {"a configuration key missing", "configure/configure.xml", "name=\"InstallTimeout\"",
     "name=\"InstallTimeOut\"", "InstallTimeOut: not a setting the installer reads"},
    {"malformed XML", "transWnd.xml", "</Window>", "</Windo>", "transWnd.xml:"},
    {"the language combo lists fewer languages", "InstallSetting.xml",
     "itemselectedtextcolor=\"#FF3B5BDB\"/>",
     "itemselectedtextcolor=\"#FF3B5BDB\"><ListLabelElement text=\" English\"/>"
     "<ListLabelElement text=\" Deutsch\"/></Combo>",
     "language_combox lists 2 items; the installer has 20 languages (or list none)",
     "InstallSetting.xml", "name=\"language_combox\""},
    {"the language combo out of order", "InstallSetting.xml",
     "itemselectedtextcolor=\"#FF3B5BDB\"/>",
     "itemselectedtextcolor=\"#FF3B5BDB\"><ListLabelElement text=\" English\"/>"
     "<ListLabelElement text=\" Deutsch\"/></Combo>",
     "language_combox item 1 is \" Deutsch\"; the language there is \" 日本語\""},
    {"the shortcut hint renamed", "InstallFinished.xml", "name=\"text_startshortcut\"",
     "name=\"text_start_shortcut\"",
     "has no control text_startshortcut, which the program looks up", "InstallMainWnd.xml",
     "<Window"},
    {"a licence control renamed", "License.xml", "name=\"license_czech\"", "name=\"licence_czech\"",
     "has no control license_czech, which the program looks up", "InstallMainWnd.xml", "<Window"},
    {"the detail line without its time left", "language/language_german.xml",
     "%(speed) · noch etwa %(left)", "%(speed)",
     "install_detail: needs exactly the placeholders %(done) %(total) %(speed) %(left)"},
    {"a unit with a printf number", "language/language_french.xml", "\"%(n) Mo\"", "\"%d Mo\"",
     "unit_mb: needs exactly the placeholders %(n)"},
    {"the log link without its link", "language/language_thai.xml", "{a}เปิดโฟลเดอร์ที่มีไฟล์บันทึก{/a}",
     "เปิดโฟลเดอร์ที่มีไฟล์บันทึก", "text_fail_log: needs exactly one {a}...{/a} link, found 0"},
    {"a cause line missing", "language/language_czech.xml", "name=\"fail_cause_disk\"",
     "name=\"fail_cause_disc\"", "fail_cause_disk: missing from section install_page"},
};

TEST(SkinLint, EachFaultIsNamedWithItsFileAndLine) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.what);
    // Each row needs a folder of its own: faults must not add up, and fs::copy without an
    // overwrite option fails on a file that is already there.
    vqtest::Sandbox box;
    const fs::path skin = box.Path("skin");
    fs::copy(VQ_PRODUCT_SKIN_STAGE, skin, fs::copy_options::recursive);
    if (*c.file == '\0') {
      // fs::remove returns false when there was nothing to remove, so a row naming a picture that
      // the skin no longer has fails here and not later with a puzzling report.
      ASSERT_TRUE(fs::remove(skin / c.find)) << c.find;
    } else {
      const fs::path file = skin / c.file;
      std::string text = vqtest::ReadFile(file);
      size_t at = text.find(c.find);
      // Guards against a row that changes nothing because the skin's text has moved on. A failed
      // ASSERT leaves the whole test, so the rows after it don't run.
      ASSERT_NE(at, std::string::npos) << c.find;
      // Position and length are both in bytes, so the rows with Thai text are replaced correctly
      // as well.
      text.replace(at, std::string(c.find).size(), c.replace);
      vqtest::WriteFile(file, text);
    }
    const std::string report = Joined(Lint(skin));
    std::string expected = c.expected;
    // Without a place, the message may appear anywhere in the report. With one, the expected text
    // becomes the complete line: file, line number, message and newline.
    if (*c.at != '\0') {
      // The line of atText in the faulty file (its first element for an empty text).
      const std::string text = vqtest::ReadFile(skin / c.at);
      // For an empty atText the search starts at the ">" that closes the XML declaration and stops
      // at the next "<". In a file without a declaration, find gives npos, adding 1 wraps to 0,
      // and the search covers the file from its start.
      const size_t pos =
          *c.atText != '\0' ? text.find(c.atText) : text.find("<", text.find("?>") + 1);
      ASSERT_NE(pos, std::string::npos) << c.atText;
      // For "<Window" the position is already on the "<" and the loop doesn't move. For an
      // attribute such as name="msg_logo" it steps back to the tag that holds it, which may open
      // on an earlier line.
      size_t from = pos;
      // An element's line is the line of its opening "<".
      while (from > 0 && text[from] != '<') --from;
      const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + from, '\n'));
      expected = std::string(c.at) + ":" + std::to_string(line) + ": " + c.expected + "\n";
    }
    // Searched for and not compared as a whole, because one fault can cause several problems, as
    // the combo rows show.
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    // Only a missing file is named without a line.
    for (const std::string& problem : Lint(skin)) {
      const bool fileMissing = problem.find(": missing") != std::string::npos;
      if (!fileMissing) {
        // The first colon is the one after the file name, as in "License.xml:12: ...", so a digit
        // must follow it. If the colon ended the text, indexing one past it would read the
        // terminating null character, which is no digit. The cast is needed because isdigit is
        // undefined for negative char values, which UTF-8 bytes can be.
        const size_t colon = problem.find(':');
        ASSERT_NE(colon, std::string::npos) << problem;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(problem[colon + 1]))) << problem;
      }
    }
  }
}

// The window shows its controls on their pages: one moved to another page is named.
TEST(SkinLint, AControlOffItsPageIsNamed) {
  vqtest::Sandbox box;
  const fs::path skin = box.Path("skin");
  fs::copy(VQ_PRODUCT_SKIN_STAGE, skin, fs::copy_options::recursive);
  std::string finished = vqtest::ReadFile(skin / "InstallFinished.xml");
  const size_t from = finished.find("<Label name=\"text_startshortcut\"");
  ASSERT_NE(from, std::string::npos);
  // Takes the label up to and including its "/>", so it has to be an element without children.
  const size_t to = finished.find("/>", from) + 2;
  const std::string label = finished.substr(from, to - from);
  finished.erase(from, to - from);
  vqtest::WriteFile(skin / "InstallFinished.xml", finished);
  std::string running = vqtest::ReadFile(skin / "InstallRunning.xml");
  const size_t at = running.find("<Button name=\"install_minbtn\"");
  ASSERT_NE(at, std::string::npos);
  // The label goes in exactly at the found position, so that position is now the label's own "<".
  // The text before it is unchanged, and the newlines counted there give the label's line.
  running.insert(at, label + "\n");
  vqtest::WriteFile(skin / "InstallRunning.xml", running);
  // Named where it now is.
  const int line = 1 + static_cast<int>(std::count(running.begin(), running.begin() + at, '\n'));
  // The whole report is compared: the move must cause this one problem and no complaint that the
  // control is absent, since the window still contains it under its name.
  EXPECT_EQ(Joined(Lint(skin)), "InstallRunning.xml:" + std::to_string(line) +
                                    ": control text_startshortcut is not on page 1 of page_layout, "
                                    "where the program shows it\n");
}

// A layout that includes itself three times (sixteen deep: 43 million builds) is checked in
// bounded work: the check ends, and the rest of the skin is still checked.
TEST(SkinLint, ALayoutIncludingItselfIsCheckedInBoundedWork) {
  vqtest::Sandbox box;
  const fs::path skin = box.Path("skin");
  fs::copy(VQ_PRODUCT_SKIN_STAGE, skin, fs::copy_options::recursive);
  const fs::path file = skin / "InstallSetting.xml";
  std::string text = vqtest::ReadFile(file);
  const size_t at = text.find("<Label ");
  ASSERT_NE(at, std::string::npos);
  // The includes go in front of the first label, so the layout keeps its own controls and each
  // build of it asks for three more.
  text.insert(at,
              "<Include source=\"InstallSetting.xml\"/><Include source=\"InstallSetting.xml\"/>"
              "<Include source=\"InstallSetting.xml\"/>");
  vqtest::WriteFile(file, text);
  // A second fault with no link to the layout. Finding it in the report shows that the check went
  // on to the language files after it had dealt with the includes.
  vqtest::WriteFile(skin / "language/language_klingon.xml", "<VerticalLayout/>");
  const auto start = std::chrono::steady_clock::now();
  const std::string report = Joined(Lint(skin));
  // The time is looked at once Lint has returned, so this catches a slow check; one that never
  // ended would hang the test. The steady clock is not affected by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const size_t klingon = report.find("language/language_klingon.xml:");
  ASSERT_NE(klingon, std::string::npos) << report;
  // The search starts at the file's own line, so the message can't be matched in an earlier
  // problem. The problems caused by the includes are left open here.
  EXPECT_NE(report.find("not one of the language files", klingon), std::string::npos) << report;
}

TEST(SkinLint, LanguageProblemsCarryTheLineOfTheText) {
  vqtest::Sandbox box;
  const fs::path skin = box.Path("skin");
  fs::copy(VQ_PRODUCT_SKIN_STAGE, skin, fs::copy_options::recursive);
  const fs::path file = skin / "language/language_swedish.xml";
  std::string text = vqtest::ReadFile(file);
  const size_t at = text.find("name=\"text_fail_advice\"");
  ASSERT_NE(at, std::string::npos);
  // Counted at the name attribute without going back to the "<", so the element's tag has to open
  // on the same line as its name.
  const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  const size_t link = text.find("{/a}", at);
  // Both markers are searched for from the name onwards, which keeps the edit inside this text and
  // leaves the earlier position valid. Neither marker holds a newline, so the line number computed
  // above still fits.
  text.replace(link, 4, "");
  text.replace(text.find("{a}", at), 3, "");
  vqtest::WriteFile(file, text);
  vqtest::WriteFile(skin / "language/language_klingon.xml", "<VerticalLayout/>");

  const std::vector<std::string> report = Lint(skin);
  // Comparing the whole report also fixes the order, klingon before swedish, and rules out further
  // problems from either edit.
  EXPECT_EQ(Joined(report),
            "language/language_klingon.xml:1: not one of the language files the window loads\n"
            "language/language_swedish.xml:" +
                std::to_string(line) +
                ": text_fail_advice: needs exactly one {a}...{/a} link, found 0\n");
}

}  // namespace
