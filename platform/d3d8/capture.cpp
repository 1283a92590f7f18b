// Recorded frames: the device's recorder, the reader of the files it writes
// and the player that replays them on a device.
//
// A recorded frame file, all numbers little-endian 32-bit words:
//   bytes 0-7   "VOSTDRAW"
//   word        version, 1
//   records to the end of the file, each: tag, payload length in bytes (a
//   multiple of 4, within what is left of the file), payload:
//   1 surface   id, format, width, height, usage, depth (0/1): a standalone
//               surface (back buffer, render target, depth or image surface)
//   2 texture   id, cube (0/1), format, usage, width, height, levels, then
//               the ids of its surfaces (levels, or six faces of levels face
//               by face); each gets a surface of its level's size
//   3 contents  surface id, then the surface's bytes: colour as stored (rows
//               of RsFormat_Pitch bytes, RsFormat_Rows of them); depth as
//               width x height floats then, with stencil, width x height
//               bytes, padded to a word
//   4 buffer    id, kind (0 vertex, 1 index), vertex format or index
//               format, usage, length in bytes: declares a buffer
//   5 bytes     buffer id, offset, count, then count bytes padded to a word:
//               what the buffer holds there from now on
//   6 palette   palette number, then 256 entries of red, green, blue, flags
//   7 target    colour surface id, depth surface id (0 none)
//   8 state     count, then count pairs (word index, value): the words of
//               the D3D8CaptureState that differ from the previous state
//               record (the first differs from an all-zero state)
//   9 clear     flags, colour, z (float bits), stencil, count, then count
//               rectangles x1 y1 x2 y2
//  10 draw      type, primitive count, eight texture ids (0 none), source:
//               0 stream: vertex buffer, stride, start vertex
//               1 indexed: vertex buffer, stride, index buffer, base vertex,
//                 minimum index, vertex count, start index
//               2 user memory: stride, vertex byte count, then the bytes
//               3 indexed user memory: stride, minimum index, vertex count,
//                 index format, vertex byte count, index byte count, then the
//                 vertices and the indices, each padded to a word
//  11 copy      source surface, destination surface, count, has points
//               (0/1), then count rectangles left top right bottom, then
//               (with points) count points x y
//  12 present   the surface presented, then the frame hash of the picture
//               shown (plat::FrameHash, low word first): the last record
//  13 shader    id, then the pixel shader's token stream (end token
//               included): a shader a state names by its id
// Version 1 files have no shader records and states of fewer words (no
// shader, no constants); they are read as drawing without shaders.
// Every id a record names is declared by an earlier record; a state, clear
// or draw sees the state of the last state record before it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/d3d8/d3d8_local.h"
#include "platform/port/port.h"
#include "platform/raster/pixel.h"

namespace {

// Eight characters with no terminating zero, so the reader and the recorder both handle it as
// exactly 8 bytes. With the version word behind it the header is 12 bytes long, which is where the
// first record starts.
constexpr char kMagic[8] = {'V', 'O', 'S', 'T', 'D', 'R', 'A', 'W'};
// The version written. The reader also takes version 1, but refuses a shader record in such a
// file.
constexpr uint32_t kVersion = 2;
// RecordState copies the constants as one block, and ApplyState sets kRsShaderConstants registers
// from the same block. Both need the array to hold exactly that many groups of four floats.
static_assert(sizeof(D3D8CaptureState::shaderConstants) / sizeof(float[4]) == kRsShaderConstants);

// The numbers are part of the file format and count up from the first one. A new tag belongs at
// the end, because one put in the middle would renumber those after it and existing files would be
// misread.
enum Tag : uint32_t {
    kSurface = 1,
    kTexture,
    kContents,
    kBuffer,
    kBytes,
    kPalette,
    kTarget,
    kState,
    kClear,
    kDraw,
    kCopy,
    kPresent,
    kShader,
};

// Largest surface edge and buffer a file may declare (the device's own
// limits), so that a damaged file cannot ask for huge allocations.
constexpr UINT kMaxEdge = 4096;
// In bytes: 64 << 20 is 67,108,864. A buffer of exactly this length is still accepted.
constexpr uint32_t kMaxBuffer = 64u << 20;

// ---- writing -----------------------------------------------------------------

class Writer {
public:
    // Keeps a reference, so the vector must outlive the writer. Several writers may append to the
    // same vector one after another, because the only state a writer owns is the place of its open
    // record's length.
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    // Writes the tag and a zero as a placeholder for the length, which End fills in. Records do
    // not nest: a second Begin before End, by this writer or another on the same vector, would put
    // its words inside the open payload. That is why the Record methods write everything a record
    // depends on before they begin it.
    void Begin(Tag tag)
    {
        Word(tag);
        lengthAt_ = out_.size();
        Word(0);
    }
    // Takes the word apart by shifts, so the byte order in the file does not depend on the
    // machine: 0x12345678 is stored as 78 56 34 12.
    void Word(uint32_t w)
    {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        out_.insert(out_.end(), b, b + 4);
    }
    // Stores the bit pattern and not a rounded number, so a clear depth comes back from
    // Reader::Float exactly as it was.
    void Float(float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        Word(w);
    }
    // Pads on the size of the whole output, not on n. This works because the header is 12 bytes
    // and everything else written is a whole number of words, so the output is aligned just when
    // the payload is. Five bytes take up eight in the file. The padding is not marked, so the
    // reader must know n from a count or from the surface's size.
    void Bytes(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
        while (out_.size() % 4) out_.push_back(0);
    }
    // The length leaves out the tag and the length word itself. A target record with its length
    // word at byte 16 ends at 28 after its two ids, and 28 - 16 - 4 gives 8. The place is kept as
    // an index because the vector may move its storage while it grows.
    void End()
    {
        const uint32_t length = uint32_t(out_.size() - lengthAt_ - 4);
        for (int k = 0; k < 4; ++k) out_[lengthAt_ + k] = uint8_t(length >> (8 * k));
    }

private:
    std::vector<uint8_t>& out_;
    size_t lengthAt_ = 0;
};

} // namespace

