#include "engine/graphics/lwo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/colour.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"

// File layout (every number big-endian):
//
//   "FORM" u32 size, then the form type "LWO2" (or "LWOB" for the old layout)
//   and chunks up to 8 + size: id[4] u32 size, size bytes of data and one
//   pad byte when size is odd.
//
// Kinds of field inside chunks:
//   U1 U2 U4 I2  unsigned and signed integers of 1, 2, 4 bytes
//   F4           IEEE single
//   VEC12        three F4
//   S0           NUL-terminated text, padded with a NUL to an even length
//   VX           point or polygon number: U2, or, when its first byte is
//                0xFF, four bytes whose low 24 bits are the number
//
// Chunks read:
//   LAYR  U2 number, U2 flags, VEC12 pivot, S0 name [, U2 parent]
//   PNTS  VEC12 per point
//   BBOX  VEC12 low, VEC12 high (not used)
//   POLS  LWO2: id[4] type ("FACE" read, others skipped), then per polygon
//         U2 (low 10 bits: corner count; top 6: flags) and that many VX.
//         LWOB: per polygon U2 count, count x U2 points, I2 surface (1-based;
//         negative: |surface|, then an I2 count of detail polygons, which
//         follow as ordinary polygons)
//   PTAG  id[4] type ("SURF" read), then pairs of VX polygon, U2 tag
//   TAGS  S0 per tag (LWOB: SRFS, the surface names)
//   SURF  S0 name, S0 source (LWO2 only), then sub-chunks id[4] U2 size data
//   CLIP  U4 number (not used), then sub-chunks id[4] U2 size data:
//           STIL  S0 file name
//           ISEQ  U1 digits, U1 flags, I2 offset, U2 reserved, I2 first,
//                 I2 last, S0 prefix, S0 suffix
//   VMAP  id[4] type, U2 dimension, S0 name, then per value: VX point,
//         dimension x F4
//   VMAD  as VMAP with a VX polygon after the point
//
// Surface sub-chunks:
//   COLR  LWO2: VEC12 colour [, VX envelope]; LWOB: U1 red, green, blue, U1
//   LUMI DIFF SPEC REFL TRAN BUMP  F4 [, VX envelope]
//   SMAN  F4 angle (radians)      SIDE  U2 (3: both sides)   FLAG  U2
//   VCOL  F4 intensity, VX envelope, id[4] map type, S0 map name
//   RIMG BTEX  VX clip number (1-based)
//   TIMG  S0 file name; TFLG U2 axis bits; TSIZ VEC12; TCTR VEC12 (LWOB)
//   BLOK  a header sub-chunk (its kind "IMAP" makes a texture block; it
//         holds S0 ordinal and sub-chunks, of which CHAN id[4] is read),
//         then attributes: TMAP (sub-chunks CNTR VEC12, SIZE VEC12), AXIS
//         U2 (0 X, 1 Y, 2 Z), IMAG VX clip number, VMAP S0 UV map name
//
// The sub-chunk after one of size n begins 6 + n bytes further on.

