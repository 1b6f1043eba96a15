/*
 * Writes and reads 8-bit PNG files through the stb headers, whose function bodies are compiled
 * into this source file with internal linkage.
 */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "png_io.h"

namespace orvanel::testing {

bool write_png(const std::string& path, const Picture& picture) {
  return stbi_write_png(path.c_str(), picture.width, picture.height, picture.channels,
                        picture.samples.data(), picture.width * picture.channels) != 0;
}

std::optional<Picture> read_png(const std::string& path) {
  Picture picture;
  // The final 0 asks for no channel conversion, so channels receives the file's own count.
  unsigned char* data =
      stbi_load(path.c_str(), &picture.width, &picture.height, &picture.channels, 0);
  if (data == nullptr) return std::nullopt;
  picture.samples.assign(
      data, data + static_cast<std::size_t>(picture.width) * picture.height * picture.channels);
  // The samples were copied above, so stb's buffer can go.
  stbi_image_free(data);
  return picture;
}

}  // namespace orvanel::testing
