// Progress: a horizontal bar from min to max (0 to 100 unless set); the filled part shows the
// fore image (cut to the filled width) or the fore colour.
#pragma once

#include "kit/Label.h"

namespace kit {

class Progress : public Label {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int GetValue() const { return value_; }
  void SetValue(int v);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetRange(int min, int max);

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  int min_ = 0, max_ = 100, value_ = 0;
  std::string fore_img_;
  uint32_t forecolor_ = 0;
};

}  // namespace kit
