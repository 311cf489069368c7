/*
 * Edits text in text_ with a caret held as a byte offset, which stays on a character boundary
 * because it moves by whole UTF-8 characters. Typed characters and deletions from DoEvent build a
 * new string and pass it to SetTextFromUser, the same entrance the host uses for its native entry.
 * That path raises "textchanged", while SetText from code tells just the window's delegate.
 * Painting borrows Label's drawing by swapping text_ for a moment, then adds the caret unless a
 * native entry covers the control.
 */
#include "kit/Edit.h"

#include <cairo.h>
#include <glib.h>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {
namespace {

// Counts characters, the unit of maxchar_; caret_ and substr count bytes, so the two must not be
// mixed.
size_t Utf8Length(const std::string& s) {
  return static_cast<size_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
}

// Keeps at most `chars` characters.
std::string Utf8Prefix(const std::string& s, size_t chars) {
  const char* p = s.c_str();
  const char* end = p + s.size();
  for (size_t i = 0; i < chars && p < end; ++i) p = g_utf8_next_char(p);
  // A truncated last character can make the step above jump past the end, so the length is cut
  // back to what the string holds.
  return std::string(s.c_str(), static_cast<size_t>(std::min(p, end) - s.c_str()));
}

}  // namespace

Edit::Edit() { valign_ = VAlign::Center; }

// Names match in any letter case. What is not handled here goes on to Label in its original
// spelling, and Label's answer says whether the name is known.
bool Edit::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  std::string val(v);
  if (name == "readonly") readonly_ = attr::ToBool(v);
  else if (name == "password") password_ = attr::ToBool(v);
  else if (name == "maxchar") maxchar_ = std::max(1, attr::ToInt(v, 255));
  else if (name == "normalimage") normal_ = val;
  else if (name == "hotimage") hot_img_ = val;
  else if (name == "focusedimage") focused_img_ = val;
  else if (name == "disabledimage") disabled_img_ = val;
  else if (name == "nativebkcolor") {
  } else return Label::SetAttribute(n, v);
  Invalidate();
  return true;
}

// Text from code: invalid UTF-8 empties the box and excess characters are cut. The caret goes to
// the end even when the text is unchanged.
void Edit::SetText(std::string text) {
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) text.clear();
  if (Utf8Length(text) > static_cast<size_t>(maxchar_))
    text = Utf8Prefix(text, static_cast<size_t>(maxchar_));
  // Compared before the move below, which gives the new text away.
  bool changed = text != text_;
  Label::SetText(std::move(text));
  caret_ = text_.size();
  if (changed && manager_ != nullptr && manager_->Delegate() != nullptr)
    manager_->Delegate()->OnEditTextSet(this);
}

// Unlike SetText, this refuses invalid UTF-8 and keeps the old text, and it does nothing on a
// read-only or disabled box. Equal text stops here too, so an echo from the native entry raises no
// second "textchanged".
void Edit::SetTextFromUser(std::string text) {
  if (readonly_ || !enabled_) return;
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return;
  if (Utf8Length(text) > static_cast<size_t>(maxchar_))
    text = Utf8Prefix(text, static_cast<size_t>(maxchar_));
  if (text == text_) return;
  Label::SetText(std::move(text));
  // Just keeps the offset inside the new text; DoEvent sets the exact place after this returns.
  caret_ = std::min(caret_, text_.size());
  if (manager_ != nullptr && manager_->Delegate() != nullptr)
    manager_->Delegate()->OnEditTextSet(this);
  if (manager_ != nullptr) manager_->SendNotify(this, "textchanged");
}

