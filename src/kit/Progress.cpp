/*
 * Turns a value within a range into a partly filled bar. Range and value changes both pass through
 * SetValue, which keeps the value inside the range and asks for a repaint when it moves. Painting
 * scales the value to pixels and draws that part from the image, or in the colour when no image
 * can be had.
 */
#include "kit/Progress.h"

#include <cairo.h>

#include "kit/Attributes.h"
#include "kit/PaintManager.h"

namespace kit {

bool Progress::SetAttribute(std::string_view n, std::string_view v) {
  std::string name = attr::ToLower(n);
  // Numbers take effect as they are read, so order counts: value 150 given before max 200 is first
  // cut to 100.
  if (name == "min") SetRange(attr::ToInt(v), max_);
  else if (name == "max") SetRange(min_, attr::ToInt(v, 100));
  else if (name == "value") SetValue(attr::ToInt(v));
  else if (name == "foreimage") fore_img_ = std::string(v);
  else if (name == "forecolor") forecolor_ = attr::ToColor(v).value_or(0);
  else if (name == "hor" || name == "isstretchfore") {
  } else return Label::SetAttribute(n, v);
  Invalidate();
  return true;
}

void Progress::SetRange(int min, int max) {
  // Keeps max above min, so painting never divides by zero: 5 to 5 becomes 5 to 6.
  if (max <= min) max = min + 1;
  min_ = min;
  max_ = max;
  SetValue(value_);
}

void Progress::SetValue(int v) {
  v = std::clamp(v, min_, max_);
  if (v == value_) return;
  value_ = v;
  Invalidate();
}

void Progress::PaintStatusImage(cairo_t* cr) {
  // Multiplies in 64 bits before dividing, then rounds down: 25 of 0 to 100 on 210 pixels fills
  // 52.
  int filled =
      static_cast<int>(static_cast<long long>(pos_.Width()) * (value_ - min_) / (max_ - min_));
  if (filled <= 0) return;
  // Mirrored, the bar fills from the right and its picture is flipped.
  const bool mirrored = IsMirrored();
  Rect part = mirrored ? Rect{pos_.right - filled, pos_.top, pos_.right, pos_.bottom}
                       : Rect{pos_.left, pos_.top, pos_.left + filled, pos_.bottom};
  if (!fore_img_.empty() && manager_ != nullptr) {
    ImageSpec spec = ImageSpec::Parse(fore_img_);
    int pixels_per_unit = 1;
    if (cairo_surface_t* img =
            manager_->Images().GetForScale(spec.file, paint::DeviceScale(cr), &pixels_per_unit)) {
      // The fore image spans the whole bar; only its filled part shows.
      cairo_save(cr);
      cairo_rectangle(cr, part.left, part.top, part.Width(), part.Height());
      cairo_clip(cr);
      if (mirrored) paint::MirrorAbout(cr, pos_);
      paint::DrawSurface(cr, img, pos_, spec.source.value_or(Rect{}), spec.corner,
                         spec.fade / 255.0, pixels_per_unit);
      cairo_restore(cr);
      return;
    }
  }
  if (forecolor_ != 0) paint::FillRect(cr, part, forecolor_);
}

}  // namespace kit
