#include "tools/lwogen/lwo_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace lwo {

Bytes& Bytes::U1(uint32_t v)
{
    data_.push_back(uint8_t(v));
    return *this;
}

Bytes& Bytes::U2(uint32_t v) { return U1(v >> 8).U1(v); }
Bytes& Bytes::I2(int32_t v) { return U2(uint32_t(v) & 0xFFFFu); }
Bytes& Bytes::U4(uint32_t v) { return U2(v >> 16).U2(v); }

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

Bytes& Bytes::S0(const std::string& text)
{
    data_.insert(data_.end(), text.begin(), text.end());
    U1(0);
    if ((text.size() + 1) & 1) U1(0);
    return *this;
}

Bytes& Bytes::VX(uint32_t v, bool wide)
{
    if (!wide && v < 0xFF00u) return U2(v);
    return U4(0xFF000000u | (v & 0x00FFFFFFu));
}

Bytes& Bytes::Raw(const Bytes& more) { return Raw(more.Data()); }

Bytes& Bytes::Raw(const std::vector<uint8_t>& more)
{
    data_.insert(data_.end(), more.begin(), more.end());
    return *this;
}

Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes b;
    b.Id(id).U4(uint32_t(data.Size())).Raw(data);
    if (data.Size() & 1) b.U1(0);
    return b;
}

Bytes SubChunk(const char* id, const Bytes& data)
{
    Bytes b;
    b.Id(id).U2(uint32_t(data.Size())).Raw(data);
    return b;
}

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

bool HasValues(const VertexMap& map, bool perPolygon)
{
    return std::any_of(map.values.begin(), map.values.end(),
                       [&](const MapValue& v) { return IsPerPoint(v) != perPolygon; });
}

} // namespace

std::vector<Bytes> LayerChunks(const Layer& layer)
{
    std::vector<Bytes> chunks;
    Bytes layr;
    layr.U2(layer.number).U2(0).Vec(layer.pivot.x, layer.pivot.y, layer.pivot.z).S0(layer.name);
    chunks.push_back(Chunk("LAYR", layr));

    Bytes pnts;
    Vec3 low, high;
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
        for (size_t i = 0; i < layer.polygons.size(); ++i) {
            const Polygon& p = layer.polygons[i];
            pols.U2(uint32_t(p.corners.size()) & 0x03FFu);
            for (uint32_t c : p.corners) pols.VX(c, layer.wideIndices);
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

Bytes BlockSubChunk(const TextureBlock& block, uint32_t ordinal)
{
    Bytes header;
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
    blok.Raw(SubChunk("PROJ", Bytes().U2(block.uvMap.empty() ? 0 : 5)));
    if (block.axis >= 0) blok.Raw(SubChunk("AXIS", Bytes().U2(uint32_t(block.axis))));
    if (block.clip) blok.Raw(SubChunk("IMAG", Bytes().VX(block.clip)));
    if (!block.uvMap.empty()) blok.Raw(SubChunk("VMAP", Bytes().S0(block.uvMap)));
    return SubChunk("BLOK", blok);
}

} // namespace

Bytes SurfaceChunk(const Surface& s)
{
    Bytes d;
    d.S0(s.name).S0("");
    d.Raw(SubChunk("COLR", Bytes().Vec(s.colour.x, s.colour.y, s.colour.z).VX(0)));
    d.Raw(SubChunk("DIFF", FloatField(s.diffuse)));
    d.Raw(SubChunk("LUMI", FloatField(s.luminosity)));
    d.Raw(SubChunk("SPEC", FloatField(s.specular)));
    d.Raw(SubChunk("REFL", FloatField(s.reflection)));
    if (s.smoothingAngle > 0.0f) d.Raw(SubChunk("SMAN", Bytes().F4(s.smoothingAngle)));
    if (s.doubleSided) d.Raw(SubChunk("SIDE", Bytes().U2(3)));
    if (s.reflectionClip) d.Raw(SubChunk("RIMG", Bytes().VX(s.reflectionClip)));
    if (!s.vertexColourMap.empty())
        d.Raw(SubChunk("VCOL", Bytes().F4(1.0f).VX(0).Id("RGB ").S0(s.vertexColourMap)));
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
    for (size_t i = 0; i < clips.size(); ++i) chunks.push_back(ClipChunk(clips[i], uint32_t(i + 1)));
    for (const Surface& s : surfaces) chunks.push_back(SurfaceChunk(s));
    return Form("LWO2", chunks);
}

bool Object::Write(const std::string& path, std::string* error) const
{
    return WriteFileAtomically(path, Build().Data(), error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace lwo
