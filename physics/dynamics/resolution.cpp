#include "physics/dynamics/resolution.h"

#include <algorithm>
#include <cmath>
#include <functional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"

phResolutionStrategy* phCreateResolutionStrategy(int32_t type)
{
    switch (type) {
    case PH_RESOLUTION_REFLECT: return phNew<phReflectResolution>(MEMCLASS_WORLD);
    case PH_RESOLUTION_NORMAL_IMPULSE: return phNew<phNormalImpulseResolution>(MEMCLASS_WORLD);
    case PH_RESOLUTION_FRICTION_IMPULSE: return phNew<phFrictionImpulseResolution>(MEMCLASS_WORLD);
    case PH_RESOLUTION_CONTACT_FRAME: return phNew<phContactFrameResolution>(MEMCLASS_WORLD);
    default: return nullptr;
    }
}

namespace {

phRigidBody* firstBody(const phContactRecord& r) { return r.first ? r.first->getBody() : nullptr; }
phRigidBody* secondBody(const phContactRecord& r) { return r.second ? r.second->getBody() : nullptr; }

// A body that contacts can push.
bool movable(const phRigidBody* body) { return body && body->isMovable(); }

// Velocity change at `point` per unit impulse there; zero for a body that
// cannot move.
phMatrix3 invMassMatrix(const phRigidBody* body, const phVector4& point);

phMatrix3 add(const phMatrix3& a, const phMatrix3& b)
{
    phMatrix3 out;
    for (int c = 0; c < 3; ++c) out.col[c] = a.col[c] + b.col[c];
    return out;
}

// Four float lanes for the relaxation rounds; each operation works lane by
// lane, so a lane gives what the scalar operations give.
namespace lanes {
#ifdef __SSE2__
using Type = __m128;
inline Type load(const phVector4& v) { return _mm_load_ps(&v.x); }
inline Type zero() { return _mm_setzero_ps(); }
inline Type splat(float f) { return _mm_set1_ps(f); }
inline Type set(float x, float y, float z) { return _mm_setr_ps(x, y, z, 0.0f); }
inline Type add(Type a, Type b) { return _mm_add_ps(a, b); }
inline Type sub(Type a, Type b) { return _mm_sub_ps(a, b); }
inline Type mul(Type a, Type b) { return _mm_mul_ps(a, b); }
inline void store(float* out, Type v) { _mm_store_ps(out, v); }
// Lanes of v rearranged (the integer shuffle, which leaves v as it is and so
// needs no copy).
template <int M>
inline Type spread(Type v)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), M));
}
// by[0] * v.x + by[1] * v.y + by[2] * v.z (phDot's order) in every lane.
inline Type dot3(const phVector4* by, Type v)
{
    const Type x = spread<0x00>(v), y = spread<0x55>(v), z = spread<0xaa>(v);
    return add(add(mul(load(by[0]), x), mul(load(by[1]), y)), mul(load(by[2]), z));
}
#else
using Type = phVector4;
inline Type load(const phVector4& v) { return v; }
inline Type zero() { return phZeroVector; }
inline Type splat(float f) { return {f, f, f, f}; }
inline Type set(float x, float y, float z) { return {x, y, z}; }
inline Type add(Type a, Type b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Type sub(Type a, Type b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Type mul(Type a, Type b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
inline void store(float* out, Type v)
{
    for (int k = 0; k < 4; ++k) out[k] = v[k];
}
inline Type dot3(const phVector4* by, Type v)
{
    return add(add(mul(by[0], splat(v.x)), mul(by[1], splat(v.y))), mul(by[2], splat(v.z)));
}
#endif
inline void put(phVector4& out, Type v) { store(&out.x, v); }
#ifdef __SSE2__
// The operators of phVector4 lane by lane (x, y, z; w kept 0 by putXyz).
inline Type cross(Type a, Type b)
{
    const Type ayzx = spread<_MM_SHUFFLE(3, 0, 2, 1)>(a), azxy = spread<_MM_SHUFFLE(3, 1, 0, 2)>(a);
    const Type bzxy = spread<_MM_SHUFFLE(3, 1, 0, 2)>(b), byzx = spread<_MM_SHUFFLE(3, 0, 2, 1)>(b);
    return sub(mul(ayzx, bzxy), mul(azxy, byzx));
}
// phDot's products and sums in its order.
inline float dot(Type a, Type b)
{
    const Type p = mul(a, b);
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(p, spread<0x55>(p)), spread<0xaa>(p)));
}
// phMatrix3::multiplyVector.
inline Type multiply(const phMatrix3& m, Type v)
{
    return add(add(mul(load(m.col[0]), spread<0x00>(v)), mul(load(m.col[1]), spread<0x55>(v))),
               mul(load(m.col[2]), spread<0xaa>(v)));
}
inline Type negate(Type v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
inline float first(Type v) { return _mm_cvtss_f32(v); }
// x, y and z all finite (x - x is 0 just for a finite x).
inline bool finiteXyz(Type v) { return (_mm_movemask_ps(_mm_cmpeq_ps(sub(v, v), zero())) & 7) == 7; }
inline void putXyz(phVector4& out, Type v) { put(out, _mm_and_ps(v, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)))); }
// out[c] = (in[0][c], in[1][c], in[2][c], 0) for c = 0, 1, 2.
inline void putByComponent(const Type* in, phVector4* out)
{
    const Type xy01 = _mm_unpacklo_ps(in[0], in[1]), zw01 = _mm_unpackhi_ps(in[0], in[1]);
    const Type xy2 = _mm_unpacklo_ps(in[2], zero()), zw2 = _mm_unpackhi_ps(in[2], zero());
    put(out[0], _mm_movelh_ps(xy01, xy2));
    put(out[1], _mm_movehl_ps(xy2, xy01));
    put(out[2], _mm_movelh_ps(zw01, zw2));
}
#else
inline Type cross(Type a, Type b) { return phCross(a, b); }
inline float dot(Type a, Type b) { return phDot(a, b); }
inline Type multiply(const phMatrix3& m, Type v) { return m.multiplyVector(v); }
inline Type negate(Type v) { return -v; }
inline float first(Type v) { return v.x; }
inline bool finiteXyz(Type v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
template <int M>
inline Type spread(Type v)
{
    return {v[M & 3], v[(M >> 2) & 3], v[(M >> 4) & 3], v[(M >> 6) & 3]};
}
inline void putXyz(phVector4& out, Type v) { out = {v.x, v.y, v.z}; }
inline void putByComponent(const Type* in, phVector4* out)
{
    for (int c = 0; c < 3; ++c) out[c] = {in[0][c], in[1][c], in[2][c]};
}
#endif
} // namespace lanes

bool finite(const phVector4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

#ifdef __SSE2__
// invMassMatrix's columns (x, y, z; w 0) in four float lanes, zero for a
// body that cannot move.
void invMassColumns(const phRigidBody* body, const phVector4& point, lanes::Type* k)
{
    using namespace lanes;
    if (!movable(body)) {
        k[0] = k[1] = k[2] = zero();
        return;
    }
    // getInvMassMatrixAtPoint's operations lane by lane: invMass I - [r] I^-1
    // [r] with [r] the cross product matrix of r = point - centreOfMass.
    // (Everything is put together in registers: a vector load of floats
    // just stored one by one would wait for the stores.)
    const phVector4 r = point - body->centreOfMass;
    const Type cross[3] = {_mm_setr_ps(0.0f, r.z, -r.y, 0.0f), _mm_setr_ps(-r.z, 0.0f, r.x, 0.0f),
                           _mm_setr_ps(r.y, -r.x, 0.0f, 0.0f)};
    auto times = [](const Type* columns, Type v) {
        return add(add(mul(columns[0], spread<0x00>(v)), mul(columns[1], spread<0x55>(v))),
                   mul(columns[2], spread<0xaa>(v)));
    };
    Type turned[3];
    for (int c = 0; c < 3; ++c) turned[c] = times(cross, load(body->invInertiaWorld.col[c]));
    const float m = body->invMass;
    const Type diagonal[3] = {_mm_setr_ps(m, 0.0f, 0.0f, 0.0f), _mm_setr_ps(0.0f, m, 0.0f, 0.0f),
                              _mm_setr_ps(0.0f, 0.0f, m, 0.0f)};
    const Type xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int c = 0; c < 3; ++c) k[c] = _mm_and_ps(sub(diagonal[c], times(turned, cross[c])), xyz);
}
#endif

phMatrix3 invMassMatrix(const phRigidBody* body, const phVector4& point)
{
    if (!movable(body)) return phZeroMatrix3;
#ifdef __SSE2__
    lanes::Type columns[3];
    invMassColumns(body, point, columns);
    phMatrix3 k;
    for (int c = 0; c < 3; ++c) lanes::put(k.col[c], columns[c]);
    return k;
#else
    return body->getInvMassMatrixAtPoint(point);
#endif
}

bool finite(const phMatrix3& m)
{
    for (int c = 0; c < 3; ++c)
        if (!finite(m.col[c])) return false;
    return true;
}

