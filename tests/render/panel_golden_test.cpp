// Compares one message panel with a picture kept in golden/, so that any
// change of look shows up. After an intended change, redraw it with
//   ORVANEL_UPDATE_GOLDEN=1 build/tests/render/render_tests --gtest_filter='*Golden*'
// and commit the new PNG.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "orvanel/render/frame_message.h"
#include "png_io.h"

namespace orvanel::render {
namespace {

// A fixed 480 x 270 background with colour in every channel, so that the band,
// the disc and the blending all show.
VTR::Image golden_panel() {
  VTR::Image image(480, 270, 3, 8, 1.0f, 0, 1.0f);
  auto& samples = std::get<std::vector<std::uint8_t>>(image.pixels);
  for (int y = 0; y < 270; ++y) {
    for (int x = 0; x < 480; ++x) {
      std::uint8_t* p = &samples[(y * 480 + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / 479);
      p[1] = static_cast<std::uint8_t>(y * 255 / 269);
      p[2] = static_cast<std::uint8_t>(((x / 30 + y / 30) % 2) ? 180 : 60);
    }
  }
  draw_frame_message(image, "Can't connect to the VANTIR", "Please start or restart it.",
                     "Then, click the Reconnect button from this plugin.", 1.0f);
  return image;
}

TEST(PanelGolden, LooksLikeTheKeptPicture) {
  const std::string golden_path = std::string(ORVANEL_RENDER_GOLDEN_DIR) + "/panel_480x270.png";
  VTR::Image image = golden_panel();
  testing::Picture drawn{480, 270, 3, std::get<std::vector<std::uint8_t>>(image.pixels)};

  const char* update = std::getenv("ORVANEL_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(testing::write_png(golden_path, drawn)) << golden_path;
  }

  const auto golden = testing::read_png(golden_path);
  ASSERT_TRUE(golden.has_value()) << "missing " << golden_path;
  ASSERT_EQ(golden->width, 480);
  ASSERT_EQ(golden->height, 270);
  ASSERT_EQ(golden->channels, 3);
  // Room for a compiler's rounding, none for a moved line or another colour.
  int worst = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < drawn.samples.size(); ++i) {
    const int difference = std::abs(int(drawn.samples[i]) - int(golden->samples[i]));
    worst = std::max(worst, difference);
    off += difference > 2;
  }
  if (worst > 3 || off > 0) {
    const std::string actual = std::string(ORVANEL_RENDER_OUTPUT_DIR) + "/panel_480x270.actual.png";
    testing::write_png(actual, drawn);
    ADD_FAILURE() << "panel differs from " << golden_path << " (largest difference " << worst
                  << ", " << off << " samples off); drawn picture: " << actual;
  }
}

}  // namespace
}  // namespace orvanel::render