namespace {

constexpr uint32_t Id(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr float kDefaultSmoothing = 0.99999f;
constexpr uint8_t kMaxSequenceDigits = 8;
constexpr size_t kMaxNameLength = 1024;

// Bounded big-endian reads. A read that does not fit leaves the cursor where
// it was and returns false.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;

    size_t Left() const { return size_t(end - at); }
    bool Skip(size_t n)
    {
        if (n > Left()) return false;
        at += n;
        return true;
    }
    bool U1(uint8_t& v)
    {
        if (Left() < 1) return false;
        v = *at++;
        return true;
    }
    bool U2(uint16_t& v)
    {
        if (Left() < 2) return false;
        v = uint16_t(at[0] << 8 | at[1]);
        at += 2;
        return true;
    }
    bool I2(int16_t& v)
    {
        uint16_t u;
        if (!U2(u)) return false;
        v = int16_t(u);
        return true;
    }
    bool U4(uint32_t& v)
    {
        if (Left() < 4) return false;
        v = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
        at += 4;
        return true;
    }
    bool F4(float& v)
    {
        uint32_t u;
        if (!U4(u)) return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool Vec(GrV3d& v)
    {
        if (Left() < 12) return false;
        F4(v.x);
        F4(v.y);
        F4(v.z);
        return true;
    }
    bool VX(uint32_t& v)
    {
        if (Left() >= 1 && at[0] == 0xFF) {
            if (!U4(v)) return false;
            v &= 0x00FFFFFFu;
            return true;
        }
        uint16_t u;
        if (!U2(u)) return false;
        v = u;
        return true;
    }
    // An S0 text: points into the data; `bytes` is what it took (even).
    bool S0(const char*& text, uint32_t* bytes = nullptr)
    {
        const void* nul = std::memchr(at, 0, Left());
        if (!nul) return false;
        size_t n = size_t(static_cast<const uint8_t*>(nul) - at) + 1;
        n += n & 1;
        if (n > Left()) n = Left(); // a last text whose pad byte is missing
        text = reinterpret_cast<const char*>(at);
        if (bytes) *bytes = uint32_t(n);
        at += n;
        return true;
    }
    // A sub-block of `size` bytes, or false when it does not fit.
    bool Take(size_t size, Cursor& out)
    {
        if (size > Left()) return false;
        out = Cursor{at, at + size};
        at += size;
        return true;
    }
};

// A (chunk or sub-chunk) header: id and size, the data checked to fit.
bool TakeChunk(Cursor& c, uint32_t& id, Cursor& data, bool shortSize)
{
    uint32_t size;
    if (!c.U4(id)) return false;
    if (shortSize) {
        uint16_t s;
        if (!c.U2(s)) return false;
        size = s;
    } else if (!c.U4(size)) {
        return false;
    }
    return c.Take(size, data);
}

bool SameName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The part after the last '/' or '\'.
const char* FilePart(const char* path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') part = p + 1;
    return part;
}

char* CopyText(const char* text) { return Mem_StrDup(text); }

// Makes room for `needed` elements; false (array unchanged) when memory runs
// out. Grows to at least twice the old room.
template <typename T>
bool Reserve(T*& array, uint32_t& capacity, uint64_t needed)
{
    if (needed <= capacity) return true;
    if (needed > 0xFFFFFFFFull / sizeof(T) / 2) return false;
    uint64_t room = uint64_t(capacity) * 2;
    if (room < needed) room = needed;
    if (room < 4) room = 4;
    T* grown = static_cast<T*>(Mem_CallocAligned(size_t(room) * sizeof(T), 4));
    if (!grown) return false;
    if (array) std::memcpy(static_cast<void*>(grown), array, size_t(capacity) * sizeof(T));
    Mem_Free(array);
    array = grown;
    capacity = uint32_t(room);
    return true;
}

// Reading state of one file.
struct Reading {
    LwoObject* object;
    uint32_t requested;
    uint32_t current; // the layer the chunks now belong to
    bool met;         // some chunk was read while the requested layer was current
};

LwoSurface NewSurface()
{
    LwoSurface s{};
    s.diffuse = 1.0f;
    s.reflection = 1.0f;
    s.transparency = 1.0f;
    s.uvMap = LWO_NONE;
    s.colourMap = LWO_NONE;
    s.smoothing = kDefaultSmoothing;
    return s;
}

// ---- Layers, points and polygons --------------------------------------------

bool ReadLayer(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    uint16_t number = 0;
    c.U2(number);
    o.layerNumber = number;
    if (r.requested != LWO_ALL_LAYERS) {
        o.layerCounter++;
        r.current = o.layerCounter;
    }
    o.layerFirstPoint = o.pointCount;
    o.layerFirstPolygon = o.polygonCount;
    o.layerFirstIndex = o.indexCount;
    return true;
}

bool ReadPoints(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    const uint32_t n = uint32_t(c.Left() / 12);
    if (!Reserve(o.points, o.pointCapacity, uint64_t(o.pointCount) + n)) return false;
    for (uint32_t i = 0; i < n; ++i) c.Vec(o.points[o.pointCount++]);
    return true;
}

// Appends one polygon of `count` corners read by `corner`; false when a
// corner names no point or memory runs out.
template <typename ReadCorner>
bool AddPolygon(LwoObject& o, uint32_t count, uint32_t surface, ReadCorner corner)
{
    if (!Reserve(o.polygons, o.polygonCapacity, uint64_t(o.polygonCount) + 1) ||
        !Reserve(o.indices, o.indexCapacity, uint64_t(o.indexCount) + count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t point;
        if (!corner(point)) return false;
        point += o.layerFirstPoint;
        if (point < o.layerFirstPoint || point >= o.pointCount) return false;
        o.indices[o.indexCount + i] = point;
    }
    o.polygons[o.polygonCount++] = LwoPolygon{count, o.indexCount, surface, {}};
    o.indexCount += count;
    return true;
}

bool ReadPolygons2(LwoObject& o, Cursor& c)
{
    uint32_t type;
    if (!c.U4(type)) return true;
    if (type != Id("FACE")) return true;
    while (c.Left() >= 2) {
        uint16_t word = 0;
        c.U2(word);
        const uint32_t count = word & 0x03FFu;
        if (count * 2u > c.Left()) return false; // corners cut off
        if (!AddPolygon(o, count, 0, [&](uint32_t& p) { return c.VX(p); })) return false;
    }
    return c.Left() == 0;
}

bool ReadPolygons1(LwoObject& o, Cursor& c)
{
    while (c.Left() >= 2) {
        uint16_t count = 0;
        c.U2(count);
        if (size_t(count) * 2 + 2 > c.Left()) return false;
        const uint8_t* corners = c.at;
        c.Skip(size_t(count) * 2);
        int16_t surface = 0;
        if (!c.I2(surface)) return false;
        if (surface < 0) {
            int16_t details; // the detail polygons follow as ordinary ones
            if (!c.I2(details)) return false;
            surface = int16_t(-surface);
        }
        Cursor cc{corners, corners + size_t(count) * 2};
        auto corner = [&](uint32_t& p) {
            uint16_t v = 0;
            const bool read = cc.U2(v);
            p = v;
            return read;
        };
        if (!AddPolygon(o, count, uint32_t(int32_t(surface) - 1), corner)) return false;
    }
    return c.Left() == 0;
}

bool ReadPolygons(Reading& r, Cursor& c)
{
    return r.object->version == 2 ? ReadPolygons2(*r.object, c) : ReadPolygons1(*r.object, c);
}

bool ReadPolygonTags(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    uint32_t type;
    if (!c.U4(type) || type != Id("SURF")) return true;
    for (;;) {
        uint32_t polygon;
        uint16_t tag;
        if (!c.VX(polygon) || !c.U2(tag)) break;
        polygon += o.layerFirstPolygon;
        if (polygon < o.layerFirstPolygon || polygon >= o.polygonCount || tag >= o.surfaceCount) continue;
        uint32_t surface;
        if (Lwo_FindSurface(&o, o.surfaces[tag].name, &surface)) o.polygons[polygon].surface = surface;
    }
    return true;
}

bool ReadTags(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    uint64_t tags = 0;
    const char* text;
    for (Cursor count = c; count.Left() > 0 && count.S0(text);) ++tags;
    uint32_t capacity = o.surfaceCount;
    if (tags > 0 && !Reserve(o.surfaces, capacity, o.surfaceCount + tags)) return false;
    uint32_t bytes;
    while (c.Left() > 0 && c.S0(text, &bytes)) {
        LwoSurface s = NewSurface();
        s.name = CopyText(text);
        if (!s.name) return false;
        s.nameLength = bytes;
        o.surfaces[o.surfaceCount++] = s;
    }
    return true;
}

// ---- Surfaces ------------------------------------------------------------------

void ReplaceText(char*& field, const char* text)
{
    Mem_Free(field);
    field = text ? CopyText(text) : nullptr;
}

// The still image name of clip `number` (1-based), or null.
const char* ClipStill(const LwoObject& o, uint32_t number)
{
    if (number == 0 || number > o.clipCount) return nullptr;
    return o.clips[number - 1].still;
}

LwoTextureBlock* NewBlock(LwoSurface& s, uint32_t channel)
{
    uint32_t capacity = s.blockCount;
    if (!Reserve(s.blocks, capacity, uint64_t(s.blockCount) + 1)) return nullptr;
    LwoTextureBlock& b = s.blocks[s.blockCount++];
    b = LwoTextureBlock{};
    b.channel = channel;
    return &b;
}

// The first block, made (channel "COLR") for the old layout's texture fields.
LwoTextureBlock* FirstBlock(LwoSurface& s) { return s.blockCount ? &s.blocks[0] : NewBlock(s, Id("COLR")); }

struct SurfaceContext {
    LwoObject& object;
    LwoSurface& surface;
};

void ReadFloatField(Cursor& c, float& field)
{
    float v;
    if (c.F4(v)) field = v;
}

void SubColour(SurfaceContext& s, Cursor& c)
{
    if (s.object.version == 2) {
        float r, g, b;
        if (c.F4(r) && c.F4(g) && c.F4(b)) s.surface.colour = Colour_PackFloatsOpaque(r, g, b);
    } else {
        uint8_t r, g, b, a;
        if (c.U1(r) && c.U1(g) && c.U1(b) && c.U1(a)) s.surface.colour = Colour_Pack(a, r, g, b);
    }
}
void SubLuminosity(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.luminosity); }
void SubDiffuse(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.diffuse); }
void SubSpecular(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.specular); }
void SubReflection(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.reflection); }
void SubTransparency(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.transparency); }
void SubBump(SurfaceContext& s, Cursor& c) { ReadFloatField(c, s.surface.bump); }
void SubSmoothing(SurfaceContext& s, Cursor& c)
{
    float angle;
    if (c.F4(angle)) s.surface.smoothing = std::cos(angle);
}
void SubSides(SurfaceContext& s, Cursor& c)
{
    uint16_t sides;
    if (c.U2(sides) && sides == 3) s.surface.flags |= LWO_SURFACE_DOUBLE_SIDED;
}
void SubFlags(SurfaceContext& s, Cursor& c)
{
    uint16_t flags;
    if (c.U2(flags)) s.surface.flags = flags;
}
void SubVertexColours(SurfaceContext& s, Cursor& c)
{
    float intensity;
    uint32_t envelope, type, index;
    const char* name;
    if (c.F4(intensity) && c.VX(envelope) && c.U4(type) && c.S0(name) && Lwo_FindColourMap(&s.object, name, &index))
        s.surface.colourMap = index;
}
void SubReflectionImage(SurfaceContext& s, Cursor& c)
{
    uint32_t number;
    if (!c.VX(number)) return;
    if (const char* still = ClipStill(s.object, number)) ReplaceText(s.surface.reflectionImage, still);
}
void SubColourImage(SurfaceContext& s, Cursor& c)
{
    uint32_t number;
    if (!c.VX(number)) return;
    if (const char* still = ClipStill(s.object, number)) ReplaceText(s.surface.colourImage, still);
}

