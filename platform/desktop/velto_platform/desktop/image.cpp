#include "velto_platform/desktop/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace velto_platform::desktop {

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (!loader) {
    std::string text = err ? err->message : "no PNG loader";
    g_clear_error(&err);
    return std::unexpected(text);
  }
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  if (!ok) {
    std::string text = err ? err->message : "the image could not be decoded";
    g_clear_error(&err);
    g_object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pix) {
    g_object_unref(loader);
    return std::unexpected(std::string("the image could not be decoded"));
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pix) ? GDK_PIXBUF(g_object_ref(pix)) : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t row = 0; row < out.height; ++row) {
    std::memcpy(out.rgba.data() + std::size_t(row) * out.width * 4, px + std::size_t(row) * stride, out.width * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return out;
}

}  // namespace velto_platform::desktop