namespace plat::d3d8 {

// The gate for the recorded calls: gives the recording in progress, or null when none is due or it
// has failed. The first call after DropRecording creates the recording, and the ones after it
// append to the same one.
Recording* Device::RecordingDue()
{
    // The question is put once and the answer stands until DropRecording clears the flag, also
    // when the answer was no. A recording therefore cannot begin halfway through a frame, where
    // earlier draws would be lacking.
    if (!recordingChecked_) {
        recordingChecked_ = true;
        std::string dir;
        std::vector<std::string> names = DrawCapturesDue(&dir);
        if (!names.empty()) {
            recording_ = std::make_unique<Recording>();
            recording_->dir = dir;
            recording_->names = std::move(names);
            recording_->out.assign(kMagic, kMagic + 8);
            Writer(recording_->out).Word(kVersion);
        }
    }
    // A failed recording is hidden from the callers but not deleted, so that RecordPresent can
    // still report which names were lost and why.
    return recording_ && recording_->failure.empty() ? recording_.get() : nullptr;
}

// Clearing the flag as well as the recording makes the next recorded call ask again which captures
// are due.
void Device::DropRecording()
{
    recording_.reset();
    recordingChecked_ = false;
}

// Declares a surface (with the texture it belongs to) the first time the
// file meets it, and writes its contents whenever they are not what the file
// holds.
void Device::RecordSurface(Recording& r, Surface* surface)
{
    // Called before the record that names the surface is begun, since it writes up to two records
    // of its own.
    Writer w(r.out);
    Resource* owner = surface->container;
    auto* texture = dynamic_cast<Texture*>(owner);
    auto* cube = dynamic_cast<CubeTexture*>(owner);
    if (!r.ids.count(surface->serial)) {
        if (texture || cube) {
            // For a cube the list holds all levels of face 0, then all of face 1 and so on, which
            // is the order the reader and the player take the ids in.
            const std::vector<std::unique_ptr<Surface>>& levels = texture ? texture->levels : cube->faces;
            const uint32_t id = ++r.textures;
            // Textures, surfaces and buffers share this map, keyed by serial, while each kind
            // counts its ids separately. RecordDraw finds the texture's id again through the
            // container of its first surface.
            r.ids[owner->serial] = id;
            const D3DSURFACE_DESC& top = levels[0]->desc;
            w.Begin(kTexture);
            for (uint32_t v : {id, uint32_t(cube != nullptr), top.Format, top.Usage, top.Width, top.Height,
                               uint32_t(texture ? levels.size() : cube->levelCount)})
                w.Word(v);
            // All surfaces of a texture get their ids here at once, even if only one of them was
            // asked for. The reader insists that surface ids rise by one without gaps, in the
            // order they are declared.
            for (const auto& level : levels) {
                r.ids[level->serial] = ++r.surfaces;
                w.Word(r.surfaces);
            }
            w.End();
        } else {
            r.ids[surface->serial] = ++r.surfaces;
            w.Begin(kSurface);
            for (uint32_t v : {r.surfaces, surface->desc.Format, surface->desc.Width, surface->desc.Height,
                               surface->desc.Usage, uint32_t(surface->IsDepth())})
                w.Word(v);
            w.End();
        }
    }
    // The map holds the version of the surface that the file can already reproduce. An equal
    // version means the contents need not be written again; a surface just declared has no entry
    // and gets its contents in full.
    auto known = r.versions.find(surface->serial);
    if (known != r.versions.end() && known->second == surface->version) return;
    r.versions[surface->serial] = surface->version;
    Rs_Finish(); // the contents as the draws so far leave them
    w.Begin(kContents);
    w.Word(r.ids[surface->serial]);
    if (surface->IsDepth()) {
        w.Bytes(surface->depth.data(), surface->depth.size() * sizeof(float));
        // The floats fill whole words, so only the stencil bytes can need padding. A 3 x 3 surface
        // with stencil takes 36 + 9 = 45 bytes, padded to 48, the same figure the reader works out
        // from ContentsSize.
        if (!surface->stencil.empty()) w.Bytes(surface->stencil.data(), surface->stencil.size());
    } else {
        w.Bytes(surface->bits.data(), surface->bits.size());
    }
    w.End();
}

// Marks the surface's present version as one the file can reproduce, without writing any contents,
// so the next RecordSurface skips it until the version changes again. A surface not yet declared
// is left alone and gets its contents when it is first met. It looks at recording_ directly and so
// never starts a recording.
void Device::RecordWritten(Surface* surface)
{
    Recording* r = recording_.get();
    if (r && r->failure.empty() && surface && r->ids.count(surface->serial)) r->versions[surface->serial] = surface->version;
}

void Device::RecordTarget(Recording& r)
{
    // Done even when the target is the same as last time, because the contents may have been
    // changed since by something other than a recorded call.
    RecordSurface(r, renderTarget_);
    if (depthStencil_) RecordSurface(r, depthStencil_);
    // Zero stands for no depth surface, both in this comparison and as the id in the record.
    // targetWritten makes sure that the first target is written whatever the remembered serials
    // are.
    const uint64_t depth = depthStencil_ ? depthStencil_->serial : 0;
    if (r.targetWritten && r.target == renderTarget_->serial && r.depth == depth) return;
    r.targetWritten = true;
    r.target = renderTarget_->serial, r.depth = depth;
    Writer w(r.out);
    w.Begin(kTarget);
    w.Word(r.ids[renderTarget_->serial]);
    w.Word(depthStencil_ ? r.ids[depthStencil_->serial] : 0);
    w.End();
}

// Writes the palette and the shader as records of their own where needed, then gathers the
// device's state into one structure and writes the words that differ from the last one. It must
// run before the clear or draw record is begun.
void Device::RecordState(Recording& r)
{
    // The current palette's entries first, so that the state can name it.
    auto palette = palettes_.find(currentPalette_);
    // The recording remembers the generation of each palette number it last wrote. Switching back
    // to a palette that has not changed costs no new record, while a changed one is written again
    // under the same number.
    if (palette != palettes_.end() && r.palettes[currentPalette_] != palette->second.generation) {
        r.palettes[currentPalette_] = palette->second.generation;
        Writer w(r.out);
        w.Begin(kPalette);
        w.Word(currentPalette_);
        w.Bytes(palette->second.entries.data(), sizeof palette->second.entries);
        w.End();
    }
    // The pixel shader, declared the first time the file meets it.
    uint32_t shaderId = 0;
    if (pixelShader_ != 0) {
        // A handle with no program behind it leaves the id at 0, so the state is recorded as
        // drawing without a shader.
        if (const auto* program = pixelShaders_.Get(pixelShader_)) {
            // Looked up by program and not by handle: two handles that share a program share one
            // id in the file, and a handle given to another program later gets a new id.
            auto known = r.shaderIds.find(program->get());
            if (known != r.shaderIds.end()) {
                shaderId = known->second;
            } else {
                shaderId = ++r.shaders;
                r.shaderIds[program->get()] = shaderId;
                // Holds the program for as long as the recording lives. Were it freed, a new
                // program could be placed at the same address and be taken for this one in
                // shaderIds.
                r.shadersKept.push_back(*program);
                Writer w(r.out);
                w.Begin(kShader);
                w.Word(shaderId);
                for (DWORD token : (*program)->tokens) w.Word(token);
                w.End();
            }
        }
    }
    D3D8CaptureState s;
    // The structure is compared and written as plain words, so bytes not set below, such as unused
    // light slots, must have a fixed value. Otherwise they would show up as changes.
    std::memset(&s, 0, sizeof s);
    // The id in the file, not the device's handle, which would mean nothing on the device that
    // plays the file.
    s.pixelShader = shaderId;
    std::memcpy(s.shaderConstants, shaderConstants_, sizeof s.shaderConstants);
    std::memcpy(s.renderStates, renderStates_, sizeof s.renderStates);
    std::memcpy(s.stageStates, stageStates_, sizeof s.stageStates);
    s.world = transforms_[D3DTS_WORLD];
    s.view = transforms_[D3DTS_VIEW];
    s.projection = transforms_[D3DTS_PROJECTION];
    for (DWORD i = 0; i < D3D_MAX_STAGES; ++i) s.texture[i] = transforms_[D3DTS_TEXTURE0 + i];
    s.material = material_;
    s.viewport = viewport_;
    s.fvf = fvf_;
    s.palette = currentPalette_;
    // Only the enabled lights are kept, packed together: if lights 0 and 5 are on, they are
    // recorded as 0 and 1.
    for (const LightSlot& slot : lights_) {
        if (!slot.enabled) continue;
        if (s.lightCount == kCaptureLights) {
            // The caller still finishes the record it is working on, but RecordingDue gives null
            // from now on. Nothing reaches the disk, and RecordPresent prints this text.
            r.failure = "more than eight lights enabled";
            return;
        }
        s.lights[s.lightCount++] = slot.light;
    }
    uint32_t now[kCaptureStateWords], before[kCaptureStateWords];
    // Compares the structure as an array of words, which needs its size to be kCaptureStateWords
    // times four. Floats are compared by their bits, so 0.0 and -0.0 count as different.
    std::memcpy(now, &s, sizeof now);
    std::memcpy(before, &r.state, sizeof before);
    std::vector<uint32_t> changed;
    // Until a state has been written, r.state says nothing about what the file holds, so every
    // word that is not zero is listed. This matches the reader, which starts from a zeroed state.
    for (uint32_t i = 0; i < kCaptureStateWords; ++i)
        if (now[i] != before[i] || !r.stateWritten) {
            if (now[i] == 0 && !r.stateWritten) continue; // the first record differs from zeros
            changed.push_back(i);
        }
    // The first state is written even when it has no words to list, because the reader refuses a
    // clear or draw with no state before it. Later on an unchanged state writes nothing, and the
    // draw uses the previous one.
    if (r.stateWritten && changed.empty()) return;
    r.stateWritten = true;
    r.state = s;
    Writer w(r.out);
    w.Begin(kState);
    w.Word(uint32_t(changed.size()));
    for (uint32_t i : changed) w.Word(i), w.Word(now[i]);
    w.End();
}

void Device::RecordClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    Recording* r = RecordingDue();
    if (!r) return;
    // Target and state come before the clear, which depends on both: the viewport bounds the area
    // cleared.
    RecordTarget(*r);
    RecordState(*r);
    Writer w(r->out);
    w.Begin(kClear);
    w.Word(flags), w.Word(color), w.Float(z), w.Word(stencil), w.Word(count);
    // Coordinates may be negative. The cast keeps their bits, so -1 is stored as 0xFFFFFFFF and
    // the reader's cast to int32_t turns it back into -1.
    for (DWORD i = 0; i < count; ++i)
        for (int32_t v : {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}) w.Word(uint32_t(v));
    w.End();
    ++r->calls;
}