bool AddClip(LwoObject& o, LwoClip** added);

void SubTextureImage(SurfaceContext& s, Cursor& c)
{
    const char* name;
    if (!c.S0(name)) return;
    LwoTextureBlock* block = FirstBlock(s.surface);
    LwoClip* clip;
    if (!block || !AddClip(s.object, &clip)) return;
    clip->still = CopyText(FilePart(name));
    block->clip = clip->index;
}
void SubTextureFlags(SurfaceContext& s, Cursor& c)
{
    uint16_t flags;
    if (!c.U2(flags)) return;
    if (LwoTextureBlock* b = FirstBlock(s.surface)) b->axis = flags;
}
void SubTextureSize(SurfaceContext& s, Cursor& c)
{
    GrV3d v;
    if (!c.Vec(v)) return;
    if (LwoTextureBlock* b = FirstBlock(s.surface)) b->size = v;
}
void SubTextureCentre(SurfaceContext& s, Cursor& c)
{
    GrV3d v;
    if (!c.Vec(v)) return;
    if (LwoTextureBlock* b = FirstBlock(s.surface)) b->centre = v;
}

// Walks the sub-chunks of `c`, calling `each` (id, data); false when a size
// runs past the end or `each` refuses.
template <typename Each>
bool ForSubChunks(Cursor c, Each each)
{
    while (c.Left() > 0) {
        uint32_t id;
        Cursor data;
        if (!TakeChunk(c, id, data, true)) return false;
        if (!each(id, data)) return false;
    }
    return true;
}

// One texture block: the header, then the attributes.
bool SubBlock(SurfaceContext& s, Cursor& c)
{
    uint32_t headerId;
    Cursor header;
    if (!TakeChunk(c, headerId, header, true)) return false;
    if (headerId != Id("IMAP")) return ForSubChunks(c, [](uint32_t, Cursor&) { return true; });
    const char* ordinal;
    if (!header.S0(ordinal)) return false;
    LwoTextureBlock* block = NewBlock(s.surface, 0);
    if (!block) return false;
    const uint32_t which = s.surface.blockCount - 1;
    const bool headerOk = ForSubChunks(header, [&](uint32_t id, Cursor& d) {
        uint32_t channel;
        if (id == Id("CHAN") && d.U4(channel)) s.surface.blocks[which].channel = channel;
        return true;
    });
    if (!headerOk) return false;
    return ForSubChunks(c, [&](uint32_t id, Cursor& d) {
        LwoTextureBlock& b = s.surface.blocks[which];
        if (id == Id("TMAP")) {
            return ForSubChunks(d, [&](uint32_t mapId, Cursor& m) {
                if (mapId == Id("CNTR")) m.Vec(b.centre);
                if (mapId == Id("SIZE")) m.Vec(b.size);
                return true;
            });
        }
        if (id == Id("AXIS")) {
            uint16_t axis;
            if (d.U2(axis) && axis <= 2) b.axis = uint16_t(b.axis | (1u << axis));
        } else if (id == Id("IMAG")) {
            uint32_t number;
            if (d.VX(number) && number != 0 && number <= s.object.clipCount) b.clip = number - 1;
        } else if (id == Id("VMAP")) {
            const char* name;
            uint32_t index;
            if (d.S0(name) && Lwo_FindUVMap(&s.object, name, &index)) s.surface.uvMap = index;
        }
        return true;
    });
}

