// Images for menus and the tray: made from pixels, from PNG, JPEG and ICO
// files written by gdk-pixbuf in the test, and from files below the resource
// directory only; huge, mismatched and corrupt input gets an error answer.
#include "shell/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/pixbuf_image.h"
#include "temp_dir.h"

namespace ombrel::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 3 x 2 pixels, each with its own colour and alpha.
const Bytes kPixels = {255, 0,  0,  255, 0,  255, 0,  255, 0,   0,   255, 255,
                       10,  20, 30, 128, 40, 50,  60, 0,   200, 210, 220, 255};

// Wraps the caller's RGBA bytes in a pixbuf without copying them, since no destroy function is
// given. The row stride of width * 4 keeps rows tightly packed. The pixbuf is then encoded with
// the gdk-pixbuf saver named by type, here "png", "ico" or "jpeg". The pixbuf only borrows rgba,
// so it is unreferenced before rgba can go away. EXPECT is used because ASSERT cannot return from
// a function that returns a value.
Bytes encode(const Bytes& rgba, int width, int height, const char* type) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The trailing nullptr ends the list of saver options, so each format is written with its
  // defaults.
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << type << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  // The bytes are copied out before g_free releases the buffer that gdk-pixbuf allocated.
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

// The table's image commands, called as a page of "main" would.
struct Pages {
  // Members are built in declaration order, so the temporary resource directory and the table
  // exist before the constructor registers the commands that use them.
  test::TempDir resources{"ombrel-images-"};
  std::shared_ptr<ResourceTable> table = std::make_shared<ResourceTable>();
  CommandTable commands;
  Pages() {
    // The resource directory is asked for through a lambda that captures this, so a Pages must
    // stay where it was built while its commands can run. All handlers share the one table, which
    // is how a handle made by one call is found by the next.
    add_image_commands(commands, table, gtk::decode_image, [this] { return resources.path(); });
  }
  // Runs one image command as a page would, with a Call that carries the prefixed command name,
  // the window "main" and the page. The handler must reply before it returns; otherwise the test
  // fails and the answer is a "no answer" error. Passing page 2 shows what another page of the
  // same window sees.
  std::expected<Json, std::string> call(const std::string& command, const Json& args, std::uint64_t page = 1) {
    std::optional<std::expected<Json, std::string>> answer;
    const Handler* handler = commands.find("image", command);
    EXPECT_NE(handler, nullptr) << command;
    (*handler)(Call{"plugin:image|" + command, "main", nullptr, page}, args,
               [&](std::expected<Json, std::string> a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value()) << "no answer from " << command;
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  // Creates the missing parent directories first; binary mode writes every byte as given.
  void write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

// The cases show the order of the checks. A side of zero is refused even though 0 x 2 needs
// exactly the 0 bytes given. An area over the cap is refused even when no pixels come with it.
// Only then must the byte count equal width * height * 4. 2048 x 2048 x 4 = 16777216 meets the cap
// exactly and is accepted, while 2049 x 2048 x 4 = 16785408 is refused. 2^40 x 2^40 x 4 = 2^82
// does not fit in 64 bits, yet it must still get the cap message rather than wrap to a small
// number.
TEST(Image, MakeChecksTheSizeAgainstThePixelsAndTheCap) {
  struct Case {
    std::int64_t width, height;
    std::size_t bytes;
    std::string error;  // empty: made
  };
  const std::vector<Case> cases = {
      {3, 2, 24, ""},
      {3, 2, 23, "the pixels do not match the size: 3 x 2 needs 24 RGBA bytes, got 23"},
      {3, 2, 28, "the pixels do not match the size: 3 x 2 needs 24 RGBA bytes, got 28"},
      {0, 2, 0, "an image needs a positive width and height"},
      {3, -1, 0, "an image needs a positive width and height"},
      {2048, 2048, 2048 * 2048 * 4, ""},
      {2049, 2048, 0, "an image may hold at most 16777216 bytes of pixels (2049 x 2048 is larger)"},
      // Large enough that width x height x 4 overflows 64 bits.
      {std::int64_t(1) << 40, std::int64_t(1) << 40, 0,
       "an image may hold at most 16777216 bytes of pixels (1099511627776 x 1099511627776 is larger)"},
  };
  for (const auto& c : cases) {
    // Every byte is 7 because only the count of pixel bytes matters here.
    const auto image = Image::make(c.width, c.height, Bytes(c.bytes, 7));
    if (c.error.empty()) {
      // The message after << is evaluated only when the assertion fails, so image.error() is read
      // only when there is an error.
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ((*image)->width(), c.width);
      EXPECT_EQ((*image)->height(), c.height);
    } else {
      ASSERT_FALSE(image.has_value()) << c.width << "x" << c.height;
      EXPECT_EQ(image.error(), c.error);
    }
  }
}

// The format is chosen from the leading bytes alone. PNG needs its full 8-byte signature, and a
// 6-byte prefix is not enough. An icon header must announce at least one icon and not be a cursor.
// SVG, GIF and BMP starts get nullopt, as empty input does, rather than an error.
TEST(Image, OnlyPngJpegAndIcoSignaturesAreDecoded) {
  struct Case {
    Bytes bytes;
    std::optional<ImageFormat> format;
  };
  const std::vector<Case> cases = {
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, ImageFormat::Png},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A}, std::nullopt},
      {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::Jpeg},
      {{0, 0, 1, 0, 1, 0}, ImageFormat::Ico},
      {{0, 0, 1, 0, 0, 0}, std::nullopt},  // an icon directory with no icon
      {{0, 0, 2, 0, 1, 0}, std::nullopt},  // a cursor file
      {{'<', 's', 'v', 'g'}, std::nullopt},
      {{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
      {{'B', 'M', 0, 0}, std::nullopt},
      {{}, std::nullopt},
  };
  // PrintToString lists the failing case's bytes, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(sniff_image_format(c.bytes), c.format) << testing::PrintToString(c.bytes);
}

// Both formats are lossless, so all 24 bytes must come back. That includes the pixel 40, 50, 60
// with alpha 0 and the one with alpha 128. A path that premultiplied alpha, or dropped colour
// under zero alpha, would change those bytes.
TEST(Image, PngAndIcoRoundTripExactly) {
  Pages p;
  for (const char* type : {"png", "ico"}) {
    SCOPED_TRACE(type);
    const auto made = p.call("from_bytes", Json{{"bytes", encode(kPixels, 3, 2, type)}});
    ASSERT_TRUE(made.has_value()) << made.error();
    // The rid from from_bytes is the handle the other commands take: size answers with width and
    // height, and rgba with the pixels as a list of bytes.
    const Json rid = made->at("rid");
    EXPECT_EQ(p.call("size", Json{{"rid", rid}}).value(), (Json{{"width", 3}, {"height", 2}}));
    EXPECT_EQ(p.call("rgba", Json{{"rid", rid}}).value().get<Bytes>(), kPixels);
  }
}

// JPEG is lossy and stores no alpha. The test therefore uses one colour over 16 x 8 pixels, which
// compression changes little. Each byte may differ by at most 6, so alpha must come back at 249 or
// more.
TEST(Image, JpegComesBackOpaqueAndNearItsColour) {
  Pages p;
  Bytes solid;
  // 16 * 8 = 128 pixels of 4 bytes each, 512 bytes in all.
  for (int i = 0; i < 16 * 8; ++i) solid.insert(solid.end(), {200, 100, 50, 255});
  const auto made = p.call("from_bytes", Json{{"bytes", encode(solid, 16, 8, "jpeg")}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(p.call("size", Json{{"rid", made->at("rid")}}).value(), (Json{{"width", 16}, {"height", 8}}));
  const auto rgba = p.call("rgba", Json{{"rid", made->at("rid")}}).value().get<Bytes>();
  // Stops the test on a length mismatch, so the loop never indexes past the end of solid.
  ASSERT_EQ(rgba.size(), solid.size());
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    EXPECT_LE(std::abs(int(rgba[i]) - int(solid[i])), 6) << "byte " << i;
  }
}

// new takes the pixels as a list together with width and height, and it checks them as Image::make
// does.
TEST(Image, NewTakesPixelsAndGivesThemBack) {
  Pages p;
  const auto made = p.call("new", Json{{"rgba", kPixels}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(p.call("rgba", Json{{"rid", made->at("rid")}}).value().get<Bytes>(), kPixels);
  EXPECT_EQ(p.call("size", Json{{"rid", made->at("rid")}}).value(), (Json{{"width", 3}, {"height", 2}}));
  // Another page of the same window does not know the handle.
  EXPECT_EQ(p.call("rgba", Json{{"rid", made->at("rid")}}, 2).error(),
            "plugin:image|rgba: no resource with id " + made->at("rid").dump());
}

// A PNG whose header chunk announces
// `width` x `height`, with its checksum, so the decoder believes the size.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  // A chunk's checksum covers its type and data but not its length, so the type goes first here
  // and the length is written separately below.
  Bytes chunk = {'I', 'H', 'D', 'R'};
  // Width and height are written most significant byte first, as PNG stores them.
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  for (std::uint8_t v : {8, 6, 0, 0, 0}) chunk.push_back(v);  // 8-bit RGBA, no interlace
  // A bitwise CRC over the chunk, started and finished inverted with 0xFFFFFFFF. For each bit the
  // register shifts right, and 0u - (crc & 1u) is all ones only when the bit shifted out was 1.
  // The constant is therefore folded in only for those bits.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : chunk) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFF;
  // After the 8-byte signature comes the chunk length 13: two 4-byte sizes and five one-byte
  // fields, not counting the 4-byte type.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  out.insert(out.end(), chunk.begin(), chunk.end());
  // The checksum follows the chunk, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  // A data chunk and the end chunk, so the file is whole in form.
  for (std::uint8_t v : {0, 0, 0, 2, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0, 0, 0, 0}) out.push_back(v);
  for (std::uint8_t v : {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}) out.push_back(v);
  // For 30000 x 30000 the header announces 30000 * 30000 * 4 = 3,600,000,000 bytes of pixels, far
  // over the 16777216 cap. The data chunk holds almost nothing, and the case below expects the cap
  // answer, so the size is judged from the header alone.
  return out;
}

// Each case must get an error that starts with the expected text, including the
// "plugin:image|<command>: " prefix.
TEST(Image, BadInputGetsAnErrorAnswer) {
  Pages p;
  const Bytes png = encode(kPixels, 3, 2, "png");
  // The compressed pixels scrambled, the chunks around them intact.
  Bytes corrupt = png;
  const std::string text(png.begin(), png.end());
  // The chunk type is searched for in the raw bytes read as text.
  const std::size_t idat = text.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // A chunk's length is the four bytes before its type, most significant first. Only the low two
  // are read, which holds while this 3 x 2 image's data chunk is under 65536 bytes.
  const std::size_t idat_size = (png[idat - 2] << 8) | png[idat - 1];
  // Only the data bytes are flipped with 0x5A, so every length and type stays in place. The
  // expected answer is "cannot be decoded", not "cut off".
  for (std::size_t i = idat + 4; i < idat + 4 + idat_size; ++i) corrupt[i] ^= 0x5A;
  // The signature (8 bytes) and the header chunk (4 length, 4 type, 13 data, 4 checksum) take 33
  // bytes, so 40 bytes end 7 bytes into the chunk that follows.
  const Bytes truncated(png.begin(), png.begin() + 40);
  // The end chunk carries no data: 4 bytes of length, 4 of type and 4 of checksum make the 12
  // bytes cut here.
  const Bytes no_end(png.begin(), png.end() - 12);  // every chunk but the end chunk
  // These full encodings are shortened in the cases below: the JPEG by 30 bytes, the icon by 8.
  const Bytes jpeg = encode(kPixels, 3, 2, "jpeg");
  const Bytes ico = encode(kPixels, 3, 2, "ico");
  // One 2 x 2 entry whose 32 bytes are noise.
  Bytes garbage_ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 32, 0, 0, 0, 22, 0, 0, 0};
  // Filling up to 64 bytes with 0xEE gives the entry noise to read, and the expected answer is
  // "cannot be decoded" rather than "cut off".
  garbage_ico.resize(64, 0xEE);
  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string error;  // the start of the answer
  };
  const std::vector<Case> cases = {
      {"huge announced size", "from_bytes", Json{{"bytes", png_header(30000, 30000)}},
       "plugin:image|from_bytes: an image may hold at most 16777216 bytes of pixels (30000 x 30000 is larger)"},
      {"corrupt data", "from_bytes", Json{{"bytes", corrupt}},
       "plugin:image|from_bytes: the png image cannot be decoded"},
      {"truncated", "from_bytes", Json{{"bytes", truncated}}, "plugin:image|from_bytes: the png image is cut off"},
      {"no end chunk", "from_bytes", Json{{"bytes", no_end}}, "plugin:image|from_bytes: the png image is cut off"},
      {"jpeg cut off", "from_bytes", Json{{"bytes", Bytes(jpeg.begin(), jpeg.end() - 30)}},
       "plugin:image|from_bytes: the jpeg image is cut off"},
      {"ico cut off", "from_bytes", Json{{"bytes", Bytes(ico.begin(), ico.end() - 8)}},
       "plugin:image|from_bytes: the ico image is cut off"},
      {"garbage icon", "from_bytes", Json{{"bytes", garbage_ico}},
       "plugin:image|from_bytes: the ico image cannot be decoded"},
      {"unknown format", "from_bytes", Json{{"bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}}},
       "plugin:image|from_bytes: the bytes are not a PNG, JPEG or ICO image"},
      {"not bytes", "from_bytes", Json{{"bytes", Json::array({1, 256})}},
       "plugin:image|from_bytes: the argument `bytes` must be a list of bytes"},
      {"bytes a string", "from_bytes", Json{{"bytes", "PNG"}},
       "plugin:image|from_bytes: the argument `bytes` must be a list of bytes"},
      {"size mismatch", "new", Json{{"rgba", Bytes(23, 0)}, {"width", 3}, {"height", 2}},
       "plugin:image|new: the pixels do not match the size: 3 x 2 needs 24 RGBA bytes, got 23"},
      {"huge new", "new", Json{{"rgba", Bytes(4, 0)}, {"width", 100000}, {"height", 100000}},
       "plugin:image|new: an image may hold at most 16777216 bytes of pixels (100000 x 100000 is larger)"},
      {"fractional width", "new", Json{{"rgba", Bytes(4, 0)}, {"width", 1.5}, {"height", 1}},
       "plugin:image|new: the argument `width` must be a positive whole number"},
      {"negative rid", "size", Json{{"rid", -1}}, "plugin:image|size: the argument `rid` must be a resource id"},
      {"unknown rid", "rgba", Json{{"rid", 77}}, "plugin:image|rgba: no resource with id 77"},
  };
  for (const auto& c : cases) {
    const auto answer = p.call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.what;
    // Only as many characters as the expected text are compared, so detail after it is allowed. An
    // answer shorter than that is compared whole and fails.
    EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error) << c.what << ": " << answer.error();
  }
}

// Relative paths are taken from the resource directory. A path is judged by where it leads once
// links and ".." are resolved, so the inside link that points out is refused and the outside link
// that points in is read. A missing file, an empty path and the resource directory itself all get
// the same rule message. Only a directory below it gets the message about regular files.
TEST(Image, FromPathReadsOnlyFilesBelowTheResourceDirectory) {
  Pages p;
  test::TempDir outside("ombrel-outside-");
  const Bytes png = encode(kPixels, 3, 2, "png");
  p.write(p.resources / "icons" / "tray.png", png);
  p.write(outside / "secret.png", png);
  // create_symlink takes the target first and the link second, so link.png lies inside and points
  // out.
  fs::create_symlink(outside / "secret.png", p.resources / "icons" / "link.png");
  // into.png lies outside and points at the file inside.
  fs::create_symlink(p.resources / "icons" / "tray.png", outside / "into.png");

  const std::string rule = "plugin:image|from_path: only files below the resource directory can be read";
  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {(p.resources / "icons" / "tray.png").string(), ""},
      {"icons/tray.png", ""},
      {"icons/../icons/tray.png", ""},
      {(outside / "into.png").string(), ""},  // judged by where the link points
      {(outside / "secret.png").string(), rule},
      {"../" + fs::relative(outside / "secret.png", p.resources.path().parent_path()).string(), rule},
      {"icons/link.png", rule},
      {"/etc/passwd", rule},
      {"icons/missing.png", rule},
      {"", rule},
      {p.resources.path().string(), rule},
      {"icons", "plugin:image|from_path: only regular files can be read"},
  };
  for (const auto& c : cases) {
    const auto answer = p.call("from_path", Json{{"path", c.path}});
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
      // Every readable path must give back exactly the pixels that were written.
      EXPECT_EQ(p.call("rgba", Json{{"rid", answer->at("rid")}}).value().get<Bytes>(), kPixels) << c.path;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.path;
      EXPECT_EQ(answer.error(), c.error) << c.path;
    }
  }
}

}  // namespace
}  // namespace ombrel::shell