// Writes what the draw depends on first (target, textures, buffers, state), each as records of its
// own, and only then the draw itself, which names them by id. Unchanged things write nothing, so a
// run of similar draws costs little more than the draw records.
void Device::RecordDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, const DrawSource& source)
{
    Recording* r = RecordingDue();
    if (!r) return;
    RecordTarget(*r);

    // The textures.
    uint32_t textureIds[D3D_MAX_STAGES] = {};
    // Every level and face is brought up to date, not only the first, since the draw may sample
    // any of them. An empty stage keeps id 0.
    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
        IDirect3DBaseTexture8* t = textures_[s];
        if (!t) continue;
        Surface* first = nullptr;
        if (auto* tex = dynamic_cast<Texture*>(t)) {
            for (auto& level : tex->levels) RecordSurface(*r, level.get());
            first = tex->levels[0].get();
        } else if (auto* cube = dynamic_cast<CubeTexture*>(t)) {
            for (auto& face : cube->faces) RecordSurface(*r, face.get());
            first = cube->faces[0].get();
        }
        if (first) textureIds[s] = r->ids[first->container->serial];
    }

    // The buffers: declared, then whatever was written since the file last
    // took their bytes.
    auto recordBuffer = [&](Buffer* b, bool index, DWORD format) {
        Writer w(r->out);
        if (!r->ids.count(b->serial)) {
            r->ids[b->serial] = ++r->buffers;
            w.Begin(kBuffer);
            for (uint32_t v : {r->buffers, uint32_t(index), format, b->usage, uint32_t(b->bytes.size())}) w.Word(v);
            w.End();
            // Marks the whole buffer as written, so the first bytes record covers all of it. Later
            // ones need to carry only what changed.
            b->dirtyBegin = 0, b->dirtyEnd = b->bytes.size();
        } else if (r->versions[b->serial] == b->version) {
            return r->ids[b->serial];
        }
        r->versions[b->serial] = b->version;
        // The range runs from dirtyBegin up to but not including dirtyEnd. If bytes 24 to 39 were
        // written, it is 24 and 40, and the record holds offset 24 and count 16. The reader
        // refuses a count of 0, so an empty range writes no record.
        if (b->dirtyEnd > b->dirtyBegin) {
            w.Begin(kBytes);
            w.Word(r->ids[b->serial]), w.Word(uint32_t(b->dirtyBegin)), w.Word(uint32_t(b->dirtyEnd - b->dirtyBegin));
            w.Bytes(b->bytes.data() + b->dirtyBegin, b->dirtyEnd - b->dirtyBegin);
            w.End();
        }
        // Starts a new range: from here the file holds the buffer as it is, and only later writes
        // have to be added.
        b->dirtyBegin = b->dirtyEnd = 0;
        return r->ids[b->serial];
    };
    uint32_t vb = 0, ib = 0;
    const bool stream = source.kind == D3D8Capture::Source::kStream ||
                        source.kind == D3D8Capture::Source::kIndexedStream;
    // Only the two stream sources read the bound buffers. The user memory sources carry their data
    // in the draw record and leave vb and ib at 0.
    if (stream) vb = recordBuffer(stream_, false, stream_->fvf);
    if (source.kind == D3D8Capture::Source::kIndexedStream) ib = recordBuffer(indices_, true, indices_->format);

    // May write palette, shader and state records, so it must come before the draw record is
    // begun.
    RecordState(*r);
    Writer w(r->out);
    w.Begin(kDraw);
    w.Word(type), w.Word(primitiveCount);
    for (uint32_t id : textureIds) w.Word(id);
    switch (source.kind) {
    case D3D8Capture::Source::kStream:
        // The literals 0 to 3 in this switch are the file's source numbers, which the reader casts
        // straight to D3D8Capture::Source. The enumerators must keep those values.
        w.Word(0), w.Word(vb), w.Word(streamStride_), w.Word(source.startVertex);
        break;
    case D3D8Capture::Source::kIndexedStream:
        // Stride and base vertex are the device's current settings and not arguments of the draw,
        // so they are stored with each draw.
        w.Word(1), w.Word(vb), w.Word(streamStride_), w.Word(ib), w.Word(baseVertex_), w.Word(source.minIndex);
        w.Word(source.vertexCount), w.Word(source.startIndex);
        break;
    case D3D8Capture::Source::kUser:
        w.Word(2), w.Word(source.userStride), w.Word(uint32_t(source.userVertexBytes));
        // Copied now because the memory belongs to the application, which is free to change it
        // once the draw call returns.
        w.Bytes(source.userVertices, source.userVertexBytes);
        break;
    case D3D8Capture::Source::kIndexedUser:
        w.Word(3), w.Word(source.userStride), w.Word(source.minIndex), w.Word(source.vertexCount);
        // Both byte counts come before the data, because the reader needs them to tell where the
        // vertices end and the indices begin.
        w.Word(source.indexFormat), w.Word(uint32_t(source.userVertexBytes)), w.Word(uint32_t(source.userIndexBytes));
        w.Bytes(source.userVertices, source.userVertexBytes);
        w.Bytes(source.userIndices, source.userIndexBytes);
        break;
    }
    w.End();
    ++r->calls;
}

// Needs neither target nor state, since a copy depends on neither. The destination's contents are
// recorded along with the source's, because a copy of part of a surface leaves the rest of it
// showing.
void Device::RecordCopy(Surface* src, Surface* dst, const RECT* rects, UINT count, const POINT* points)
{
    Recording* r = RecordingDue();
    if (!r) return;
    RecordSurface(*r, src);
    RecordSurface(*r, dst);
    Writer w(r->out);
    w.Begin(kCopy);
    w.Word(r->ids[src->serial]), w.Word(r->ids[dst->serial]);
    // A count of 0 means no rectangles were given, and the player then passes null. Points are
    // written only together with rectangles, one for each.
    w.Word(rects ? count : 0), w.Word(rects && points ? 1 : 0);
    for (UINT i = 0; rects && i < count; ++i)
        for (int32_t v : {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom}) w.Word(uint32_t(v));
    for (UINT i = 0; rects && points && i < count; ++i) w.Word(uint32_t(points[i].x)), w.Word(uint32_t(points[i].y));
    w.End();
    ++r->calls;
}

// Ends the recording: adds the present record, writes the same bytes under every name that was
// due, and reports the outcome on stderr. Whether it was written, had failed or was never due, the
// recording is dropped, so that the next frame starts afresh.
void Device::RecordPresent(Surface* surface, const Frame& shown)
{
    Recording* r = RecordingDue();
    if (r) {
        // Writes the contents once more if the surface was changed after the last record that
        // covered it, so that the replayed picture matches the hash below.
        RecordSurface(*r, surface);
        Writer w(r->out);
        w.Begin(kPresent);
        w.Word(r->ids[surface->serial]);
        // The hash of the picture shown, kept so that a replay can be compared with what was seen
        // when recording.
        const uint64_t hash = FrameHash(shown);
        w.Word(uint32_t(hash)), w.Word(uint32_t(hash >> 32));
        w.End();
        std::error_code ignored; // a folder that cannot be made fails the writes below
        std::filesystem::create_directories(r->dir, ignored);
        for (const std::string& name : r->names) {
            const std::string file = r->dir + "/" + name + ".draws";
            std::FILE* f = std::fopen(file.c_str(), "wb");
            const bool ok = f && std::fwrite(r->out.data(), 1, r->out.size(), f) == r->out.size();
            if (f && std::fclose(f) != 0) std::remove(file.c_str());
            if (ok)
                std::fprintf(stderr, "[capture] %s draws %u calls %s\n", name.c_str(), r->calls, file.c_str());
            else
                std::fprintf(stderr, "capture: cannot write \"%s\"\n", file.c_str());
        }
    } else if (recording_) {
        for (const std::string& name : recording_->names)
            std::fprintf(stderr, "capture: the draws of %s are not kept: %s\n", name.c_str(),
                         recording_->failure.c_str());
    }
    DropRecording();
}

} // namespace plat::d3d8

