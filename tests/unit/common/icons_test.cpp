/*
 * Checks the icon and splash files in the source tree against the bytes embedded in the program,
 * and checks that the image files have the structure and sizes expected of them. The tests read a
 * file whole and pick numbers out of it with the small byte readers below. Those readers do no
 * bounds checks, so each test asserts a sufficient length before it uses them.
 */
#include "icons/window_icon.h"
#include "splash/index_html.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure. Binary mode keeps CR LF intact on Windows.
std::vector<std::uint8_t> read_source_file(const std::string& relative) {
  // Built up in place: GCC 12 sees a false out-of-bounds copy in the chained
  // operator+ once fortified.
  std::string path = MX_SOURCE_DIR "/";
  path += relative;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}
// le16 returns an unsigned 32-bit value, so shifting the upper half by 16 cannot overflow a signed
// int. The bytes 28 00 00 00 give 40.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Only the top byte needs the cast: as a plain int, a value of 0x80 or more shifted by 24 would
  // reach the sign bit.
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool starts_with_png_signature(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.size() >= at + 8 && std::equal(kPngSignature, kPngSignature + 8, b.begin() + at);
}

// Width, height, bit depth and colour type from a PNG's IHDR at `at`.
struct PngHeader {
  std::uint32_t width, height, depth, colour_type;
};
// The 8 signature bytes, 4 length bytes and 4 type bytes put the width at 16. Reads reach at + 25,
// so 26 bytes must be there.
PngHeader png_header(const std::vector<std::uint8_t>& b, std::size_t at) {
  return {be32(b, at + 16), be32(b, at + 20), b[at + 24], b[at + 25]};
}

// Both go through the one embed script; the page has CR LF line ends and
// multi-byte text, which must survive it unchanged.
TEST(EmbeddedFiles, AreTheCommittedBytes) {
  const struct {
    const char* path;
    std::span<const std::uint8_t> embedded;
  } cases[] = {
      {"icons/window-32x32.rgba", mx::icons::window_icon_rgba()},
      {"splash/index.html", mx::splash::index_html()},
  };
  for (const auto& c : cases) {
    const auto file = read_source_file(c.path);
    ASSERT_FALSE(file.empty()) << c.path;
    // Must stop the test on a mismatch, because std::equal below takes its length from the
    // embedded bytes alone and would run past a shorter file.
    ASSERT_EQ(c.embedded.size(), file.size()) << c.path;
    EXPECT_TRUE(std::equal(c.embedded.begin(), c.embedded.end(), file.begin())) << c.path;
  }
}

TEST(WindowIcon, HasAPicture) {
  const auto rgba = mx::icons::window_icon_rgba();
  // 32 x 32 pixels of 4 bytes each.
  ASSERT_EQ(rgba.size(), 4096u);
  std::set<std::uint32_t> colours;
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    colours.insert(std::uint32_t(rgba[i]) << 24 | rgba[i + 1] << 16 | rgba[i + 2] << 8 |
                   rgba[i + 3]);
    opaque += rgba[i + 3] == 255;
  }
  EXPECT_GT(colours.size(), 1u) << "the icon is one flat colour";
  // More than 512 of the 1024 pixels must be fully opaque.
  EXPECT_GT(opaque, 4096u / 4 / 2) << "most of the icon is see-through";
}

// The executable's icon group is made from this file, so its directory must hold exactly the
// six 32-bit sizes, each pointing at a well-formed image of that size.
TEST(IconFile, IcoHoldsSixSizesAt32Bits) {
  const auto ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u) << "reserved";
  EXPECT_EQ(le16(ico, 2), 1u) << "type: icon";
  const unsigned expected[] = {16, 24, 32, 48, 64, 256};
  // An assertion, since the loop below reads one directory entry per expected size.
  ASSERT_EQ(le16(ico, 4), std::size(expected));
  // The 6-byte header and six 16-byte entries take 102 bytes.
  ASSERT_GE(ico.size(), 6 + 16 * std::size(expected));

  std::set<unsigned> sizes;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A width or height byte of 0 means 256.
    const unsigned width = ico[entry] ? ico[entry] : 256;
    const unsigned height = ico[entry + 1] ? ico[entry + 1] : 256;
    SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(width) + " px");
    EXPECT_EQ(width, height);
    EXPECT_EQ(ico[entry + 2], 0u) << "palette colours";
    EXPECT_EQ(le16(ico, entry + 6), 32u) << "bits per pixel";
    const std::uint32_t length = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    // Added in 64 bits, so a huge offset plus length cannot wrap round to a small number and pass.
    ASSERT_LE(std::uint64_t(offset) + length, ico.size());
    // 40 bytes cover a BITMAPINFOHEADER and also everything png_header reads.
    ASSERT_GE(length, 40u);
    // An entry may hold either a whole PNG or a bitmap without a file header; both forms are
    // accepted.
    if (starts_with_png_signature(ico, offset)) {
      const PngHeader png = png_header(ico, offset);
      EXPECT_EQ(png.width, width);
      EXPECT_EQ(png.height, height);
      EXPECT_EQ(png.depth, 8u);
      EXPECT_EQ(png.colour_type, 6u) << "RGBA";
    } else {
      EXPECT_EQ(le32(ico, offset), 40u) << "BITMAPINFOHEADER";
      EXPECT_EQ(le32(ico, offset + 4), width);
      // The header's height counts the colour image and the mask stacked below it, so a 32 px icon
      // says 64.
      EXPECT_EQ(le32(ico, offset + 8), 2 * height) << "image and mask";
      EXPECT_EQ(le16(ico, offset + 14), 32u) << "bits per pixel in the image";
    }
    sizes.insert(width);
  }
  // The order of entries does not matter. With exactly six entries, a duplicate size would leave
  // another one missing and fail here.
  EXPECT_EQ(sizes, std::set<unsigned>(std::begin(expected), std::end(expected)));
}

TEST(IconFile, PackagingPngsAreEightBitRgbaOfTheirSize) {
  struct Case {
    const char* path;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto png = read_source_file(c.path);
    ASSERT_TRUE(starts_with_png_signature(png, 0));
    // The signature takes 8 bytes and the complete IHDR chunk 25.
    ASSERT_GE(png.size(), 33u);
    const PngHeader header = png_header(png, 0);
    EXPECT_EQ(header.width, c.size);
    EXPECT_EQ(header.height, c.size);
    EXPECT_EQ(header.depth, 8u);
    EXPECT_EQ(header.colour_type, 6u) << "RGBA";
  }
}

TEST(IconFile, IcnsLengthMatchesItsHeader) {
  const auto icns = read_source_file("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The big-endian length at offset 4 counts the whole file, including this 8-byte header, so a
  // truncated file fails.
  EXPECT_EQ(be32(icns, 4), icns.size());
}

} // namespace