struct SurfaceField {
    uint32_t id;
    void (*read)(SurfaceContext&, Cursor&);
};

constexpr SurfaceField kSurfaceFields[] = {
    {Id("COLR"), SubColour},      {Id("LUMI"), SubLuminosity},    {Id("DIFF"), SubDiffuse},
    {Id("SPEC"), SubSpecular},    {Id("REFL"), SubReflection},    {Id("TRAN"), SubTransparency},
    {Id("BUMP"), SubBump},        {Id("SMAN"), SubSmoothing},     {Id("SIDE"), SubSides},
    {Id("FLAG"), SubFlags},       {Id("VCOL"), SubVertexColours}, {Id("RIMG"), SubReflectionImage},
    {Id("BTEX"), SubColourImage}, {Id("TIMG"), SubTextureImage},  {Id("TFLG"), SubTextureFlags},
    {Id("TSIZ"), SubTextureSize}, {Id("TCTR"), SubTextureCentre},
};

bool ReadSurface(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    const char* name;
    if (!c.S0(name)) return false;
    uint32_t index = 0;
    while (index < o.surfaceCount && std::strcmp(o.surfaces[index].name, name) != 0) ++index;
    if (index == o.surfaceCount) return true; // no tag of that name: not read
    const char* source;
    if (o.version == 2 && !c.S0(source)) return false;
    SurfaceContext s{o, o.surfaces[index]};
    return ForSubChunks(c, [&](uint32_t id, Cursor& d) {
        if (id == Id("BLOK")) return SubBlock(s, d);
        for (const SurfaceField& f : kSurfaceFields) {
            if (f.id == id) {
                f.read(s, d);
                break;
            }
        }
        return true;
    });
}

// ---- Clips -----------------------------------------------------------------------

bool AddClip(LwoObject& o, LwoClip** added)
{
    if (!Reserve(o.clips, o.clipCapacity, uint64_t(o.clipCount) + 1)) return false;
    LwoClip& clip = o.clips[o.clipCount];
    clip = LwoClip{};
    clip.index = o.clipCount++;
    *added = &clip;
    return true;
}

bool ReadClip(Reading& r, Cursor& c)
{
    LwoObject& o = *r.object;
    uint32_t number;
    if (!c.U4(number)) return false;
    LwoClip* added;
    if (!AddClip(o, &added)) return false;
    const uint32_t which = added->index;
    return ForSubChunks(c, [&](uint32_t id, Cursor& d) {
        LwoClip& clip = o.clips[which];
        if (id == Id("STIL")) {
            const char* name;
            if (d.S0(name)) ReplaceText(clip.still, FilePart(name));
        } else if (id == Id("ISEQ")) {
            uint8_t digits, flags;
            int16_t offset, first, last;
            uint16_t reserved;
            const char *prefix, *suffix;
            if (d.U1(digits) && d.U1(flags) && d.I2(offset) && d.U2(reserved) && d.I2(first) && d.I2(last) &&
                d.S0(prefix) && d.S0(suffix) && last >= first) {
                clip.digits = digits > kMaxSequenceDigits ? kMaxSequenceDigits : digits;
                clip.flags = flags;
                clip.firstFrame = first;
                clip.lastFrame = last;
                ReplaceText(clip.prefix, FilePart(prefix));
                ReplaceText(clip.suffix, suffix);
            }
        }
        return true;
    });
}

// ---- Vertex maps -----------------------------------------------------------------

