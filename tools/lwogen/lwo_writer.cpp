/*
 * Turns an object model of surfaces, clips and layers into the bytes of a LightWave file, and adds
 * ready-made shapes to a layer. The shape functions work out positions and hand them to AddPoint
 * and AddPolygon, which fill the layer's points, UV values and polygons. Object::Build then writes
 * the model from the inside out: fields go into a Bytes, which is wrapped as a chunk once its size
 * is known, and the chunks are joined in one form. The parts refer to each other by list position,
 * so the lists must keep their order until Build has run.
 */
#include "tools/lwogen/lwo_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lwo {

// Keeps the low eight bits and drops the rest; the wider writers rely on this and pass their value
// down unmasked.
Bytes& Bytes::U1(uint32_t v)
{
    data_.push_back(uint8_t(v));
    return *this;
}

// High byte first: 0x1234 becomes 12 34, the second U1 cutting 0x1234 down to 0x34.
Bytes& Bytes::U2(uint32_t v) { return U1(v >> 8).U1(v); }
// Two's complement in 16 bits, so -1 is written as FF FF.
Bytes& Bytes::I2(int32_t v) { return U2(uint32_t(v) & 0xFFFFu); }
Bytes& Bytes::U4(uint32_t v) { return U2(v >> 16).U2(v); }

// Copies the bit pattern instead of converting the number, then writes it big-endian whatever the
// host's byte order: 1.0f gives 3F 80 00 00.
Bytes& Bytes::F4(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return U4(u);
}

Bytes& Bytes::Vec(float x, float y, float z) { return F4(x).F4(y).F4(z); }

Bytes& Bytes::Id(const char* id)
{
    const size_t n = std::strlen(id);
    for (size_t i = 0; i < 4; ++i) U1(i < n ? uint8_t(id[i]) : uint8_t(' '));
    return *this;
}

// The length with its NUL is kept even: "abc" takes 4 bytes with one NUL, and "ab" takes 4 bytes
// with two. The text must hold no NUL of its own, as a reader would stop there.
Bytes& Bytes::S0(const std::string& text)
{
    data_.insert(data_.end(), text.begin(), text.end());
    U1(0);
    if ((text.size() + 1) & 1) U1(0);
    return *this;
}

// The first byte tells a reader which form follows, so the short form must stop below 0xFF00.
// 0xFEFF is written as FE FF, while 0xFF00 becomes FF 00 FF 00. The long form has 24 bits for the
// number; higher bits are lost.
Bytes& Bytes::VX(uint32_t v, bool wide)
{
    if (!wide && v < 0xFF00u) return U2(v);
    return U4(0xFF000000u | (v & 0x00FFFFFFu));
}

Bytes& Bytes::Raw(const Bytes& more) { return Raw(more.Data()); }

// `more` must not be this object's own data, since a vector may not insert a range of itself.
Bytes& Bytes::Raw(const std::vector<uint8_t>& more)
{
    data_.insert(data_.end(), more.begin(), more.end());
    return *this;
}

// The recorded size leaves the pad byte out: 5 bytes of data give a size of 5 and 6 bytes after
// the header. The pad keeps the next chunk on an even offset.
Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes b;
    b.Id(id).U4(uint32_t(data.Size())).Raw(data);
    if (data.Size() & 1) b.U1(0);
    return b;
}

// Adds no pad byte, so the data has to be of even length already; the fields put in sub-chunks
// here are, S0 padding its own text. The size field has 16 bits, which limits the data to 65535
// bytes.
Bytes SubChunk(const char* id, const Bytes& data)
{
    Bytes b;
    b.Id(id).U2(uint32_t(data.Size())).Raw(data);
    return b;
}

// The size counts the type and the chunks but not the 8 bytes of "FORM" and the size itself: a
// single 12-byte chunk gives 16, in 24 bytes altogether.
Bytes Form(const char* type, const std::vector<Bytes>& chunks)
{
    Bytes body;
    body.Id(type);
    for (const Bytes& c : chunks) body.Raw(c);
    Bytes b;
    b.Id("FORM").U4(uint32_t(body.Size())).Raw(body);
    return b;
}

