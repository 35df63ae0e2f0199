// The three ways of composing the ground give the same picture: squares of a
// generated track composed on the processor, in the back buffer and through a
// framebuffer object are read back and compared. Needs a display: ctest runs
// this suite under its own X server.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/image.h"
#include "assets/texture.h"
#include "core/config.h"
#include "platform/window.h"
#include "render/gl.h"
#include "render/ground.h"
#include "render/ground_view.h"
#include "render/texture_upload.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

// Low corner tile and side length in tiles of one ground square, handed alike to the processor
// composer and to the GL composer.
struct Square {
  int x0, z0, tiles;
};

class GroundMethods : public testing::Test {
 protected:
  // The window and context are made once for the suite; GL is marked ready before gl_probe, so the
  // gl_caps() read in SetUp describes this context.
  static void SetUpTestSuite() {
    window = window_open("Tallrut", 320, 320, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << "no display";
    gl_set_ready(true);
    gl_probe();
  }
  // Ground textures, terrain and texture entries are released before the window closes, so their
  // GL objects go while the context still exists.
  static void TearDownTestSuite() {
    ground_textures_free();
    terrain_free(&terrain());
    textures_reset();
    gl_set_ready(false);
    window_close(window);
  }
  void SetUp() override {
    use_generated_data();
    settings().ground_texture_dim.index = 3;  // 256 texels
    // The direct method is offered only when the probe found framebuffer objects.
    terrain_set_direct_available(gl_caps().has_fbo);
  }
  // The squares to compare: the middle, a coarse one, and the first decal's.
  std::vector<Square> squares(const Terrain& t) {
    // With 512 tiles a side this gives an 8-tile square at (256, 256) and a 32-tile one at (128,
    // 128).
    int u = t.tiles_per_side;
    std::vector<Square> list = {{u / 2, u / 2, 8}, {u / 4, u / 4, 32}};
    if (!t.decals.empty()) {
      const Decal& d = t.decals[0];
      // A tile spans two vertex spacings; with spacing 2 a decal at x = 300 ft falls in tile 75,
      // and the square starts at 64, rounded down to a multiple of 16.
      int x = static_cast<int>(d.x / (2 * t.spacing)), z = static_cast<int>(d.z / (2 * t.spacing));
      list.push_back({x / 16 * 16, z / 16 * 16, 16});
    }
    return list;
  }
  std::vector<uint8_t> software(const Square& q, int size) {
    EXPECT_TRUE(terrain_load(&terrain(), "@rabbithill", kMethodSoftware));
    std::vector<uint8_t> chain;
    ground_compose_software(terrain(), q.x0, q.z0, q.tiles, size, &chain);
    // Only the top level is kept, to match the level-0 read-back of the GL path.
    chain.resize(static_cast<size_t>(size) * size * 3);
    ground_textures_free();
    terrain_free(&terrain());
    return chain;
  }
  std::vector<uint8_t> by_gl(const Square& q, int method, int* size) {
    EXPECT_TRUE(terrain_load(&terrain(), "@rabbithill", method));
    Terrain* t = &terrain();
    // ground_method is stored one above the method constant passed to terrain_load.
    EXPECT_EQ(t->ground_method, method + 1);
    *size = t->ground_texture_size;
    GroundView* view = ground_view_of(*t);
    ground_textures_update(*t, view);  // makes the textures and the blocks
    // The zeroed blank holds a full mip chain, so the composed target texture has every level.
    std::vector<uint8_t> blank(mip_chain_bytes(*size, *size, 3), 0);
    int texture = texture_from_pixels(blank.data(), *size, *size, 3, false, false);
    EXPECT_TRUE(ground_compose_into(*t, view, q.x0, q.z0, q.tiles, texture));
    std::vector<uint8_t> pixels(static_cast<size_t>(*size) * *size * 3);
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
    // Rows are read tightly packed, matching the size * size * 3 buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    texture_delete(texture);
    ground_textures_free();
    terrain_free(&terrain());
    return pixels;
  }
  void compare(int method) {
    // The terrain is loaded here only to choose the squares; each composer below loads and frees
    // its own copy.
    ASSERT_TRUE(terrain_load(&terrain(), "@rabbithill", kMethodSoftware));
    std::vector<Square> list = squares(terrain());
    terrain_free(&terrain());
    for (const Square& q : list) {
      int size = 0;
      // The GL path goes first because the texture size it reports sets the processor's size.
      std::vector<uint8_t> gl = by_gl(q, method, &size);
      std::vector<uint8_t> cpu = software(q, size);
      ASSERT_EQ(gl.size(), cpu.size());
      double sum = 0;
      int far = 0;
      for (size_t k = 0; k < gl.size(); ++k) {
        int d = std::abs(gl[k] - cpu[k]);
        sum += d;
        // Counts bytes more than 24 apart; below, the mean gap must stay under 4 and such bytes
        // under 2%.
        far += d > 24;
      }
      double mean = sum / gl.size();
      double share = static_cast<double>(far) / gl.size();
      SCOPED_TRACE(testing::Message() << "method " << method + 1 << " square " << q.x0 << "," << q.z0
                                      << " x" << q.tiles);
      std::printf("method %d square %d,%d x%d: mean difference %.2f, %.2f%% over 24\n", method + 1,
                  q.x0, q.z0, q.tiles, mean, 100 * share);
      EXPECT_LT(mean, 4.0);
      EXPECT_LT(share, 0.02);
      // Not a black picture on both sides.
      EXPECT_GT(*std::max_element(cpu.begin(), cpu.end()), 60);
    }
  }
  static GameWindow* window;
  ScratchFolders folders;
};

GameWindow* GroundMethods::window = nullptr;

TEST_F(GroundMethods, BackBufferMatchesTheProcessor) { compare(kMethodCopy); }

TEST_F(GroundMethods, FramebufferMatchesTheProcessor) {
  ASSERT_TRUE(gl_caps().has_fbo) << "Mesa offers framebuffer objects";
  compare(kMethodDirect);
}

}  // namespace
