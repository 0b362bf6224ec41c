// A real swarm end to end: a level-0 world over a still camera picture,
// drawn with the c0 sprite into the offscreen surface and saved as a PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/media/png_writer.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "support.h"

namespace {

using rendertest::OffscreenTest;
using rendertest::table;

TEST_F(OffscreenTest, ASwarmAssemblesTheMirroredPicture) {
  table().random.reseed(7);
  BugPreset(table()).applyPreset(0);  // 3000 bugs: big sprites, a quick test
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, kWidth, kHeight), &surface(), table());
  auto world = std::make_unique<BugWorld>(table());
  view->setScene(world.get());
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  rendertest::loadSprites(*sprites);
  table().textures = sprites.get();
  glBindTexture(GL_TEXTURE_2D, (*sprites->multiTexNames)[0]);  // the module binds slot textureType

  rendertest::publishRedLeftBlueRight();
  for (int i = 0; i < 150; ++i) view->display();
  const rendertest::Picture p = rendertest::readBack(surface());

  const std::filesystem::path out = std::filesystem::path(GLIMVEX_TEST_BINARY_DIR) / "render-swarm.png";
  std::string error;
  EXPECT_TRUE(glimvex::writePNG(out.string(), p.rgba.data(), p.width, p.height, &error)) << error;

  // Like a mirror: the camera's left (red) shows on the right of the screen.
  EXPECT_GT(p.channelSum(2, 0), 2 * p.channelSum(0, 0)) << "left half of the screen is blue";
  EXPECT_GT(p.channelSum(0, 1), 2 * p.channelSum(2, 1)) << "right half of the screen is red";
  EXPECT_GT(p.litPixels(), p.width * p.height / 5) << "the swarm covers the picture";
  table().textures = nullptr;
}

}  // namespace