template <typename Value>
bool FindMap(const LwoVertexMap<Value>* maps, uint32_t count, const char* name, uint32_t* index)
{
    if (!name) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (maps[i].name && SameName(maps[i].name, name)) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

// The map of that name, made when it is new; null when memory runs out.
template <typename Value>
LwoVertexMap<Value>* MapNamed(LwoVertexMap<Value>*& maps, uint32_t& count, uint32_t& capacity, const char* name)
{
    uint32_t index;
    if (FindMap(maps, count, name, &index)) return &maps[index];
    if (!Reserve(maps, capacity, uint64_t(count) + 1)) return nullptr;
    LwoVertexMap<Value>& map = maps[count];
    map = LwoVertexMap<Value>{};
    map.name = CopyText(name);
    if (!map.name) return nullptr;
    ++count;
    return &map;
}

template <typename Value>
bool Append(LwoVertexMap<Value>& map, const Value& value)
{
    if (!Reserve(map.values, map.capacity, uint64_t(map.count) + 1)) return false;
    map.values[map.count++] = value;
    return true;
}

bool ReadVertexMap(Reading& r, Cursor& c, bool perPolygon)
{
    LwoObject& o = *r.object;
    uint32_t type;
    uint16_t dimension;
    const char* name;
    if (!c.U4(type) || !c.U2(dimension) || !c.S0(name)) return false;

    uint32_t needed = 0;
    if (type == Id("TXUV")) needed = 2;
    if (type == Id("WGHT")) needed = 1;
    if (type == Id("MORF") && !perPolygon) needed = 3;
    if (type == Id("RGB ")) needed = 3;
    if (type == Id("RGBA")) needed = 4;
    if (needed == 0 || dimension < needed) return true; // kinds not kept

    LwoUVMap* uv = nullptr;
    LwoColourMap* colour = nullptr;
    LwoWeightMap* weight = nullptr;
    LwoMorphMap* morph = nullptr;
    if (type == Id("TXUV"))
        uv = MapNamed(o.uvMaps, o.uvMapCount, o.uvMapCapacity, name);
    else if (type == Id("WGHT"))
        weight = MapNamed(o.weightMaps, o.weightMapCount, o.weightMapCapacity, name);
    else if (type == Id("MORF"))
        morph = MapNamed(o.morphMaps, o.morphMapCount, o.morphMapCapacity, name);
    else
        colour = MapNamed(o.colourMaps, o.colourMapCount, o.colourMapCapacity, name);
    if (!uv && !colour && !weight && !morph) return false;

    for (;;) {
        uint32_t point, polygon = LWO_NONE;
        float f[4] = {0, 0, 0, 1.0f};
        if (!c.VX(point) || (perPolygon && !c.VX(polygon))) break;
        bool whole = true;
        for (uint32_t i = 0; i < dimension && whole; ++i) {
            float v;
            whole = c.F4(v);
            if (i < 4) f[i] = v;
        }
        if (!whole) break;
        point += o.layerFirstPoint;
        if (point < o.layerFirstPoint || point >= o.pointCount) continue;
        if (perPolygon) {
            polygon += o.layerFirstPolygon;
            if (polygon < o.layerFirstPolygon || polygon >= o.polygonCount) continue;
        }
        bool ok = true;
        if (uv) ok = Append(*uv, LwoUVValue{f[0], 1.0f - f[1], point, polygon});
        if (weight) ok = Append(*weight, LwoWeightValue{f[0], point, polygon});
        if (morph) ok = Append(*morph, LwoMorphValue{{f[0], f[1], f[2]}, point});
        if (colour) {
            const float alpha = type == Id("RGBA") ? f[3] : 1.0f;
            ok = Append(*colour, LwoColourValue{Colour_PackFloats(alpha, f[0], f[1], f[2]), point, polygon});
        }
        if (!ok) return false;
    }
    return true;
}

bool ReadPerPointMap(Reading& r, Cursor& c) { return ReadVertexMap(r, c, false); }
bool ReadPerCornerMap(Reading& r, Cursor& c) { return ReadVertexMap(r, c, true); }
bool IgnoreChunk(Reading&, Cursor&) { return true; }

// ---- Chunks ---------------------------------------------------------------------

struct ChunkReader {
    uint32_t id;
    bool layerBound; // skipped while a layer other than the requested one is current
    bool (*read)(Reading&, Cursor&);
};

constexpr ChunkReader kChunks[] = {
    {Id("LAYR"), false, ReadLayer},       {Id("PNTS"), true, ReadPoints},      {Id("BBOX"), true, IgnoreChunk},
    {Id("POLS"), true, ReadPolygons},     {Id("PTAG"), true, ReadPolygonTags}, {Id("VMAP"), true, ReadPerPointMap},
    {Id("VMAD"), true, ReadPerCornerMap}, {Id("TAGS"), false, ReadTags},       {Id("SRFS"), false, ReadTags},
    {Id("SURF"), false, ReadSurface},     {Id("CLIP"), false, ReadClip},
};

bool ReadChunks(Reading& r, Cursor form)
{
    while (form.Left() > 0) {
        uint32_t id;
        Cursor data;
        if (!TakeChunk(form, id, data, false)) return false;
        if ((data.end - data.at) & 1) form.Skip(1); // pad byte, when the form holds it
        for (const ChunkReader& chunk : kChunks) {
            if (chunk.id != id) continue;
            if (chunk.layerBound && r.current != r.requested) break;
            if (!chunk.read(r, data)) return false;
            break;
        }
        if (r.current == r.requested) r.met = true;
    }
    return true;
}

bool EndsWithLwo(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && SameName(name + n - 4, ".lwo");
}

} // namespace

LwoObject* Lwo_Load(const char* name, uint32_t layer) { return Lwo_ReadFile(name, layer); }

LwoObject* Lwo_ReadFile(const char* name, uint32_t layer)
{
    if (!name || std::strlen(name) > kMaxNameLength) return nullptr;
    char path[kMaxNameLength + 8];
    std::snprintf(path, sizeof path, EndsWithLwo(name) ? "%s" : "%s.lwo", name);

    uint32_t size = 0;
    uint8_t* bytes = static_cast<uint8_t*>(File_LoadAll(path, &size));
    if (!bytes) return nullptr;

    LwoObject* object = static_cast<LwoObject*>(Mem_CallocAligned(sizeof(LwoObject), 4));
    Cursor file{bytes, bytes + size};
    uint32_t formId = 0, formType = 0;
    Cursor form;
    bool ok = object && TakeChunk(file, formId, form, false) && formId == Id("FORM") && form.U4(formType) &&
              (formType == Id("LWO2") || formType == Id("LWOB"));
    // A layer the object does not have is an answer (callers walk the
    // layers until one is missing); a file that does not read is damage.
    const char* damage = object && !ok ? "it is no LightWave object (no FORM of LWO2 or LWOB that fits the file)" : nullptr;
    if (ok) {
        object->version = formType == Id("LWO2") ? 2 : 1;
        object->layerCounter = LWO_NONE;
        Reading r{object, layer, LWO_NONE, false};
        ok = ReadChunks(r, form);
        if (!ok) damage = "a chunk is cut short or holds what its kind cannot";
        ok = ok && r.met;
    }
    Mem_Free(bytes);
    // Told of once however often it is asked for (a kart's model by the
    // showroom and again by the race).
    if (damage && File_TellOnce(path)) std::fprintf(stderr, "%s: %s is damaged (%s); it is refused\n", __func__, path, damage);
    if (!ok) {
        Lwo_ReleaseArrays(object);
        return nullptr;
    }
    // Polygons whose surface number names no tag get none.
    for (uint32_t i = 0; i < object->polygonCount; ++i)
        if (object->polygons[i].surface >= object->surfaceCount) object->polygons[i].surface = LWO_NONE;
    return object;
}

void Lwo_Free(LwoObject** object)
{
    if (!object || !*object) return;
    Lwo_ReleaseArrays(*object);
    *object = nullptr;
}

namespace {

template <typename Value>
void FreeMaps(LwoVertexMap<Value>* maps, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        Mem_Free(maps[i].name);
        Mem_Free(maps[i].values);
    }
    Mem_Free(maps);
}

} // namespace

