// Picture decoders, mipmap chains and PNG writing.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "assets/image.h"
#include "core/files.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes as a file's content (zero bytes included).
std::string raw(std::initializer_list<int> bytes) {
  std::string out;
  // Each int is narrowed to one char, so values 128 to 255 keep their byte and a 0 goes into the
  // string instead of ending it.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// ---- PNG files made with libpng, independently of the reader ----

struct PngFile {
  // The defaults describe a 1 x 1 8-bit RGB picture, and each test changes only the fields it
  // needs.
  int width = 1, height = 1;
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  Bytes rows;                      // packed rows, top first, as libpng takes them
  std::vector<png_color> palette;
  // Palette entries past the stored alphas stay opaque, as PNG defines; the palette cases below
  // give one alpha for two entries.
  Bytes transparency;              // tRNS alphas of palette entries
  const char* text_before = nullptr;  // a tEXt chunk ahead of the image data
  const char* text_after = nullptr;   // a tEXt chunk after it
};

// libpng hands each piece of the encoded file to this write callback, which appends it to the
// std::string passed as the io pointer in png_file.
void png_append(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Builds a whole PNG in memory, rows top first. Text chunks go either to the main info struct or
// to the end struct, depending on where they must sit.
std::string png_file(const PngFile& layout) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A second info struct holds what png_write_end writes after the image data, which is how
  // text_after lands behind IDAT.
  png_infop end = png_create_info_struct(png);
  // No flush function is given, since appending to a string needs none.
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty())
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.transparency.empty())
    png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()),
                 nullptr);
  // png_text takes a non-const key, hence the writable array rather than a literal.
  char key[] = "Comment";
  png_text before{}, after{};
  if (layout.text_before) {
    before.compression = PNG_TEXT_COMPRESSION_NONE;
    before.key = key;
    before.text = const_cast<char*>(layout.text_before);
    png_set_text(png, info, &before, 1);
  }
  if (layout.text_after) {
    after.compression = PNG_TEXT_COMPRESSION_NONE;
    after.key = key;
    after.text = const_cast<char*>(layout.text_after);
    png_set_text(png, end, &after, 1);
  }
  png_write_info(png, info);
  // All rows must have the same length. For example, 4 x 1 grey at 2 bits is one byte, so rows
  // {0x1b} gives row_bytes 1.
  size_t row_bytes = layout.rows.size() / layout.height;
  for (int y = 0; y < layout.height; ++y)
    png_write_row(png, const_cast<png_bytep>(layout.rows.data() + y * row_bytes));
  // Writes any after-text chunk and then IEND.
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  return out;
}