namespace {

bool IsPerPoint(const MapValue& v) { return v.polygon == kNone; }

// Writes the entries of one kind, per point or per polygon corner, and skips the others, so one
// VertexMap can feed both a VMAP and a VMAD chunk. Each entry gets exactly `dimension` floats,
// because a reader finds the next entry by that count: missing values become 0 and surplus ones
// are dropped.
Bytes MapChunkData(const VertexMap& map, bool perPolygon, bool wide)
{
    Bytes d;
    d.Id(map.type.c_str()).U2(map.dimension).S0(map.name);
    for (const MapValue& v : map.values) {
        if (IsPerPoint(v) == perPolygon) continue;
        d.VX(v.point, wide);
        if (perPolygon) d.VX(v.polygon, wide);
        for (uint16_t i = 0; i < map.dimension; ++i) d.F4(i < v.values.size() ? v.values[i] : 0.0f);
    }
    return d;
}

// Lets LayerChunks leave out a map chunk that would have a header but no entries.
bool HasValues(const VertexMap& map, bool perPolygon)
{
    return std::any_of(map.values.begin(), map.values.end(),
                       [&](const MapValue& v) { return IsPerPoint(v) != perPolygon; });
}

} // namespace

// The chunks must stay in this order. LAYR opens the layer that the following chunks belong to,
// PNTS comes before anything that names a point, and VMAD comes after POLS because its entries
// name polygons too.
std::vector<Bytes> LayerChunks(const Layer& layer)
{
    std::vector<Bytes> chunks;
    Bytes layr;
    layr.U2(layer.number).U2(0).Vec(layer.pivot.x, layer.pivot.y, layer.pivot.z).S0(layer.name);
    chunks.push_back(Chunk("LAYR", layr));

    Bytes pnts;
    Vec3 low, high;
    // Starting from the first point keeps the origin out of the box when the points lie away from
    // it. A layer without points gets a box of zeros.
    if (!layer.points.empty()) low = high = layer.points[0];
    for (const Vec3& p : layer.points) {
        pnts.Vec(p.x, p.y, p.z);
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    chunks.push_back(Chunk("PNTS", pnts));
    Bytes bbox;
    bbox.Vec(low.x, low.y, low.z).Vec(high.x, high.y, high.z);
    chunks.push_back(Chunk("BBOX", bbox));

    for (const VertexMap& map : layer.maps)
        if (HasValues(map, false)) chunks.push_back(Chunk("VMAP", MapChunkData(map, false, layer.wideIndices)));

    if (!layer.polygons.empty()) {
        Bytes pols;
        pols.Id("FACE");
        Bytes ptag;
        ptag.Id("SURF");
        // One pass fills both chunks, so the polygon number in PTAG is the polygon's position in
        // POLS.
        for (size_t i = 0; i < layer.polygons.size(); ++i) {
            const Polygon& p = layer.polygons[i];
            // The corner count takes the low ten bits of this field, hence the mask.
            pols.U2(uint32_t(p.corners.size()) & 0x03FFu);
            for (uint32_t c : p.corners) pols.VX(c, layer.wideIndices);
            // The surface index is written as a tag number, which works because TagsChunk lists
            // the surface names in the same order.
            ptag.VX(uint32_t(i), layer.wideIndices).U2(p.surface);
        }
        chunks.push_back(Chunk("POLS", pols));
        chunks.push_back(Chunk("PTAG", ptag));
    }

    for (const VertexMap& map : layer.maps)
        if (HasValues(map, true)) chunks.push_back(Chunk("VMAD", MapChunkData(map, true, layer.wideIndices)));
    return chunks;
}

Bytes TagsChunk(const std::vector<Surface>& surfaces)
{
    Bytes tags;
    for (const Surface& s : surfaces) tags.S0(s.name);
    return Chunk("TAGS", tags);
}

// `number` is what surfaces and texture blocks use to refer to this clip; Build counts it from 1
// so that 0 can mean no clip.
Bytes ClipChunk(const Clip& clip, uint32_t number)
{
    Bytes d;
    d.U4(number);
    if (clip.IsSequence()) {
        Bytes seq;
        seq.U1(clip.digits).U1(0).I2(0).U2(0).I2(clip.first).I2(clip.last).S0(clip.prefix).S0(clip.suffix);
        d.Raw(SubChunk("ISEQ", seq));
    } else {
        d.Raw(SubChunk("STIL", Bytes().S0(clip.still)));
    }
    return Chunk("CLIP", d);
}

namespace {

Bytes FloatField(float v)
{
    Bytes b;
    b.F4(v).VX(0);
    return b;
}

// Builds a BLOK from the inside out: the header with its ordinal and channel, then the mapping,
// then the projection and image. The optional sub-chunks are left out when their field holds its
// "none" value.
Bytes BlockSubChunk(const TextureBlock& block, uint32_t ordinal)
{
    Bytes header;
    // The ordinal is a one-character string from 0x80 to 0xBF, so it is never the NUL that ends
    // the text; ordinal 2 gives 0x82.
    header.S0(std::string(1, char(0x80 + (ordinal & 0x3F))));
    header.Raw(SubChunk("CHAN", Bytes().Id(block.channel.c_str())));
    header.Raw(SubChunk("ENAB", Bytes().U2(1)));

    Bytes tmap;
    tmap.Raw(SubChunk("CNTR", Bytes().Vec(block.centre.x, block.centre.y, block.centre.z).VX(0)));
    tmap.Raw(SubChunk("SIZE", Bytes().Vec(block.size.x, block.size.y, block.size.z).VX(0)));
    tmap.Raw(SubChunk("CSYS", Bytes().U2(0)));

    Bytes blok;
    blok.Raw(SubChunk("IMAP", header));
    blok.Raw(SubChunk("TMAP", tmap));
    // Projection 5 goes with the VMAP sub-chunk written below, so both depend on the same test of
    // uvMap.
    blok.Raw(SubChunk("PROJ", Bytes().U2(block.uvMap.empty() ? 0 : 5)));
    if (block.axis >= 0) blok.Raw(SubChunk("AXIS", Bytes().U2(uint32_t(block.axis))));
    if (block.clip) blok.Raw(SubChunk("IMAG", Bytes().VX(block.clip)));
    if (!block.uvMap.empty()) blok.Raw(SubChunk("VMAP", Bytes().S0(block.uvMap)));
    return SubChunk("BLOK", blok);
}

} // namespace

// The name has to match the one in TAGS, since polygons reach their surface through that tag.
Bytes SurfaceChunk(const Surface& s)
{
    Bytes d;
    d.S0(s.name).S0("");
    d.Raw(SubChunk("COLR", Bytes().Vec(s.colour.x, s.colour.y, s.colour.z).VX(0)));
    d.Raw(SubChunk("DIFF", FloatField(s.diffuse)));
    d.Raw(SubChunk("LUMI", FloatField(s.luminosity)));
    d.Raw(SubChunk("SPEC", FloatField(s.specular)));
    d.Raw(SubChunk("REFL", FloatField(s.reflection)));
    if (s.bump != 0.0f) d.Raw(SubChunk("BUMP", FloatField(s.bump)));
    if (s.smoothingAngle > 0.0f) d.Raw(SubChunk("SMAN", Bytes().F4(s.smoothingAngle)));
    if (s.doubleSided) d.Raw(SubChunk("SIDE", Bytes().U2(3)));
    if (s.reflectionClip) d.Raw(SubChunk("RIMG", Bytes().VX(s.reflectionClip)));
    if (!s.vertexColourMap.empty()) d.Raw(SubChunk("VCOL", Bytes().F4(1.0f).VX(0).Id("RGB ").S0(s.vertexColourMap)));
    // Numbering the blocks as they are written gives them rising ordinal strings in list order:
    // 0x80, 0x81 and so on.
    uint32_t ordinal = 0;
    for (const TextureBlock& b : s.blocks) d.Raw(BlockSubChunk(b, ordinal++));
    return Chunk("SURF", d);
}

Bytes Object::Build() const
{
    std::vector<Bytes> chunks;
    chunks.push_back(TagsChunk(surfaces));
    for (const Layer& layer : layers) {
        std::vector<Bytes> lc = LayerChunks(layer);
        chunks.insert(chunks.end(), lc.begin(), lc.end());
    }
    // Clip i gets number i + 1, the same number a surface statement stores after adding its clip.
    for (size_t i = 0; i < clips.size(); ++i) chunks.push_back(ClipChunk(clips[i], uint32_t(i + 1)));
    for (const Surface& s : surfaces) chunks.push_back(SurfaceChunk(s));
    return Form("LWO2", chunks);
}

// ---- Shapes ------------------------------------------------------------------

namespace {

Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged instead of being divided by 0, so callers get a zero
// direction and no NaN.
Vec3 Normalised(const Vec3& a)
{
    const float n = std::sqrt(Dot(a, a));
    return n > 0.0f ? Scale(a, 1.0f / n) : a;
}

// Finds the map by name or adds it, so all shapes of a layer using one name share one map. The
// reference is good only until another map is added to the layer, as that may move the vector's
// contents.
VertexMap& UVMap(Layer& layer, const std::string& name)
{
    for (VertexMap& map : layer.maps)
        if (map.type == "TXUV" && map.name == name) return map;
    layer.maps.push_back({"TXUV", name, 2, {}});
    return layer.maps.back();
}

// Adds a new point even where one already stands at that position, which lets two faces give the
// same corner different UVs. uvScale must not be 0. With a scale of 3, a v of 6 metres is stored
// as 2, two repeats of the texture.
uint32_t AddPoint(Layer& layer, const Vec3& p, float u, float v, const ShapeStyle& style)
{
    const uint32_t index = uint32_t(layer.points.size());
    layer.points.push_back(p);
    if (!style.uvMap.empty())
        UVMap(layer, style.uvMap).values.push_back({index, kNone, {u / style.uvScale, v / style.uvScale}});
    return index;
}

// Appends a polygon of the points, its corner order turned so that its front
// faces `front`.
void AddPolygon(Layer& layer, std::vector<uint32_t> corners, const Vec3& front, uint32_t surface)
{
    const Vec3& a = layer.points[corners[0]];
    const Vec3& b = layer.points[corners[1]];
    const Vec3& c = layer.points[corners[2]];
    // The normal comes from the first three corners alone, so those must not lie on one line; a
    // zero result leaves the order as given. Reversing the whole list turns the face over and
    // still goes round its edge: 0, 1, 2, 3 becomes 3, 2, 1, 0.
    if (Dot(Cross(Sub(b, a), Sub(c, b)), front) < 0.0f) std::reverse(corners.begin(), corners.end());
    layer.polygons.push_back({std::move(corners), surface});
}

// One face of a convex solid: its own points (UVs laid along its first edge),
// facing away from `inside`.
void AddSolidFace(Layer& layer, const std::vector<Vec3>& corners, const Vec3& inside, const ShapeStyle& style)
{
    Vec3 centre;
    for (const Vec3& c : corners) centre = Add(centre, Scale(c, 1.0f / float(corners.size())));
    const Vec3 normal = Normalised(Cross(Sub(corners[1], corners[0]), Sub(corners[2], corners[1])));
    // The corner order may run either way round, so the normal is flipped when it points back
    // toward the middle of the solid.
    const Vec3 front = Dot(normal, Sub(centre, inside)) >= 0.0f ? normal : Scale(normal, -1.0f);
    const Vec3 e1 = Normalised(Sub(corners[1], corners[0]));
    // e1 and e2 are unit axes lying in the face, so the UVs are distances in metres: corner 0 gets
    // (0, 0) and corner 1 gets (length of the first edge, 0).
    const Vec3 e2 = Cross(front, e1);
    std::vector<uint32_t> indices;
    for (const Vec3& c : corners) {
        const Vec3 d = Sub(c, corners[0]);
        indices.push_back(AddPoint(layer, c, Dot(d, e1), Dot(d, e2), style));
    }
    AddPolygon(layer, indices, front, style.surface);
}

// A convex solid given by its corners and faces (corner numbers).
void AddSolid(Layer& layer, const std::vector<Vec3>& corners, const std::vector<std::vector<int>>& faces,
              const ShapeStyle& style)
{
    // The average of the corners lies within a convex solid, which is all AddSolidFace needs to
    // tell outward from inward.
    Vec3 inside;
    for (const Vec3& c : corners) inside = Add(inside, Scale(c, 1.0f / float(corners.size())));
    for (const std::vector<int>& face : faces) {
        std::vector<Vec3> points;
        for (int i : face) points.push_back(corners[size_t(i)]);
        AddSolidFace(layer, points, inside, style);
    }
}

// The six faces of a solid whose corners are numbered by bits: bit 0 the +x
// side (or the far end), bit 1 the top, bit 2 the +z side.
const std::vector<std::vector<int>> kHexahedron = {
    {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6},
};

} // namespace

void AddBox(Layer& layer, const Vec3& centre, const Vec3& size, const ShapeStyle& style)
{
    std::vector<Vec3> corners;
    // The bits of i choose the side on each axis: i = 5 is +x, bottom, +z, which for a size of 2
    // about the origin is (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        corners.push_back({centre.x + size.x * ((i & 1) ? 0.5f : -0.5f), centre.y + size.y * ((i & 2) ? 0.5f : -0.5f),
                           centre.z + size.z * ((i & 4) ? 0.5f : -0.5f)});
    AddSolid(layer, corners, kHexahedron, style);
}

