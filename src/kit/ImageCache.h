// Images of one window, by name. A name is an archive path ("skin\anima\1.png" and
// "skin/anima/1.png" are the same) or any name code registers for an image it composed.
// Decoding uses gdk-pixbuf; images are kept as cairo ARGB32 surfaces. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kit {

class SkinArchive;

// An image reference of a layout: a bare name, or "file='a.png' source='l,t,r,b'
// corner='l,t,r,b' dest='l,t,r,b' fade='0..255'". source cuts a part of the image, corner keeps
// that many pixels at each edge unscaled (nine-slice), dest places it inside the control.
struct ImageSpec {
  std::string file;
  std::optional<Rect> source;
  Rect corner;
  std::optional<Rect> dest;
  int fade = 255;
  static ImageSpec Parse(std::string_view value);
  bool Empty() const { return file.empty(); }
};

class ImageCache {
 public:
  ImageCache(std::shared_ptr<const SkinArchive> archive, std::string skin_folder);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image: registered, else loaded from the archive (as named, then below the skin folder).
  // Null when it exists nowhere or does not decode; that is logged once per name.
  cairo_surface_t* Get(std::string_view name);
  // The picture to draw where one layout pixel covers `scale` device pixels: above 1, the
  // high-resolution variant "name@2x.ext" when the archive has one (*pixels_per_unit = 2), else
  // Get(name) (*pixels_per_unit = 1). A missing variant is not logged.
  cairo_surface_t* GetForScale(std::string_view name, double scale, int* pixels_per_unit);
  // The name of the high-resolution variant: "skin/logo.png" -> "skin/logo@2x.png".
  static std::string HighResolutionName(std::string_view name);
  // Registered or already loaded; never loads.
  cairo_surface_t* Find(std::string_view name) const;
  // Registers (or replaces) an image under a name; the cache takes its own reference.
  void Add(std::string_view name, cairo_surface_t* surface);
  void Remove(std::string_view name);
  size_t Count() const { return images_.size(); }

  // Decodes PNG/JPEG/GIF/BMP bytes; null when they do not decode. Caller owns the surface.
  static cairo_surface_t* Decode(const std::string& bytes);

 private:
  cairo_surface_t* Load(std::string_view name, bool quiet);
  std::shared_ptr<const SkinArchive> archive_;
  std::string folder_;
  std::map<std::string, cairo_surface_t*> images_;  // null: known missing
  std::set<std::string> registered_;                // names code added
};

}  // namespace kit