void Lwo_ReleaseArrays(LwoObject* object)
{
    if (!object) return;
    LwoObject& o = *object;
    Mem_Free(o.points);
    Mem_Free(o.pointNormals);
    Mem_Free(o.cornerNormals);
    Mem_Free(o.polygons);
    Mem_Free(o.indices);
    for (uint32_t i = 0; i < o.surfaceCount; ++i) {
        Mem_Free(o.surfaces[i].name);
        Mem_Free(o.surfaces[i].reflectionImage);
        Mem_Free(o.surfaces[i].colourImage);
        Mem_Free(o.surfaces[i].blocks);
    }
    Mem_Free(o.surfaces);
    for (uint32_t i = 0; i < o.clipCount; ++i) {
        Mem_Free(o.clips[i].still);
        Mem_Free(o.clips[i].prefix);
        Mem_Free(o.clips[i].suffix);
    }
    Mem_Free(o.clips);
    FreeMaps(o.uvMaps, o.uvMapCount);
    FreeMaps(o.colourMaps, o.colourMapCount);
    FreeMaps(o.weightMaps, o.weightMapCount);
    FreeMaps(o.morphMaps, o.morphMapCount);
    Mem_Free(object);
}

namespace {

const LwoClip* BlockClip(const LwoObject* o, uint32_t surface, uint32_t block)
{
    if (!o || surface >= o->surfaceCount || block >= o->surfaces[surface].blockCount || o->clipCount == 0)
        return nullptr;
    const uint32_t clip = o->surfaces[surface].blocks[block].clip;
    return clip < o->clipCount ? &o->clips[clip] : nullptr;
}

} // namespace

uint32_t Lwo_GetClipFrameCount(const LwoObject* object, uint32_t surface, uint32_t block, uint32_t* count)
{
    const LwoClip* clip = BlockClip(object, surface, block);
    if (!clip || !count) return 0;
    *count = clip->prefix || clip->suffix ? uint32_t(clip->lastFrame - clip->firstFrame) + 1 : 1;
    return 1;
}

uint32_t Lwo_GetClipImageName(const LwoObject* object, uint32_t surface, uint32_t block, uint32_t frame, char* text,
                              size_t size)
{
    const LwoClip* clip = BlockClip(object, surface, block);
    if (!clip || !text || size == 0) return 0;
    int written;
    if (clip->prefix || clip->suffix) {
        char number[16];
        std::snprintf(number, sizeof number, "%.8d", int32_t(int64_t(clip->firstFrame) + frame));
        const size_t length = std::strlen(number);
        const char* digits = number + (length > clip->digits ? length - clip->digits : 0);
        written = std::snprintf(text, size, "%s%s%s", clip->prefix ? clip->prefix : "", digits,
                                clip->suffix ? clip->suffix : "");
    } else if (clip->still) {
        written = std::snprintf(text, size, "%s", clip->still);
    } else {
        return 0;
    }
    return written >= 0 && size_t(written) < size ? 1 : 0;
}

uint32_t Lwo_GetSurfaceImage(const LwoObject* object, uint32_t surface, const char** name, float* value)
{
    if (!object || surface >= object->surfaceCount || !object->surfaces[surface].reflectionImage) return 0;
    if (name) *name = object->surfaces[surface].reflectionImage;
    if (value) *value = object->surfaces[surface].reflection;
    return 1;
}

uint32_t Lwo_FindSurface(const LwoObject* object, const char* name, uint32_t* index)
{
    if (!object || !name) return 0;
    for (uint32_t i = 0; i < object->surfaceCount; ++i) {
        if (SameName(object->surfaces[i].name, name)) {
            if (index) *index = i;
            return 1;
        }
    }
    return 0;
}

uint32_t Lwo_FindUVMap(const LwoObject* object, const char* name, uint32_t* index)
{
    return object && FindMap(object->uvMaps, object->uvMapCount, name, index) ? 1 : 0;
}

uint32_t Lwo_FindColourMap(const LwoObject* object, const char* name, uint32_t* index)
{
    return object && FindMap(object->colourMaps, object->colourMapCount, name, index) ? 1 : 0;
}

uint32_t Lwo_FindWeightMap(const LwoObject* object, const char* name, uint32_t* index)
{
    return object && FindMap(object->weightMaps, object->weightMapCount, name, index) ? 1 : 0;
}

uint32_t Lwo_FindMorphMap(const LwoObject* object, const char* name, uint32_t* index)
{
    return object && FindMap(object->morphMaps, object->morphMapCount, name, index) ? 1 : 0;
}

// ---- Geometry for conversion ---------------------------------------------------

namespace {

bool CornerOf(const LwoObject* o, uint32_t polygon, uint32_t corner, uint32_t* point)
{
    if (!o || polygon >= o->polygonCount || corner >= o->polygons[polygon].vertexCount) return false;
    *point = o->indices[o->polygons[polygon].firstIndex + corner];
    return true;
}

// Scans a map for the corner's value: the polygon's own entry wins at once,
// otherwise the last per-point entry of the point.
template <typename Value>
const Value* CornerValue(const LwoVertexMap<Value>& map, uint32_t point, uint32_t polygon)
{
    const Value* found = nullptr;
    for (uint32_t i = 0; i < map.count; ++i) {
        const Value& value = map.values[i];
        if (value.point != point) continue;
        if (value.polygon == polygon) return &value;
        if (value.polygon == LWO_NONE) found = &value;
    }
    return found;
}

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Unit length in place (a zero vector stays zero). Plain arithmetic: the
// reader and its geometry run without a rendering engine.
void Normalise(GrV3d& v)
{
    const float length = std::sqrt(Dot(v, v));
    if (length > 0.0f) v = GrV3d{v.x / length, v.y / length, v.z / length};
}

// normalise((b - a) x (c - b)).
GrV3d TriangleNormal(const GrV3d& a, const GrV3d& b, const GrV3d& c)
{
    const GrV3d e = Sub(b, a), f = Sub(c, b);
    GrV3d n = {e.y * f.z - e.z * f.y, e.z * f.x - e.x * f.z, e.x * f.y - e.y * f.x};
    Normalise(n);
    return n;
}

// Index within the polygon of its first corner at `point`, or LWO_NONE.
uint32_t CornerAt(const LwoObject& o, const LwoPolygon& p, uint32_t point)
{
    for (uint32_t k = 0; k < p.vertexCount; ++k)
        if (o.indices[p.firstIndex + k] == point) return k;
    return LWO_NONE;
}

// The polygon's angle at its corner k: between the edges to the next and to
// the previous corner.
float CornerAngle(const LwoObject& o, const LwoPolygon& p, uint32_t k)
{
    const uint32_t n = p.vertexCount;
    const GrV3d& at = o.points[o.indices[p.firstIndex + k]];
    GrV3d next = Sub(o.points[o.indices[p.firstIndex + (k + 1) % n]], at);
    GrV3d previous = Sub(o.points[o.indices[p.firstIndex + (k + n - 1) % n]], at);
    Normalise(next);
    Normalise(previous);
    const float c = Dot(next, previous);
    return std::acos(c > 1.0f ? 1.0f : c < -1.0f ? -1.0f : c);
}

float SmoothingOf(const LwoObject& o, const LwoPolygon& p)
{
    return p.surface < o.surfaceCount ? o.surfaces[p.surface].smoothing : 0.99999f;
}

} // namespace

