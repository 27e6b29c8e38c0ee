/*
 * Holds RGBA images as page-scoped resources and registers the "image" commands that create and
 * read them. An image comes from raw pixels through Image::make, or from encoded bytes given
 * directly or read from a file below the resource directory; encoded input is sniffed, checked for
 * completeness and then handed to the injected decoder, whose result is stored. size and rgba look
 * an image up by rid within the calling page. Decoded pixels are bounded by kMaxImagePixelBytes
 * and files by kMaxEncodedImageSize.
 */
#include "shell/image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ombrel::shell {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, std::string>;

// A missing, non-array or non-object argument and any bad element all give the same message; [0,
// 255] passes, while [256], [-1] and [1.5] fail.
std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(const Call& call, const Json& args, const char* name) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  const auto bad = [&] { return std::unexpected(call.key + ": the argument `" + name + "` must be a list of bytes"); };
  if (it == args.end() || !it->is_array()) return bad();
  std::vector<std::uint8_t> out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return bad();
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return bad();
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Only whole JSON integers above 0 pass; 0, -3 and 2.0 are all rejected.
std::expected<std::int64_t, std::string> dimension_arg(const Call& call, const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) {
    return std::unexpected(call.key + ": the argument `" + name + "` must be a positive whole number");
  }
  return it->get<std::int64_t>();
}

// Wraps a stored resource's id as {"rid": id}, or passes the storage error through.
Answer rid_answer(std::expected<ResourceId, std::string> id) {
  if (!id) return std::unexpected(id.error());
  return Json{{"rid", *id}};
}

// Reads in 64 KiB chunks and stops as soon as the total passes the cap, so an oversized file is
// never read more than one chunk beyond it; a file of exactly the cap is accepted.
std::expected<std::vector<std::uint8_t>, std::string> read_limited(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("the file cannot be read"));
  std::vector<std::uint8_t> bytes;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    // gcount gives the bytes actually read, which is less than the buffer on the last, partial
    // read.
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxEncodedImageSize) {
      return std::unexpected("the file is larger than " + std::to_string(kMaxEncodedImageSize) + " bytes");
    }
  }
  // Reaching end of file sets failbit and ends the loop normally; only badbit marks a real read
  // error.
  if (in.bad()) return std::unexpected(std::string("the file cannot be read"));
  return bytes;
}

}  // namespace

std::expected<std::shared_ptr<Image>, std::string> Image::make(std::int64_t width, std::int64_t height,
                                                               std::vector<std::uint8_t> rgba) {
  if (width <= 0 || height <= 0) return std::unexpected(std::string("an image needs a positive width and height"));
  // Checked one factor at a time, so the product cannot overflow.
  const auto max_pixels = static_cast<std::int64_t>(kMaxImagePixelBytes / 4);
  // Width is checked against the pixel cap first, then height against cap / width, so width *
  // height never has to be computed before it is known to fit. If kMaxImagePixelBytes were 64,
  // max_pixels would be 16, and width 4 would allow a height of at most 4.
  if (width > max_pixels || height > max_pixels / width) {
    return std::unexpected("an image may hold at most " + std::to_string(kMaxImagePixelBytes) + " bytes of pixels (" +
                           std::to_string(width) + " x " + std::to_string(height) + " is larger)");
  }
  // Safe to multiply now: the pixel count is at most max_pixels, so the byte count stays within
  // kMaxImagePixelBytes.
  const auto expected = static_cast<std::size_t>(width * height * 4);
  if (rgba.size() != expected) {
    return std::unexpected("the pixels do not match the size: " + std::to_string(width) + " x " +
                           std::to_string(height) + " needs " + std::to_string(expected) + " RGBA bytes, got " +
                           std::to_string(rgba.size()));
  }
  // Both sides are at most max_pixels after the check, which is what lets them narrow to int here.
  return std::shared_ptr<Image>(new Image(static_cast<int>(width), static_cast<int>(height), std::move(rgba)));
}