// ---- reading -------------------------------------------------------------------------

namespace {

// The words of one record, read with bounds checks: a read past the end
// sets `bad` and gives zeros.
class Reader {
public:
    // Only looks at the bytes, so the file's buffer must outlive the reader.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Word()
    {
        // at_ never passes size_, so the subtraction cannot wrap. On failure at_ moves to the end
        // and every later Word fails too, which lets a caller read a row of fields and check `bad`
        // once afterwards.
        if (size_ - at_ < 4) {
            bad = true;
            at_ = size_;
            return 0;
        }
        const uint8_t* p = data_ + at_;
        at_ += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    float Float()
    {
        uint32_t w = Word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // n bytes (then the padding to a word); false when fewer are left.
    bool Bytes(size_t n, std::vector<uint8_t>* out)
    {
        // Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
        const size_t padded = (n + 3) & ~size_t(3);
        // n is tested by itself first because n + 3 can wrap where size_t has 32 bits: 0xFFFFFFFE
        // would round to 0 and pass the second test.
        if (n > size_ - at_ || padded > size_ - at_) {
            bad = true;
            return false;
        }
        out->assign(data_ + at_, data_ + at_ + n);
        at_ += padded;
        return true;
    }
    size_t Left() const { return size_ - at_; }
    bool bad = false;

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Relies on the primitive types being numbered without gaps from point list to triangle fan, 1 to
// 6.
bool KnownPrimitive(D3DPRIMITIVETYPE t) { return t >= D3DPT_POINTLIST && t <= D3DPT_TRIANGLEFAN; }

// The bytes a surface's contents record holds.
size_t ContentsSize(const D3D8Capture::Surface& s)
{
    // The format must be a known one, as info is used without a test. The reader makes sure of
    // this when the surface is declared.
    const RsFormatInfo* info = RsFormat_Info(s.format);
    // Four bytes of depth and one of stencil per pixel: 640 x 480 with stencil gives 307,200 x 5 =
    // 1,536,000 bytes.
    if (s.depth) return size_t(s.width) * s.height * (4 + (info->stencil ? 1 : 0));
    return size_t(RsFormat_Pitch(s.format, s.width)) * RsFormat_Rows(s.format, s.height);
}

} // namespace

// Checks and collects everything in a local capture and hands it over only at the end, so on
// failure *out is unchanged and *why tells the reason. The player indexes its arrays with ids and
// counts from the capture without testing them, so a new field used that way has to be checked
// here.
bool D3D8_ReadCapture(const std::string& path, D3D8Capture* out, std::string* why)
{
    std::string ignored;
    if (!why) why = &ignored;
    std::ifstream in(path, std::ios::binary);
    if (!in) return *why = "cannot open \"" + path + "\"", false;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), kMagic, 8) != 0) return *why = "not a recorded frame", false;
    Reader head(file.data() + 8, 4);
    const uint32_t version = head.Word();
    if (version != 1 && version != kVersion) return *why = "unknown recorded frame version", false;

