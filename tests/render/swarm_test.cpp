// A real swarm end to end: a level-0 world over a still camera picture,
// drawn with the c0 sprite into the offscreen surface and saved as a PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/png_writer.h"
#include "platform/resources.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "support.h"

namespace {

using rendertest::OffscreenTest;

TEST_F(OffscreenTest, ASwarmAssemblesTheMirroredPicture) {
  std::srand(7);
  srand48(7);
  BugPreset().applyPreset(0);  // 3000 bugs: big sprites, a quick test
  auto view = GlimvexOpenGLView::initWithFrame(NSMakeRect(0, 0, kWidth, kHeight));
  auto world = std::make_unique<BugWorld>();
  view->setScene(world.get());
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  const char* names[] = {"c0", "circle", "square"};
  for (int slot = 0; slot < 3; ++slot)
    sprites->useImageAsTexture(NSImage::initWithContentsOfFile(glimvex::pathForResource(names[slot], "png")), slot);
  textures = sprites.get();
  glBindTexture(GL_TEXTURE_2D, (*sprites->multiTexNames)[0]);  // the module binds slot textureType

  // The camera sees red on its left and blue on its right, with some grain
  // as a real camera has (a flat picture would leave every search a tie).
  rendertest::publishFrame([](int column, int row) {
    const int grain = (column * 37 + row * 91 + (column * row) % 17) % 41;
    return column < 100 ? rendertest::Colour{static_cast<unsigned char>(200 + grain / 2), static_cast<unsigned char>(30 + grain), 30}
                        : rendertest::Colour{30, static_cast<unsigned char>(50 + grain), static_cast<unsigned char>(200 + grain / 2)};
  });
  for (int i = 0; i < 150; ++i) view->display();
  const rendertest::Picture p = rendertest::readBack(surface());

  const std::filesystem::path out = std::filesystem::path(GLIMVEX_TEST_BINARY_DIR) / "render-swarm.png";
  std::string error;
  EXPECT_TRUE(glimvex::writePNG(out.string(), p.rgba.data(), p.width, p.height, &error)) << error;

  // Like a mirror: the camera's left (red) shows on the right of the screen.
  long red[2] = {0, 0}, blue[2] = {0, 0};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int half = x < p.width / 2 ? 0 : 1;
      red[half] += p.at(x, y)[0];
      blue[half] += p.at(x, y)[2];
    }
  EXPECT_GT(blue[0], 2 * red[0]) << "left half of the screen is blue";
  EXPECT_GT(red[1], 2 * blue[1]) << "right half of the screen is red";
  EXPECT_GT(p.litPixels(), p.width * p.height / 5) << "the swarm covers the picture";
  textures = nullptr;
}

}  // namespace