uint32_t* Lwo_BuildEdgeNeighbours(const LwoObject* object)
{
    if (!object || object->indexCount == 0) return nullptr;
    const LwoObject& o = *object;
    // Polygons using each point, as one array cut by point (first[point] ..
    // first[point + 1]), each point's polygons in polygon order.
    auto* first = static_cast<uint32_t*>(Mem_CallocAligned((size_t(o.pointCount) + 1) * sizeof(uint32_t), 4));
    auto* users = static_cast<uint32_t*>(Mem_AllocAligned(size_t(o.indexCount) * sizeof(uint32_t), 4));
    auto* neighbours = static_cast<uint32_t*>(Mem_AllocAligned(size_t(o.indexCount) * sizeof(uint32_t), 4));
    if (!first || !users || !neighbours) {
        Mem_Free(first);
        Mem_Free(users);
        Mem_Free(neighbours);
        return nullptr;
    }
    for (uint32_t i = 0; i < o.indexCount; ++i) ++first[o.indices[i] + 1];
    for (uint32_t p = 0; p < o.pointCount; ++p) first[p + 1] += first[p];
    for (uint32_t q = 0; q < o.polygonCount; ++q) {
        const LwoPolygon& poly = o.polygons[q];
        for (uint32_t k = 0; k < poly.vertexCount; ++k) users[first[o.indices[poly.firstIndex + k]]++] = q;
    }
    for (uint32_t p = o.pointCount; p > 0; --p) first[p] = first[p - 1];
    first[0] = 0;

    // Each corner's edge a -> b: the users of a are walked newest first (the
    // order of lists built by putting each new polygon at the head); the
    // first other polygon holding the edge in either direction wins.
    for (uint32_t p = 0; p < o.polygonCount; ++p) {
        const LwoPolygon& poly = o.polygons[p];
        for (uint32_t k = 0; k < poly.vertexCount; ++k) {
            const uint32_t a = o.indices[poly.firstIndex + k];
            const uint32_t b = o.indices[poly.firstIndex + (k + 1) % poly.vertexCount];
            uint32_t found = LWO_NONE;
            for (uint32_t u = first[a + 1]; u > first[a] && found == LWO_NONE; --u) {
                const uint32_t q = users[u - 1];
                if (q == p) continue;
                const LwoPolygon& other = o.polygons[q];
                for (uint32_t j = 0; j < other.vertexCount; ++j) {
                    const uint32_t c = o.indices[other.firstIndex + j];
                    const uint32_t d = o.indices[other.firstIndex + (j + 1) % other.vertexCount];
                    if ((c == a && d == b) || (c == b && d == a)) {
                        found = q;
                        break;
                    }
                }
            }
            neighbours[poly.firstIndex + k] = found;
        }
    }
    Mem_Free(first);
    Mem_Free(users);
    return neighbours;
}

// Corner normals: starting at the corner's own polygon, polygons are visited
// once each across shared edges. A visited polygon that uses the corner's
// point adds its face normal weighted by its angle there and passes the
// walk on to each edge neighbour whose face normal's dot product with its
// own exceeds its surface's smoothing threshold; one that does not use the
// point adds nothing and stops the walk. The walk keeps an explicit stack,
// so large smooth surfaces cannot exhaust the call stack.
uint32_t Lwo_BuildGeometry(LwoObject* object)
{
    if (!object) return 0;
    LwoObject& o = *object;
    for (uint32_t p = 0; p < o.polygonCount; ++p) {
        LwoPolygon& poly = o.polygons[p];
        poly.normal = GrV3d{0, 0, 0};
        if (poly.vertexCount >= 3) {
            const uint32_t* c = o.indices + poly.firstIndex;
            poly.normal = TriangleNormal(o.points[c[0]], o.points[c[1]], o.points[c[2]]);
        }
    }
    Mem_Free(o.cornerNormals);
    o.cornerNormals = nullptr;
    if (o.indexCount == 0) return 1;

    uint32_t* neighbours = Lwo_BuildEdgeNeighbours(&o);
    auto* normals = static_cast<GrV3d*>(Mem_CallocAligned(size_t(o.indexCount) * sizeof(GrV3d), 4));
    auto* visited = static_cast<uint32_t*>(Mem_CallocAligned(size_t(o.polygonCount) * sizeof(uint32_t), 4));
    auto* stack = static_cast<uint32_t*>(Mem_AllocAligned(size_t(o.polygonCount) * sizeof(uint32_t), 4));
    if (!neighbours || !normals || !visited || !stack) {
        Mem_Free(neighbours);
        Mem_Free(normals);
        Mem_Free(visited);
        Mem_Free(stack);
        return 0;
    }
    uint32_t stamp = 0;
    for (uint32_t p = 0; p < o.polygonCount; ++p) {
        const LwoPolygon& poly = o.polygons[p];
        for (uint32_t k = 0; k < poly.vertexCount; ++k) {
            const uint32_t point = o.indices[poly.firstIndex + k];
            GrV3d sum = {0, 0, 0};
            ++stamp; // one walk per corner: a polygon is entered once per walk
            uint32_t depth = 0;
            stack[depth++] = p;
            visited[p] = stamp;
            while (depth > 0) {
                const LwoPolygon& q = o.polygons[stack[--depth]];
                const uint32_t at = CornerAt(o, q, point);
                if (at == LWO_NONE) continue;
                const float angle = CornerAngle(o, q, at);
                sum.x += q.normal.x * angle;
                sum.y += q.normal.y * angle;
                sum.z += q.normal.z * angle;
                const float threshold = SmoothingOf(o, q);
                for (uint32_t j = 0; j < q.vertexCount; ++j) {
                    const uint32_t n = neighbours[q.firstIndex + j];
                    if (n == LWO_NONE || visited[n] == stamp) continue;
                    if (Dot(q.normal, o.polygons[n].normal) > threshold) {
                        visited[n] = stamp;
                        stack[depth++] = n;
                    }
                }
            }
            Normalise(sum);
            normals[poly.firstIndex + k] = sum;
        }
    }
    Mem_Free(neighbours);
    Mem_Free(visited);
    Mem_Free(stack);
    o.cornerNormals = normals;
    return 1;
}