    D3D8Capture c;
    // The running state. Each state record changes some of its words and a full copy goes into
    // c.states, so the player can take any state without adding up the earlier ones.
    D3D8CaptureState state{};
    bool presented = false;
    size_t at = 12;
    // `at` moves on only after a record has been accepted, so the message gives the start of the
    // record at fault.
    auto fail = [&](const std::string& what) {
        *why = what + " (record at byte " + std::to_string(at) + ")";
        return false;
    };
    // Ids count from 1 and are the position in the list plus one. Zero is refused here, so fields
    // where 0 means none need their own test first.
    auto surfaceId = [&](uint32_t id) { return id >= 1 && id <= c.surfaces.size(); };
    auto colourSurface = [&](uint32_t id) { return surfaceId(id) && !c.surfaces[id - 1].depth; };
    auto bufferId = [&](uint32_t id, bool index) {
        return id >= 1 && id <= c.buffers.size() && c.buffers[id - 1].index == index;
    };
    while (at < file.size()) {
        if (presented) return fail("records after the present");
        if (file.size() - at < 8) return fail("cut short");
        Reader rec(file.data() + at, 8);
        // The two are read in this order because each declarator is complete before the next
        // begins. The other declarations that read several words in one statement rely on the same
        // rule.
        const uint32_t tag = rec.Word(), length = rec.Word();
        // At least 8 bytes are left at this point, so the subtraction cannot wrap.
        if (length % 4 || length > file.size() - at - 8) return fail("record longer than the file");
        // Sees this record's payload and no more, so a wrong count inside it cannot reach into the
        // next record.
        Reader r(file.data() + at + 8, length);
        D3D8Capture::Call call;
        switch (tag) {
        case kSurface: {
            D3D8Capture::Surface s;
            s.id = r.Word(), s.format = r.Word(), s.width = r.Word(), s.height = r.Word(), s.usage = r.Word();
            s.depth = r.Word() != 0;
            const RsFormatInfo* info = RsFormat_Info(s.format);
            // Ids must come as 1, 2, 3 and so on, which is what allows the rest of the code to use
            // id - 1 as an index.
            if (s.id != c.surfaces.size() + 1) return fail("surface ids out of order");
            if (!info || info->depth != s.depth || s.width == 0 || s.height == 0 || s.width > kMaxEdge ||
                s.height > kMaxEdge)
                return fail("bad surface");
            c.surfaces.push_back(s);
            break;
        }
        case kTexture: {
            D3D8Capture::Texture t;
            t.id = r.Word(), t.cube = r.Word() != 0, t.format = r.Word(), t.usage = r.Word(), t.width = r.Word();
            t.height = r.Word(), t.levels = r.Word();
            const RsFormatInfo* info = RsFormat_Info(t.format);
            if (t.id != c.textures.size() + 1) return fail("texture ids out of order");
            // A texture with an edge of 4096 has at most 13 levels, from 4096 down to 1. Faces of
            // a cube are square.
            if (!info || info->depth || t.width == 0 || t.height == 0 || t.width > kMaxEdge || t.height > kMaxEdge ||
                t.levels == 0 || t.levels > 13 || (t.cube && t.width != t.height))
                return fail("bad texture");
            const uint32_t count = t.levels * (t.cube ? 6 : 1);
            // Compared before the loop, so the ids listed are exactly as many as the levels and
            // faces call for.
            if (r.Left() != size_t(count) * 4) return fail("bad texture");
            for (uint32_t i = 0; i < count; ++i) {
                // Levels run fastest: in a cube of 3 levels, entry 7 is level 1 of face 2.
                const uint32_t level = i % t.levels;
                D3D8Capture::Surface s;
                s.id = r.Word();
                if (s.id != c.surfaces.size() + 1) return fail("surface ids out of order");
                s.format = t.format, s.usage = t.usage, s.texture = t.id;
                // An edge stops at 1 while the other goes on halving: an 8 x 2 texture has levels
                // 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
                s.width = std::max(1u, t.width >> level), s.height = std::max(1u, t.height >> level);
                c.surfaces.push_back(s);
                t.surfaces.push_back(s.id);
            }
            c.textures.push_back(std::move(t));
            break;
        }
        case kContents: {
            call.kind = D3D8Capture::Call::kContents;
            call.a = r.Word();
            if (!surfaceId(call.a)) return fail("contents of an unknown surface");
            const size_t size = ContentsSize(c.surfaces[call.a - 1]);
            // The size must match exactly. Upload copies these bytes into the surface without
            // comparing sizes again.
            if (r.Left() != ((size + 3) & ~size_t(3)) || !r.Bytes(size, &call.bytes)) return fail("bad contents");
            break;
        }
        case kBuffer: {
            D3D8Capture::Buffer b;
            b.id = r.Word(), b.index = r.Word() != 0, b.format = r.Word(), b.usage = r.Word(), b.length = r.Word();
            if (b.id != c.buffers.size() + 1) return fail("buffer ids out of order");
            if (b.length == 0 || b.length > kMaxBuffer ||
                (b.index && b.format != D3DFMT_INDEX16 && b.format != D3DFMT_INDEX32))
                return fail("bad buffer");
            c.buffers.push_back(b);
            break;
        }
        case kBytes: {
            call.kind = D3D8Capture::Call::kBufferData;
            call.a = r.Word(), call.b = r.Word();
            const uint32_t count = r.Word();
            if (call.a < 1 || call.a > c.buffers.size()) return fail("bytes of an unknown buffer");
            // The offset is tested first, then the count against what remains, so no sum can
            // overflow. In a buffer of 100 bytes, offset 96 with count 8 is refused because only 4
            // are left.
            if (count == 0 || call.b > c.buffers[call.a - 1].length || count > c.buffers[call.a - 1].length - call.b ||
                !r.Bytes(count, &call.bytes))
                return fail("bad buffer bytes");
            break;
        }
        case kPalette:
            call.kind = D3D8Capture::Call::kPalette;
            call.a = r.Word();
            // The entries are 256 x 4 = 1024 bytes, which Play copies into an array of the same
            // size.
            if (call.a > 0xFFFF || !r.Bytes(256 * sizeof(PALETTEENTRY), &call.bytes)) return fail("bad palette");
            break;
        case kTarget:
            call.kind = D3D8Capture::Call::kTarget;
            call.a = r.Word(), call.b = r.Word();
            // The depth id may be 0 for none; any other value must name a depth surface, just as
            // the colour id must name one that is not.
            if (!colourSurface(call.a) || (call.b && (!surfaceId(call.b) || !c.surfaces[call.b - 1].depth)))
                return fail("bad target");
            break;
        case kState: {
            call.kind = D3D8Capture::Call::kState;
            const uint32_t count = r.Word();
            if (count > kCaptureStateWords || r.Left() != size_t(count) * 8) return fail("bad state");
            uint32_t words[kCaptureStateWords];
            // Starts from the previous state, as the record lists only the differences.
            std::memcpy(words, &state, sizeof words);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t index = r.Word(), value = r.Word();
                if (index >= kCaptureStateWords) return fail("bad state");
                words[index] = value;
                // The player uses this list to set the changed words alone instead of comparing
                // the whole state.
                call.changed.push_back(index);
            }
            std::memcpy(&state, words, sizeof words);
            // Both values are used as bounds or indices by the player: lightCount over the light
            // array, and pixelShader, where 0 is none, into the shader handles.
            if (state.lightCount > kCaptureLights || state.pixelShader > c.shaders.size()) return fail("bad state");
            c.states.push_back(state);
            break;
        }
        case kClear: {
            call.kind = D3D8Capture::Call::kClear;
            call.flags = r.Word(), call.colour = r.Word(), call.z = r.Float(), call.stencil = r.Word();
            const uint32_t count = r.Word();
            // Four words per rectangle. An impossible count fails here, before the loop adds
            // anything.
            if (r.Left() != size_t(count) * 16) return fail("bad clear");
            for (uint32_t i = 0; i < count; ++i) {
                D3DRECT rect;
                rect.x1 = int32_t(r.Word()), rect.y1 = int32_t(r.Word()), rect.x2 = int32_t(r.Word());
                rect.y2 = int32_t(r.Word());
                call.rects.push_back(rect);
            }
            break;
        }
        case kDraw: {
            call.kind = D3D8Capture::Call::kDraw;
            call.type = r.Word(), call.primitives = r.Word();
            for (uint32_t& t : call.textures) {
                t = r.Word();
                if (t > c.textures.size()) return fail("draw with an unknown texture");
            }
            const uint32_t source = r.Word();
            // Tested before the cast, so the switch below meets only the four known sources.
            if (!KnownPrimitive(call.type) || source > 3) return fail("bad draw");
            call.source = D3D8Capture::Source(source);
            switch (call.source) {
            case D3D8Capture::Source::kStream:
                call.vertexBuffer = r.Word(), call.stride = r.Word(), call.startVertex = r.Word();
                if (!bufferId(call.vertexBuffer, false)) return fail("draw from an unknown buffer");
                break;
            case D3D8Capture::Source::kIndexedStream:
                call.vertexBuffer = r.Word(), call.stride = r.Word(), call.indexBuffer = r.Word();
                call.baseVertex = r.Word(), call.minIndex = r.Word(), call.vertexCount = r.Word();
                call.startIndex = r.Word();
                if (!bufferId(call.vertexBuffer, false) || !bufferId(call.indexBuffer, true))
                    return fail("draw from an unknown buffer");
                break;
            case D3D8Capture::Source::kUser:
                call.stride = r.Word(), call.vertexBytes = r.Word();
                if (!r.Bytes(call.vertexBytes, &call.bytes)) return fail("bad draw");
                break;
            case D3D8Capture::Source::kIndexedUser: {
                call.stride = r.Word(), call.minIndex = r.Word(), call.vertexCount = r.Word();
                call.indexFormat = r.Word(), call.vertexBytes = r.Word();
                const uint32_t indexBytes = r.Word();
                std::vector<uint8_t> indices;
                if ((call.indexFormat != D3DFMT_INDEX16 && call.indexFormat != D3DFMT_INDEX32) ||
                    !r.Bytes(call.vertexBytes, &call.bytes) || !r.Bytes(indexBytes, &indices))
                    return fail("bad draw");
                // The indices go directly behind the vertices, without the padding they have in
                // the file. The player finds them at bytes + vertexBytes.
                call.bytes.insert(call.bytes.end(), indices.begin(), indices.end());
                break;
            }
            }
            if (c.states.empty()) return fail("draw before any state");
            break;
        }
        case kCopy: {
            call.kind = D3D8Capture::Call::kCopy;
            call.a = r.Word(), call.b = r.Word();
            const uint32_t count = r.Word(), withPoints = r.Word();
            // A rectangle takes 16 bytes and a point 8, so two rectangles with points need 48.
            // withPoints is known to be 0 or 1 before it is used as a factor.
            if (!colourSurface(call.a) || !colourSurface(call.b) || withPoints > 1 ||
                r.Left() != size_t(count) * (16 + 8 * withPoints))
                return fail("bad copy");
            for (uint32_t i = 0; i < count; ++i) {
                RECT rect;
                rect.left = int32_t(r.Word()), rect.top = int32_t(r.Word()), rect.right = int32_t(r.Word());
                rect.bottom = int32_t(r.Word());
                call.copyRects.push_back(rect);
            }
            for (uint32_t i = 0; withPoints && i < count; ++i) {
                POINT p;
                p.x = int32_t(r.Word()), p.y = int32_t(r.Word());
                call.copyPoints.push_back(p);
            }
            break;
        }
        case kShader: {
            // Compiled here to refuse a stream the device would; read from a
            // copy as long as the longest stream taken, so that a stream
            // without its end cannot lead the compiler past the record.
            D3D8Capture::Shader s;
            s.id = r.Word();
            if (s.id != c.shaders.size() + 1) return fail("shader ids out of order");
            if (version < 2 || r.Left() == 0 || r.Left() > size_t(kRsShaderMaxTokens) * 4) return fail("bad shader");
            std::vector<DWORD> padded(kRsShaderMaxTokens, 0);
            // Each turn takes one word of a payload that is a whole number of words, so the loop
            // ends at exactly zero. The length test above keeps i within `padded`.
            for (size_t i = 0; r.Left() > 0; ++i) s.tokens.push_back(padded[i] = r.Word());
            const std::shared_ptr<const RsShaderProgram> program = RsShader_Compile(padded.data(), nullptr);
            // The compiled program has to be as long as the record: extra words behind the end
            // token are refused, and so is a stream whose end was found only outside it.
            if (!program || program->tokens.size() != s.tokens.size()) return fail("bad shader");
            c.shaders.push_back(std::move(s));
            break;
        }
        case kPresent:
            c.presented = r.Word();
            // Low word first, as RecordPresent wrote it. Separate statements fix the order of the
            // two reads.
            c.presentedHash = r.Word();
            c.presentedHash |= uint64_t(r.Word()) << 32;
            if (!colourSurface(c.presented)) return fail("bad present");
            presented = true;
            break;
        default: return fail("unknown record " + std::to_string(tag));
        }
        // The common check for all records: `bad` means the payload was too short for the fields
        // read, and anything left over means it was too long. Cases without a length test of their
        // own depend on it.
        if (r.bad || r.Left() != 0) return fail("record of the wrong length");
        // Declarations and the present are kept in lists and fields of their own. The rest become
        // calls, played in file order.
        if (tag != kSurface && tag != kTexture && tag != kBuffer && tag != kShader && tag != kPresent) {
            if (call.kind == D3D8Capture::Call::kClear || call.kind == D3D8Capture::Call::kDraw) {
                if (c.states.empty()) return fail("call before any state");
                // A clear or draw refers to the newest state read so far, by its index in
                // c.states.
                call.state = uint32_t(c.states.size() - 1);
            } else if (call.kind == D3D8Capture::Call::kState) {
                call.state = uint32_t(c.states.size() - 1);
            }
            c.calls.push_back(std::move(call));
        }
        at += 8 + length;
    }
    // The present is the last record written, so a file without one is incomplete even if each of
    // its records is sound.
    if (!presented) return *why = "cut short: no present", false;
    *out = std::move(c);
    return true;
}

