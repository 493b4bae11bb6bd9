// What the run report needs of a preview picture: its pixels read back from the .bmp the player
// wrote, whether anything is drawn on it, and the same pixels as a small PNG for the report's
// page (libpng, fast settings: a page of thousands of previews is written at the end of a run).
#pragma once

#include <optional>
#include <string>

#include "player/bmp.h"

namespace engine {

// The pixels of an uncompressed Windows bitmap of 24 or 32 bits a pixel (BITMAPINFOHEADER or a
// later header, rows bottom-up or top-down); nullopt for anything else or a file cut short.
std::optional<player::Image> DecodeBmp(const std::string& bytes);

// True when every pixel has the colour of the first: the player drew nothing on its background.
bool IsBlank(const player::Image& image);

// The image as a PNG file (8-bit RGB). Throws std::runtime_error when libpng fails.
std::string EncodePng(const player::Image& image);

// "data:image/png;base64,..." for png.
std::string PngDataUri(const std::string& png);

}  // namespace engine