void AddRamp(Layer& layer, const Vec3& centre, float width, float length, float height, float heading,
             const ShapeStyle& style, float sideRun)
{
    // Heading 0 gives along = +z and across = +x; a quarter turn gives along = +x and across = -z.
    const Vec3 along{std::sin(heading), 0.0f, std::cos(heading)};
    const Vec3 across{std::cos(heading), 0.0f, -std::sin(heading)};
    auto at = [&](float x, float y, float z) {
        return Add(centre, Add(Scale(across, x), Add(Vec3{0, y, 0}, Scale(along, z))));
    };
    // A negative side run counts as 0. With width 4 and side run 1 the floor is 4 wide at the
    // start and 6 at the end, and the top edge stays 4 wide.
    const float w = width * 0.5f, l = length * 0.5f, s = std::max(sideRun, 0.0f);
    // 0, 1: floor at the start; 2, 3: floor at the end (wider by the side
    // run); 4, 5: top at the end.
    const std::vector<Vec3> corners = {at(-w, 0, -l),   at(w, 0, -l),      at(-w - s, 0, l),
                                       at(w + s, 0, l), at(-w, height, l), at(w, height, l)};
    AddSolid(layer, corners, {{0, 1, 3, 2}, {0, 4, 5, 1}, {2, 3, 5, 4}, {0, 2, 4}, {1, 5, 3}}, style);
}