// Judges only the leading bytes; the rest of the file is checked by image_is_complete and the
// decoder.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  const auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  // An icon directory: reserved 0, type 1, at least one image.
  if (bytes.size() >= 6 && starts({0, 0, 1, 0}) && (bytes[4] != 0 || bytes[5] != 0)) return ImageFormat::Ico;
  return std::nullopt;
}

// A structural check before decoding, so a cut-off file is reported as such instead of as a
// decoder error. The caller must pass bytes that sniff_image_format accepted for this format.
bool image_is_complete(std::span<const std::uint8_t> bytes, ImageFormat format) {
  const auto u32 = [&](std::size_t at, bool big_endian) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(bytes[at + i]) << (big_endian ? 8 * (3 - i) : 8 * i);
    }
    return v;
  };
  switch (format) {
    case ImageFormat::Png: {
      // PNG chunks start after the 8-byte signature; each one is a big-endian length, a type, the
      // data and a checksum, hence 12 + length to the next. An IHDR of length 13 at offset 8 puts
      // the next chunk at 33. The image is complete once an IEND header fits inside the bytes.
      std::size_t at = 8;
      while (at + 12 <= bytes.size()) {
        const std::uint64_t length = u32(at, true);
        if (std::equal(bytes.begin() + at + 4, bytes.begin() + at + 8, "IEND")) return true;
        at += 12 + length;
      }
      return false;
    }
    case ImageFormat::Jpeg:
      // Searches backwards from the end for the closing marker pair; i stops at 4, so the pair is
      // never matched at the file's first two bytes.
      for (std::size_t i = bytes.size(); i >= 4; --i) {
        if (bytes[i - 2] == 0xFF && bytes[i - 1] == 0xD9) return true;
      }
      return false;
    case ImageFormat::Ico: {
      // The image count is little-endian at offsets 4 and 5; each 16-byte directory entry from
      // offset 6 gives a 32-bit little-endian size at +8 and offset at +12. One image needs 22
      // bytes of directory, and every image must end inside the bytes.
      const std::size_t count = bytes[4] | (bytes[5] << 8);
      if (6 + 16 * count > bytes.size()) return false;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t size = u32(6 + 16 * i + 8, false);
        const std::uint64_t offset = u32(6 + 16 * i + 12, false);
        if (offset + size > bytes.size()) return false;
      }
      return true;
    }
  }
  return false;
}

// Used in messages, such as "the png image is cut off".
const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Jpeg:
      return "jpeg";
    case ImageFormat::Ico:
      return "ico";
  }
  return "";
}

// Relative requests are joined to the root; absolute ones are accepted only when they resolve
// inside it. canonical fails for a path that does not exist, which yields the same rule message.
std::expected<fs::path, std::string> confine_to_directory(const fs::path& root, const std::string& requested) {
  const std::string rule = "only files below the resource directory can be read";
  if (requested.empty() || requested.find('\0') != std::string::npos) return std::unexpected(rule);
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(std::string("the resource directory cannot be resolved"));
  const fs::path asked = fs::path(requested).is_absolute() ? fs::path(requested) : root / requested;
  // Symbolic links are followed first, so a link below the root that points
  // elsewhere is judged by where it points.
  const fs::path real = fs::canonical(asked, ec);
  if (ec) return std::unexpected(rule);
  const auto rel = real.lexically_relative(real_root);
  // An empty result means no common root, a leading ".." means outside it and "." means the root
  // itself; with root /r, "icons/a.png" gives "icons/a.png" and passes, while "../x" gives "../x"
  // and fails.
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::unexpected(rule);
  // Directories, devices and other non-regular files are refused even inside the root.
  if (!fs::is_regular_file(real, ec)) return std::unexpected(std::string("only regular files can be read"));
  return real;
}

