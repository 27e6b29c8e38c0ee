#pragma once
// Images the pages make for menus and the tray: 8-bit RGBA pixels of a
// bounded size, made from pixel values, from encoded bytes (PNG, JPEG, ICO)
// or from a file below the resource directory. Decoding is the backend's;
// the bounds, the formats and the path rule are checked here first.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/commands.h"
#include "shell/resources.h"

namespace ombrel::shell {

// The most pixel memory (width × height × 4) one image may take.
inline constexpr std::size_t kMaxImagePixelBytes = 16u << 20;
// The largest encoded image, in bytes, read from a file.
inline constexpr std::size_t kMaxEncodedImageSize = 8u << 20;

class Image final : public Resource {
 public:
  // Checks the size against the pixels and the cap.
  static std::expected<std::shared_ptr<Image>, std::string> make(std::int64_t width, std::int64_t height,
                                                                 std::vector<std::uint8_t> rgba);
  std::string_view kind() const override { return "image"; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  Image(int width, int height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  int width_;
  int height_;
  std::vector<std::uint8_t> rgba_;
};

enum class ImageFormat { Png, Jpeg, Ico };

// The format the bytes announce by their signature; nothing else is decoded.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);
const char* image_format_name(ImageFormat format);
// Whether the bytes hold a whole image by the format's own structure (PNG
// up to its end chunk, JPEG up to its end marker, every image an icon
// directory names). Decoders hand back what they got of a cut-off image
// without an error; such input is refused here.
bool image_is_complete(std::span<const std::uint8_t> bytes, ImageFormat format);

// Decodes to 8-bit RGBA, refusing before allocation anything beyond the cap.
using ImageDecoder = std::function<std::expected<std::shared_ptr<Image>, std::string>(
    std::span<const std::uint8_t> bytes, ImageFormat format)>;

// `requested` (absolute, or relative to `root`) as an existing regular file
// whose real path lies below `root`.
std::expected<std::filesystem::path, std::string> confine_to_directory(const std::filesystem::path& root,
                                                                       const std::string& requested);

// The page that made a call.
PageRef page_of(const Call& call);

// Reads a resource id argument.
std::expected<ResourceId, std::string> rid_arg(const Call& call, const Json& args, const char* name = "rid");

// "image|new", "from_bytes", "from_path", "rgba", "size". Without a decoder
// the encoded forms answer that this build cannot decode.
void add_image_commands(CommandTable& table, std::shared_ptr<ResourceTable> resources, ImageDecoder decoder,
                        std::function<std::expected<std::filesystem::path, std::string>()> resource_dir);

}  // namespace ombrel::shell
