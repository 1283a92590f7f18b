// Procedural textures written with the rendering library's own BMP and PNG
// writers.
//
// Spec text, one texture a line ('#' starts a comment):
//
//   <output> <width> <height> <pattern> <arguments...>
//
// <output> is a path relative to the output folder ending in ".png" (32-bit
// RGBA) or ".bmp" (24-bit, alpha dropped); sides are 1 to 2048 pixels.
// Colours are "r,g,b" or "r,g,b,a" with parts 0 to 255 (alpha 255 when left
// out). Patterns:
//
//   solid     C                 every pixel C
//   checker   N C1 C2           squares of N pixels, C1 at the top left
//   stripes   N C1 C2           vertical bands N pixels wide, C1 first
//   hgradient C1 C2             C1 at the left edge to C2 at the right
//   vgradient C1 C2             C1 at the top to C2 at the bottom
//   noise     SEED C1 C2        each pixel a random mix of C1 and C2
//   frame     N C1 C2           a border N pixels wide in C1 around C2
//   disc      C1 C2             a disc of C1 filling the square, C2 around
//   glow      C1 C2             C1 at the centre fading smoothly to C2 at the
//                               rim of the same disc, C2 beyond
//   star      C1 C2             a five-pointed star of C1 filling the square,
//                               one point up, C2 around
//   padlock   C1 C2             a padlock of C1 (body, shackle and a keyhole
//                               of C2), C2 around
//
// A last word "dxt1", "dxt3" or "dxt5" stores the picture block-compressed
// in the rendering driver's native texture stream (tools/datagen/dxtgen.h)
// instead of the image: "<name>.dds" beside where the image would be, which
// the engine's texture reader takes in place of the image of that name.
// DXT1 is for opaque pictures (or alpha only 0 or 255), DXT3 and DXT5 for
// pictures with alpha.
//
// A last word "pal8" writes a ".png" picture as an 8-bit image instead: its
// palette holds the picture's own colours (in the order the rows first meet
// them, at most 256: a picture with more is refused) and each pixel is an
// index into it. The texture reader makes such a picture a palettised
// raster; a model whose name asks for mip levels gets its lower levels from
// it, all sharing one palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TexGenSpec {
    std::string output; // relative, '/' separated
    int32_t width = 0;
    int32_t height = 0;
    std::string pattern;
    int32_t size = 0; // N, or the seed of noise
    uint8_t colours[2][4] = {};
    uint8_t compression = 0; // 0: the image itself; 1, 3 or 5: DXT1, DXT3 or DXT5
    bool palettised = false; // written as an 8-bit image ("pal8")
    int line = 0;            // source line, for messages
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. An output named twice (any case) is refused.
bool TexGen_Parse(const std::string& text, const std::string& source, std::vector<TexGenSpec>& specs,
                  std::string* error);

// The texture's pixels, rows top first, 4 bytes (r, g, b, a) a pixel.
std::vector<uint8_t> TexGen_Render(const TexGenSpec& spec);

// The file a texture is written to: its output, or for a compressed one
// the output with ".dds" in place of its extension.
std::string TexGen_FileName(const TexGenSpec& spec);

// Writes every texture below `folder` (sub-folders created). Runs a private
// rendering engine for the image writers unless one is already open. False
// with a reason naming the texture's source line on failure.
bool TexGen_WriteAll(const std::vector<TexGenSpec>& specs, const std::string& folder, const std::string& source,
                     std::string* error);
