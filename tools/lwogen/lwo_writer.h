// Builds LightWave objects (".lwo", the LWO2 layout; the older LWOB layout
// through the raw chunk helpers) byte for byte the same on every run: used by
// the lwogen generator and by tests that need objects.
//
// Two levels: IFF building blocks (big-endian fields, chunks, sub-chunks and
// the form), with which a test can write any chunk, well formed or not; and
// an object model (surfaces, clips, layers of points, polygons and vertex
// maps) that writes a complete, well-formed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lwo {

// ---- IFF building blocks -----------------------------------------------------

// Big-endian field writer.
class Bytes {
public:
    Bytes& U1(uint32_t v);
    Bytes& U2(uint32_t v);
    Bytes& I2(int32_t v);
    Bytes& U4(uint32_t v);
    Bytes& F4(float v);
    Bytes& Vec(float x, float y, float z);
    // Four characters (a shorter text is padded with spaces).
    Bytes& Id(const char* id);
    // Text, NUL, and a second NUL when that makes the length odd.
    Bytes& S0(const std::string& text);
    // A point or polygon number: two bytes below 0xFF00, else four bytes
    // beginning 0xFF. With `wide` four bytes are written for any number.
    Bytes& VX(uint32_t v, bool wide = false);
    Bytes& Raw(const Bytes& more);
    Bytes& Raw(const std::vector<uint8_t>& more);

    const std::vector<uint8_t>& Data() const { return data_; }
    size_t Size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

// id, u32 size, data and a pad byte when the size is odd.
Bytes Chunk(const char* id, const Bytes& data);
// id, u16 size, data (sub-chunks of surfaces, clips and blocks).
Bytes SubChunk(const char* id, const Bytes& data);
// "FORM", u32 size, the type ("LWO2" or "LWOB") and the chunks.
Bytes Form(const char* type, const std::vector<Bytes>& chunks);

// ---- Object model ------------------------------------------------------------

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Polygon {
    std::vector<uint32_t> corners; // point numbers within the layer
    uint32_t surface = 0;          // index into Object::surfaces
};

// One value of a vertex map: per point (polygon kNone, written in a "VMAP"
// chunk) or for one polygon's corner (written in a "VMAD" chunk).
struct MapValue {
    uint32_t point;
    uint32_t polygon;
    std::vector<float> values;
};

struct VertexMap {
    std::string type; // "TXUV", "WGHT", "MORF", "RGB ", "RGBA"
    std::string name;
    uint16_t dimension = 2;
    std::vector<MapValue> values;
};

struct Layer {
    uint16_t number = 0;
    std::string name;
    Vec3 pivot;
    std::vector<Vec3> points;
    std::vector<Polygon> polygons;
    std::vector<VertexMap> maps;
    bool wideIndices = false; // every point and polygon number in four bytes
};

// A texture block of a surface (an image map).
struct TextureBlock {
    std::string channel = "COLR";
    uint32_t clip = 0; // 1-based clip number; 0 writes no "IMAG"
    int axis = -1;     // 0 X, 1 Y, 2 Z; -1 writes no "AXIS"
    Vec3 centre;
    Vec3 size{1, 1, 1};
    std::string uvMap; // "VMAP" when not empty
};

struct Surface {
    std::string name;
    Vec3 colour{0.8f, 0.8f, 0.8f};
    float luminosity = 0.0f;
    float diffuse = 1.0f;
    float specular = 0.0f;
    float reflection = 0.0f;
    float bump = 0.0f;           // 0 writes no "BUMP"
    float smoothingAngle = 0.0f; // radians; 0 writes no "SMAN"
    bool doubleSided = false;
    uint32_t reflectionClip = 0; // 1-based; 0 writes no "RIMG"
    std::string vertexColourMap; // "VCOL" when not empty
    std::vector<TextureBlock> blocks;
};

// An image clip: a still (name) or a sequence (prefix, digits, first and
// last frame, suffix).
struct Clip {
    std::string still;
    std::string prefix, suffix;
    uint8_t digits = 0;
    int16_t first = 0, last = 0;
    bool IsSequence() const { return still.empty(); }
};

struct Object {
    std::vector<Surface> surfaces; // their names are the tags
    std::vector<Clip> clips;
    std::vector<Layer> layers;

    // The whole file: TAGS, then per layer LAYR, PNTS, BBOX, VMAP, POLS,
    // PTAG, VMAD, then the clips and the surfaces.
    Bytes Build() const;
};

// The chunks of one layer and of one surface, for tests that assemble files
// of their own.
std::vector<Bytes> LayerChunks(const Layer& layer);
Bytes SurfaceChunk(const Surface& surface);
Bytes ClipChunk(const Clip& clip, uint32_t number);
Bytes TagsChunk(const std::vector<Surface>& surfaces);

// ---- Shapes ------------------------------------------------------------------
//
// Each adds its points and polygons to a layer. A polygon's front is the side
// that (b - a) x (c - b) of its first three corners a, b, c points to; every
// shape faces outward (a road ribbon faces up). When `uvMap` is not empty the
// points get per-point values in that UV map: u across and v along the shape,
// in metres divided by `uvScale`.

struct ShapeStyle {
    uint32_t surface = 0;
    std::string uvMap;
    float uvScale = 1.0f;
};

// An axis-aligned box: six faces of four points each.
void AddBox(Layer& layer, const Vec3& centre, const Vec3& size, const ShapeStyle& style);
// A wedge whose floor is `width` x `length` at the centre's height, rising
// from 0 at the start to `height` at the end; it runs along +z turned by
// `heading` radians about +y (positive turns +z toward +x). With a
// `sideRun` its sides slope out that far at the high end instead of
// standing upright, so that something glancing off a side rides up it.
void AddRamp(Layer& layer, const Vec3& centre, float width, float length, float height, float heading,
             const ShapeStyle& style, float sideRun = 0.0f);
// A vertical wall along the ground line from `from` to `to` (their heights are
// the wall's foot), `height` high and `thickness` thick, as a box turned to
// the line.
void AddWall(Layer& layer, const Vec3& from, const Vec3& to, float height, float thickness, const ShapeStyle& style);

// A closed fence along the loop of foot points `feet` (at least three, each
// on the fence's centre line; their heights are its foot), `height` high and
// `thickness` thick: its two sides and its top as one strip round the loop,
// each joint turned halfway between its two stretches. Unlike walls put end
// to end it has no end faces inside it for something sliding along a side
// to catch on.
void AddFence(Layer& layer, const std::vector<Vec3>& feet, float height, float thickness, const ShapeStyle& style);

// One point of a road's centre line with its bank: the road surface turns
// about the direction of travel by `bank` radians (positive lifts the left
// edge, the side of -x when travelling along +z).
struct RibbonPoint {
    Vec3 position;
    float bank = 0.0f;
};
// A road surface `width` wide along the centre line (at least two points);
// `closed` joins the last point to the first. The ribbon faces up.
void AddRibbon(Layer& layer, const std::vector<RibbonPoint>& line, float width, bool closed, const ShapeStyle& style);
// The upper half of a sphere of `radius` about `centre`, seen from inside
// (every polygon faces the centre): `segments` (at least 3) around the rim
// and `rings` (at least 1) from the rim to the top. UVs run 0 to 1 around
// (u) and from the top down to the rim (v), divided by the style's uvScale.
void AddDome(Layer& layer, const Vec3& centre, float radius, int segments, int rings, const ShapeStyle& style);

} // namespace lwo