// Resources are keyed by window label and page, so a rid is found only from the page that created
// it.
PageRef page_of(const Call& call) { return PageRef{call.window_label, call.page}; }

std::expected<ResourceId, std::string> rid_arg(const Call& call, const Json& args, const char* name) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  // Parsed page arguments hold non-negative numbers as unsigned, values
  // made in the host as signed: both are read.
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0 ||
      it->get<std::int64_t>() > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(call.key + ": the argument `" + name + "` must be a resource id");
  }
  return static_cast<ResourceId>(it->get<std::int64_t>());
}

void add_image_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, ImageDecoder decoder,
                        std::function<std::expected<fs::path, std::string>()> resource_dir) {
  table.add("image", "new", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto width = dimension_arg(call, args, "width");
              if (!width) return std::unexpected(width.error());
              auto height = dimension_arg(call, args, "height");
              if (!height) return std::unexpected(height.error());
              auto rgba = bytes_arg(call, args, "rgba");
              if (!rgba) return std::unexpected(rgba.error());
              auto image = Image::make(*width, *height, std::move(*rgba));
              if (!image) return std::unexpected(call.key + ": " + image.error());
              return rid_answer(resources->add(page_of(call), std::move(*image)));
            }));

  // Shared by from_bytes and from_path: sniff, then completeness, then the decoder's presence,
  // then decoding, so unknown or truncated bytes never reach the decoder; an empty decoder
  // function gives an error instead of a call.
  auto decode = [resources, decoder](const Call& call, std::span<const std::uint8_t> bytes) -> Answer {
    const auto format = sniff_image_format(bytes);
    if (!format) return std::unexpected(call.key + ": the bytes are not a PNG, JPEG or ICO image");
    if (!image_is_complete(bytes, *format)) {
      return std::unexpected(call.key + ": the " + image_format_name(*format) + " image is cut off");
    }
    if (!decoder) return std::unexpected(call.key + ": this build cannot decode images");
    auto image = decoder(bytes, *format);
    if (!image) return std::unexpected(call.key + ": " + image.error());
    return rid_answer(resources->add(page_of(call), std::move(*image)));
  };
  table.add("image", "from_bytes", answer_with([decode](const Call& call, const Json& args) -> Answer {
              auto bytes = bytes_arg(call, args, "bytes");
              if (!bytes) return std::unexpected(bytes.error());
              return decode(call, *bytes);
            }));
  // The resource directory is asked for on each call, and its error, if any, is reported with the
  // call's key.
  table.add("image", "from_path", answer_with([decode, resource_dir](const Call& call, const Json& args) -> Answer {
              auto requested = string_arg(call, args, "path");
              if (!requested) return std::unexpected(requested.error());
              auto root = resource_dir();
              if (!root) return std::unexpected(call.key + ": " + root.error());
              auto path = confine_to_directory(*root, *requested);
              if (!path) return std::unexpected(call.key + ": " + path.error());
              auto bytes = read_limited(*path);
              if (!bytes) return std::unexpected(call.key + ": " + bytes.error());
              return decode(call, *bytes);
            }));

  table.add("image", "size", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto rid = rid_arg(call, args);
              if (!rid) return std::unexpected(rid.error());
              auto image = resources->get<Image>(page_of(call), *rid);
              if (!image) return std::unexpected(call.key + ": " + image.error());
              return Json{{"width", (*image)->width()}, {"height", (*image)->height()}};
            }));
  table.add("image", "rgba", answer_with([resources](const Call& call, const Json& args) -> Answer {
              auto rid = rid_arg(call, args);
              if (!rid) return std::unexpected(rid.error());
              auto image = resources->get<Image>(page_of(call), *rid);
              if (!image) return std::unexpected(call.key + ": " + image.error());
              // Answers the stored pixels as a JSON array of byte values, in RGBA order.
              return Json((*image)->rgba());
            }));
}

}  // namespace ombrel::shell