// Inverse of a collision matrix; zero when it is singular (no body of the
// contact can move in some direction, so no impulse is applied there).
phMatrix3 inverseOrZero(const phMatrix3& k)
{
    phMatrix3 inv = phZeroMatrix3;
    if (k.determinant() == 0.0f) return inv;
    k.getInverse(inv);
    return finite(inv) ? inv : phZeroMatrix3;
}

} // namespace

// Numbers distinct pointers in the order they are first met: an open
// addressing table whose storage is kept from one use to the next, its
// slots marked with the use that filled them (so that emptying it is a
// count, not a clearing).
class PointerNumbers {
public:
    // Empties the table for up to `most` distinct pointers.
    void reset(size_t most)
    {
        size_t capacity = 16;
        while (capacity < 2 * most) capacity <<= 1;
        if (keys.size() < capacity || ++use == 0) {
            capacity = std::max(capacity, keys.size());
            keys.assign(capacity, nullptr);
            values.assign(capacity, 0);
            filledIn.assign(capacity, 0);
            use = 1;
            int bits = 0;
            while ((size_t{1} << bits) < capacity) ++bits;
            shift = 64 - bits;
        }
        count = 0;
        nullNumber = -1;
    }
    // The number of `p`; `added` tells whether it was met for the first time.
    int32_t number(const void* p, bool& added)
    {
        added = false;
        if (!p) {
            if (nullNumber < 0) {
                nullNumber = count++;
                added = true;
            }
            return nullNumber;
        }
        const size_t mask = keys.size() - 1;
        size_t h = static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0x9e3779b97f4a7c15ull) >> shift);
        while (filledIn[h] == use) {
            if (keys[h] == p) return values[h];
            h = (h + 1) & mask;
        }
        filledIn[h] = use;
        keys[h] = p;
        values[h] = count;
        added = true;
        return count++;
    }

private:
    template <typename T>
    using Store = std::vector<T, phStlAllocator<T, MEMCLASS_CONTAINER>>;
    Store<const void*> keys;
    Store<int32_t> values;
    Store<uint32_t> filledIn;
    uint32_t use = 0;
    int shift = 60;
    int32_t count = 0;
    int32_t nullNumber = -1;
};

// ---------------------------------------------------------------------------
// Islands

phIslandResolution::phIslandResolution() { islandBuffer.reserve(50); }

static thread_local PointerNumbers t_islandsNodes;
static thread_local std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>> t_islandsParent;
static thread_local std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>> t_islandsEndOf;
static thread_local std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>> t_islandsIslandOfRoot;

int32_t phIslandResolution::findIslands(const ContactList& contacts, phVector<int32_t>& islandOf)
{
    // Nodes are the bodies in order of first appearance; a contact joins its
    // two bodies unless one cannot move, in which case it belongs to the
    // other alone, so immovable bodies never bridge two islands.
    // Scratch kept from step to step, as the body numbering is.
    PointerNumbers& nodes = t_islandsNodes;
    std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>>& parent = t_islandsParent;
    std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>>& endOf = t_islandsEndOf;
    std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>>& islandOfRoot = t_islandsIslandOfRoot;
    nodes.reset(2 * contacts.size());
    parent.clear();
    auto node = [&](const phRigidBody* body) {
        bool added = false;
        const int32_t id = nodes.number(body, added);
        if (added) parent.push_back(id);
        return id;
    };
    auto root = [&](int32_t i) {
        while (parent[static_cast<size_t>(i)] != i) {
            parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
            i = parent[static_cast<size_t>(i)];
        }
        return i;
    };

    endOf.resize(contacts.size());
    for (size_t i = 0; i < contacts.size(); ++i) {
        const phRigidBody* a = firstBody(contacts[i]);
        const phRigidBody* b = secondBody(contacts[i]);
        int32_t na = node(a), nb = node(b);
        if (!movable(a))
            na = nb;
        else if (!movable(b))
            nb = na;
        const int32_t ra = root(na), rb = root(nb);
        if (ra != rb) parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
        endOf[i] = na;
    }

    // Islands numbered in the order of their first contact.
    islandOfRoot.assign(parent.size(), -1);
    int32_t islands = 0;
    islandOf.resize(contacts.size());
    for (size_t i = 0; i < contacts.size(); ++i) {
        int32_t& id = islandOfRoot[static_cast<size_t>(root(endOf[i]))];
        if (id < 0) id = islands++;
        islandOf[i] = id;
    }
    return islands;
}

void phIslandResolution::resolve(phCollisionFacadeInterface* facade, float tolerance)
{
    if (!facade) return;
    if (ContactList* contacts = facade->getContactList()) resolve(*contacts, tolerance);
}

void phIslandResolution::resolve(ContactList& contacts, float tolerance)
{
    beginResolve();
    if (contacts.empty()) return;
    correctionDistance = tolerance;
    if (!splitIslands) {
        for (size_t i = 0; i < contacts.size(); ++i) contacts[i].index = static_cast<uint32_t>(i);
        apply(contacts);
        return;
    }

    phVector<int32_t>& islandOf = islandOfScratch;
    const int32_t islands = findIslands(contacts, islandOf);
    // Contacts grouped by island, each group in list order (placed by a
    // count of each island's contacts).
    phVector<uint32_t>& order = orderScratch;
    order.resize(contacts.size());
    {
        phVector<uint32_t>& start = startScratch;
        start.assign(static_cast<size_t>(islands) + 1, 0u);
        for (const int32_t island : islandOf) ++start[static_cast<size_t>(island) + 1];
        for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        for (size_t i = 0; i < contacts.size(); ++i)
            order[start[static_cast<size_t>(islandOf[i])]++] = static_cast<uint32_t>(i);
    }
    size_t k = 0;
    for (int32_t island = 0; island < islands; ++island) {
        islandBuffer.clear();
        for (; k < order.size() && islandOf[order[k]] == island; ++k) {
            islandBuffer.push_back(contacts[order[k]]);
            islandBuffer.back().index = static_cast<uint32_t>(islandBuffer.size() - 1);
        }
        apply(islandBuffer);
    }
}

// ---------------------------------------------------------------------------
// Type 0

void phReflectResolution::apply(ContactList& island)
{
    for (const phContactRecord& r : island) {
        phRigidBody* a = firstBody(r);
        phRigidBody* b = secondBody(r);
        const bool ma = movable(a), mb = movable(b);
        if (ma && mb) {
            a->linearVelocity = -a->linearVelocity;
            b->linearVelocity = -b->linearVelocity;
            std::swap(a->angularVelocity, b->angularVelocity);
        } else if (ma || mb) {
            phRigidBody* body = ma ? a : b;
            body->linearVelocity = -body->linearVelocity;
            body->angularVelocity = -body->angularVelocity;
        }
    }
}

// ---------------------------------------------------------------------------
// The impulse loop

namespace {

// Scales a friction impulse's two tangent parts back onto the friction
// circle of radius `limit` when they reach past it.
inline void ClampToFrictionCircle(float tangent[2], float limit)
{
    const float length = std::sqrt(tangent[0] * tangent[0] + tangent[1] * tangent[1]);
    if (length > limit) {
        const float scale = length > 0.0f ? limit / length : 0.0f;
        tangent[0] *= scale;
        tangent[1] *= scale;
    }
}

// Below this approach speed (m/s) contacts do not bounce: a body resting
// under gravity meets the ground at g times the step every step, and
// bouncing that back would keep it hopping.
constexpr float kBounceSpeed = 0.5f;

// A resting pair may overlap by this fraction of the tolerance before its
// bodies are moved apart.
constexpr float kAllowedOverlap = 0.002f;

// The contact visits a warm-started island's relaxation rounds may take.
constexpr size_t kRelaxVisits = 2048;

} // namespace

static thread_local PointerNumbers t_movesMoveSlot;

