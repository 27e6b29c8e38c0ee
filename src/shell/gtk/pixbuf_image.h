#pragma once
// Images through gdk-pixbuf: encoded bytes to RGBA, and RGBA to a pixbuf for
// menu items and the tray.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "shell/gtk/g_owned.h"
#include "shell/image.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace ombrel::shell::gtk {

// Decodes with the loader of `format` only; an image whose announced size
// passes the pixel cap is refused before its pixels are allocated.
std::expected<std::shared_ptr<Image>, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                                ImageFormat format);

// A pixbuf holding a copy of the image's pixels.
GRef<GdkPixbuf> pixbuf_of(const Image& image);

}  // namespace ombrel::shell::gtk
