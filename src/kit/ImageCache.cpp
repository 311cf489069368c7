/*
 * Turns image names into cairo surfaces, decoding an archive picture on first use and keeping it
 * until it is replaced, removed or the cache goes away. Get and GetForScale go through Load, which
 * looks in the map first, then reads and decodes from the archive, and stores the outcome even
 * when it is null. Add puts ready surfaces under the same normalized keys, so they win over
 * archive files. Each non-null map entry holds one cairo reference of its own, and the pointers
 * that lookups return are borrowed from it.
 */
#include "kit/ImageCache.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "kit/Attributes.h"
#include "kit/SkinArchive.h"
#include "logging/Logging.h"

namespace kit {

// Text lacking either '=' or a single quote is taken whole as a file name. Otherwise key='value'
// pairs are read until one is malformed, and the pairs before it stay in effect.
ImageSpec ImageSpec::Parse(std::string_view value) {
  ImageSpec spec;
  std::string v = attr::Trim(value);
  if (v.find('=') == std::string::npos || v.find('\'') == std::string::npos) {
    spec.file = v;
    return spec;
  }
  size_t i = 0;
  while (i < v.size()) {
    // For file='a.png' the equals sign is at 4 and the quotes at 5 and 11, so the value is a.png
    // and the scan goes on at 12.
    size_t eq = v.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = attr::ToLower(attr::Trim(std::string_view(v).substr(i, eq - i)));
    size_t q1 = v.find('\'', eq);
    if (q1 == std::string::npos) break;
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string::npos) break;
    std::string val = v.substr(q1 + 1, q2 - q1 - 1);
    if (key == "file" || key == "res") spec.file = val;
    else if (key == "source") spec.source = attr::ToRect(val);
    else if (key == "corner") spec.corner = attr::ToRect(val);
    else if (key == "dest") spec.dest = attr::ToRect(val);
    else if (key == "fade") spec.fade = std::clamp(attr::ToInt(val, 255), 0, 255);
    i = q2 + 1;
  }
  return spec;
}

ImageCache::ImageCache(std::shared_ptr<const SkinArchive> archive, std::string skin_folder)
    : archive_(std::move(archive)), folder_(std::move(skin_folder)) {}

ImageCache::~ImageCache() {
  for (auto& [k, s] : images_)
    if (s != nullptr) cairo_surface_destroy(s);
}

// The loader owns the pixbuf, so the loader is released only after the pixels have been copied
// into the surface.
cairo_surface_t* ImageCache::Decode(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &err);
  if (err != nullptr) g_clear_error(&err);
  // The close call stands before "&& ok" so that it runs even after a failed write: a loader has
  // to be closed before its last reference goes. A failure of either step leaves ok false.
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  if (err != nullptr) g_clear_error(&err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb == nullptr) {
    g_object_unref(loader);
    return nullptr;
  }
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    g_object_unref(loader);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  int dstride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guchar* src = px + static_cast<size_t>(y) * static_cast<size_t>(stride);
    auto* out =
        reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * static_cast<size_t>(dstride));
    for (int x = 0; x < w; ++x, src += channels) {
      uint32_t a = alpha ? src[3] : 255u;
      // Cairo's ARGB32 wants colours already multiplied by alpha: red 200 at alpha 128 is stored
      // as 200 * 128 / 255 = 100. Without this, half-transparent edges would be drawn too bright.
      uint32_t r = src[0] * a / 255u, g = src[1] * a / 255u, b = src[2] * a / 255u;
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Tells cairo that the pixels were written directly, so it drops anything it cached about the
  // surface.
  cairo_surface_mark_dirty(s);
  g_object_unref(loader);
  return s;
}

// Null means either that the name was never loaded or that it is known to be missing.
cairo_surface_t* ImageCache::Find(std::string_view name) const {
  auto it = images_.find(SkinArchive::NormalizeName(name));
  return it == images_.end() ? nullptr : it->second;
}

cairo_surface_t* ImageCache::Get(std::string_view name) { return Load(name, false); }

std::string ImageCache::HighResolutionName(std::string_view name) {
  std::string n(name);
  const size_t slash = n.find_last_of("/\\");
  const size_t dot = n.rfind('.');
  // A dot before the last slash belongs to a folder, so "a.b/logo" becomes "a.b/logo@2x" with the
  // suffix at the end.
  const size_t at =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? n.size() : dot;
  return n.insert(at, "@2x");
}

cairo_surface_t* ImageCache::GetForScale(std::string_view name, double scale,
                                         int* pixels_per_unit) {
  *pixels_per_unit = 1;
  cairo_surface_t* base = Load(name, false);
  if (base == nullptr || scale <= 1.0 || !archive_) return base;
  // A picture code registered has no variant in the archive.
  if (registered_.count(SkinArchive::NormalizeName(name)) != 0) return base;
  // A missing variant is stored as null under its own key, so later paints do not search the
  // archive for it again.
  cairo_surface_t* sharp = Load(HighResolutionName(name), true);
  if (sharp == nullptr) return base;
  *pixels_per_unit = 2;
  return sharp;
}

cairo_surface_t* ImageCache::Load(std::string_view name, bool quiet) {
  std::string key = SkinArchive::NormalizeName(name);
  if (key.empty()) return nullptr;
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  cairo_surface_t* s = nullptr;
  if (archive_) {
    auto bytes = archive_->Read(key);
    if (!bytes && !folder_.empty()) {
      // Below the skin folder: one image under both names.
      std::string full = folder_ + "/" + key;
      auto known = images_.find(full);
      if (known != images_.end() && known->second != nullptr) {
        // Both keys share one surface, and the second entry takes its own reference because the
        // destructor releases once per entry.
        images_[key] = cairo_surface_reference(known->second);
        return known->second;
      }
      bytes = archive_->Read(full);
      if (bytes) {
        s = Decode(*bytes);
        // The reference from Decode goes to the short key below; this extra one belongs to the
        // full path.
        if (s != nullptr) images_[full] = cairo_surface_reference(s);
      }
      if (bytes && s == nullptr) VQ_LOG << " Image does not decode: " << std::string(name);
    } else if (bytes) {
      s = Decode(*bytes);
      if (s == nullptr) VQ_LOG << " Image does not decode: " << std::string(name);
    }
    if (!bytes && !quiet) VQ_LOG << " Image not found in skin: " << std::string(name);
  }
  // Storing null as well keeps a missing or broken image from being read and logged on each paint.
  images_[key] = s;
  return s;
}

void ImageCache::Add(std::string_view name, cairo_surface_t* surface) {
  std::string key = SkinArchive::NormalizeName(name);
  if (key.empty()) return;
  // The new reference is taken before the old one is dropped, so adding the surface that is
  // already stored under this name does not free it.
  if (surface != nullptr) cairo_surface_reference(surface);
  registered_.insert(key);
  auto it = images_.find(key);
  if (it != images_.end()) {
    if (it->second != nullptr) cairo_surface_destroy(it->second);
    it->second = surface;
  } else {
    images_.emplace(key, surface);
  }
}

void ImageCache::Remove(std::string_view name) {
  auto it = images_.find(SkinArchive::NormalizeName(name));
  if (it == images_.end()) return;
  if (it->second != nullptr) cairo_surface_destroy(it->second);
  // The key string lives in the map node, so it is used here before the node is erased. A later
  // Get of the name searches the archive again.
  registered_.erase(it->first);
  images_.erase(it);
}

}  // namespace kit