void phImpulseResolution::prepareMoves(const ContactList& island)
{
    PointerNumbers& moveSlot = t_movesMoveSlot;
    moveSlot.reset(2 * island.size());
    movedBodies.clear();
    moves.clear();
    slotA.resize(island.size());
    slotB.resize(island.size());
    auto slotOf = [&](phRigidBody* body) -> int32_t {
        if (!movable(body)) return -1;
        bool added = false;
        const int32_t slot = moveSlot.number(body, added);
        if (added) {
            movedBodies.push_back(body);
            moves.push_back(phZeroVector);
        }
        return slot;
    };
    // The movable bodies are those with a slot; the contact point is taken
    // from each one's centre (the centres stay put until applyMoves).
    // (Every field is set below: the storage only grows, never filled.)
    if (looks.size() < island.size()) looks.resize(island.size());
    for (size_t i = 0; i < island.size(); ++i) {
        const phContactRecord& r = island[i];
        phRigidBody* const a = firstBody(r);
        phRigidBody* const b = secondBody(r);
        slotA[i] = slotOf(a);
        slotB[i] = slotOf(b);
        const phContactPoint& point = r.point;
        Look& look = looks[i];
        look.leverA = slotA[i] >= 0 ? point.position - a->centreOfMass : phZeroVector;
        look.leverB = slotB[i] >= 0 ? point.position - b->centreOfMass : phZeroVector;
        look.leverA.w = point.distance;
        look.normal = point.normal;
        look.normal.w = point.restitutionA * point.restitutionB;
        look.leaveSpeed = 0.0f;
        look.gapAt = 0;
        look.bounced = 0;
    }
    moves.push_back(phZeroVector); // the extra slot's, never moved
    changedAt.assign(movedBodies.size() + 1, 1);
    watches.resize(island.size());
    const uint32_t none = static_cast<uint32_t>(movedBodies.size());
    noSlot = none;
    for (size_t i = 0; i < island.size(); ++i)
        watches[i] = {slotA[i] >= 0 ? static_cast<uint32_t>(slotA[i]) : none,
                      slotB[i] >= 0 ? static_cast<uint32_t>(slotB[i]) : none, 0u};
    tick = 1;
    movesVersion = 1;
    // The extra slot stays at zero velocity: an immovable body's point does
    // not move (its lever is zero too).
    if (motions.size() < movedBodies.size() + 1) motions.resize(movedBodies.size() + 1);
    if (responses.size() < movedBodies.size()) responses.resize(movedBodies.size());
    motions[movedBodies.size()] = {phZeroVector, phZeroVector};
    for (size_t k = 0; k < movedBodies.size(); ++k)
        responses[k] = {movedBodies[k]->invInertiaWorld, movedBodies[k]->invMass};
    if (warmStart && stepLength > 0.0f) {
        if (bodyAxes.size() < movedBodies.size()) bodyAxes.resize(movedBodies.size());
        for (size_t k = 0; k < movedBodies.size(); ++k) movedBodies[k]->rotation.toMatrix3(bodyAxes[k]);
        if (placings.size() < island.size()) placings.resize(island.size());
        placedAt.assign(island.size(), 0);
    }
}

void phImpulseResolution::takeMotions()
{
    for (size_t k = 0; k < movedBodies.size(); ++k)
        motions[k] = {movedBodies[k]->linearVelocity, movedBodies[k]->angularVelocity};
}

void phImpulseResolution::handBackMotions()
{
    for (size_t k = 0; k < movedBodies.size(); ++k) {
        movedBodies[k]->linearVelocity = motions[k].linear;
        movedBodies[k]->angularVelocity = motions[k].angular;
    }
}

phImpulseResolution::Gap phImpulseResolution::knownGap(const ContactList& island, size_t i)
{
    Look& look = looks[i];
    if (look.gapAt != movesVersion) {
        const float distance = currentGap(island, i);
        const float h = stepLength;
        look.leverB.w = distance;
        look.closing = !(h > 0.0f) || !(distance > 0.0f) ? 0.0f : distance / h;
        look.gapAt = movesVersion;
    }
    return {look.gapDistance(), look.closing};
}

void phImpulseResolution::forgetQuiet()
{
    ++tick;
    for (Watch& w : watches) w.quietAt = 0;
}

float phImpulseResolution::currentGap(const ContactList&, size_t i) const
{
    // The contact's records, not its wide one: the distance as found is the
    // Look's, and the extra slot's move is zero (adding and taking away zero
    // gives what leaving it out gives).
    const Watch& w = watches[i];
    const Look& look = looks[i];
    phVector4 shift;
    shift += moves[w.a];
    shift -= moves[w.b];
    return look.foundDistance() + phDot(shift, look.normal);
}

void phImpulseResolution::moveApart(const ContactList&, size_t i, float amount)
{
    const Watch& watch = watches[i];
    const bool ma = watch.a != noSlot, mb = watch.b != noSlot;
    const float wa = ma ? responses[watch.a].invMass : 0.0f;
    const float wb = mb ? responses[watch.b].invMass : 0.0f;
    const float w = wa + wb;
    if (!(w > 0.0f)) return;
    const phVector4& n = looks[i].normal; // x, y and z: the contact's normal
    if (ma) moves[watch.a] += n * (amount * wa / w);
    if (mb) moves[watch.b] -= n * (amount * wb / w);
    ++movesVersion;
    ++tick;
    if (ma) changedAt[watch.a] = tick;
    if (mb) changedAt[watch.b] = tick;
}

void phImpulseResolution::separateOverlaps(const ContactList& island)
{
    // A few rounds over the island, so that a body pushed out of one contact
    // into another is pushed out of that as well.
    const float allowed = kAllowedOverlap * correctionDistance;
    for (int round = 0; round < 4; ++round) {
        bool moved = false;
        for (size_t i = 0; i < island.size(); ++i) {
            const float gap = currentGap(island, i);
            if (!(gap < -allowed)) continue;
            moveApart(island, i, -allowed - gap);
            moved = true;
        }
        if (!moved) break;
    }
}

void phImpulseResolution::applyMoves()
{
    for (size_t k = 0; k < movedBodies.size(); ++k) {
        if (phLengthSquared(moves[k]) == 0.0f) continue;
        phRigidBody* body = movedBodies[k];
        body->centreOfMass += moves[k];
        body->updateDerivedState();
        body->updateShapeTransforms();
    }
}

int32_t phImpulseResolution::resolveByImpulses(ContactList& island)
{
    if (island.empty()) return 0;
    prepareMoves(island);
    separateOverlaps(island);
    accumulated.assign(island.size(), phZeroVector);
    int32_t impulses = impulseRounds(island, true);
    relax(island);
    impulses += impulseRounds(island, false);
    keepCarried(island);
    applyMoves();
    return impulses;
}

namespace {

bool carriedOrder(const phShape* a1, const phShape* b1, const phShape* a2, const phShape* b2)
{
    return a1 != a2 ? std::less<const phShape*>()(a1, a2) : std::less<const phShape*>()(b1, b2);
}

} // namespace

void phImpulseResolution::beginResolve()
{
    carriedBefore.swap(carriedNow);
    carriedNow.clear();
    // Stable, so that the records of one pair stay in island order.
    std::stable_sort(carriedBefore.begin(), carriedBefore.end(), [](const Carried& x, const Carried& y) {
        return carriedOrder(x.first, x.second, y.first, y.second);
    });
}

phImpulseResolution::Placed phImpulseResolution::placeOf(const ContactList& island, size_t i) const
{
    const phContactRecord& r = island[i];
    const int32_t a = slotA[i], b = slotB[i];
    phVector4 p = r.point.position;
    p.w = 0.0f;
    Placed out;
    out.onFirst = a >= 0 ? bodyAxes[static_cast<size_t>(a)].transposeMultiplyVector(
                               p - movedBodies[static_cast<size_t>(a)]->centreOfMass)
                         : p;
    out.onSecond = b >= 0 ? bodyAxes[static_cast<size_t>(b)].transposeMultiplyVector(
                                p - movedBodies[static_cast<size_t>(b)]->centreOfMass)
                          : p;
    out.normal = bodyAxes[static_cast<size_t>(a >= 0 ? a : b)].transposeMultiplyVector(r.point.normal);
    out.onFirst.w = out.onSecond.w = out.normal.w = 0.0f;
    return out;
}

const phImpulseResolution::Placed& phImpulseResolution::placed(const ContactList& island, size_t i)
{
    if (!placedAt[i]) {
        placings[i] = placeOf(island, i);
        placedAt[i] = 1;
    }
    return placings[i];
}

void phImpulseResolution::keepCarried(const ContactList& island)
{
    const float h = stepLength;
    if (!warmStart || !(h > 0.0f)) return;
    for (size_t i = 0; i < island.size(); ++i) {
        // A strike's impulse is no resting force: it would throw the pair
        // apart again next step.
        if (looks[i].bounced) continue;
        phVector4 force = accumulated[i] * (1.0f / h);
        if (!finite(force) || phLengthSquared(force) == 0.0f) continue;
        const Placed& at = placed(island, i);
        force = bodyAxes[static_cast<size_t>(slotA[i] >= 0 ? slotA[i] : slotB[i])].transposeMultiplyVector(force);
        force.w = 0.0f;
        carriedNow.push_back({island[i].first, island[i].second, at.onFirst, at.onSecond, at.normal, force});
    }
}

const phImpulseResolution::Carried* phImpulseResolution::carriedBy(const ContactList& island, size_t i)
{
    const phShape* const first = island[i].first;
    const phShape* const second = island[i].second;
    auto at = std::lower_bound(carriedBefore.begin(), carriedBefore.end(), 0,
                               [&](const Carried& c, int) { return carriedOrder(c.first, c.second, first, second); });
    const float reach = 0.2f * correctionDistance;
    const Carried* found = nullptr;
    // The same place on both bodies (a pair that slid or rolled further than
    // the reach since is a new contact), the normal turned by less than
    // about 25 degrees (not a new feature of either shape); the nearest, of
    // equally near ones the first.
    const Placed& now = placed(island, i);
    const float reach2 = reach * reach;
    float best = 2.0f * reach2;
    for (; at != carriedBefore.end() && at->first == first && at->second == second; ++at) {
        const float dFirst = phLengthSquared(at->onFirst - now.onFirst);
        const float dSecond = phLengthSquared(at->onSecond - now.onSecond);
        if (!(dFirst <= reach2) || !(dSecond <= reach2) || !(phDot(at->normal, now.normal) >= 0.9f)) continue;
        const float d = dFirst + dSecond;
        if (d < best || (!found && d <= best)) {
            best = d;
            found = &*at;
        }
    }
    return found;
}