void AddWall(Layer& layer, const Vec3& from, const Vec3& to, float height, float thickness, const ShapeStyle& style)
{
    // Height is left out so that the thickness is measured level. The two ends must differ in x or
    // z, or there is no direction to set it across.
    const Vec3 line{to.x - from.x, 0.0f, to.z - from.z};
    const Vec3 side = Scale(Normalised(Cross(Vec3{0, 1, 0}, line)), thickness * 0.5f);
    std::vector<Vec3> corners;
    for (int i = 0; i < 8; ++i) {
        // Each end keeps its own foot height, so the top edge slopes along with the foot.
        const Vec3& foot = (i & 1) ? to : from;
        corners.push_back(Add(Add(foot, Scale(side, (i & 4) ? 1.0f : -1.0f)), Vec3{0, (i & 2) ? height : 0.0f, 0}));
    }
    AddSolid(layer, corners, kHexahedron, style);
}

void AddFence(Layer& layer, const std::vector<Vec3>& feet, float height, float thickness, const ShapeStyle& style)
{
    const size_t n = feet.size();
    if (n < 3) return;
    const Vec3 up{0, 1, 0};
    // Per joint: the side offset and the four corners (left foot, left top,
    // right foot, right top), with the distance run for the UVs; the first
    // joint comes again at the end so that v runs on round the loop.
    struct Joint {
        uint32_t corner[4];
        Vec3 side;
    };
    std::vector<Joint> joints;
    float travelled = 0.0f;
    // Runs n + 1 times. In a square of 10 m sides the repeated first joint gets v = 40, so the
    // last stretch runs from 30 to 40 and not back to 0.
    for (size_t k = 0; k <= n; ++k) {
        const size_t i = k % n;
        const Vec3& p = feet[i];
        if (k > 0) {
            const Vec3 step = Sub(p, feet[k - 1]);
            travelled += std::sqrt(Dot(step, step));
        }
        // The direction between the two neighbours, taken round the loop; n is added before
        // subtracting 1 because the index is unsigned and would wrap at joint 0.
        Vec3 tangent = Sub(feet[(i + 1) % n], feet[(i + n - 1) % n]);
        tangent.y = 0.0f;
        const Vec3 side = Normalised(Cross(up, Normalised(tangent)));
        Joint j{};
        j.side = side;
        for (int c = 0; c < 4; ++c) {
            // Bit 1 of c chooses the side and bit 0 the top, which gives the corner order
            // described above.
            const float across = (c & 2) ? 0.5f * thickness : -0.5f * thickness;
            const Vec3 at = Add(Add(p, Scale(side, across)), Vec3{0, (c & 1) ? height : 0.0f, 0});
            // u up the side (and across the top), v along the fence.
            j.corner[c] = AddPoint(layer, at, (c & 1) ? height : 0.0f, travelled, style);
        }
        joints.push_back(j);
    }
    for (size_t k = 0; k < n; ++k) {
        const Joint& a = joints[k];
        const Joint& b = joints[k + 1];
        // The sum of both joints' side vectors stands for the stretch between them, and AddPolygon
        // uses it to turn the two sides away from each other.
        const Vec3 side = Add(a.side, b.side);
        AddPolygon(layer, {a.corner[0], a.corner[1], b.corner[1], b.corner[0]}, Scale(side, -1.0f), style.surface);
        AddPolygon(layer, {a.corner[2], a.corner[3], b.corner[3], b.corner[2]}, side, style.surface);
        AddPolygon(layer, {a.corner[1], a.corner[3], b.corner[3], b.corner[1]}, up, style.surface);
    }
}

