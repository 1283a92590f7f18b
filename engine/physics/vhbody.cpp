/*
 * Wraps the physics library's rigid bodies in VhBody handles that belong to a VhWorld: makes them
 * from spheres or model files, reads and changes their pose, motion and flags, and tests a
 * placement. A mesh body goes from scaled points to a phGeometry, then to a VhPhysicalModel in the
 * world's list, then to a rigid body with one or more shapes, whose handle is entered in the
 * world. VhBody_CreateMesh tries a cache file before the model file and writes the cache after a
 * fresh build. A null handle makes a public function return without touching the library.
 */
#include "engine/physics/vhbody.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/graphics/lwo.h"
#include "engine/physics/vhworld.h"
#include "physics/collide/collisionevent.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/contacttracker.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/convexhull.h"
#include "physics/geometry/geometry.h"
#include "platform/win32/win32.h"

namespace {

// Surface values for sphere bodies. Mesh bodies are given none when built from a model; a cache
// file restores the pair that was stored with it.
constexpr float kSphereRestitution = 0.5f;
constexpr float kSphereFriction = 1.0f;
constexpr phConvexHullTolerances kHullTolerances = {0.001f, 0.01f, 0.02f, 0.992f};
constexpr float kHullFlatness = 0.01f;
// Triangles index their points with 16 bits.
constexpr uint32_t kMaxMeshPoints = 65535;

phVector4 Vec(const GrV3d& v) { return {v.x, v.y, v.z}; }
GrV3d Gr(const phVector4& v) { return {v.x, v.y, v.z}; }

// The rotation looking along `forward` with `up` (right = up x forward).
phQuaternion RotationFrom(const GrV3d& forward, const GrV3d& up)
{
    Matrix4 m;
    const GrV3d origin{0.0f, 0.0f, 0.0f};
    Maths_MatrixFromAtUpPos(&m, &origin, &forward, &up);
    // The engine's rows (right, up, at) are the columns of the library's
    // rotation, which turns body axes into world axes.
    phMatrix3 r;
    // Row c of the engine matrix becomes column c, so body +z maps to `forward` and body +y to
    // `up`, which VhBody_GetOrientation relies on when it reads them back.
    for (int c = 0; c < 3; ++c) r.col[c] = {m.m[c][0], m.m[c][1], m.m[c][2]};
    phQuaternion q;
    q.setFromMatrix3(r);
    // Takes out the rounding left by the matrix conversion, since a rotation needs a unit
    // quaternion.
    q.normalize();
    return q;
}

// Takes ownership of `rb`: when no handle can be had the body is deleted here, so callers just
// pass the null on. `model` may be null, as it is for spheres.
VhBody* NewHandle(VhWorld* world, phRigidBody* rb, VhPhysicalModel* model)
{
    VhBody* handle = static_cast<VhBody*>(List_Alloc(world->bodies));
    if (!handle) {
        delete rb;
        return nullptr;
    }
    handle->body = rb;
    handle->model = model;
    VhWorld_RegisterObject(world, rb);
    return handle;
}

// Kind 0 is a shape made of geometry, kind 1 (VhBody_CreateSphere) one made from a radius. A
// convexCount of 1 marks the geometry as a hull; 0 leaves it a triangle mesh.
void AddGeometryShape(phRigidBody* rb, phGeometry* geometry, bool convex, float mass)
{
    phShapeDescription d;
    d.kind = 0;
    d.geometry = geometry;
    d.mass = mass;
    d.convexCount = convex ? 1 : 0;
    rb->addShape(d);
}

// ---- Shape data -----------------------------------------------------------------

// Points scaled per axis as 16-byte vertices (Mem_Free the result).
phVector4* ScaledPoints(const LwoObject& model, float sx, float sy, float sz)
{
    // Room for at least one vertex is asked for, so a model without points does not turn into a
    // zero-byte request, and null means that memory ran out.
    auto* points =
        static_cast<phVector4*>(Mem_AllocAligned(sizeof(phVector4) * (model.pointCount ? model.pointCount : 1), 16));
    if (!points) return nullptr;
    for (uint32_t i = 0; i < model.pointCount; ++i)
        points[i] = {model.points[i].x * sx, model.points[i].y * sy, model.points[i].z * sz};
    return points;
}

phGeometry* Hull(const phVector4* points, uint32_t count)
{
    return computeConvexHullTriangles(points, count, kHullTolerances, kHullFlatness);
}

// One triangle per polygon corner after the first two, fanned from the first
// corner (keeping the polygon's winding); triangles naming a point twice are
// left out.
phGeometry* Mesh(const LwoObject& model, const phVector4* points)
{
    // A larger point count would be cut off by the uint16_t casts below and join the wrong points.
    if (model.pointCount > kMaxMeshPoints) return nullptr;
    std::vector<uint16_t> triangles;
    for (uint32_t p = 0; p < model.polygonCount; ++p) {
        const LwoPolygon& polygon = model.polygons[p];
        const uint32_t* corners = model.indices + polygon.firstIndex;
        // A quad with corners 0, 1, 2, 3 gives (0, 1, 2) and (0, 2, 3). Testing k + 1 rather than
        // vertexCount - 1 keeps the unsigned count from wrapping, so polygons with fewer than
        // three corners give nothing.
        for (uint32_t k = 1; k + 1 < polygon.vertexCount; ++k) {
            const uint32_t a = corners[0], b = corners[k], c = corners[k + 1];
            if (a == b || b == c || a == c) continue;
            triangles.insert(triangles.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
        }
    }
    // A model of nothing but points, lines or collapsed polygons has no surface to collide with
    // and counts as a failure.
    if (triangles.empty()) return nullptr;
    phGeometry* geometry = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    // All points go in, also those no triangle names, so that the model's indices stay valid
    // unchanged.
    geometry->appendVertices(points, model.pointCount);
    geometry->appendTriangles(triangles.data(), uint32_t(triangles.size() / 3));
    return geometry;
}

// Takes ownership of `geometry` and deletes it when the list has no room. A null geometry comes
// back as a null model, so the results of Hull and Mesh can be passed in untested.
VhPhysicalModel* NewModel(VhWorld* world, phGeometry* geometry, bool convex)
{
    if (!geometry) return nullptr;
    auto* model = static_cast<VhPhysicalModel*>(List_Alloc(world->models));
    if (!model) {
        delete geometry;
        return nullptr;
    }
    model->geometry = geometry;
    model->convex = convex ? 1 : 0;
    return model;
}

// ---- Body cache ("rbs") ------------------------------------------------------------
//
// Little-endian, 32-bit fields unless noted:
//   f32 restitution, f32 friction, u32 collidable count n, then n collidables:
//     u32 kind, f32 mass, then by kind
//       4 (triangle mesh): u32 vertex count v, u32 triangle count t,
//         v x (f32 x, y, z), t x (u16 a, b, c)
//       1024 (convex hull): u32 vertex count v, v x (f32 x, y, z); the hull is
//         worked out again from these points when read
// Nothing follows the last collidable. The file is named after the object
// name, the scale and the mode, so each variant has a file of its own.

class Writer {
public:
    // Written byte by byte, lowest first, so the file does not depend on the machine's byte order:
    // 0x11223344 becomes 44 33 22 11.
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U16(uint16_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // Stores the bit pattern, so a finite float comes back exactly as it was.
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    std::vector<uint8_t> bytes;
};

// Walks a block of bytes it does not own; the block must outlive the reader. A read that finds too
// few bytes returns false and leaves the position where it was.
class Reader {
public:
    Reader(const uint8_t* data, uint32_t size) : at_(data), end_(data + size) {}
    bool U32(uint32_t& v)
    {
        if (Left() < 4) return false;
        v = uint32_t(at_[0]) | uint32_t(at_[1]) << 8 | uint32_t(at_[2]) << 16 | uint32_t(at_[3]) << 24;
        at_ += 4;
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (Left() < 2) return false;
        v = uint16_t(at_[0] | at_[1] << 8);
        at_ += 2;
        return true;
    }
    // NaN and infinity count as failed reads, so a damaged file cannot bring them into masses or
    // coordinates.
    bool F32(float& f)
    {
        uint32_t v;
        if (!U32(v)) return false;
        std::memcpy(&f, &v, 4);
        return std::isfinite(f);
    }
    size_t Left() const { return size_t(end_ - at_); }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

void WriteCoordinates(Writer& w, const phGeometry& g)
{
    for (uint32_t i = 0; i < g.getVertexCount(); ++i) {
        const phVector4& v = g.getVertices()[i];
        w.F32(v.x);
        w.F32(v.y);
        w.F32(v.z);
    }
}

// The order of the fields must stay in step with ReadCache and ReadCollidable. Restitution and
// friction belong to the body and are written once, ahead of the shapes.
std::vector<uint8_t> CacheBytes(const phRigidBody& rb)
{
    Writer w;
    w.F32(rb.restitution);
    w.F32(rb.friction);
    w.U32(uint32_t(rb.getShapes().size()));
    for (const phShape* shape : rb.getShapes()) {
        const auto* bvm = dynamic_cast<const phBvmShape*>(shape);
        w.U32(shape->getKindFlag());
        w.F32(shape->mass);
        if (!bvm || !bvm->geometry) continue;
        const phGeometry& g = *bvm->geometry;
        w.U32(g.getVertexCount());
        // A mesh has both of its counts before the first coordinate, which lets the reader check
        // the size of the whole record at once. A hull stores points without triangles.
        if (shape->getKindFlag() == GEOMETRIC) {
            w.U32(g.getTriangleCount());
            WriteCoordinates(w, g);
            for (uint32_t i = 0; i < 3 * g.getTriangleCount(); ++i) w.U16(g.getTriangles()[i]);
        } else {
            WriteCoordinates(w, g);
        }
    }
    return w.bytes;
}

// Written under a temporary name and renamed (Cache_WriteFile), so that a
// write that fails part way leaves no cut-off cache behind. False when it
// cannot be written, which is normal while the data comes from an archive.
bool WriteCache(const char* cachePath, const std::vector<uint8_t>& bytes)
{
    return Cache_WriteFile(cachePath, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

// One collidable of the cache: its shape data; false when the record is
// not whole or not sound.
bool ReadCollidable(Reader& r, VhWorld* world, VhPhysicalModel*& model)
{
    uint32_t kind, vertices;
    float mass;
    if (!r.U32(kind) || !r.F32(mass)) return false;
    if (kind != GEOMETRIC && kind != CXGEOMETRIC) return false;
    uint32_t triangles = 0;
    if (!r.U32(vertices) || (kind == GEOMETRIC && !r.U32(triangles))) return false;
    // Counts against the bytes left before anything is allocated.
    if (uint64_t(vertices) * 12 + uint64_t(triangles) * 6 > r.Left()) return false;
    // Mesh() refuses such counts too, so a file holding one was not written from a mesh built
    // here.
    if (kind == GEOMETRIC && vertices > kMaxMeshPoints) return false;
    // The 64-bit sum above keeps the products from wrapping. A mesh of 8 vertices and 12 triangles
    // needs 8 * 12 + 12 * 6 = 168 bytes, so a false count fails there instead of causing a huge
    // allocation here.
    std::vector<phVector4> points(vertices);
    for (phVector4& p : points)
        if (!r.F32(p.x) || !r.F32(p.y) || !r.F32(p.z)) return false;
    phGeometry* geometry = nullptr;
    if (kind == GEOMETRIC) {
        // Each index is compared with the vertex count as it is read, so the geometry cannot be
        // given a triangle that reaches past its points.
        std::vector<uint16_t> indices(size_t(triangles) * 3);
        for (uint16_t& i : indices)
            if (!r.U16(i) || i >= vertices) return false;
        if (vertices == 0 || triangles == 0) return false;
        geometry = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        geometry->appendVertices(points.data(), vertices);
        geometry->appendTriangles(indices.data(), triangles);
    } else {
        geometry = Hull(points.data(), vertices);
    }
    model = NewModel(world, geometry, kind == CXGEOMETRIC);
    return model != nullptr;
}

// The body of a valid cache file, or null (a damaged file is reported).
VhBody* ReadCache(const char* name, const char* cachePath, VhWorld* world, float mass)
{
    uint32_t size = 0;
    auto* bytes = static_cast<uint8_t*>(File_LoadAll(cachePath, &size));
    if (!bytes) return nullptr;
    Reader r(bytes, size);
    float restitution = 0, friction = 0;
    // The 12 bytes are the kind, the mass and the vertex count that start each record. A count of
    // 0 is refused, which is what makes models[0] below valid.
    uint32_t count = 0;
    // Each collidable takes at least 12 bytes.
    bool ok = r.F32(restitution) && r.F32(friction) && r.U32(count) && count > 0 && uint64_t(count) * 12 <= r.Left();
    std::vector<VhPhysicalModel*> models;
    for (uint32_t i = 0; ok && i < count; ++i) {
        VhPhysicalModel* model = nullptr;
        ok = ReadCollidable(r, world, model);
        if (ok) models.push_back(model);
    }
    // Bytes left over mean that the counts do not match the content, so the file is treated as
    // damaged too.
    ok = ok && r.Left() == 0;
    // The reader points into this block, so it is freed after the last use of `r`.
    Mem_Free(bytes);
    if (!ok) {
        std::fprintf(stderr, "%s: the body cache %s of %s is damaged; building the body again\n", __func__, cachePath,
                     name);
        // No body refers to these models yet, so each geometry can be deleted along with its list
        // entry.
        for (VhPhysicalModel* m : models) {
            delete m->geometry;
            List_Free(world->models, m);
        }
        return nullptr;
    }
    VhBody* body = VhBody_CreateFromModel(world, models[0], mass);
    if (!body) return nullptr;
    // The first model made the body and the others join it as further shapes, each with the same
    // `mass`, just as BuildFromObject does for a fresh build.
    for (size_t i = 1; i < models.size(); ++i) VhBody_AddModelShape(body, models[i], mass);
    body->body->restitution = restitution;
    body->body->friction = friction;
    return body;
}

// Builds from the model file in one of three ways: a hull for each layer, one hull around all
// layers, or, for other modes, a triangle mesh of all layers.
VhBody* BuildFromObject(const char* name, VhWorld* world, float mass, int32_t mode, float sx, float sy, float sz)
{
    if (mode == kVhMeshModeHullPerLayer) {
        VhBody* body = nullptr;
        // Layers are tried from 0 up until one fails to load, which ends the loop. When layer 0 is
        // already missing the result is null.
        for (uint32_t layer = 0;; ++layer) {
            LwoObject* object = Lwo_Load(name, layer);
            if (!object) break;
            VhPhysicalModel* model = VhBody_CreateModel(world, object, 1, 0, sx, sy, sz);
            Lwo_Free(&object);
            if (!model) {
                std::fprintf(stderr, "%s: layer %u of %s has no convex hull\n", __func__, layer, name);
                // One layer without a hull gives up the whole body, as a body lacking a part would
                // collide wrongly without notice.
                if (body) VhBody_Destroy(world, body);
                return nullptr;
            }
            if (!body)
                body = VhBody_CreateFromModel(world, model, mass);
            else
                VhBody_AddModelShape(body, model, mass);
            if (!body) return nullptr;
        }
        return body;
    }
    LwoObject* object = Lwo_Load(name, LWO_ALL_LAYERS);
    if (!object) return nullptr;
    const bool convex = mode == kVhMeshModeHull;
    // This just reports the reason; Mesh() then refuses the points and the function returns null.
    if (!convex && object->pointCount > kMaxMeshPoints)
        std::fprintf(stderr, "%s: %s has %u points, more than a triangle mesh can index\n", __func__, name,
                     object->pointCount);
    VhPhysicalModel* model = VhBody_CreateModel(world, object, convex ? 1 : 0, 0, sx, sy, sz);
    Lwo_Free(&object);
    return model ? VhBody_CreateFromModel(world, model, mass) : nullptr;
}

} // namespace

// ---- Creation --------------------------------------------------------------------

VhBody* VhBody_CreateSphere(VhWorld* world, float radius, float mass)
{
    if (!world) return nullptr;
    phRigidBody* rb = phNew<phRigidBody>(MEMCLASS_BODY);
    phShapeDescription d;
    d.kind = 1;
    d.radius = radius;
    d.mass = mass;
    rb->addShape(d);
    rb->restitution = kSphereRestitution;
    rb->friction = kSphereFriction;
    return NewHandle(world, rb, nullptr);
}

// The scale is worked into the points, so one file at two scales needs two models. The scaled
// points are temporary and are freed once the geometry has been made.
VhPhysicalModel* VhBody_CreateModel(VhWorld* world, const LwoObject* model, int32_t convex, int32_t unused, float sx,
                                    float sy, float sz)
{
    (void)unused;
    if (!world || !model || model->pointCount == 0) return nullptr;
    phVector4* points = ScaledPoints(*model, sx, sy, sz);
    if (!points) return nullptr;
    phGeometry* geometry = convex ? Hull(points, model->pointCount) : Mesh(*model, points);
    Mem_Free(points);
    return NewModel(world, geometry, convex != 0);
}

// The body uses the model's geometry by pointer, and the model stays in the world's list, so one
// model can serve several bodies.
VhBody* VhBody_CreateFromModel(VhWorld* world, VhPhysicalModel* model, float mass)
{
    if (!world || !model) return nullptr;
    phRigidBody* rb = phNew<phRigidBody>(MEMCLASS_BODY);
    AddGeometryShape(rb, model->geometry, model->convex != 0, mass);
    return NewHandle(world, rb, model);
}

// The handle goes on naming the model it was created from; models added here are not recorded in
// it.
void VhBody_AddModelShape(VhBody* body, VhPhysicalModel* model, float mass)
{
    if (body && model) AddGeometryShape(body->body, model->geometry, model->convex != 0, mass);
}

// Returns the cached body when the cache is current and sound, otherwise a freshly built one. A
// damaged cache ends up on the same path as an outdated one and is written over after the build.
VhBody* VhBody_CreateMesh(const char* name, VhWorld* world, float mass, int32_t mode, float sx, float sy, float sz)
{
    if (!name || !world) return nullptr;
    char key[512];
    // For "crate" at scale 1, 1, 1 and mode 0 the key is "crate|1|1|1|0". The mass is left out, so
    // bodies of different mass share a file; this works because ReadCache applies the caller's
    // mass.
    std::snprintf(key, sizeof key, "%s|%g|%g|%g|%d", name, double(sx), double(sy), double(sz), mode);
    char cachePath[CACHE_PATH_SIZE];
    Cache_GetPath(cachePath, key, 0, "rbs");
    const size_t n = std::strlen(name);
    // Setting bit 32 folds ASCII capitals to small letters, so "crate.LWO" is kept as it is while
    // "crate" becomes "crate.lwo". The length test comes first, as name[n - 4] would lie before a
    // shorter name.
    const bool hasExtension = n >= 4 && name[n - 4] == '.' && (name[n - 3] | 32) == 'l' && (name[n - 2] | 32) == 'w' &&
                              (name[n - 1] | 32) == 'o';
    char source[520];
    std::snprintf(source, sizeof source, hasExtension ? "%s" : "%s.lwo", name);

    if (!Cache_NeedsRebuild(source, cachePath)) {
        if (VhBody* cached = ReadCache(name, cachePath, world, mass)) return cached;
    }
    VhBody* body = BuildFromObject(name, world, mass, mode, sx, sy, sz);
    // The result is ignored: without a cache file the body is just as usable and is built again
    // next time.
    if (body) WriteCache(cachePath, CacheBytes(*body->body));
    return body;
}

VhBody* VhBody_CreateMeshUnscaled(const char* name, VhWorld* world, float mass, int32_t mode)
{
    return VhBody_CreateMesh(name, world, mass, mode, 1.0f, 1.0f, 1.0f);
}

// The clone is a rigid body of its own under a new handle, but both handles name the same model.
VhBody* VhBody_Clone(VhWorld* world, VhBody* body)
{
    if (!world || !body) return nullptr;
    return NewHandle(world, body->body->clone(), body->model);
}

// The order matters: the world's records are cleared while handle and rigid body still exist, then
// the rigid body is deleted, and the handle that pointed to it goes last. The model is left in the
// world's list, as clones may share it.
void VhBody_Destroy(VhWorld* world, VhBody* body)
{
    if (!world || !body) return;
    body->frame = nullptr;
    VhWorld_SetBodySynchronised(world, body, 0);
    VhWorld_DetachBodyCollidables(world, body);
    VhWorld_UnregisterObject(world, body->body);
    // Its holders (collection, collision detection, constraints, the pick
    // list) hear of its and its shapes' end as it is deleted.
    delete body->body;
    List_Free(world->bodies, body);
}

uint32_t VhBody_GetHandleSize() { return sizeof(VhBody); }

// ---- Pose ---------------------------------------------------------------------------

void VhBody_SetPosition(VhBody* body, const GrV3d* position)
{
    if (!body || !position) return;
    phVector4 p;
    phQuaternion q;
    body->body->getPosition(p, q);
    body->body->setPositionAndRotation(Vec(*position), q);
}

// Takes up before forward, whereas VhBody_GetOrientation gives forward before up. Both are GrV3d
// pointers, so the compiler does not notice a swap.
void VhBody_SetOrientation(VhBody* body, const GrV3d* up, const GrV3d* forward)
{
    if (!body || !up || !forward) return;
    phVector4 p;
    phQuaternion q;
    body->body->getPosition(p, q);
    body->body->setPositionAndRotation(p, RotationFrom(*forward, *up));
}

void VhBody_SetPose(VhBody* body, const GrV3d* position, const GrV3d* up, const GrV3d* forward)
{
    if (!body || !position || !up || !forward) return;
    body->body->setPositionAndRotation(Vec(*position), RotationFrom(*forward, *up));
}

void VhBody_GetPosition(const VhBody* body, GrV3d* position)
{
    if (!body || !position) return;
    phVector4 p;
    phQuaternion q;
    body->body->getPosition(p, q);
    *position = Gr(p);
}

// Turns the body's own +z and +y into world space, the reverse of RotationFrom. Either output may
// be null.
void VhBody_GetOrientation(const VhBody* body, GrV3d* forward, GrV3d* up)
{
    if (!body) return;
    phVector4 p;
    phQuaternion q;
    body->body->getPosition(p, q);
    if (forward) *forward = Gr(q.rotate({0.0f, 0.0f, 1.0f}));
    if (up) *up = Gr(q.rotate({0.0f, 1.0f, 0.0f}));
}

void VhBody_GetCentreOfMass(const VhBody* body, GrV3d* centre)
{
    if (body && centre) *centre = Gr(body->body->centreOfMass);
}

// Boxes the eight turned corners of the local box, so the result can be larger than the shapes
// need. A sphere of radius 1 turned 45 degrees about y gives about -1.414 to 1.414 in x, though it
// reaches just 1.
void VhBody_GetBounds(const VhBody* body, GrV3d* low, GrV3d* high)
{
    if (!body) return;
    phAabb local;
    body->body->getAabb(local);
    phAabb world;
    world.setEmpty();
    if (!local.isEmpty()) {
        // The bits of i choose the corner: i = 5 takes the maximum x, the minimum y and the
        // maximum z.
        for (int i = 0; i < 8; ++i) {
            const phVector4 corner{(i & 1) ? local.max.x : local.min.x, (i & 2) ? local.max.y : local.min.y,
                                   (i & 4) ? local.max.z : local.min.z};
            world.includePoint(body->body->transform.transformPosition(corner));
        }
    }
    if (low) *low = Gr(world.min);
    if (high) *high = Gr(world.max);
}

// ---- Motion ---------------------------------------------------------------------------

void VhBody_GetLinearVelocity(const VhBody* body, GrV3d* out)
{
    if (body && out) *out = Gr(body->body->linearVelocity);
}

// Writes the field directly and does not change the body's active state; VhBody_SetActive does
// that.
void VhBody_SetLinearVelocity(VhBody* body, const GrV3d* velocity)
{
    if (body && velocity) body->body->linearVelocity = Vec(*velocity);
}

void VhBody_GetAngularVelocity(const VhBody* body, GrV3d* out)
{
    if (body && out) *out = Gr(body->body->angularVelocity);
}

void VhBody_SetAngularVelocity(VhBody* body, const GrV3d* velocity)
{
    if (body && velocity) body->body->angularVelocity = Vec(*velocity);
}

float VhBody_GetSpeed(const VhBody* body) { return body ? phLength(body->body->linearVelocity) : 0.0f; }

void VhBody_ZeroVelocity(VhBody* body)
{
    if (!body) return;
    body->body->linearVelocity = phZeroVector;
    body->body->angularVelocity = phZeroVector;
}

// Acts as if through the centre of mass, so no spin arises. An impulse of 10 on a body with an
// inverse mass of 0.5 adds 5 to the velocity; an inverse mass of 0 leaves it unchanged.
void VhBody_ApplyImpulse(VhBody* body, const GrV3d* impulse)
{
    if (body && impulse) body->body->linearVelocity += Vec(*impulse) * body->body->invMass;
}

void VhBody_ApplyImpulseAtPoint(VhBody* body, const GrV3d* impulse, const GrV3d* point)
{
    if (body && impulse && point) body->body->applyImpulse(Vec(*impulse), Vec(*point));
}

void VhBody_DampVelocity(VhBody* body, float factor)
{
    if (body) body->body->dampVelocities(factor);
}

void VhBody_ClampSpeed(VhBody* body, float maximum)
{
    if (!body) return;
    phVector4& v = body->body->linearVelocity;
    const float squared = phLengthSquared(v);
    // Comparing squares saves the root for slow bodies, and a body at rest does not get as far as
    // the division. With a maximum of 5, (6, 0, 8) has the square 100 against 25 and is scaled by
    // 0.5 to (3, 0, 4).
    if (squared > maximum * maximum) v = v * (maximum / std::sqrt(squared));
}

// Each world axis keeps 1 - factor * weight of its velocity: a factor of 0.1 with weight 1 keeps
// 90 percent, and weight 0 leaves the axis alone. A product of 1 stops the axis and a larger one
// reverses it.
void VhBody_DampLinearVelocityPerAxis(VhBody* body, const GrV3d* weights, float factor)
{
    if (!body || !weights) return;
    phVector4& v = body->body->linearVelocity;
    v.x *= 1.0f - factor * weights->x;
    v.y *= 1.0f - factor * weights->y;
    v.z *= 1.0f - factor * weights->z;
}

// ---- Properties and flags ---------------------------------------------------------------

void VhBody_SetMass(VhBody* body, float mass)
{
    if (body) body->body->setMass(mass);
}

float VhBody_GetMass(const VhBody* body) { return body ? body->body->mass : 0.0f; }

void VhBody_SetRestitution(VhBody* body, float restitution)
{
    if (body) body->body->restitution = restitution;
}

float VhBody_GetRestitution(const VhBody* body) { return body ? body->body->restitution : 0.0f; }

void VhBody_SetFriction(VhBody* body, float friction)
{
    if (body) body->body->friction = friction;
}

float VhBody_GetFriction(const VhBody* body) { return body ? body->body->friction : 0.0f; }

void VhBody_SetOwner(VhBody* body, void* owner)
{
    if (body) body->body->userData = owner;
}

void* VhBody_GetOwner(const VhBody* body) { return body ? body->body->userData : nullptr; }

// Goes from a shape to the owner of its body, for code such as contact handlers that is given
// shapes instead of handles. A shape without a body gives null.
void* VhBody_GetOwnerFromCollidable(const phShape* collidable)
{
    return collidable && collidable->getBody() ? collidable->getBody()->userData : nullptr;
}

void VhBody_SetFixed(VhBody* body, int32_t fixed)
{
    if (body) body->body->setFrozen(fixed != 0);
}

int32_t VhBody_IsFixed(const VhBody* body) { return body && body->body->isFrozen() ? 1 : 0; }

// Reports whether the library counts the body as active.
int32_t VhBody_GetFlag2(const VhBody* body) { return body && body->body->isActive() ? 1 : 0; }

int32_t VhBody_IsMovable(const VhBody* body) { return body && body->body->isMovable() ? 1 : 0; }

void VhBody_SetActive(VhBody* body, int32_t active)
{
    if (body && !body->body->isFixed()) body->body->setActive(active != 0, true);
}

// Goes through the geometry shapes and has each make sure of its bounding volume data now. Sphere
// shapes fail the cast and are passed over.
void VhBody_PrepareCollision(VhBody* body)
{
    if (!body) return;
    for (phShape* shape : body->body->getShapes())
        if (auto* mesh = dynamic_cast<phBvmShape*>(shape)) mesh->ensureBvm();
}

void VhBody_SetPhantom(VhBody* body, int32_t phantom)
{
    if (body) body->body->setPhantom(uint8_t(phantom));
}

// One phantom shape is enough for a yes. The low eight bits are tested, matching the uint8_t that
// VhBody_SetPhantom hands on.
int32_t VhBody_IsPhantom(const VhBody* body)
{
    if (!body) return 0;
    for (const phShape* shape : body->body->getShapes())
        if (shape->phantom & 0xFFu) return 1;
    return 0;
}

void VhBody_SetCollisionGroup(VhBody* body, uint32_t groups)
{
    if (body) body->body->setCollisionGroup(groups);
}

// Stops torques from turning the body about one of its own axes (0 x, 1 y, 2 z). Spin it already
// has is not removed, and since the current matrix is the starting point, calls for different axes
// add up.
void VhBody_SetSpinLimit(VhBody* body, int32_t axis)
{
    if (!body || axis < 0 || axis > 2) return;
    phMatrix3 inverse = body->body->invInertiaLocal;
    for (int i = 0; i < 3; ++i) {
        // Row and column are both cleared so that the matrix stays symmetric. For axis 1 the
        // entries (1, 0), (1, 1), (1, 2), (0, 1) and (2, 1) become 0.
        inverse(axis, i) = 0.0f;
        inverse(i, axis) = 0.0f;
    }
    body->body->setInverseInertia(inverse);
    // Brings the values the body derives from its local inertia into line with the new matrix.
    body->body->updateDerivedState();
}

void VhBody_ShiftCentreOfMass(VhBody* body, const GrV3d* delta)
{
    if (body && delta) body->body->shiftCentreOfMass(Vec(*delta));
}

void VhBody_KeepAwake(VhBody* body, int32_t on)
{
    if (body) body->body->addActivationRef(on != 0);
}

// ---- Placement test ------------------------------------------------------------------------

int32_t VhBody_PlaceAndTest(VhWorld* world, VhBody* body, const GrV3d* position, const GrV3d* up, const GrV3d* forward,
                            float push)
{
    if (!world || !body || !position || !up || !forward) return 2;
    VhBody_SetPose(body, position, up, forward);
    body->body->setActive(true, true);

    // `lent` must live to the end of the function, as the three references below point into the
    // lists it holds.
    phCollisionFacade::LentQueryLists lent(world->sdk->facade);
    phPairList& pairs = (*lent).pairs;
    phPairList& overlaps = (*lent).overlaps;
    phContactList& contacts = (*lent).contacts;
    world->sdk->facade->collideBody(body->body, pairs, contacts, overlaps);
    phEventRegistry* events = world->sdk->space->getEventRegistry();

    // Penetration outranks contact: each pair is announced to the event handlers, and any contacts
    // found in the same query are neither pushed nor reported.
    if (!pairs.empty() || !overlaps.empty()) {
        for (const phPairList* list : {&pairs, &overlaps}) {
            for (const phCollidablePair& pair : *list) {
                phPenetrationEvent event(pair.first, pair.second);
                events->dispatch(&event);
            }
        }
        return 0;
    }
    if (contacts.empty()) return 2;
    for (phContactRecord& contact : contacts) {
        // The normal points from the second collidable to the first: turned
        // so that it points from the other body to this one.
        const bool otherFirst = contact.first->getBody() != body->body;
        phRigidBody* other = otherFirst ? contact.first->getBody() : contact.second->getBody();
        const phVector4 normal = otherFirst ? -contact.point.normal : contact.point.normal;
        if (push > 0.0f && other && other->isMovable()) {
            // The turned normal points at this body, so its negative drives the other one away.
            // The impulse is given per contact: three contacts with one body and a push of 2 add
            // up to 6 when their normals agree.
            other->applyImpulse(-normal * push, contact.point.position);
            other->setActive(true, true);
        }
        // Sent after the push, so a handler already sees the other body's changed velocity.
        phCollisionEvent event(&contact);
        events->dispatch(&event);
    }
    return 1;
}