uint32_t Lwo_GetCornerPosition(const LwoObject* object, uint32_t polygon, uint32_t corner, GrV3d* out)
{
    uint32_t point;
    if (!out || !CornerOf(object, polygon, corner, &point)) return 0;
    *out = object->points[point];
    return 1;
}

uint32_t Lwo_GetCornerNormal(const LwoObject* object, uint32_t polygon, uint32_t corner, GrV3d* out)
{
    uint32_t point;
    if (!out || !CornerOf(object, polygon, corner, &point) || !object->cornerNormals) return 0;
    *out = object->cornerNormals[object->polygons[polygon].firstIndex + corner];
    return 1;
}

uint32_t Lwo_GetCornerUV(const LwoObject* object, uint32_t polygon, uint32_t corner, float* u, float* v)
{
    uint32_t point;
    if (!u || !v || !CornerOf(object, polygon, corner, &point)) return 0;
    const uint32_t surface = object->polygons[polygon].surface;
    if (surface >= object->surfaceCount || object->surfaces[surface].uvMap >= object->uvMapCount) return 0;
    const LwoUVValue* value = CornerValue(object->uvMaps[object->surfaces[surface].uvMap], point, polygon);
    if (!value) return 0;
    *u = value->u;
    *v = value->v;
    return 1;
}

uint32_t Lwo_GetCornerColour(const LwoObject* object, uint32_t polygon, uint32_t corner, uint32_t* colour)
{
    uint32_t point;
    if (!colour || !CornerOf(object, polygon, corner, &point)) return 0;
    const uint32_t surface = object->polygons[polygon].surface;
    if (surface >= object->surfaceCount) return 0;
    const LwoSurface& s = object->surfaces[surface];
    if (s.colourMap >= object->colourMapCount) return 0;
    const LwoColourValue* value = CornerValue(object->colourMaps[s.colourMap], point, polygon);
    if (!value) return 0;
    *colour = Colour_Scale(value->colour, s.diffuse);
    return 1;
}

uint32_t Lwo_GetCornerWeight(const LwoObject* object, uint32_t map, uint32_t polygon, uint32_t corner, float* weight)
{
    uint32_t point;
    if (!weight || !CornerOf(object, polygon, corner, &point) || map >= object->weightMapCount) return 0;
    const LwoWeightValue* value = CornerValue(object->weightMaps[map], point, polygon);
    if (!value) return 0;
    *weight = value->weight;
    return 1;
}

uint32_t Lwo_FindPointByPosition(const LwoObject* object, const GrV3d* position, uint32_t* index)
{
    if (!object || !position) return 0;
    constexpr float kTolerance = 1e-5f;
    for (uint32_t i = 0; i < object->pointCount; ++i) {
        const GrV3d& p = object->points[i];
        if (std::fabs(p.x - position->x) <= kTolerance && std::fabs(p.y - position->y) <= kTolerance &&
            std::fabs(p.z - position->z) <= kTolerance) {
            if (index) *index = i;
            return 1;
        }
    }
    return 0;
}

uint32_t Lwo_FindPointCorner(const LwoObject* object, uint32_t point, uint32_t* polygon, uint32_t* corner)
{
    if (!object) return 0;
    for (uint32_t p = 0; p < object->polygonCount; ++p) {
        const LwoPolygon& poly = object->polygons[p];
        for (uint32_t c = 0; c < poly.vertexCount; ++c) {
            if (object->indices[poly.firstIndex + c] != point) continue;
            if (polygon) *polygon = p;
            if (corner) *corner = c;
            return 1;
        }
    }
    return 0;
}

uint32_t Lwo_GetMorphMapCount(const LwoObject* object) { return object ? object->morphMapCount : 0; }

uint32_t Lwo_GetMorphOffset(const LwoObject* object, uint32_t map, uint32_t point, GrV3d* out)
{
    if (!object || !out || map >= object->morphMapCount) return 0;
    const LwoMorphMap& m = object->morphMaps[map];
    for (uint32_t i = 0; i < m.count; ++i) {
        if (m.values[i].point != point) continue;
        *out = m.values[i].offset;
        return 1;
    }
    return 0;
}

const LwoTextureBlock* Lwo_FindTextureBlock(const LwoSurface* surface, uint32_t channel)
{
    if (!surface) return nullptr;
    for (uint32_t i = 0; i < surface->blockCount; ++i)
        if (surface->blocks[i].channel == channel) return &surface->blocks[i];
    return nullptr;
}

uint32_t Lwo_GetProjectionUV(const LwoSurface* surface, uint32_t channel, const GrV3d* position, float* u, float* v)
{
    const LwoTextureBlock* block = Lwo_FindTextureBlock(surface, channel);
    if (!block || !position || !u || !v) return 0;
    const auto ratio = [](float p, float centre, float size) { return size != 0.0f ? (p - centre) / size : 0.0f; };
    const GrV3d d = {ratio(position->x, block->centre.x, block->size.x),
                     ratio(position->y, block->centre.y, block->size.y),
                     ratio(position->z, block->centre.z, block->size.z)};
    float s, t;
    if (block->axis & LWO_AXIS_X) {
        s = d.z;
        t = d.y;
    } else if (block->axis & LWO_AXIS_Y) {
        s = d.x;
        t = d.z;
    } else if (block->axis & LWO_AXIS_Z) {
        s = d.x;
        t = d.y;
    } else {
        return 0;
    }
    *u = s + 0.5f;
    *v = 1.0f - (t + 0.5f);
    return 1;
}