void AddRibbon(Layer& layer, const std::vector<RibbonPoint>& line, float width, bool closed, const ShapeStyle& style)
{
    const size_t n = line.size();
    if (n < 2) return;
    const Vec3 worldUp{0, 1, 0};
    std::vector<uint32_t> left, right;
    std::vector<Vec3> ups;
    float travelled = 0.0f;
    // Closed ribbons repeat their first section at the end so that v runs on
    // without a jump back to 0 on the last stretch.
    const size_t sections = closed ? n + 1 : n;
    for (size_t k = 0; k < sections; ++k) {
        const size_t i = k % n;
        const Vec3& p = line[i].position;
        // An open ribbon has no neighbour beyond its ends, so the end point stands in for it and
        // the direction comes from the one stretch there. A closed one wraps round.
        const Vec3& prev = (i > 0 || closed) ? line[(i + n - 1) % n].position : p;
        const Vec3& next = (i + 1 < n || closed) ? line[(i + 1) % n].position : p;
        if (k > 0) {
            const Vec3 step = Sub(p, line[(k - 1) % n].position);
            travelled += std::sqrt(Dot(step, step));
        }
        const Vec3 tangent = Normalised(Sub(next, prev));
        // For travel along +z this is +x. The direction must not be straight up or down, as the
        // cross product with worldUp would then be zero.
        const Vec3 flatRight = Normalised(Cross(worldUp, tangent));
        const Vec3 up = Cross(tangent, flatRight);
        const float b = line[i].bank;
        // Turns the right-hand vector down by the bank: at 30 degrees and a width of 4, the right
        // edge drops 1 m and the left edge rises 1 m.
        const Vec3 r = Sub(Scale(flatRight, std::cos(b)), Scale(up, std::sin(b)));
        left.push_back(AddPoint(layer, Sub(p, Scale(r, width * 0.5f)), 0.0f, travelled, style));
        right.push_back(AddPoint(layer, Add(p, Scale(r, width * 0.5f)), width, travelled, style));
        ups.push_back(Cross(tangent, r));
    }
    // Neighbouring sections share their points, so the road has no gaps where bank or direction
    // changes. The two up vectors are added to give the front of the piece between them.
    for (size_t k = 0; k + 1 < sections; ++k)
        AddPolygon(layer, {left[k], right[k], right[k + 1], left[k + 1]}, Add(ups[k], ups[k + 1]), style.surface);
}