// ---- playing ---------------------------------------------------------------------------

D3D8CapturePlayer::~D3D8CapturePlayer()
{
    if (device_) {
        // Everything is unbound first, so the device no longer refers to what is released and
        // deleted below. The device is neither released here nor given a reference in Prepare, so
        // it must outlive the player.
        for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) device_->SetTexture(s, nullptr);
        device_->SetStreamSource(0, nullptr, 0);
        device_->SetIndices(nullptr, 0);
        device_->SetRenderTarget(nullptr, nullptr);
        device_->SetPixelShader(0);
        // After a Prepare that stopped early, some handles and pointers are still zero. These are
        // skipped here and in the loops below.
        for (DWORD handle : shaders_)
            if (handle) device_->DeletePixelShader(handle);
    }
    for (auto* s : surfaces_)
        if (s) s->Release();
    for (auto* t : textures_)
        if (t) t->Release();
    for (auto* b : vertexBuffers_)
        if (b) b->Release();
    for (auto* b : indexBuffers_)
        if (b) b->Release();
}

// Creates each surface, texture, shader and buffer of the capture on the device, fills in the
// starting contents, and works out what Play must give back before each run. The capture is not
// copied: restore_ and bufferRestore_ point into its calls, so it must stay in place and unchanged
// while the player is used.
bool D3D8CapturePlayer::Prepare(IDirect3DDevice8* device, const D3D8Capture& capture, std::string* why)
{
    std::string ignored;
    if (!why) why = &ignored;
    // One capture per player. device_ is set before anything is created, so a Prepare that failed
    // cannot be tried again on the same object.
    if (device_) return *why = "already prepared", false;
    device_ = device;
    capture_ = &capture;
    const size_t surfaceCount = capture.surfaces.size();
    surfaces_.assign(surfaceCount, nullptr);
    restore_.assign(surfaceCount, nullptr);

    for (const D3D8Capture::Texture& t : capture.textures) {
        // Direct3D 8 allows render target textures only in the default pool. The others are
        // managed, which lets Upload lock them.
        const D3DPOOL pool = (t.usage & D3DUSAGE_RENDERTARGET) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        IDirect3DBaseTexture8* made = nullptr;
        if (t.cube) {
            IDirect3DCubeTexture8* cube = nullptr;
            if (device->CreateCubeTexture(t.width, t.levels, t.usage, t.format, pool, &cube) != D3D_OK)
                return *why = "the device refused a cube texture", false;
            // Undoes the order of the file: with 3 levels, entry 7 is face 2, level 1. Each
            // surface obtained here holds a reference that the destructor releases, besides the
            // one on the texture itself.
            for (uint32_t i = 0; i < t.surfaces.size(); ++i)
                cube->GetCubeMapSurface(i / t.levels, i % t.levels, &surfaces_[t.surfaces[i] - 1]);
            made = cube;
        } else {
            IDirect3DTexture8* tex = nullptr;
            if (device->CreateTexture(t.width, t.height, t.levels, t.usage, t.format, pool, &tex) != D3D_OK)
                return *why = "the device refused a texture", false;
            for (uint32_t i = 0; i < t.surfaces.size(); ++i) tex->GetSurfaceLevel(i, &surfaces_[t.surfaces[i] - 1]);
            made = tex;
        }
        textures_.push_back(made);
    }
    for (const D3D8Capture::Surface& s : capture.surfaces) {
        // Surfaces of a texture were filled in by the loop above.
        if (s.texture) continue;
        IDirect3DSurface8** slot = &surfaces_[s.id - 1];
        HRESULT hr = s.depth ? device->CreateDepthStencilSurface(s.width, s.height, s.format, 0, slot)
                     : (s.usage & D3DUSAGE_RENDERTARGET)
                         ? device->CreateRenderTarget(s.width, s.height, s.format, 0, 0, slot)
                         : device->CreateImageSurface(s.width, s.height, s.format, slot);
        if (hr != D3D_OK) return *why = "the device refused a surface", false;
    }
    shaders_.assign(capture.shaders.size(), 0);
    for (const D3D8Capture::Shader& s : capture.shaders)
        if (device->CreatePixelShader(s.tokens.data(), &shaders_[s.id - 1]) != D3D_OK)
            return *why = "the device refused a pixel shader", false;
    // Both lists are as long as the list of buffers, and a buffer fills its slot in just one of
    // them. A buffer id therefore indexes either list, and PlayBytes tells the kind by which slot
    // is not null.
    vertexBuffers_.assign(capture.buffers.size(), nullptr);
    indexBuffers_.assign(capture.buffers.size(), nullptr);
    for (const D3D8Capture::Buffer& b : capture.buffers) {
        HRESULT hr = b.index ? device->CreateIndexBuffer(b.length, b.usage, b.format, D3DPOOL_MANAGED,
                                                         &indexBuffers_[b.id - 1])
                             : device->CreateVertexBuffer(b.length, b.usage, b.format, D3DPOOL_MANAGED,
                                                          &vertexBuffers_[b.id - 1]);
        if (hr != D3D_OK) return *why = "the device refused a buffer", false;
    }

    // What everything holds when the frame begins: the first contents of
    // each surface and the first bytes of each buffer.  Those the frame
    // changes are given them again before each play.
    std::vector<bool> seen(surfaceCount, false), written(surfaceCount, false);
    std::vector<bool> bufferSeen(capture.buffers.size(), false);
    initial_.assign(capture.calls.size(), false);
    for (size_t i = 0; i < capture.calls.size(); ++i) {
        const D3D8Capture::Call& call = capture.calls[i];
        switch (call.kind) {
        case D3D8Capture::Call::kContents:
            if (!seen[call.a - 1]) {
                seen[call.a - 1] = true;
                // Marks a call whose work is done before the frame starts, so Play passes over it
                // when it comes to it.
                initial_[i] = true;
                // Noted for every surface for now. The end of this function drops those the frame
                // leaves as they were.
                restore_[call.a - 1] = &call.bytes;
                if (!Upload(call.a, call.bytes)) return *why = "cannot fill a surface", false;
            } else {
                // A second contents record means the surface changes during the frame, so a replay
                // has to begin by putting the first contents back.
                written[call.a - 1] = true;
            }
            break;
        case D3D8Capture::Call::kBufferData:
            if (!bufferSeen[call.a - 1]) {
                bufferSeen[call.a - 1] = true;
                initial_[i] = true;
                bufferRestore_.push_back(&call);
            }
            break;
        case D3D8Capture::Call::kTarget:
            // Being set as a target counts as being written, whether or not a draw follows.
            written[call.a - 1] = true;
            if (call.b) written[call.b - 1] = true;
            break;
        case D3D8Capture::Call::kCopy: written[call.b - 1] = true; break;
        default: break;
        }
    }
    // A surface the frame clears whole before anything reads it needs
    // nothing given back.
    std::vector<bool> decided(surfaceCount, false);
    // The target in force at each call, followed through the frame in this second pass.
    uint32_t colour = 0, depth = 0;
    // The first use settles a surface: once it has been read, drawn to or partly cleared, a later
    // full clear no longer makes its starting contents needless.
    auto use = [&](uint32_t id) {
        if (id) decided[id - 1] = true;
    };
    for (const D3D8Capture::Call& call : capture.calls) {
        switch (call.kind) {
        case D3D8Capture::Call::kTarget: colour = call.a, depth = call.b; break;
        case D3D8Capture::Call::kClear: {
            const D3DVIEWPORT8& vp = capture.states[call.state].viewport;
            auto whole = [&](uint32_t id, DWORD need) {
                const D3D8Capture::Surface& s = capture.surfaces[id - 1];
                // Takes a clear as whole only if it has no rectangles, clears all the parts asked
                // for, and the viewport covers the surface exactly. On a 640 x 480 target, a
                // viewport of 640 x 400 leaves 80 rows of old contents, so those must be restored.
                if (!decided[id - 1] && call.rects.empty() && (call.flags & need) == need && vp.X == 0 && vp.Y == 0 &&
                    vp.Width == s.width && vp.Height == s.height) {
                    decided[id - 1] = true;
                    written[id - 1] = false;
                }
            };
            if (colour) whole(colour, D3DCLEAR_TARGET);
            if (depth) {
                const bool stencil = RsFormat_Info(capture.surfaces[depth - 1].format)->stencil;
                // With a stencil, both parts must be cleared at once, since restoring brings back
                // both together.
                whole(depth, D3DCLEAR_ZBUFFER | (stencil ? D3DCLEAR_STENCIL : 0));
            }
            // Comes after the test, so that a clear which was not whole counts as an ordinary use.
            use(colour), use(depth);
            break;
        }
        case D3D8Capture::Call::kDraw:
            use(colour), use(depth);
            // Any level or face may be sampled, so all surfaces of a bound texture count as read.
            for (uint32_t t : call.textures)
                if (t)
                    for (uint32_t s : capture.textures[t - 1].surfaces) use(s);
            break;
        // The destination counts as used as well, because a copy may cover only part of it.
        case D3D8Capture::Call::kCopy: use(call.a), use(call.b); break;
        default: break;
        }
    }
    for (size_t s = 0; s < surfaceCount; ++s)
        if (!written[s]) restore_[s] = nullptr;
    // Also checks the path Play takes: the same list is played again before each run, for every
    // buffer that has bytes, changed or not.
    for (const D3D8Capture::Call* call : bufferRestore_) PlayBytes(*call);
    return true;
}