int32_t phImpulseResolution::impulseRounds(ContactList& island, bool strikesOnly)
{
    takeMotions();
    const int32_t impulses = lookRounds(island, strikesOnly);
    handBackMotions();
    return impulses;
}

int32_t phImpulseResolution::lookRounds(ContactList& island, bool strikesOnly)
{
    const int32_t count = static_cast<int32_t>(island.size());
    loop.cursor = 0;
    loop.count = count;
    loop.overLimit = 0;
    // 4 x iterationsPerContact (400) impulses for an island, but at least 40
    // for each of its contacts: a fixed budget would end the loop in a large
    // island (a pile) before its later contacts had their turn, leaving
    // those bodies approaching, to sink into what they rest on.
    const int32_t maxImpulses = std::max(4 * loop.iterationsPerContact, 40 * count);
    const float h = stepLength;
    int32_t impulses = 0;
    int32_t quietLooks = 0;
    forgetQuiet();
    Watch* const watch = watches.data();
    const uint32_t* const changed = changedAt.data();
    Look* const lookAt = looks.data();
    const Motion* const motion = motions.data();
    const size_t end = static_cast<size_t>(count);
    size_t cursor = 0;
    for (;;) {
        // Quiet last time and nothing changed: quiet again (what else the look
        // depends on, the budget and the bounce flags, only ever turns a look
        // quiet).
        size_t i;
        for (;;) {
            if (quietLooks >= count) {
                loop.cursor = static_cast<int32_t>(cursor);
                return impulses;
            }
            i = cursor;
            if (++cursor == end) cursor = 0;
            if (!unchangedSinceQuiet(watch[i], changed)) break;
            ++quietLooks;
        }
        Look& look = lookAt[i];
        const phVector4& n = look.normal;
        // The velocity of the contact point on each body, first minus second
        // (zero for one that cannot move: its slot's velocities and its lever
        // are zero, and zero plus zero crossed with zero is zero).
        auto velocityAt = [](const Motion& body, const phVector4& lever) {
            return lanes::add(lanes::load(body.linear), lanes::cross(lanes::load(body.angular), lanes::load(lever)));
        };
        Watch& w = watch[i];
        const lanes::Type v = lanes::sub(velocityAt(motion[w.a], look.leverA), velocityAt(motion[w.b], look.leverB));
        const float vn = lanes::dot(v, lanes::load(n));
        // knownGap's, from the records at hand (worked out only when needed).
        auto gap = [&]() -> Gap {
            if (look.gapAt != movesVersion) {
                const float distance = currentGap(island, i);
                look.leverB.w = distance;
                look.closing = !(h > 0.0f) || !(distance > 0.0f) ? 0.0f : distance / h;
                look.gapAt = movesVersion;
            }
            return {look.gapDistance(), look.closing};
        };

        // A contact bounces once, on its first impulse, when it closes fast and
        // meets within the step.  Otherwise it only stops the approach, and a
        // pair still apart keeps the speed that closes its gap in this step.
        // (The fast approach is tested first: it is what rules out most.)
        const float e = look.restitution();
        const bool bounce = vn < -kBounceSpeed && !look.bounced && !loop.overLimit &&
                            impulses < loop.iterationsPerContact && e > 0.0f &&
                            (!(h > 0.0f) || gap().distance <= 0.0f || vn * h < -gap().distance);
        if (strikesOnly && !bounce) {
            w.quietAt = tick;
            ++quietLooks;
            continue;
        }
        const float closing = bounce ? 0.0f : gap().closing;
        // What a bounced contact leaves with (0 for the others).
        const float target = look.leaveSpeed;
        const float approach = vn + closing - target;
        if (!(approach < -0.001f)) {
            w.quietAt = tick;
            ++quietLooks;
            continue;
        }
        lanes::putXyz(loop.relativeVelocity, lanes::add(v, lanes::mul(lanes::load(n), lanes::splat(closing - target))));
        loop.relativeNormalVelocity = approach;
        loop.bounce = bounce ? 1 : 0;
        quietLooks = 0;
        if (impulses > loop.iterationsPerContact) loop.overLimit = 1;
        pushContact(island, i, vn, bounce);
        if (++impulses >= maxImpulses) {
            loop.cursor = static_cast<int32_t>(cursor);
            return impulses;
        }
    }
}

// Out of the loop's line: the loop keeps its own values in registers.
[[gnu::noinline]] void phImpulseResolution::pushContact(const ContactList& island, size_t i, float vn, bool bounce)
{
    Look& look = looks[i];
    phVector4 j;
    impulseOf(j, island, i);
    const lanes::Type ja = lanes::load(j);
    if (lanes::finiteXyz(ja)) {
        // What applyImpulse does, with the levers at hand.
        auto push = [](Motion& body, const Response& response, const phVector4& lever, lanes::Type impulse) {
            lanes::putXyz(body.linear,
                          lanes::add(lanes::load(body.linear), lanes::mul(impulse, lanes::splat(response.invMass))));
            lanes::putXyz(body.angular, lanes::add(lanes::load(body.angular),
                                                   lanes::multiply(response.invInertiaWorld,
                                                                   lanes::cross(lanes::load(lever), impulse))));
        };
        const Watch& w = watches[i];
        const uint32_t none = noSlot;
        if (w.a != none) push(motions[w.a], responses[w.a], look.leverA, ja);
        if (w.b != none) push(motions[w.b], responses[w.b], look.leverB, lanes::negate(ja));
        lanes::put(accumulated[i], lanes::add(lanes::load(accumulated[i]), ja));
        ++tick;
        if (w.a != none) changedAt[w.a] = tick;
        if (w.b != none) changedAt[w.b] = tick;
    }
    if (bounce) {
        const float e = look.restitution();
        look.bounced = 1;
        look.leaveSpeed = -e * vn;
        if (stepLength > 0.0f) bounceWithinStep(island, i, vn, e);
    }
}

void phImpulseResolution::bounceWithinStep(const ContactList& island, size_t i, float vn, float e)
{
    // The pair meets part way through the step (or met before it began, when
    // found overlapping) and leaves with e times its speed at that moment.
    // Worked out along the normal with the gravity that pulls the pair
    // together (none between two falling bodies), the pair is placed and set
    // moving so that the step's integration (the position moved with the
    // velocity at the start of the step, then the velocity changed by the
    // step's gravity) ends where the bounce would, at the speed the bounce
    // would have there.  The integration's own bias, half a step of gravity
    // in the velocity at either end of a step, is allowed for, so that the
    // bounce rises to e^2 of the height it fell from.
    const phContactRecord& r = island[i];
    const float h = stepLength;
    const phVector4& n = r.point.normal;
    phVector4 pull;
    if (movable(firstBody(r))) pull -= gravity;
    if (movable(secondBody(r))) pull += gravity;
    const float g = phDot(pull, n);
    const float now = currentGap(island, i);
    const float gap = r.point.distance < 0.0f ? std::min(now, r.point.distance) : now;

    const float approach = -(vn + 0.5f * g * h); // the speed the motion stands for, at the start
    if (!(approach > 0.0f)) return;
    float strike = approach, meet = gap / approach;
    if (std::fabs(g) > 1e-6f) {
        const float square = approach * approach + 2.0f * g * gap;
        if (gap < 0.0f && !(square > 0.0f)) {
            // Found deeper than its approach could have carried it since
            // meeting (it sank while resting): no meeting lies behind the
            // step's start to bounce from.  It bounces now, at the speed it
            // has, from where the overlap's separation has put it; followed
            // back, the fall would put the meeting where the speed was zero
            // and send the pair on approaching, a little deeper each step.
            meet = 0.0f;
        } else {
            strike = std::sqrt(std::max(0.0f, square));
            meet = (strike - approach) / g;
        }
    }
    const float leave = e * strike, rest = h - meet;
    const float end = leave * rest - 0.5f * g * rest * rest;
    const float start = leave - g * rest + 0.5f * g * h;
    looks[i].leaveSpeed = start;
    moveApart(island, i, end - start * h - now);
}