void Edit::DoEvent(const InputEvent& ev) {
  using T = InputEvent::Type;
  if (!enabled_) return Label::DoEvent(ev);
  switch (ev.type) {
    case T::MouseEnter: SetHot(true); break;
    case T::MouseLeave: SetHot(false); break;
    case T::ButtonDown:
      // A press puts the caret at the end, wherever the pointer is.
      caret_ = text_.size();
      Invalidate();
      break;
    case T::Char: {
      if (readonly_ || ev.text.empty()) break;
      caret_ = std::min(caret_, text_.size());
      std::string t = text_.substr(0, caret_) + ev.text + text_.substr(caret_);
      size_t new_caret = caret_ + ev.text.size();
      // Too long a result is refused whole. Left to the clipping in SetTextFromUser, typing x
      // before "abc" with a limit of 3 would give "xab" and lose the c.
      if (Utf8Length(t) > static_cast<size_t>(maxchar_)) break;
      SetTextFromUser(t);
      // The new text may have been refused, so the offset planned for it is limited to what is
      // really there.
      caret_ = std::min(new_caret, text_.size());
      break;
    }
    case T::KeyDown: {
      caret_ = std::min(caret_, text_.size());
      // Points into text_, so it is good only until SetTextFromUser replaces the text; the offsets
      // below are worked out before that call.
      const char* s = text_.c_str();
      if (ev.key == Key::Left && caret_ > 0) {
        caret_ = static_cast<size_t>(g_utf8_find_prev_char(s, s + caret_) - s);
      } else if (ev.key == Key::Right && caret_ < text_.size()) {
        caret_ = static_cast<size_t>(g_utf8_next_char(s + caret_) - s);
      } else if (ev.key == Key::Home) {
        caret_ = 0;
      } else if (ev.key == Key::End) {
        caret_ = text_.size();
      } else if (ev.key == Key::Backspace && caret_ > 0 && !readonly_) {
        size_t prev = static_cast<size_t>(g_utf8_find_prev_char(s, s + caret_) - s);
        std::string t = text_.substr(0, prev) + text_.substr(caret_);
        SetTextFromUser(t);
        // Set after the call, which knows nothing of the caret: removing é from "aéb" with the
        // caret at 3 leaves it at 1.
        caret_ = prev;
      } else if (ev.key == Key::Delete && caret_ < text_.size() && !readonly_) {
        size_t next = static_cast<size_t>(g_utf8_next_char(s + caret_) - s);
        size_t keep = caret_;
        SetTextFromUser(text_.substr(0, caret_) + text_.substr(next));
        caret_ = keep;
      }
      Invalidate();
      break;
    }
    default: Label::DoEvent(ev);
  }
}

// Disabled wins over focused, and focused over hot. A state whose picture is not drawn falls back
// to the normal one.
void Edit::PaintStatusImage(cairo_t* cr) {
  bool drawn = false;
  if (!enabled_) drawn = DrawImage(cr, disabled_img_);
  else if (IsFocused()) drawn = DrawImage(cr, focused_img_);
  else if (hot_) drawn = DrawImage(cr, hot_img_);
  if (!drawn) DrawImage(cr, normal_);
}

void Edit::PaintText(cairo_t* cr) {
  if (native_) return;  // the native entry shows text and caret
  std::string shown = text_;
  if (password_) {
    shown.clear();
    // One dot per character, not per byte, so é shows as a single dot.
    for (size_t i = 0; i < Utf8Length(text_); ++i) shown += "\xE2\x97\x8F";  // U+25CF
  }
  // Label::PaintText draws the member text_, so the text to show is put there for the call and the
  // real one restored afterwards.
  std::string saved = text_;
  bool saved_markup = markup_;
  text_ = shown;
  // Typed text is shown literally, even where it looks like markup.
  markup_ = false;
  Label::PaintText(cr);
  text_ = saved;
  markup_ = saved_markup;
  if (IsFocused() && manager_ != nullptr) {
    // A static caret after the text (no blinking: an idle window does no work).
    Rect box = TextBox();
    TextStyle st = BaseTextStyle();
    st.markup = false;
    TextBlock probe;
    std::string before =
        password_ ? std::string() : text_.substr(0, std::min(caret_, text_.size()));
    if (password_)
      for (size_t i = 0; i < Utf8Length(text_.substr(0, caret_)); ++i) before += "\xE2\x97\x8F";
    st.rtl = false;  // as the text is drawn (Label::PaintText)
    Size s = probe.Layout(before.empty() ? std::string(" ") : before, st, manager_->Fonts(), -1);
    int start = box.left;
    if (st.halign == HAlign::Right) {  // right-aligned (as in a mirrored window): ends at the right
      TextBlock whole;
      // Text wider than the box starts at its left edge instead of further left. In a box from 10
      // to 110, text 30 wide starts at 80.
      start = std::max(box.left, box.right - whole.Layout(shown, st, manager_->Fonts(), -1).cx);
    }
    int x = start + (before.empty() ? 0 : s.cx) + 1;
    paint::FillRect(cr, Rect{x, box.top + 4, x + 1, box.bottom - 4}, st.color);
  }
}

}  // namespace kit