bool D3D8CapturePlayer::Upload(uint32_t id, const std::vector<uint8_t>& bytes)
{
    const D3D8Capture::Surface& s = capture_->surfaces[id - 1];
    IDirect3DSurface8* surface = surfaces_[id - 1];
    if (s.depth) {
        // Depth is not lockable through the interface: filled in place.
        auto* own = dynamic_cast<plat::d3d8::Surface*>(surface);
        // The depth can only be reached in this device's own surface class. With a surface of
        // another kind the upload fails.
        if (!own) return false;
        // Draws still under way may be using this depth, so they are completed before it is
        // overwritten.
        Rs_Finish();
        std::memcpy(own->depth.data(), bytes.data(), own->depth.size() * sizeof(float));
        if (!own->stencil.empty())
            std::memcpy(own->stencil.data(), bytes.data() + own->depth.size() * sizeof(float), own->stencil.size());
        // Written past the device: what it knew cleared is gone.
        if (own->device) own->device->ForgetClearedDepth();
        return true;
    }
    D3DLOCKED_RECT lr;
    if (surface->LockRect(&lr, nullptr, 0) != D3D_OK) return false;
    // Copied as one block and not row by row, so the locked rows must lie RsFormat_Pitch bytes
    // apart, as they do in the file.
    std::memcpy(lr.pBits, bytes.data(), bytes.size());
    surface->UnlockRect();
    return true;
}

void D3D8CapturePlayer::PlayBytes(const D3D8Capture::Call& call)
{
    // One of the two pointers is null, as each buffer is of one kind, so the kind need not be
    // looked up.
    IDirect3DVertexBuffer8* vb = vertexBuffers_[call.a - 1];
    IDirect3DIndexBuffer8* ib = indexBuffers_[call.a - 1];
    BYTE* p = nullptr;
    const UINT size = UINT(call.bytes.size());
    if (vb && vb->Lock(call.b, size, &p, 0) == D3D_OK) {
        std::memcpy(p, call.bytes.data(), size);
        vb->Unlock();
    } else if (ib && ib->Lock(call.b, size, &p, 0) == D3D_OK) {
        std::memcpy(p, call.bytes.data(), size);
        ib->Unlock();
    }
}

// Sets the words of the state that changed (all of them when the device's
// state is not known).
void D3D8CapturePlayer::ApplyState(const D3D8CaptureState& s, const std::vector<uint32_t>* changed)
{
    uint32_t now[kCaptureStateWords], before[kCaptureStateWords];
    std::memcpy(now, &s, sizeof now);
    std::memcpy(before, &applied_, sizeof before);
    // Play passes null for the first state of each run: the device then still has the last state
    // of the run before, which the record's own list knows nothing about. The list is made here
    // instead, from a comparison with applied_, or from all words if nothing was applied yet.
    if (!appliedValid_ || !changed) {
        differing_.clear(); // keeps its room from play to play
        for (uint32_t i = 0; i < kCaptureStateWords; ++i)
            if (!appliedValid_ || now[i] != before[i]) differing_.push_back(i);
        changed = &differing_;
    }
    // Word positions where one group of the structure ends and the next begins. The chain of tests
    // below depends on the order of the members, so moving a member of D3D8CaptureState means
    // changing both. kRender is the first word after the render states, and the next four names
    // work the same way.
    constexpr uint32_t kRender = offsetof(D3D8CaptureState, stageStates) / 4;
    constexpr uint32_t kStage = offsetof(D3D8CaptureState, world) / 4;
    constexpr uint32_t kMatrices = offsetof(D3D8CaptureState, material) / 4;
    constexpr uint32_t kMaterial = offsetof(D3D8CaptureState, viewport) / 4;
    constexpr uint32_t kViewport = offsetof(D3D8CaptureState, fvf) / 4;
    constexpr uint32_t kFvf = offsetof(D3D8CaptureState, fvf) / 4;
    constexpr uint32_t kPaletteWord = offsetof(D3D8CaptureState, palette) / 4;
    constexpr uint32_t kShaderWord = offsetof(D3D8CaptureState, pixelShader) / 4;
    bool matrices[3 + D3D_MAX_STAGES] = {};
    bool material = false, viewport = false, lights = false, constants = false;
    for (uint32_t i : *changed) {
        if (i < kRender) {
            // The render states come first in the structure, so the word's index is the number of
            // the render state.
            device_->SetRenderState(i, now[i]);
        } else if (i < kStage) {
            // The stages lie one after another, D3DTSS_COUNT words each: word 2 * D3DTSS_COUNT + 3
            // is state 3 of stage 2.
            const uint32_t k = i - kRender;
            device_->SetTextureStageState(k / D3DTSS_COUNT, k % D3DTSS_COUNT, now[i]);
        } else if (i < kMatrices) {
            // Sixteen words to a matrix: word 37 of this group belongs to matrix 2, the
            // projection. Numbers from 3 up are the texture matrices. A matrix is only marked here
            // and set once below, however many of its words changed.
            matrices[(i - kStage) / 16] = true;
        } else if (i < kMaterial) {
            material = true;
        } else if (i < kViewport) {
            viewport = true;
        } else if (i == kFvf) {
            device_->SetVertexShader(now[i]);
        } else if (i == kPaletteWord) {
            device_->SetCurrentTexturePalette(now[i]);
        } else if (i < kShaderWord) {
            lights = true;
        } else if (i == kShaderWord) {
            // Turns the file's shader id into the handle this device gave it; 0 turns the shader
            // off.
            device_->SetPixelShader(now[i] ? shaders_[now[i] - 1] : 0);
        } else {
            constants = true;
        }
    }
    const D3DMATRIX* const sources[3] = {&s.world, &s.view, &s.projection};
    const D3DTRANSFORMSTATETYPE kinds[3] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    for (int m = 0; m < 3; ++m)
        if (matrices[m]) device_->SetTransform(kinds[m], sources[m]);
    for (DWORD t = 0; t < D3D_MAX_STAGES; ++t)
        if (matrices[3 + t]) device_->SetTransform(D3DTS_TEXTURE0 + t, &s.texture[t]);
    if (constants) device_->SetPixelShaderConstant(0, s.shaderConstants, kRsShaderConstants);
    if (material) device_->SetMaterial(&s.material);
    if (viewport) device_->SetViewport(&s.viewport);
    if (lights) {
        // Recorded lights are packed from 0, so their index here is the light number on the
        // device.
        for (DWORD l = 0; l < s.lightCount; ++l) {
            device_->SetLight(l, &s.lights[l]);
            device_->LightEnable(l, 1);
        }
        // Turns off the lights left on by the state before: going from three lights to one
        // disables numbers 1 and 2.
        for (DWORD l = s.lightCount; l < lightsEnabled_; ++l) device_->LightEnable(l, 0);
        lightsEnabled_ = s.lightCount;
    }
    // Remembered beyond the end of the run, so that the next one can begin with a comparison.
    applied_ = s;
    appliedValid_ = true;
}