void phImpulseResolution::relax(ContactList& island)
{
    // Impulses applied one contact at a time overshoot: the first of four
    // corners of a resting box takes the whole load and sets the box
    // rocking, and what friction was left to do when the approach stopped
    // stays undone.  Rounds over the island's accumulated impulses even this
    // out: each contact's normal impulse may grow or shrink (never below
    // zero) towards the one that meets its target speed, and its impulse
    // along two tangents stops the sliding of its point within the friction
    // circle of its normal impulse.  The rounds end early once no impulse
    // changes by more than a millionth of a newton second.
    //
    // The rounds work on a copy of the island's velocities (one entry per
    // movable body, by its move slot) and take a contact's speeds along its
    // three axes at once, each lane doing the scalar products and sums of a
    // dot product in their order.
    const size_t count = island.size();
    // Every entry used is set below: the storage only grows, never filled.
    if (rows.size() < count) rows.resize(count);
    if (velocities.size() < movedBodies.size()) velocities.resize(movedBodies.size());
    for (size_t k = 0; k < movedBodies.size(); ++k) {
        velocities[k].linear = movedBodies[k]->linearVelocity;
        velocities[k].angular = movedBodies[k]->angularVelocity;
    }
    // Warm-started, a contact apart by less than a hundred-thousandth of the
    // tolerance (a micrometre at 0.1) counts as touching: it is to stop, not
    // to close its gap.  Such gaps are the rounding of the bodies' places
    // (the corners of a box resting on another, a few metres up, are found
    // up to half a micrometre apart or inside, differently each step), and
    // the speed that would close one at a single corner of a face asks for
    // a turn that the other corners do not allow: the rounds then pass the
    // face's load from corner to corner by a millionth of a newton second a
    // round and do not end.
    const float touching = warmStart ? 1e-5f * correctionDistance : -FLT_MAX;
    for (size_t i = 0; i < count; ++i) {
        const phContactRecord& r = island[i];
        Row& row = rows[i];
        row.a = slotA[i];
        row.b = slotB[i];
        const phRigidBody* a = row.a >= 0 ? movedBodies[static_cast<size_t>(row.a)] : nullptr;
        const phRigidBody* b = row.b >= 0 ? movedBodies[static_cast<size_t>(row.b)] : nullptr;
        const phVector4& n = r.point.normal;
        const phVector4& p = r.point.position;
        // The operators of phVector4 and phMatrix3 in four float lanes, kept
        // in registers.
        using lanes::Type;
        Type axes[3];
        axes[0] = lanes::load(n);
        {
            const Type side = std::fabs(n.x) < 0.57f ? lanes::set(1.0f, 0.0f, 0.0f) : lanes::set(0.0f, 1.0f, 0.0f);
            const Type t = lanes::cross(axes[0], side);
            const float length = std::sqrt(lanes::dot(t, t));
            axes[1] = length > 0.0f ? lanes::mul(t, lanes::splat(1.0f / length)) : t; // phNormalize
        }
        axes[2] = lanes::cross(axes[0], axes[1]);
        const Type ra = a ? lanes::sub(lanes::load(p), lanes::load(a->centreOfMass)) : lanes::zero();
        const Type rb = b ? lanes::sub(lanes::load(p), lanes::load(b->centreOfMass)) : lanes::zero();
        const Type carried = lanes::load(accumulated[i]);
        Type arms[2][3];
        for (int d = 0; d < 3; ++d) {
            float k = 0.0f;
            const Type along = axes[d];
            if (a) {
                arms[0][d] = lanes::cross(ra, along);
                const Type spin = lanes::multiply(a->invInertiaWorld, arms[0][d]);
                lanes::putXyz(row.spinA[d], spin);
                k += a->invMass + lanes::dot(arms[0][d], spin);
            }
            if (b) {
                arms[1][d] = lanes::cross(rb, along);
                const Type spin = lanes::multiply(b->invInertiaWorld, arms[1][d]);
                lanes::putXyz(row.spinB[d], spin);
                k += b->invMass + lanes::dot(arms[1][d], spin);
            }
            if (d == 0)
                row.axis[0] = n;
            else
                lanes::putXyz(row.axis[d], along);
            row.mass[d] = k > 0.0f ? 1.0f / k : 0.0f;
            row.impulse[d] = lanes::dot(carried, along);
        }
        row.invMassA = a ? a->invMass : 0.0f;
        row.invMassB = b ? b->invMass : 0.0f;
        // The axes, levers and spins by component, lane d for axis d (the
        // fourth lane 0).
        lanes::putByComponent(axes, row.axisBy);
        if (a) lanes::putByComponent(arms[0], row.armABy);
        if (b) lanes::putByComponent(arms[1], row.armBBy);
        {
            Type coupling = lanes::zero();
            if (a)
                coupling = lanes::add(coupling,
                                      lanes::add(lanes::dot3(row.axisBy, lanes::mul(axes[0], lanes::splat(a->invMass))),
                                                 lanes::dot3(row.armABy, lanes::load(row.spinA[0]))));
            if (b)
                coupling = lanes::add(coupling,
                                      lanes::add(lanes::dot3(row.axisBy, lanes::mul(axes[0], lanes::splat(b->invMass))),
                                                 lanes::dot3(row.armBBy, lanes::load(row.spinB[0]))));
            lanes::put(row.normalCoupling, coupling);
        }
        row.friction = frictionCoefficient(r);
        if (looks[i].bounced) {
            row.target = looks[i].leaveSpeed;
        } else {
            const Gap gap = knownGap(island, i);
            row.target = gap.distance < touching ? 0.0f : -gap.closing;
        }
    }

    // Relative velocity of a contact's points along its three axes (lane d
    // for axis d), from the velocities of its bodies (null for none).
    using lanes::Type;
    auto speeds = [](const Row& row, const Velocity* a, const Velocity* b) {
        auto along = [](const phVector4* axisBy, const phVector4* arm, const Velocity& body) {
            const Type linear = lanes::dot3(axisBy, lanes::load(body.linear));
            return lanes::add(linear, lanes::dot3(arm, lanes::load(body.angular)));
        };
        Type v = lanes::zero();
        if (a) v = lanes::add(v, along(row.axisBy, row.armABy, *a));
        if (b) v = lanes::sub(v, along(row.axisBy, row.armBBy, *b));
        return v;
    };
    // An impulse j along axis d, then (when `twice`) k along axis e: each
    // body's velocities change by the first, then by the second.
    auto apply = [](const Row& row, Velocity* a, Velocity* b, int d, float j, bool twice, int e, float k) {
        if (a) {
            Type linear = lanes::add(lanes::load(a->linear),
                                     lanes::mul(lanes::load(row.axis[d]), lanes::splat(j * row.invMassA)));
            Type angular = lanes::add(lanes::load(a->angular), lanes::mul(lanes::load(row.spinA[d]), lanes::splat(j)));
            if (twice) {
                linear = lanes::add(linear, lanes::mul(lanes::load(row.axis[e]), lanes::splat(k * row.invMassA)));
                angular = lanes::add(angular, lanes::mul(lanes::load(row.spinA[e]), lanes::splat(k)));
            }
            lanes::put(a->linear, linear);
            lanes::put(a->angular, angular);
        }
        if (b) {
            Type linear = lanes::sub(lanes::load(b->linear),
                                     lanes::mul(lanes::load(row.axis[d]), lanes::splat(j * row.invMassB)));
            Type angular = lanes::sub(lanes::load(b->angular), lanes::mul(lanes::load(row.spinB[d]), lanes::splat(j)));
            if (twice) {
                linear = lanes::sub(linear, lanes::mul(lanes::load(row.axis[e]), lanes::splat(k * row.invMassB)));
                angular = lanes::sub(angular, lanes::mul(lanes::load(row.spinB[e]), lanes::splat(k)));
            }
            lanes::put(b->linear, linear);
            lanes::put(b->angular, angular);
        }
    };

    // The contacts that have a mass along their normal, in island order.
    relaxOrder.clear();
    for (size_t i = 0; i < count; ++i)
        if (rows[i].mass[0] != 0.0f) relaxOrder.push_back(static_cast<uint32_t>(i));
    Velocity* const bodies = velocities.data();
    Row* const rowData = rows.data();

    // Warm start: each contact that did not bounce takes on the force it
    // carried at the same place last time, times this step, within its
    // friction circle and never pulling; one that carried nothing there
    // takes on its share of the load it holds up (guessLoads).  Not a
    // contact whose bodies are all asleep (or immovable): it stays exactly
    // as still as it was.
    if (warmStart && stepLength > 0.0f) {
        // Starts contact i with the impulse j on its first body (in the
        // world): its normal part never pulling, its tangent part within the
        // friction circle.  False when nothing was applied.
        auto startWith = [&](uint32_t i, const phVector4& j) {
            Row& row = rowData[i];
            const float normal = std::max(0.0f, phDot(j, row.axis[0]));
            float tangent[2] = {phDot(j, row.axis[1]), phDot(j, row.axis[2])};
            ClampToFrictionCircle(tangent, row.friction * normal);
            if (!(normal > 0.0f) || !std::isfinite(normal) || !std::isfinite(tangent[0]) || !std::isfinite(tangent[1]))
                return false;
            Velocity* const a = row.a >= 0 ? bodies + row.a : nullptr;
            Velocity* const b = row.b >= 0 ? bodies + row.b : nullptr;
            apply(row, a, b, 0, normal, false, 0, 0.0f);
            if (row.a != row.b) {
                apply(row, a, b, 1, tangent[0], true, 2, tangent[1]);
            } else {
                apply(row, a, b, 1, tangent[0], false, 0, 0.0f);
                apply(row, a, b, 2, tangent[1], false, 0, 0.0f);
            }
            row.impulse[0] += normal;
            row.impulse[1] += tangent[0];
            row.impulse[2] += tangent[1];
            return true;
        };
        auto awake = [&](int32_t slot) { return slot >= 0 && movedBodies[static_cast<size_t>(slot)]->isActive(); };
        startedFrom.assign(count, kStill);
        bool anyFree = false;
        for (const uint32_t i : relaxOrder) {
            const Row& row = rowData[i];
            if (looks[i].bounced || !(awake(row.a) || awake(row.b))) continue;
            startedFrom[i] = kFree;
            if (const Carried* const before = carriedBefore.empty() ? nullptr : carriedBy(island, i)) {
                phVector4 j = before->force * stepLength;
                // Back from the frame body's axes into the world's.
                j = bodyAxes[static_cast<size_t>(row.a >= 0 ? row.a : row.b)].multiplyVector(j);
                j.w = 0.0f;
                if (startWith(i, j)) startedFrom[i] = kCarried;
            }
            anyFree = anyFree || startedFrom[i] == kFree;
        }
        if (anyFree) {
            guessLoads(island);
            for (const uint32_t i : relaxOrder)
                if (startedFrom[i] == kFree && phLengthSquared(guesses[i]) > 0.0f) startWith(i, guesses[i]);
        }
    }

    // Warm-started, a small island may take more rounds (up to six times
    // relaxRounds, about 2,000 contact visits in all): a stack needs them to
    // find its load once, and later steps start from it and end early.
    int32_t rounds = relaxRounds;
    if (warmStart && stepLength > 0.0f && !relaxOrder.empty())
        rounds =
            std::max(relaxRounds, std::min(6 * relaxRounds, static_cast<int32_t>(kRelaxVisits / relaxOrder.size())));
    for (int32_t round = 0; round < rounds; ++round) {
        float largest = 0.0f;
        for (const uint32_t i : relaxOrder) {
            Row& row = rowData[i];
            Velocity* const a = row.a >= 0 ? bodies + row.a : nullptr;
            Velocity* const b = row.b >= 0 ? bodies + row.b : nullptr;
            Type speed = speeds(row, a, b);
            const float normal = std::max(0.0f, row.impulse[0] - (lanes::first(speed) - row.target) * row.mass[0]);
            if (normal != row.impulse[0]) {
                apply(row, a, b, 0, normal - row.impulse[0], false, 0, 0.0f);
                largest = std::max(largest, std::fabs(normal - row.impulse[0]));
                // The tangents' speeds after the push.
                if (row.a != row.b)
                    speed = lanes::add(
                        speed, lanes::mul(lanes::load(row.normalCoupling), lanes::splat(normal - row.impulse[0])));
                else
                    speed = speeds(row, a, b);
                row.impulse[0] = normal;
            }
            float tangent[2] = {row.impulse[1] - lanes::first(lanes::spread<0x55>(speed)) * row.mass[1],
                                row.impulse[2] - lanes::first(lanes::spread<0xaa>(speed)) * row.mass[2]};
            ClampToFrictionCircle(tangent, row.friction * normal);
            const float change[2] = {tangent[0] - row.impulse[1], tangent[1] - row.impulse[2]};
            const bool push[2] = {change[0] != 0.0f && std::isfinite(change[0]),
                                  change[1] != 0.0f && std::isfinite(change[1])};
            if (push[0] && push[1] && row.a != row.b) {
                apply(row, a, b, 1, change[0], true, 2, change[1]);
            } else {
                if (push[0]) apply(row, a, b, 1, change[0], false, 0, 0.0f);
                if (push[1]) apply(row, a, b, 2, change[1], false, 0, 0.0f);
            }
            for (int t = 0; t < 2; ++t) {
                if (!push[t]) continue;
                largest = std::max(largest, std::fabs(change[t]));
                row.impulse[1 + t] = tangent[t];
            }
        }
        if (largest < 1e-6f) break;
    }
    // x, y and z back into the bodies, w as it was (one store each).
    auto putBack = [](phVector4& out, const phVector4& in) {
#ifdef __SSE2__
        const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
        _mm_store_ps(&out.x, _mm_or_ps(_mm_and_ps(_mm_load_ps(&in.x), xyz), _mm_andnot_ps(xyz, _mm_load_ps(&out.x))));
#else
        for (int c = 0; c < 3; ++c) out[c] = in[c];
#endif
    };
    for (size_t k = 0; k < movedBodies.size(); ++k) {
        putBack(movedBodies[k]->linearVelocity, velocities[k].linear);
        putBack(movedBodies[k]->angularVelocity, velocities[k].angular);
    }
    for (size_t i = 0; i < count; ++i)
        accumulated[i] = rows[i].axis[0] * rows[i].impulse[0] + rows[i].axis[1] * rows[i].impulse[1] +
                         rows[i].axis[2] * rows[i].impulse[2];
}

