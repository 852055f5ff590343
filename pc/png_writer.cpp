/*
 * Turns palette indices into PNG bytes held in memory. The image is checked and described first,
 * so a malformed one is refused with a reason before libpng reads a pixel. Encoding then fills a
 * worst-case buffer; failure at either stage returns an empty string.
 */
#include "pc/png_writer.h"

#include <png.h>

#include <algorithm>
#include <vector>

namespace {

// libpng's description of the image and its colour map; false, with the
// reason, for an image it must not be given.
bool Describe(const PaletteImage& image, png_image& png, std::vector<png_byte>& colourMap, std::string& why) {
  if (image.width <= 0 || image.height <= 0) {
    why = "the image has no pixels";
    return false;
  }
  // Widened before multiplying, so a large width times height cannot overflow int.
  if (image.indices.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    why = "the image's colour indices do not fill its size";
    return false;
  }
  if (image.palette.empty() || image.palette.size() > 256) {
    why = "a palette holds 1 to 256 colours";
    return false;
  }
  // The checks above guarantee at least one index, so the iterator can be dereferenced. With 16
  // colours, index 15 passes and 16 is refused.
  if (*std::max_element(image.indices.begin(), image.indices.end()) >= image.palette.size()) {
    why = "a colour index lies beyond the palette";
    return false;
  }
  colourMap.clear();
  for (const std::uint32_t rgb : image.palette) {
    // Each cast keeps the low byte: 0x123456 gives 0x12, 0x34, 0x56, the order the RGB format
    // expects.
    colourMap.push_back(static_cast<png_byte>(rgb >> 16));
    colourMap.push_back(static_cast<png_byte>(rgb >> 8));
    colourMap.push_back(static_cast<png_byte>(rgb));
  }
  png = png_image{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = static_cast<png_uint_32>(image.palette.size());
  return true;
}

}  // namespace

std::string EncodePng(const PaletteImage& image, std::string& why) {
  png_image png;
  std::vector<png_byte> colourMap;
  if (!Describe(image, png, colourMap, why)) return {};
  // Room for the largest file such an image can give: one pass of the
  // compressor.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::string bytes(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the length written, hence the resize
  // below.
  const bool encoded = png_image_write_to_memory(&png, bytes.data(), &size, 0, image.indices.data(), image.width,
                                                 colourMap.data()) != 0;
  if (!encoded) why = std::string("libpng: ") + png.message;
  png_image_free(&png);
  if (!encoded) return {};
  bytes.resize(size);
  return bytes;
}