// Plays the frame once and returns how many calls the device refused. A refused call does not stop
// the run. Surfaces and buffers are put back to their starting contents first, so the frame can be
// played again and again.
uint32_t D3D8CapturePlayer::Play()
{
    if (!device_) return 0;
    const D3D8Capture& c = *capture_;
    for (size_t s = 0; s < restore_.size(); ++s)
        if (restore_[s]) Upload(uint32_t(s + 1), *restore_[s]);
    for (const D3D8Capture::Call* call : bufferRestore_) PlayBytes(*call);
    uint32_t refused = 0;
    firstRefused_ = SIZE_MAX;
    bool first = true;
    IDirect3DBaseTexture8* bound[D3D_MAX_STAGES] = {};
    // Matches the empty `bound` list above. Without it, a texture left from the run before would
    // stay in a stage where the first draw has none.
    for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) device_->SetTexture(s, nullptr);
    const bool scene = device_->BeginScene() == D3D_OK;
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const D3D8Capture::Call& call = c.calls[i];
        auto check = [&](HRESULT hr) {
            // The count rises with each refusal, but only the first one notes its call, which
            // Refusal describes later.
            if (hr != D3D_OK && refused++ == 0) firstRefused_ = i;
        };
        switch (call.kind) {
        case D3D8Capture::Call::kContents:
            // The tests run from left to right, so refused goes up only when an upload was tried
            // and failed.
            if (!initial_[i] && !Upload(call.a, call.bytes) && refused++ == 0) firstRefused_ = i;
            break;
        case D3D8Capture::Call::kBufferData:
            if (!initial_[i]) PlayBytes(call);
            break;
        case D3D8Capture::Call::kPalette: {
            PALETTEENTRY entries[256];
            std::memcpy(entries, call.bytes.data(), sizeof entries);
            check(device_->SetPaletteEntries(call.a, entries));
            break;
        }
        case D3D8Capture::Call::kTarget:
            check(device_->SetRenderTarget(surfaces_[call.a - 1], call.b ? surfaces_[call.b - 1] : nullptr));
            break;
        case D3D8Capture::Call::kState:
            ApplyState(c.states[call.state], first ? nullptr : &call.changed);
            first = false;
            break;
        case D3D8Capture::Call::kClear:
            check(device_->Clear(DWORD(call.rects.size()), call.rects.empty() ? nullptr : call.rects.data(),
                                 call.flags, call.colour, call.z, call.stencil));
            break;
        case D3D8Capture::Call::kDraw: {
            for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
                IDirect3DBaseTexture8* t = call.textures[s] ? textures_[call.textures[s] - 1] : nullptr;
                // The texture is set only if the stage holds another one, so draws that share
                // textures do not bind them again.
                if (t != bound[s]) check(device_->SetTexture(s, t)), bound[s] = t;
            }
            switch (call.source) {
            case D3D8Capture::Source::kStream:
                check(device_->SetStreamSource(0, vertexBuffers_[call.vertexBuffer - 1], call.stride));
                check(device_->DrawPrimitive(call.type, call.startVertex, call.primitives));
                break;
            case D3D8Capture::Source::kIndexedStream:
                check(device_->SetStreamSource(0, vertexBuffers_[call.vertexBuffer - 1], call.stride));
                check(device_->SetIndices(indexBuffers_[call.indexBuffer - 1], call.baseVertex));
                check(device_->DrawIndexedPrimitive(call.type, call.minIndex, call.vertexCount, call.startIndex,
                                                    call.primitives));
                break;
            case D3D8Capture::Source::kUser:
                check(device_->DrawPrimitiveUP(call.type, call.primitives, call.bytes.data(), call.stride));
                break;
            case D3D8Capture::Source::kIndexedUser:
                check(device_->DrawIndexedPrimitiveUP(call.type, call.minIndex, call.vertexCount, call.primitives,
                                                      call.bytes.data() + call.vertexBytes, call.indexFormat,
                                                      call.bytes.data(), call.stride));
                break;
            }
            break;
        }
        case D3D8Capture::Call::kCopy:
            check(device_->CopyRects(surfaces_[call.a - 1], call.copyRects.empty() ? nullptr : call.copyRects.data(),
                                     UINT(call.copyRects.size()), surfaces_[call.b - 1],
                                     call.copyPoints.empty() ? nullptr : call.copyPoints.data()));
            break;
        }
    }
    // Ended only if this function began it, so a scene already open on the device is left open.
    if (scene) device_->EndScene();
    // The frame's draws done before the play returns, so that a play's time
    // is the whole of its work.
    Rs_Finish();
    return refused;
}

std::string D3D8CapturePlayer::Refusal() const
{
    // Empty before Prepare and after a run in which nothing was refused.
    if (firstRefused_ == SIZE_MAX || !capture_) return {};
    // Indexed by the kind of the call, so the names must stay in the order of the enumerators of
    // Call. A refused draw at index 12 reads "the device refused call 12 (draw)".
    static const char* const kinds[] = {"contents", "buffer bytes", "palette", "target", "state", "clear", "draw", "copy"};
    return std::string("the device refused call ") + std::to_string(firstRefused_) + " (" +
           kinds[capture_->calls[firstRefused_].kind] + ")";
}

// Zero before Prepare. The reader has checked that the presented id names a colour surface.
UINT D3D8CapturePlayer::Width() const { return capture_ ? capture_->surfaces[capture_->presented - 1].width : 0; }
UINT D3D8CapturePlayer::Height() const { return capture_ ? capture_->surfaces[capture_->presented - 1].height : 0; }

// Reads the presented surface back as one ARGB word per pixel, row by row from the top without
// gaps. The result is empty before Prepare or if the surface cannot be locked.
std::vector<uint32_t> D3D8CapturePlayer::Picture() const
{
    std::vector<uint32_t> out;
    if (!capture_) return out;
    const D3D8Capture::Surface& s = capture_->surfaces[capture_->presented - 1];
    IDirect3DSurface8* surface = surfaces_[s.id - 1];
    D3DLOCKED_RECT lr;
    if (surface->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
    const RsFormatInfo* info = RsFormat_Info(s.format);
    out.reserve(size_t(s.width) * s.height);
    for (UINT y = 0; y < s.height; ++y) {
        // Steps by the pitch the lock reports, which may be more than the width times the bytes
        // per pixel.
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch);
        for (UINT x = 0; x < s.width; ++x) {
            uint32_t argb = RsPixel_Read(s.format, row + size_t(x) * info->bytesPerPixel);
            // Formats without alpha are given full opacity, so 0x00123456 becomes 0xFF123456.
            if (!info->alpha) argb |= 0xFF000000u;
            out.push_back(argb);
        }
    }
    surface->UnlockRect();
    return out;
}