void phImpulseResolution::guessLoads(const ContactList& island)
{
    const size_t count = island.size();
    const size_t slots = movedBodies.size();
    guesses.assign(count, phZeroVector);
    const float g = phLength(gravity);
    const float h = stepLength;
    if (!(g > 0.0f) || !std::isfinite(g) || !(h > 0.0f)) return;
    phVector4 up = gravity * (-1.0f / g);
    up.w = 0.0f;
    // The load of each body: the part of this step's weight it still falls
    // with (nothing for a body at rest or rising, so that a stack just
    // placed is not lifted), acting at its centre.
    loads.resize(slots);
    loadMoments.resize(slots);
    heights.resize(slots);
    heightOrder.resize(slots);
    for (size_t k = 0; k < slots; ++k) {
        const phRigidBody* body = movedBodies[k];
        const float falling = std::clamp(-phDot(body->linearVelocity, up), 0.0f, g * h);
        const float load = body->invMass > 0.0f ? falling / body->invMass : 0.0f;
        loads[k] = std::isfinite(load) ? load : 0.0f;
        loadMoments[k] = body->centreOfMass * loads[k];
        const float y = phDot(body->centreOfMass, up);
        heights[k] = std::isfinite(y) ? y : -FLT_MAX;
        heightOrder[k] = static_cast<uint32_t>(k);
    }
    auto height = [&](int32_t slot) { return heights[static_cast<size_t>(slot)]; };
    std::sort(heightOrder.begin(), heightOrder.end(),
              [&](uint32_t x, uint32_t y) { return heights[x] != heights[y] ? heights[x] > heights[y] : x < y; });

    // The contacts holding each body up, grouped by the body (placed by a
    // count of each body's).
    heldUp.assign(count, -1);
    holdsFirst.assign(slots + 1, 0u);
    constexpr float kUpright = 0.7071f;
    for (const uint32_t i : relaxOrder) {
        if (startedFrom[i] == kStill) continue;
        const Row& row = rows[i];
        if (row.a == row.b) continue;
        const float along = phDot(row.axis[0], up);
        int32_t held = -1, other = -1;
        if (along > kUpright && row.a >= 0) {
            held = row.a;
            other = row.b;
        } else if (along < -kUpright && row.b >= 0) {
            held = row.b;
            other = row.a;
        }
        if (held < 0 || (other >= 0 && !(height(other) < height(held)))) continue;
        heldUp[i] = held;
        ++holdsFirst[static_cast<size_t>(held) + 1];
    }
    for (size_t k = 1; k <= slots; ++k) holdsFirst[k] += holdsFirst[k - 1];
    holds.resize(holdsFirst[slots]);
    {
        phVector<uint32_t>& next = holdsFirst; // moved on while placing, then moved back
        for (const uint32_t i : relaxOrder)
            if (heldUp[i] >= 0) holds[next[static_cast<size_t>(heldUp[i])]++] = i;
        for (size_t k = slots; k > 0; --k) next[k] = next[k - 1];
        next[0] = 0;
    }

    // Two directions across up, for sharing a load out over the plane.
    const phVector4 side = std::fabs(up.x) < 0.57f ? phVector4{1.0f, 0.0f, 0.0f} : phVector4{0.0f, 1.0f, 0.0f};
    const phVector4 across1 = phNormalize(phCross(up, side));
    const phVector4 across2 = phCross(up, across1);

    for (const uint32_t k : heightOrder) {
        const uint32_t first = holdsFirst[k], last = holdsFirst[k + 1];
        if (first == last) continue;
        // The impulse of contact i on body k, upwards.
        auto lift = [&](uint32_t i) {
            const Row& row = rows[i];
            const float vertical = phDot(row.axis[0], up) * row.impulse[0] + phDot(row.axis[1], up) * row.impulse[1] +
                                   phDot(row.axis[2], up) * row.impulse[2];
            return row.a == static_cast<int32_t>(k) ? vertical : -vertical;
        };
        // What the carried forces hold already; the free contacts share the
        // rest, about the place where it acts.
        float rest = loads[k];
        phVector4 restMoment = loadMoments[k];
        phVector4 centre;
        uint32_t free = 0;
        for (uint32_t c = first; c < last; ++c) {
            const uint32_t i = holds[c];
            const phVector4& p = island[i].point.position;
            if (startedFrom[i] == kCarried) {
                const float carried = lift(i);
                rest -= carried;
                restMoment -= p * carried;
            } else {
                centre += p;
                ++free;
            }
        }
        if (free > 0 && rest > 0.0f) {
            centre *= 1.0f / static_cast<float>(free);
            // Equal shares, changed by the least that puts their middle
            // where the load acts: share_i = rest / n + d_i . m, with d_i
            // the contact's place from the free contacts' middle across up
            // and m from (sum d_i d_i^T) m = rest e, e the load's place
            // from the middle.  A contact left pulling takes nothing, and
            // the others are scaled back to the whole load.
            const phVector4 e = restMoment * (1.0f / rest) - centre;
            const float ex = phDot(e, across1), ey = phDot(e, across2);
            float xx = 0.0f, xy = 0.0f, yy = 0.0f;
            for (uint32_t c = first; c < last; ++c) {
                const uint32_t i = holds[c];
                if (startedFrom[i] != kFree) continue;
                const phVector4 d = island[i].point.position - centre;
                const float dx = phDot(d, across1), dy = phDot(d, across2);
                xx += dx * dx;
                xy += dx * dy;
                yy += dy * dy;
            }
            // A line of contacts (or one) cannot balance a turn about the
            // line: the small extra on the diagonal leaves that part out.
            const float ridge = 1e-4f * (xx + yy) + 1e-12f;
            xx += ridge;
            yy += ridge;
            const float determinant = xx * yy - xy * xy;
            float mx = 0.0f, my = 0.0f;
            if (determinant > 0.0f) {
                mx = rest * (yy * ex - xy * ey) / determinant;
                my = rest * (xx * ey - xy * ex) / determinant;
            }
            shares.resize(last - first);
            float total = 0.0f;
            for (uint32_t c = first; c < last; ++c) {
                const uint32_t i = holds[c];
                float& share = shares[c - first];
                share = 0.0f;
                if (startedFrom[i] != kFree) continue;
                const phVector4 d = island[i].point.position - centre;
                share =
                    std::max(0.0f, rest / static_cast<float>(free) + phDot(d, across1) * mx + phDot(d, across2) * my);
                if (!std::isfinite(share)) share = 0.0f;
                total += share;
            }
            const float scale = total > 0.0f ? rest / total : 0.0f;
            for (uint32_t c = first; c < last; ++c) {
                const uint32_t i = holds[c];
                if (startedFrom[i] != kFree) continue;
                const float share = shares[c - first] * scale;
                guesses[i] = up * (rows[i].a == static_cast<int32_t>(k) ? share : -share);
            }
        }
        // Handed on to the bodies below, where the contacts hold.
        for (uint32_t c = first; c < last; ++c) {
            const uint32_t i = holds[c];
            const Row& row = rows[i];
            const int32_t below = row.a == static_cast<int32_t>(k) ? row.b : row.a;
            if (below < 0) continue;
            float passed = 0.0f;
            if (startedFrom[i] == kCarried)
                passed = lift(i);
            else
                passed = phDot(guesses[i], up) * (row.a == static_cast<int32_t>(k) ? 1.0f : -1.0f);
            if (!(passed > 0.0f)) continue;
            loads[static_cast<size_t>(below)] += passed;
            loadMoments[static_cast<size_t>(below)] += island[i].point.position * passed;
        }
    }
}

