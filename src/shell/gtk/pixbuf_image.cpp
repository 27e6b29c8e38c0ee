/*
 * Converts between encoded image bytes and Image through GdkPixbuf. decode_image streams the bytes
 * into a loader for the named format, and a size-prepared handler rejects oversized dimensions
 * before pixels are allocated. The result is normalized to tightly packed 8-bit RGBA. pixbuf_of
 * wraps an Image's RGBA back into a pixbuf for display. SizeCheck lives on decode_image's stack
 * and is shared with the handler, which is disconnected before decode_image returns.
 */
#include "shell/gtk/pixbuf_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <vector>

namespace ombrel::shell::gtk {
namespace {

struct SizeCheck {
  int width = 0;
  int height = 0;
  bool too_large = false;
};

// Called once the loader knows the size and before it allocates: a size of
// zero tells the loader to stop.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  // Four bytes per RGBA pixel. Testing height against max_pixels / width avoids computing width *
  // height: with a limit of 100 pixels, 10 x 10 passes and 10 x 11 fails, since 11 > 10.
  const auto max_pixels = static_cast<std::int64_t>(kMaxImagePixelBytes / 4);
  if (width <= 0 || height <= 0 || width > max_pixels || height > max_pixels / width) {
    check->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::string too_large_text(const SizeCheck& check) {
  return "an image may hold at most " + std::to_string(kMaxImagePixelBytes) + " bytes of pixels (" +
         std::to_string(check.width) + " x " + std::to_string(check.height) + " is larger)";
}

}  // namespace

std::expected<std::shared_ptr<Image>, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                                ImageFormat format) {
  GErrorOwned error;
  GError* raw_error = nullptr;
  auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(image_format_name(format), &raw_error));
  error.reset(raw_error);
  if (!loader)
    return std::unexpected(std::string("this system cannot decode ") + image_format_name(format) + " images");
  SizeCheck check;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
  // Fails for corrupt data or when the size handler asked the loader to stop.
  const gboolean written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error);
  error.reset(raw_error);
  raw_error = nullptr;
  // Closed in every case, so the loader never warns about an unfinished image.
  const gboolean closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  if (written) error.reset(raw_error);
  g_signal_handlers_disconnect_by_data(loader.get(), &check);
  // Checked before the decode failure so an oversized image reports its size rather than a generic
  // error.
  if (check.too_large) return std::unexpected(too_large_text(check));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || decoded == nullptr) {
    return std::unexpected(std::string("the ") + image_format_name(format) + " image cannot be decoded" +
                           (error ? std::string(": ") + error->message : std::string()));
  }
  // Always 8-bit RGBA, whatever the file held.
  auto rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::unexpected(std::string("the image has a pixel format this host cannot read"));
  }
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // Rows are copied one at a time to drop rowstride padding: a 3-pixel row is 12 bytes here even
  // if the pixbuf's stride is larger.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.data() + static_cast<std::size_t>(y) * width * 4, pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(width) * 4);
  }
  return Image::make(width, height, std::move(out));
}

GRef<GdkPixbuf> pixbuf_of(const Image& image) {
  // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so
  // releasing ours is fine; the stride is width * 4, matching the packed layout decode_image
  // produces.
  GBytes* bytes = g_bytes_new(image.rgba().data(), image.rgba().size());
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width(), image.height(), image.width() * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace ombrel::shell::gtk