// One PNG chunk with its length and CRC.
std::string png_chunk(const char* type, const std::string& data) {
  // Gives a big-endian 32-bit value, the byte order PNG uses for lengths and CRCs.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = std::string(type, 4) + data;
  // The CRC covers the four type bytes and the data but not the length, as the PNG format
  // requires.
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  // Hand-made chunks allow headers that the libpng writer would refuse, such as the too-wide IHDR
  // below.
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

// These are the eight signature bytes every PNG starts with; none is zero, so the literal converts
// in full.
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

class ImageTest : public ::testing::Test {
 protected:
  // Sends the log to the scratch folder before log_reset, so each test's warnings and errors can
  // be read back with log_text.
  void SetUp() override {
    setenv("QELT_LOGFILE", (scratch.root + "log.txt").c_str(), 1);
    log_reset();
  }
  void TearDown() override {
    log_reset();
    unsetenv("QELT_LOGFILE");
  }

  // Writes the bytes as a data file and reads them as a picture.
  PictureRead read(const std::string& bytes, Picture* picture, Sequence* sequence = nullptr,
                   const char* name = "pic") {
    // The tests show that a read of "@name" finds a file written under scratch.data, so the file
    // is put there and opened by its @ name.
    write_file(scratch.data + name, bytes);
    std::string data_name = std::string("@") + name;
    Stream* stream = stream_open(data_name.c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    // On a failed open the EXPECT has already marked the test failed; returning kFailed keeps a
    // null stream from reaching picture_read.
    if (!stream) return PictureRead::kFailed;
    // With sequence left null, a .seq file is refused rather than read, as
    // SequenceReadsItsPlayOrderAndPictures checks.
    PictureRead result = picture_read(stream, data_name.c_str(), picture, sequence);
    stream_close(stream);
    return result;
  }

  // Level 0 of a picture read from the bytes, or empty when it failed.
  Bytes level0(const std::string& bytes, int* channels = nullptr) {
    Picture picture;
    // Any result but kPicture, a sequence included, yields an empty vector, so a comparison with
    // the expected pixels fails plainly.
    if (read(bytes, &picture) != PictureRead::kPicture) return {};
    if (channels) *channels = picture.channels;
    // The size_t arithmetic keeps the product out of int. Only level 0 is copied, not the coarser
    // levels that follow it.
    size_t size = static_cast<size_t>(picture.width) * picture.height * picture.channels;
    return Bytes(picture.pixels(), picture.pixels() + size);
  }

  std::string log_text() { return read_file(scratch.root + "log.txt"); }

  ScratchFolders scratch;
};

// ---- mipmap chains ----

TEST(MipChain, SizesRunDownToOneByOne) {
  // Each level halves both sides, rounding down and never below 1, until 1 x 1. So 4 x 2 gives 8 +
  // 2 + 1 pixels, 2 x 8 gives 16 + 4 + 2 + 1, and 5 x 3 gives 15 + 2 + 1.
  struct Case { int w, h, channels; size_t bytes; };
  const Case cases[] = {
      {1, 1, 3, 3},
      {4, 2, 3, (8 + 2 + 1) * 3},
      {2, 8, 4, (16 + 4 + 2 + 1) * 4},
      {5, 3, 1, 15 + 2 + 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mip_chain_bytes(c.w, c.h, c.channels), c.bytes) << c.w << "x" << c.h;
}

TEST(MipChain, CoarserLevelsFollowTheColourRules) {
  struct Case {
    const char* what;
    int w, h, channels;
    bool max_alpha;
    Bytes level0, level1;
  };
  // Block means truncate, so R is (10+11+12+13)/4 = 11.5, giving 11. Colours are weighted by
  // alpha: (200*255 + 0*85)/(255+85) = 150, with alpha (255+85+0+0)/4 = 85. One opaque pixel among
  // transparent ones keeps its colour, with alpha 255/4 = 63, or 255 under max alpha. When all
  // alphas are 0 or all are 255, the plain mean 11/4 = 2 is used.
  const Case cases[] = {
      {"RGB block mean truncates", 2, 2, 3, false,
       {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 34}, {11, 21, 31}},
      {"row pairs two pixels", 4, 1, 3, false,
       {0, 0, 0, 9, 9, 9, 100, 50, 0, 101, 51, 1}, {4, 4, 4, 100, 50, 0}},
      {"column pairs two pixels", 1, 2, 4, false, {10, 0, 0, 0, 250, 0, 0, 255}, {250, 0, 0, 127}},
      {"one opaque pixel keeps its colour", 2, 2, 4, false,
       {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 40, 80, 120, 255}, {40, 80, 120, 63}},
      {"max alpha keeps the opaque pixel", 2, 2, 4, true,
       {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 40, 80, 120, 255}, {40, 80, 120, 255}},
      {"alpha weights the colours", 2, 2, 4, false,
       {200, 0, 0, 255, 0, 0, 0, 85, 100, 0, 0, 0, 40, 0, 0, 0}, {150, 0, 0, 85}},
      {"all transparent is a plain mean", 2, 2, 4, false,
       {8, 0, 0, 0, 0, 8, 0, 0, 0, 0, 8, 0, 3, 3, 3, 0}, {2, 2, 2, 0}},
      {"all opaque is a plain mean", 2, 2, 4, false,
       {8, 0, 0, 255, 0, 8, 0, 255, 0, 0, 8, 255, 3, 3, 3, 255}, {2, 2, 2, 255}},
  };
  for (const Case& c : cases) {
    Bytes chain = c.level0;
    // Level 0 sits at the front, and the vector is grown to the whole chain so mip_chain_build has
    // room to write the coarser levels after it.
    chain.resize(mip_chain_bytes(c.w, c.h, c.channels));
    mip_chain_build(chain.data(), c.w, c.h, c.channels, c.max_alpha);
    // Level 1 begins right after level 0, and only its first level1.size() bytes are compared.
    Bytes level1(chain.begin() + c.level0.size(), chain.begin() + c.level0.size() + c.level1.size());
    EXPECT_EQ(level1, c.level1) << c.what;
  }
}

TEST(MipChain, OddSidesHalveDownwards) {
  // 3 x 3 grey: level 1 is 1 x 1 from the top-left 2 x 2 block.
  Bytes chain = {0, 4, 100, 8, 12, 100, 100, 100, 100, 0};
  mip_chain_build(chain.data(), 3, 3, 1, false);
  // The mean is (0 + 4 + 8 + 12) / 4 = 6. The 100s in the third column and row would raise it, so
  // they must be left out.
  EXPECT_EQ(chain.back(), 6);
}

TEST(MipChain, CustomLayoutCutsEachLevelFromItsPlace) {
  // A 4 x 6 file: level 0 is the top 4 x 4, level 1 the 2 x 2 below it, level 2
  // the pixel to the right of level 1. Every file pixel holds its own index.
  Bytes file(24);
  for (int i = 0; i < 24; ++i) file[i] = static_cast<uint8_t>(i);
  Picture picture;
  // The chain holds level 0 followed by the smaller levels, each cut from its own place in the
  // file. Width and height describe level 0 only.
  ASSERT_TRUE(mip_chain_cut(file.data(), 4, 6, 1, &picture));
  EXPECT_EQ(picture.width, 4);
  EXPECT_EQ(picture.height, 4);
  Bytes expected(file.begin(), file.begin() + 16);
  expected.insert(expected.end(), {16, 17, 20, 21, 18});
  EXPECT_EQ(picture.chain, expected);

  Picture untouched;
  // With one row short of the 4 x 6 layout, the cut is refused and the picture stays as it was.
  EXPECT_FALSE(mip_chain_cut(file.data(), 4, 5, 1, &untouched));
  EXPECT_TRUE(untouched.chain.empty());
}

// A one-channel picture whose every level is filled with its level number.
Picture numbered_levels(int w, int h) {
  Picture picture;
  picture.width = w;
  picture.height = h;
  picture.channels = 1;
  for (int level = 0;; ++level) {
    // The sides halve as in mip_chain_bytes, so every byte of a level equals that level's index,
    // and pixels()[0] tells which level comes first.
    picture.chain.insert(picture.chain.end(), static_cast<size_t>(w) * h, static_cast<uint8_t>(level));
    if (w == 1 && h == 1) break;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  return picture;
}

TEST(MipChain, DroppingStopsAtTheDetailLevelOrAtSide128) {
  struct Case { int w, h, detail, kept_w, kept_h; };
  // 1024 x 1024 at detail 2 drops two levels, to 256. 1024 x 256 at detail 4 stops after one drop,
  // once the height is 128. 300 x 200 at detail 1 drops one, to 150 x 100.
  const Case cases[] = {
      {1024, 1024, 2, 256, 256},
      {256, 128, 3, 256, 128},  // both sides must exceed 128
      {1024, 256, 4, 512, 128},
      {300, 200, 1, 150, 100},
      {512, 512, 0, 512, 512},
  };
  for (const Case& c : cases) {
    Picture picture = numbered_levels(c.w, c.h);
    picture_drop_levels(&picture, c.detail);
    EXPECT_EQ(picture.width, c.kept_w) << c.w << "x" << c.h << " at " << c.detail;
    EXPECT_EQ(picture.height, c.kept_h) << c.w << "x" << c.h << " at " << c.detail;
    int dropped = 0;
    // Counts the width halvings from the start to the kept level, which equals the level number
    // that numbered_levels stored there.
    for (int w = c.w; w > c.kept_w; w /= 2) ++dropped;
    EXPECT_EQ(picture.pixels()[0], dropped) << "the kept level is the dropped-to one";
  }
}

TEST(MipChain, PowerOfTwoResamplingTakesNearestPixels) {
  struct Case { int w, h, target_w, target_h; std::vector<int> columns, rows; };
  // The target sides round up to powers of two, and each target index j takes source index floor(j
  // * side / target). For example, 5 wide becomes 8, and j = 5 gives 25 / 8 = 3, matching the
  // columns list.
  const Case cases[] = {
      {3, 2, 4, 2, {0, 0, 1, 2}, {0, 1}},
      {5, 3, 8, 4, {0, 0, 1, 1, 2, 3, 3, 4}, {0, 0, 1, 2}},
      {1, 3, 1, 4, {0}, {0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    Picture picture;
    picture.width = c.w;
    picture.height = c.h;
    picture.channels = 1;
    picture.chain.resize(mip_chain_bytes(c.w, c.h, 1));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) picture.chain[y * c.w + x] = static_cast<uint8_t>(10 * y + x);
    ASSERT_TRUE(picture_to_power_of_two(&picture));
    ASSERT_EQ(picture.width, c.target_w);
    ASSERT_EQ(picture.height, c.target_h);
    ASSERT_EQ(picture.chain.size(), mip_chain_bytes(c.target_w, c.target_h, 1));
    for (int i = 0; i < c.target_h; ++i)
      for (int j = 0; j < c.target_w; ++j)
        EXPECT_EQ(picture.pixels()[i * c.target_w + j], 10 * c.rows[i] + c.columns[j])
            << c.w << "x" << c.h << " at " << j << "," << i;
  }
  // 4 x 2 already has power-of-two sides, so nothing is resampled and false comes back.
  Picture square = numbered_levels(4, 2);
  EXPECT_FALSE(picture_to_power_of_two(&square));
}

TEST(MipChain, AddingAlphaCoversEveryKeptLevel) {
  Picture picture;
  picture.width = 2;
  picture.height = 1;
  picture.channels = 3;
  // A 2 x 1 RGB chain holds two level-0 pixels and one level-1 pixel, so alpha 255 must be added
  // to all three.
  picture.chain = {1, 2, 3, 5, 6, 7, 3, 4, 5};
  picture_add_alpha(&picture);
  EXPECT_EQ(picture.channels, 4);
  EXPECT_EQ(picture.chain, (Bytes{1, 2, 3, 255, 5, 6, 7, 255, 3, 4, 5, 255}));
}

// ---- PPM and PGM ----

TEST_F(ImageTest, NetpbmPicturesScaleToTheirMaximum) {
  struct Case { const char* what; std::string bytes; bool grey; Bytes pixels; };
  // Samples scale as sample * 255 / maximum, truncated: 5 of 15 gives 85, 50 of 100 gives 127, 25
  // of 100 gives 63, and 5 of 10 gives 127. Text samples outside 0 to the maximum are clamped, so
  // 300 gives 255 and -4 gives 0.
  const Case cases[] = {
      {"binary PPM", "P6\n2 1\n255\n" + raw({1, 2, 3, 253, 254, 255}), false,
       {1, 2, 3, 253, 254, 255}},
      {"binary PPM of maximum 15", "P6 1 1 15\n" + raw({15, 5, 0}), false, {255, 85, 0}},
      {"text PPM with comments", "P3\n# made by hand\n2 # width\n1\n#max\n100\n0 50 100\n# mid\n100 0 25\n",
       false, {0, 127, 255, 255, 0, 63}},
      {"text PPM clamps stray samples", "P3 1 1 255 300 -4 7", false, {255, 0, 7}},
      {"binary PGM", "P5\n2 2\n255\n" + raw({0, 64, 128, 255}), true, {0, 64, 128, 255}},
      {"text PGM", "P2 3 1 10 0 5 10", true, {0, 127, 255}},
  };
  for (const Case& c : cases) {
    write_file(scratch.data + "pic", c.bytes);
    Stream* stream = stream_open("@pic", "rb");
    Picture picture;
    // The reader is chosen by the expected kind, bypassing picture_read, and image_error explains
    // any failure.
    ASSERT_TRUE(c.grey ? pgm_read(stream, &picture) : ppm_read(stream, &picture)) << c.what << ": " << image_error();
    stream_close(stream);
    // Only the first level is compared, since the chain may continue past it.
    EXPECT_EQ(Bytes(picture.pixels(), picture.pixels() + c.pixels.size()), c.pixels) << c.what;
    EXPECT_EQ(picture.channels, c.grey ? 1 : 3) << c.what;
  }
}

TEST_F(ImageTest, NetpbmHeaderErrorsLeaveTheirText) {
  struct Case { std::string bytes; bool grey; const char* error; };
  // A wrong magic or an empty file fails the header. Negative, non-numeric, zero-maximum or
  // oversized sizes fail the dimensions. Too few pixel bytes or samples fail the data, and so does
  // a header with nothing after the maximum.
  const Case cases[] = {
      {"P7 1 1 255\n...", false, "Can't parse PPM header"},
      {"", false, "Can't parse PPM header"},
      {"P6 -2 1 255\n", false, "Can't get PPM dimensions"},
      {"P6 2 x 255\n", false, "Can't get PPM dimensions"},
      {"P6 2 2 0\n", false, "Can't get PPM dimensions"},
      {"P6 99999 99999 255\n", false, "Can't get PPM dimensions"},
      {"P6 2 2 255\nabc", false, "Can't read PPM data"},
      {"P3 2 1 255 1 2 3 4", false, "Can't read PPM data"},
      {"P6 1 1 255", false, "Can't read PPM data"},
      {"P6 1 1 255\n", false, "Can't read PPM data"},
      {"P6 2 2 255\n", true, "Can't parse PGM header"},
      {"P5 2\n", true, "Can't get PGM dimensions"},
      {"P5 2 2 -1\n", true, "Can't get PGM dimensions"},
  };
  for (const Case& c : cases) {
    write_file(scratch.data + "pic", c.bytes);
    Stream* stream = stream_open("@pic", "rb");
    Picture picture;
    EXPECT_FALSE(c.grey ? pgm_read(stream, &picture) : ppm_read(stream, &picture)) << c.bytes;
    stream_close(stream);
    EXPECT_STREQ(image_error(), c.error) << c.bytes;
    // A failed read leaves no chain behind.
    EXPECT_TRUE(picture.chain.empty()) << c.bytes;
  }
}

TEST_F(ImageTest, PpmComesWithItsChain) {
  Picture picture;
  ASSERT_EQ(read("P6 2 1 255\n" + raw({10, 20, 30, 20, 40, 60}), &picture),
            PictureRead::kPicture);
  // Read through picture_read, the chain is built: the 2 x 1 level 0 is followed by the 1 x 1
  // means (10+20)/2 = 15, then 30 and 45.
  EXPECT_EQ(picture.chain, (Bytes{10, 20, 30, 20, 40, 60, 15, 30, 45}));
}

// ---- Q6 and Q7 ----

TEST_F(ImageTest, PredictiveFormatsDecodeAgainstTheirNeighbours) {
  // 2 x 2, stored bytes per channel in the order (0,0) (1,0) (0,1) (1,1):
  //   R 10 5 20 3      -> 10 15 30 38 (left, above, then left + above - corner)
  //   G 0 250 250 10   -> 0 250 250 9 (prediction 500 clamps to 255)
  //   B 200 56 56 77   -> 200 0 0 77 (prediction -200 clamps to 0)
  //   A 7 250 0 0      -> 7 1 7 1 (7 + 250 wraps to 1)
  const std::string q7 = "Q7\n# by hand\n2\n# rows\n2\n" +
                         raw({10, 0, 200, 7, 5, 250, 56, 250, 20, 250, 56, 0, 3, 10, 77, 0});
  int channels = 0;
  // Pixel (1,1) shows every rule. R predicts 30 + 15 - 10 = 35 and adds 3, giving 38. G predicts
  // 500, clamps to 255, and 255 + 10 wraps to 9. B predicts -200, clamps to 0, and adds 77.
  EXPECT_EQ(level0(q7, &channels),
            (Bytes{10, 0, 200, 7, 15, 250, 0, 1, 30, 250, 0, 7, 38, 9, 77, 1}));
  EXPECT_EQ(channels, 4);

  // Q6 has the same layout without alpha, with the header on one line, and decodes to the same RGB
  // values.
  const std::string q6 = "Q6 2 2\n" + raw({10, 0, 200, 5, 250, 56, 20, 250, 56, 3, 10, 77});
  EXPECT_EQ(level0(q6, &channels), (Bytes{10, 0, 200, 15, 250, 0, 30, 250, 0, 38, 9, 77}));
  EXPECT_EQ(channels, 3);
}

TEST_F(ImageTest, PredictiveFormatErrors) {
  struct Case { std::string bytes; const char* error; };
  // Zero or over-large sides and a missing height fail the header. Too few data bytes, or none at
  // all, fail the data.
  const Case cases[] = {
      {"Q6 0 5\n", "Can't get Q6 dimensions"},
      {"Q7 # no height\n", "Can't get Q7 dimensions"},
      {"Q7 9000 1\n", "Can't get Q7 dimensions"},
      {"Q6 2 2\nabc", "Can't read Q6 data"},
      {"Q6 1 1", "Can't read Q6 data"},
  };
  for (const Case& c : cases) {
    Picture picture;
    EXPECT_EQ(read(c.bytes, &picture), PictureRead::kFailed) << c.bytes;
    EXPECT_STREQ(image_error(), c.error) << c.bytes;
  }
}

// ---- PNG ----

TEST_F(ImageTest, PngPicturesBecomeRgbOrRgba) {
  PngFile grey2;
  grey2.width = 4;
  grey2.colour = PNG_COLOR_TYPE_GRAY;
  grey2.depth = 2;
  // 0x1b holds four 2-bit samples. Each scales by 255 / 3 = 85, giving 0, 85, 170 and 255, before
  // the grey is copied to R, G and B.
  grey2.rows = {0x1b};  // samples 0 1 2 3
  PngFile palette;
  palette.width = 2;
  palette.colour = PNG_COLOR_TYPE_PALETTE;
  palette.palette = {{10, 20, 30}, {40, 50, 60}};
  palette.transparency = {128};
  palette.rows = {1, 0};
  PngFile grey16;
  grey16.colour = PNG_COLOR_TYPE_GRAY;
  grey16.depth = 16;
  grey16.rows = {0x12, 0x34};
  PngFile grey_alpha;
  grey_alpha.colour = PNG_COLOR_TYPE_GRAY_ALPHA;
  grey_alpha.rows = {90, 30};
  PngFile rgb;
  rgb.width = 2;
  rgb.rows = {1, 2, 3, 4, 5, 6};
  PngFile rgba;
  rgba.colour = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba.rows = {1, 2, 3, 4};
  PngFile rgb16;
  rgb16.depth = 16;
  rgb16.rows = {0xab, 0xcd, 0x01, 0x02, 0xff, 0x00};

  // The cases hold references to the PngFile objects above, which outlive the loop.
  struct Case { const char* what; const PngFile& file; int channels; Bytes pixels; };
  // Grey always comes out as three channels, and anything with alpha as four. 16-bit samples keep
  // their high byte, so 0x1234 gives 0x12.
  const Case cases[] = {
      {"grey below 8 bits", grey2, 3, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"palette with tRNS", palette, 4, {40, 50, 60, 255, 10, 20, 30, 128}},
      {"16-bit grey", grey16, 3, {0x12, 0x12, 0x12}},
      {"grey and alpha", grey_alpha, 4, {90, 90, 90, 30}},
      {"RGB", rgb, 3, {1, 2, 3, 4, 5, 6}},
      {"RGBA", rgba, 4, {1, 2, 3, 4}},
      {"16-bit RGB", rgb16, 3, {0xab, 0x01, 0xff}},
  };
  for (const Case& c : cases) {
    int channels = 0;
    EXPECT_EQ(level0(png_file(c.file), &channels), c.pixels) << c.what << ": " << image_error();
    EXPECT_EQ(channels, c.channels) << c.what;
  }
}

TEST_F(ImageTest, PngTextsChooseTheMipmapRule) {
  PngFile file;
  file.width = 2;
  file.height = 2;
  file.colour = PNG_COLOR_TYPE_RGB_ALPHA;
  // This is the same 2 x 2 as the mipmap cases: three transparent pixels and one opaque one, whose
  // level-1 alpha is 255 / 4 = 63 under the default rule.
  file.rows = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 40, 80, 120, 255};
  struct Case { const char* before; const char* after; int alpha; };
  // The marker works in a text chunk on either side of the image data, even inside longer text.
  const Case cases[] = {
      {nullptr, nullptr, 63},
      {"made with care [mip_max_alpha] here", nullptr, 255},
      {nullptr, "[mip_max_alpha]", 255},
  };
  for (const Case& c : cases) {
    file.text_before = c.before;
    file.text_after = c.after;
    Picture picture;
    ASSERT_EQ(read(png_file(file), &picture), PictureRead::kPicture);
    // chain.back() is the alpha of the 1 x 1 level.
    EXPECT_EQ(picture.chain.back(), c.alpha) << (c.before ? c.before : c.after ? c.after : "none");
  }
}

TEST_F(ImageTest, PngCustomMipmapsComeFromTheFile) {
  PngFile file;
  file.width = 4;
  file.height = 6;
  file.colour = PNG_COLOR_TYPE_GRAY;
  // Pixel i holds i * 10, so each value divided by 10 is its index in the file.
  for (int i = 0; i < 24; ++i) file.rows.push_back(static_cast<uint8_t>(i * 10));
  file.text_after = "[mip_custom]";
  Picture picture;
  ASSERT_EQ(read(png_file(file), &picture), PictureRead::kPicture);
  EXPECT_EQ(picture.width, 4);
  EXPECT_EQ(picture.height, 4);
  // Grey becomes three channels, so level 1 starts after 16 pixels of 3 bytes each.
  size_t level1 = 16 * 3;
  EXPECT_EQ(picture.chain[level1], 160);          // file pixel (0, 4)
  // level1 + 3 * 3 is the fourth, bottom-right pixel of level 1, at file index 21.
  EXPECT_EQ(picture.chain[level1 + 3 * 3], 210);  // file pixel (1, 5)
  EXPECT_EQ(picture.chain.back(), 180);           // file pixel (2, 4)

  // A 4 x 5 file doesn't fit the custom layout, so it is read as a plain picture and a warning
  // naming the data file is logged.
  file.height = 5;
  file.rows.resize(20);
  ASSERT_EQ(read(png_file(file), &picture, nullptr, "odd.png"), PictureRead::kPicture);
  EXPECT_EQ(picture.height, 5) << "the whole file stands as the picture";
  EXPECT_NE(log_text().find("Warning: Invalid height for custom MIP map in '@odd.png'"),
            std::string::npos);
}

TEST_F(ImageTest, DamagedPngsFailWithoutHarm) {
  PngFile file;
  file.width = 3;
  file.height = 3;
  file.rows.assign(27, 7);
  std::string good = png_file(file);
  // Only the first nine bytes are set; the compression, filter and interlace bytes stay zero.
  std::string huge_header = std::string(13, '\0');
  huge_header[1] = 1;  // width 65536
  huge_header[7] = 1;  // height 1
  huge_header[8] = 8;  // bit depth
  huge_header[9] = 2;  // RGB
  struct Case { const char* what; std::string bytes; const char* error_part; };
  const Case cases[] = {
      {"truncated in the image data", good.substr(0, good.size() - 20), ""},
      {"signature only", kPngSignature, ""},
      {"not a PNG", "GIF89a", "Not a PNG file"},
      {"too wide", kPngSignature + png_chunk("IHDR", huge_header), "Invalid IHDR data"},
  };
  for (const Case& c : cases) {
    Picture picture;
    EXPECT_EQ(read(c.bytes, &picture), PictureRead::kFailed) << c.what;
    EXPECT_TRUE(picture.chain.empty()) << c.what;
    // An empty error_part is found in any text, so the first two cases check only the failure and
    // the empty chain.
    EXPECT_NE(std::string(image_error()).find(c.error_part), std::string::npos)
        << c.what << ": " << image_error();
  }
}

// ---- .seq animations ----

std::string q7_pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Builds a 1 x 1 Q7 file of one RGBA pixel, used as an inline sequence frame.
  return "Q7 1 1\n" + raw({r, g, b, a});
}

TEST_F(ImageTest, SequenceReadsItsPlayOrderAndPictures) {
  PngFile frame;
  frame.colour = PNG_COLOR_TYPE_RGB_ALPHA;
  frame.rows = {9, 8, 7, 6};
  write_file(scratch.data + "frames/f1.png", png_file(frame));
  // The header gives frame count 3, then 2, matching the two images read, then 4 ticks per frame
  // and loop 1. One image index per frame follows, then each image, either inline or as PNG plus a
  // data name whose surrounding tabs and spaces are dropped.
  std::string seq = "ANIM1\n3 2 4 1\n0 1 0\n" + q7_pixel(1, 2, 3, 4) + "\nPNG \t@frames/f1.png  \n";
  Picture picture;
  Sequence sequence;
  ASSERT_EQ(read(seq, &picture, &sequence), PictureRead::kSequence) << image_error();
  EXPECT_EQ(sequence.frame_count, 3);
  EXPECT_EQ(sequence.frame_ticks, 4);
  EXPECT_EQ(sequence.loop, 1);
  EXPECT_EQ(sequence.order, (std::vector<int>{0, 1, 0}));
  ASSERT_EQ(sequence.images.size(), 2u);
  EXPECT_EQ(sequence.images[0].chain, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(sequence.images[1].chain, (Bytes{9, 8, 7, 6}));

  Picture other;
  // Without a Sequence to fill, the same file fails.
  EXPECT_EQ(read(seq, &other), PictureRead::kFailed) << "sequences only where one is wanted";
}

TEST_F(ImageTest, SequenceErrorsDropTheWholeAnimation) {
  PngFile rgb;
  rgb.rows = {1, 2, 3};
  write_file(scratch.data + "rgb.png", png_file(rgb));
  // The header gives two frames of two images, 1 tick and loop 0, with order 0 1, then the first
  // image. Each case adds or withholds the second image.
  const std::string head = "ANIM1 2 2 1 0 0 1\n" + q7_pixel(1, 2, 3, 4) + "\n";
  struct Case { std::string bytes; const char* error; };
  // Zero ticks, or an order index of 2 with only two images, fail the header. A missing, unknown
  // or absent second image fails as frame 1, counting from 0. A 2 x 1 frame, or a 3-channel frame
  // next to the 1 x 1 RGBA one, fails as a mismatch.
  const Case cases[] = {
      {"ANIM1\n", "EOF while reading .seq"},
      {"ANIM1 2 2 1 0 0", "EOF while reading .seq"},
      {"ANIM1 2 2 0 0 0 1\n", "Error reading .seq header"},
      {"ANIM1 2 2 1 0 0 2\n", "Error reading .seq header"},
      {head + "PNG", "EOF while reading .seq"},
      {head + "PNG @missing.png\n", "Can't read @missing.png"},
      {head + "JPG x.jpg\n", "Error reading .seq frame 1"},
      {head, "Error reading .seq frame 1"},
      {head + "Q7 2 1\n12345678", "Width/height mismatch reading .seq"},
      {head + "PNG @rgb.png\n", "Depth mismatch reading .seq"},
  };
  for (const Case& c : cases) {
    Picture picture;
    Sequence sequence;
    EXPECT_EQ(read(c.bytes, &picture, &sequence), PictureRead::kFailed) << c.bytes;
    EXPECT_STREQ(image_error(), c.error) << c.bytes;
    // After any failure, the sequence keeps neither images nor a play order.
    EXPECT_TRUE(sequence.images.empty() && sequence.order.empty()) << c.bytes;
    // Each error also goes to the log.
    EXPECT_NE(log_text().find(c.error), std::string::npos) << c.bytes;
  }
}

// ---- PNG writing and height pictures ----

TEST_F(ImageTest, GreySixteenBitRoundTrip) {
  const std::vector<uint16_t> samples = {0x0000, 0x0102, 0xfffe, 0x8000, 0x00ff,
                                         0xff00, 0x1234, 0x4321, 0xffff};
  // A single side of 3 is passed for the nine samples, and the file reads back as 3 x 3.
  ASSERT_TRUE(png_write_grey16("@out/hf.png", samples.data(), 3));
  std::vector<uint16_t> back;
  int width = 0, height = 0;
  ASSERT_TRUE(png_read_heights("@out/hf.png", &back, &width, &height)) << image_error();
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(back, samples);
  // Read as a picture the samples lose their low byte, so they were stored big-endian.
  Picture picture;
  ASSERT_EQ(read(read_file(scratch.home + "out/hf.png"), &picture), PictureRead::kPicture);
  // The grey picture has three channels, so index 3 is the second sample's red: 0x01 from 0x0102.
  EXPECT_EQ(picture.pixels()[3], 0x01);
}

TEST_F(ImageTest, RgbIsWrittenFromRowsGivenBottomUp) {
  const Bytes bottom_first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2
  ASSERT_TRUE(png_write_rgb("@shot.png", bottom_first.data(), 2, 2));
  // Rows come back top first, so the second given row leads.
  EXPECT_EQ(level0(read_file(scratch.home + "shot.png")),
            (Bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ImageTest, HeightPicturesBecomeSixteenBitGrey) {
  PngFile grey8;
  grey8.width = 2;
  grey8.colour = PNG_COLOR_TYPE_GRAY;
  grey8.rows = {0, 200};
  PngFile grey_alpha;
  grey_alpha.colour = PNG_COLOR_TYPE_GRAY_ALPHA;
  grey_alpha.rows = {100, 7};
  PngFile palette;
  palette.width = 2;
  palette.colour = PNG_COLOR_TYPE_PALETTE;
  palette.palette = {{50, 50, 50}, {255, 255, 255}};
  palette.rows = {1, 0};
  PngFile rgb;
  rgb.height = 2;
  rgb.rows = {30, 30, 30, 0, 0, 0};
  PngFile grey1;
  grey1.width = 3;
  grey1.colour = PNG_COLOR_TYPE_GRAY;
  grey1.depth = 1;
  grey1.rows = {0xa0};

  struct Case { const char* what; const PngFile& file; int width, height; std::vector<uint16_t> samples; };
  // 8-bit samples are multiplied by 257, so 255 maps to 65535, and 0xa0 gives the 1-bit samples 1,
  // 0, 1. Palette entries and RGB pixels give their grey level, and alpha is dropped.
  const Case cases[] = {
      {"8-bit grey", grey8, 2, 1, {0, 200 * 257}},
      {"alpha stripped", grey_alpha, 1, 1, {100 * 257}},
      {"palette expanded", palette, 2, 1, {65535, 50 * 257}},
      {"grey colours", rgb, 1, 2, {30 * 257, 0}},
      {"1-bit grey", grey1, 3, 1, {65535, 0, 65535}},
  };
  for (const Case& c : cases) {
    write_file(scratch.data + "terrain.png", png_file(c.file));
    std::vector<uint16_t> samples;
    int width = 0, height = 0;
    ASSERT_TRUE(png_read_heights("@terrain.png", &samples, &width, &height)) << c.what << ": " << image_error();
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(height, c.height) << c.what;
    EXPECT_EQ(samples, c.samples) << c.what;
  }
  std::vector<uint16_t> samples;
  int width = 0, height = 0;
  // A missing file and a PPM under a .png name both return false.
  EXPECT_FALSE(png_read_heights("@none.png", &samples, &width, &height));
  write_file(scratch.data + "bad.png", "P6 1 1 255\nabc");
  EXPECT_FALSE(png_read_heights("@bad.png", &samples, &width, &height));
}

}  // namespace