// ---------------------------------------------------------------------------
// Type 1

namespace {

// n . ((I^-1 (r x n)) x r): the turning share of a body's normal mass.
float turningShare(const phRigidBody* body, const phVector4& point, const phVector4& n)
{
    if (!movable(body)) return 0.0f;
    const phVector4 r = point - body->centreOfMass;
    return phDot(n, phCross(body->invInertiaWorld.multiplyVector(phCross(r, n)), r));
}

float inverseMass(const phRigidBody* body) { return movable(body) ? body->invMass : 0.0f; }

} // namespace

void phNormalImpulseResolution::apply(ContactList& island)
{
    setNormalMasses(island);
    resolveByImpulses(island);
}

void phNormalImpulseResolution::setNormalMasses(const ContactList& island)
{
    normalMasses.resize(island.size());
    for (size_t i = 0; i < island.size(); ++i) normalMasses[i] = normalMass(island[i]);
}

float phNormalImpulseResolution::normalMass(const phContactRecord& r)
{
    const phRigidBody* a = firstBody(r);
    const phRigidBody* b = secondBody(r);
    return inverseMass(a) + inverseMass(b) + turningShare(a, r.point.position, r.point.normal) +
           turningShare(b, r.point.position, r.point.normal);
}

void phNormalImpulseResolution::computeImpulse(phVector4& out, const phContactRecord& r, const phImpulseLoopState& l)
{
    const float k = normalMasses[r.index];
    if (!(k > 0.0f)) {
        out = phZeroVector;
        return;
    }
    const float e = l.overLimit ? 0.01f : l.bounce ? r.point.restitutionA * r.point.restitutionB : 0.0f;
    out = r.point.normal * (-(1.0f + e) * l.relativeNormalVelocity / k);
}

// ---------------------------------------------------------------------------
// Type 2

void phFrictionImpulseResolution::apply(ContactList& island)
{
    // Type 1's normal masses with the matrices, in one pass over the island.
    normalMasses.resize(island.size());
    // Every field is set below: the storage only grows, never filled.
    if (pushes.size() < island.size()) pushes.resize(island.size());
    for (size_t i = 0; i < island.size(); ++i) {
        const phContactRecord& r = island[i];
        const phVector4& p = r.point.position;
        Push& push = pushes[i];
        normalMasses[i] = normalMass(r);
        const float mu = phFrictionImpulseResolution::frictionCoefficient(r);
#ifdef __SSE2__
        // inverseOrZero of the sum of both bodies' matrices in four float
        // lanes: the determinant, then the inverse's rows (the cross products
        // of pairs of columns over the determinant), each operation that of
        // phMatrix3's in its order.
        using namespace lanes;
        Type ka[3], kb[3];
        invMassColumns(firstBody(r), p, ka);
        invMassColumns(secondBody(r), p, kb);
        const Type k[3] = {add(ka[0], kb[0]), add(ka[1], kb[1]), add(ka[2], kb[2])};
        phMatrix3 out = phZeroMatrix3;
        const Type r0 = cross(k[1], k[2]);
        const float determinant = dot(k[0], r0);
        if (determinant != 0.0f) {
            const Type inv = splat(1.0f / determinant);
            const Type rows[3] = {mul(r0, inv), mul(cross(k[2], k[0]), inv), mul(cross(k[0], k[1]), inv)};
            if (finiteXyz(rows[0]) && finiteXyz(rows[1]) && finiteXyz(rows[2])) putByComponent(rows, out.col);
        }
#else
        const phMatrix3 out = inverseOrZero(add(invMassMatrix(firstBody(r), p), invMassMatrix(secondBody(r), p)));
#endif
        for (int c = 0; c < 3; ++c) push.kInverse[c] = out.col[c];
        push.kInverse[0].w = normalMasses[i];
        push.kInverse[1].w = mu;
    }
    resolveByImpulses(island);
}

phMatrix3 phFrictionImpulseResolution::inverseCollisionMatrix(size_t i) const
{
    phMatrix3 m;
    for (int c = 0; c < 3; ++c) m.col[c] = {pushes[i].kInverse[c].x, pushes[i].kInverse[c].y, pushes[i].kInverse[c].z};
    return m;
}

float phFrictionImpulseResolution::frictionCoefficient(const phContactRecord& r) const
{
    return std::sqrt(std::max(0.0f, r.point.frictionA * r.point.frictionB));
}

void phFrictionImpulseResolution::computeImpulse(phVector4& out, const phContactRecord& r, const phImpulseLoopState& l)
{
    impulse(out, pushes[r.index], r.point.normal, r.point.restitutionA * r.point.restitutionB, l);
}

void phFrictionImpulseResolution::impulseOf(phVector4& out, const ContactList&, size_t i)
{
    const phVector4& n = loopNormal(i);
    impulse(out, pushes[i], n, n.w, loop);
}