void AddDome(Layer& layer, const Vec3& centre, float radius, int segments, int rings, const ShapeStyle& style)
{
    // Writing the radius test as a negation also turns away NaN.
    if (segments < 3 || rings < 1 || !(radius > 0.0f)) return;
    constexpr float kPi = 3.14159265358979f;
    // Rows of points from the rim (ring 0) to the top; each row repeats its
    // first point at the end so that u runs on without a jump back to 0.
    std::vector<std::vector<uint32_t>> rows;
    for (int r = 0; r <= rings; ++r) {
        const float up = 0.5f * kPi * float(r) / float(rings);
        std::vector<uint32_t> row;
        for (int s = 0; s <= segments; ++s) {
            // The remainder puts the last point of a row at exactly the position of the first,
            // without a rounding gap, while its u below still reaches 1.
            const float around = 2.0f * kPi * float(s % segments) / float(segments);
            const Vec3 d{std::cos(up) * std::sin(around), std::sin(up), std::cos(up) * std::cos(around)};
            // u around the rim and v down the side, each 0 to 1 (before the
            // style's scale): the dome is one picture wrapped around.
            row.push_back(AddPoint(layer, Add(centre, Scale(d, radius)), float(s) / float(segments),
                                   float(rings - r) / float(rings), style));
            // With 8 segments and 4 rings this makes four rows of 9 points and a single top point,
            // 37 in all.
            if (r == rings) break; // the top is one point
        }
        rows.push_back(std::move(row));
    }
    for (int r = 0; r < rings; ++r) {
        const std::vector<uint32_t>& low = rows[size_t(r)];
        const std::vector<uint32_t>& high = rows[size_t(r) + 1];
        for (int s = 0; s < segments; ++s) {
            std::vector<uint32_t> corners = {low[size_t(s)], low[size_t(s) + 1]};
            // The topmost ring joins to that one point and so is made of triangles; the rings
            // below are four-cornered.
            if (r + 1 == rings) {
                corners.push_back(high[0]);
            } else {
                corners.push_back(high[size_t(s) + 1]);
                corners.push_back(high[size_t(s)]);
            }
            // Facing the centre: the dome is seen from inside.
            const Vec3& a = layer.points[corners[0]];
            AddPolygon(layer, corners, Sub(centre, a), style.surface);
        }
    }
}

} // namespace lwo