void phFrictionImpulseResolution::impulse(phVector4& out, const Push& push, const phVector4& n, float restitution,
                                          const phImpulseLoopState& l)
{
    const float k = push.kInverse[0].w;
    if (!(k > 0.0f)) {
        out = phZeroVector;
        return;
    }
    const float mu = push.kInverse[1].w;
    const float e = l.overLimit || !l.bounce ? 0.0f : restitution;

    // The vector operations run in four float lanes, each lane doing what
    // the operators of phVector4 do (the fourth lanes of the matrix's
    // columns and of n carry other values, and no result's x, y or z reads
    // them).
    using namespace lanes;
    const float jn = -l.relativeNormalVelocity / k;
    const Type nl = load(n);
    // K^-1 (-v): stops the point.
    const Type minusV = negate(load(l.relativeVelocity));
    const Type p =
        add(add(mul(load(push.kInverse[0]), spread<0x00>(minusV)), mul(load(push.kInverse[1]), spread<0x55>(minusV))),
            mul(load(push.kInverse[2]), spread<0xaa>(minusV)));
    const Type q = sub(p, mul(nl, splat(jn)));

    // Sticking: the impulse that stops the point, with restitution along n.
    const Type stick = add(q, mul(nl, splat((1.0f + e) * jn)));
    const float stickNormal = dot(stick, nl);
    const Type slip = sub(stick, mul(nl, splat(stickNormal)));
    if (mu * stickNormal >= std::sqrt(dot(slip, slip))) {
        putXyz(out, stick);
        return;
    }

    // Sliding: along the same line, on the edge of the friction cone.  The
    // denominator exceeds mu (1 + e) jn whenever the point slides, so it is
    // positive; rounding (or mu = 0 with nothing to slide) can leave it at
    // zero, and then only the normal impulse is applied.
    const Type normalImpulse = mul(nl, splat((1.0f + e) * jn));
    const Type tangential = sub(p, mul(nl, splat(dot(p, nl))));
    const float denominator = std::sqrt(dot(tangential, tangential)) - mu * dot(q, nl);
    if (denominator > 0.0f) {
        const float alpha = (1.0f + e) * jn * mu / denominator;
        const Type slide = add(normalImpulse, mul(q, splat(alpha)));
        if (finiteXyz(slide)) {
            putXyz(out, slide);
            return;
        }
    }
    putXyz(out, normalImpulse);
}

// ---------------------------------------------------------------------------
// Type 3

void phContactFrameResolution::buildFrame(const phVector4& n, phMatrix3& rotation)
{
    phVector4 t1 = std::fabs(n.x) < 0.57f ? phCross(n, {1.0f, 0.0f, 0.0f}) : phCross(n, {0.0f, 1.0f, 0.0f});
    t1 = phNormalize(t1);
    const phVector4 t2 = phNormalize(phCross(t1, n));
    rotation.col[0] = t2;
    rotation.col[1] = t1;
    rotation.col[2] = n;
}

void phContactFrameResolution::apply(ContactList& island)
{
    frames.resize(island.size());
    for (size_t i = 0; i < island.size(); ++i) {
        phContactRecord& r = island[i];
        phContactFrame& f = frames[i];
        buildFrame(r.point.normal, f.rotation);
        // R^T K R with K the sum of both bodies' matrices at the point.
        const phMatrix3 k =
            add(invMassMatrix(firstBody(r), r.point.position), invMassMatrix(secondBody(r), r.point.position));
        phMatrix3 rt = f.rotation, tmp;
        rt.transpose();
        rt.multiply(k, tmp);
        tmp.multiply(f.rotation, f.k);
        f.kInverse = inverseOrZero(f.k);
        r.index = static_cast<uint32_t>(i);
    }
    resolveByImpulses(island);
}

// The integrations below follow the contact point's relative velocity u in
// the contact frame (x, y tangential, z normal) as normal impulse is
// applied.  Per unit of normal impulse the friction adds mu against the
// sliding direction: the impulse direction is f = (-mu ux/s, -mu uy/s, 1)
// with s the sliding speed, and u changes by K f.  Once the point slides
// slower than the stick tolerance the rest of the pass is done in one
// closed step, either sticking (the point stops sliding) or sliding on.

namespace {

struct FrictionStep {
    phVector4 kf; // K f
    float slide;  // |(u.x, u.y)|
};

FrictionStep frictionDirection(const phMatrix3& k, const phVector4& u, float mu, bool unitWhenStill)
{
    float s = std::sqrt(u.x * u.x + u.y * u.y);
    if (unitWhenStill && s == 0.0f) s = 1.0f;
    const phVector4 f = s > 0.0f ? phVector4{-mu * u.x / s, -mu * u.y / s, 1.0f} : phVector4{0.0f, 0.0f, 1.0f};
    return {k.multiplyVector(f), s};
}

// The point stops sliding when the impulse that stops it lies in the cone.
bool sticks(const phMatrix3& kInverse, float mu)
{
    const float zz = mu * kInverse(2, 2);
    return zz * zz >= kInverse(2, 0) * kInverse(2, 0) + kInverse(2, 1) * kInverse(2, 1);
}

} // namespace

phContactFrameResolution::Pass phContactFrameResolution::integrateToVelocity(phVector4 u, float target, int32_t steps,
                                                                             const phContactFrame& frame,
                                                                             float mu) const
{
    const float dv = (target - u.z) / static_cast<float>(steps);
    float work = 0.0f;
    int32_t i = 0;
    for (; i < steps; ++i) {
        const FrictionStep step = frictionDirection(frame.k, u, mu, false);
        if (step.slide < stickTolerance) break;
        if (step.kf.z == 0.0f) break;
        const float dpn = dv / step.kf.z;
        // Work at the step's mean normal speed: u.z changes linearly within it.
        work += dpn * (u.z + 0.5f * dv);
        u.x += dpn * step.kf.x;
        u.y += dpn * step.kf.y;
        u.z += dv;
    }
    if (i == steps) return {u, work};

    if (sticks(frame.kInverse, mu)) {
        work += 0.5f * frame.kInverse(2, 2) * (target * target - u.z * u.z);
        return {{0.0f, 0.0f, target}, work};
    }
    const FrictionStep step = frictionDirection(frame.k, u, mu, true);
    const float d = step.kf.z;
    if (d != 0.0f) {
        const float gap = target - u.z;
        u.x += step.kf.x * gap / d;
        u.y += step.kf.y * gap / d;
        work += (target * target - u.z * u.z) / (2.0f * d);
    }
    u.z = target;
    return {u, work};
}

phVector4 phContactFrameResolution::integrateToWork(phVector4 u, float work, float targetWork, int32_t steps,
                                                    const phContactFrame& frame, float mu) const
{
    const float dw = (targetWork - work) / static_cast<float>(steps);
    int32_t i = 0;
    for (; i < steps; ++i) {
        const FrictionStep step = frictionDirection(frame.k, u, mu, false);
        if (step.slide < stickTolerance) break;
        // The normal impulse doing the work dw while u.z grows linearly with
        // it: dw = dpn (u.z + dpn kz / 2).
        const float kz = step.kf.z;
        const float root = std::sqrt(std::max(0.0f, u.z * u.z + 2.0f * kz * dw));
        const float dpn = kz != 0.0f ? (root - u.z) / kz : (u.z != 0.0f ? dw / u.z : 0.0f);
        u += step.kf * dpn;
        work += dw;
    }
    if (i == steps) return u;

    const float gap = targetWork - work;
    if (sticks(frame.kInverse, mu)) {
        const float z2 = frame.kInverse(2, 2) != 0.0f ? u.z * u.z + 2.0f * gap / frame.kInverse(2, 2) : u.z * u.z;
        return {0.0f, 0.0f, std::sqrt(std::max(0.0f, z2))};
    }
    const FrictionStep step = frictionDirection(frame.k, u, mu, true);
    const float d = step.kf.z;
    const float w = std::sqrt(std::max(0.0f, u.z * u.z + 2.0f * d * gap));
    if (d != 0.0f) {
        const float dpn = (w - u.z) / d;
        u.x += dpn * step.kf.x;
        u.y += dpn * step.kf.y;
    }
    u.z = w;
    return u;
}

float phContactFrameResolution::frictionCoefficient(const phContactRecord& r) const
{
    return std::min(std::sqrt(std::max(0.0f, r.point.frictionA * r.point.frictionB)), 0.9f);
}

void phContactFrameResolution::computeImpulse(phVector4& out, const phContactRecord& r, const phImpulseLoopState& l)
{
    const phContactFrame& frame = frames[r.index];
    const phVector4 u0 = frame.rotation.transposeMultiplyVector(l.relativeVelocity);
    const float mu = std::min(std::sqrt(std::max(0.0f, r.point.frictionA * r.point.frictionB)), 0.9f);

    phVector4 local;
    if (l.overLimit) {
        local = frame.kInverse.multiplyVector({-mu * u0.x, -mu * u0.y, -u0.z});
    } else {
        const float e = l.bounce ? r.point.restitutionA * r.point.restitutionB : 0.0f;
        // Compression, then restitution of e^2 of the compression work.
        const Pass compression = integrateToVelocity(u0, 0.0f, 20, frame, mu);
        const float restitutionWork = -e * e * compression.work;
        const float coupling = std::sqrt(frame.k(0, 2) * frame.k(0, 2) + frame.k(1, 2) * frame.k(1, 2));
        const float separation = std::sqrt(2.0f * (frame.k(2, 2) - mu * coupling) * restitutionWork);
        phVector4 u3 = compression.u;
        if (separation > 1e-5f) {
            const Pass rebound = integrateToVelocity(compression.u, separation, 5, frame, mu);
            u3 = integrateToWork(rebound.u, rebound.work, restitutionWork, 10, frame, mu);
        }
        local = frame.kInverse.multiplyVector(u3 - u0);
    }
    out = frame.rotation.multiplyVector(local);
}

// Touching one of this file's thread scratch records sets them all up.
void phResolutionPrepareThreadScratch() { (void)&t_movesMoveSlot; }
