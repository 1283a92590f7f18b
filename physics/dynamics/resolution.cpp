#include "physics/dynamics/resolution.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "physics/collide/shape.h"
#include "physics/dynamics/rigidbody.h"

phResolutionStrategy* phCreateResolutionStrategy(int32_t type) {
  switch (type) {
    case 0: return phNew<phReflectResolution>(MEMCLASS_WORLD);
    case 1: return phNew<phNormalImpulseResolution>(MEMCLASS_WORLD);
    case 2: return phNew<phFrictionImpulseResolution>(MEMCLASS_WORLD);
    case 3: return phNew<phContactFrameResolution>(MEMCLASS_WORLD);
    default: return nullptr;
  }
}

namespace {

phRigidBody* firstBody(const phContactRecord& r) { return r.first ? r.first->getBody() : nullptr; }
phRigidBody* secondBody(const phContactRecord& r) { return r.second ? r.second->getBody() : nullptr; }

// A body that contacts can push.
bool movable(const phRigidBody* body) { return body && body->isMovable(); }

phVector4 pointVelocity(const phRigidBody* body, const phVector4& point) {
  return movable(body) ? body->getPointVelocity(point) : phZeroVector;
}

void push(phRigidBody* body, const phVector4& impulse, const phVector4& point) {
  if (movable(body)) body->applyImpulse(impulse, point);
}

// Velocity change at `point` per unit impulse there; zero for a body that
// cannot move.
phMatrix3 invMassMatrix(const phRigidBody* body, const phVector4& point) {
  return movable(body) ? body->getInvMassMatrixAtPoint(point) : phZeroMatrix3;
}

phMatrix3 add(const phMatrix3& a, const phMatrix3& b) {
  phMatrix3 out;
  for (int c = 0; c < 3; ++c) out.col[c] = a.col[c] + b.col[c];
  return out;
}

bool finite(const phVector4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const phMatrix3& m) {
  for (int c = 0; c < 3; ++c)
    if (!finite(m.col[c])) return false;
  return true;
}

// Inverse of a collision matrix; zero when it is singular (no body of the
// contact can move in some direction, so no impulse is applied there).
phMatrix3 inverseOrZero(const phMatrix3& k) {
  phMatrix3 inv = phZeroMatrix3;
  if (k.determinant() == 0.0f) return inv;
  k.getInverse(inv);
  return finite(inv) ? inv : phZeroMatrix3;
}

}  // namespace

// ---------------------------------------------------------------------------
// Islands

phIslandResolution::phIslandResolution() { islandBuffer.reserve(50); }

int32_t phIslandResolution::findIslands(const ContactList& contacts, std::vector<int32_t>& islandOf) {
  // Nodes are the bodies in order of first appearance; a contact joins its
  // two bodies unless one cannot move, in which case it belongs to the
  // other alone, so immovable bodies never bridge two islands.
  std::unordered_map<const phRigidBody*, int32_t> nodes;
  std::vector<int32_t> parent;
  auto node = [&](const phRigidBody* body) {
    auto [it, added] = nodes.emplace(body, static_cast<int32_t>(parent.size()));
    if (added) parent.push_back(it->second);
    return it->second;
  };
  auto root = [&](int32_t i) {
    while (parent[static_cast<size_t>(i)] != i) {
      parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
      i = parent[static_cast<size_t>(i)];
    }
    return i;
  };

  std::vector<int32_t> endOf(contacts.size());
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
  std::vector<int32_t> islandOfRoot(nodes.size(), -1);
  int32_t islands = 0;
  islandOf.resize(contacts.size());
  for (size_t i = 0; i < contacts.size(); ++i) {
    int32_t& id = islandOfRoot[static_cast<size_t>(root(endOf[i]))];
    if (id < 0) id = islands++;
    islandOf[i] = id;
  }
  return islands;
}

void phIslandResolution::resolve(phCollisionFacadeInterface* facade, float tolerance) {
  if (!facade) return;
  if (ContactList* contacts = facade->getContactList()) resolve(*contacts, tolerance);
}

void phIslandResolution::resolve(ContactList& contacts, float tolerance) {
  if (contacts.empty()) return;
  correctionDistance = tolerance;
  if (!splitIslands) {
    for (size_t i = 0; i < contacts.size(); ++i) contacts[i].index = static_cast<uint32_t>(i);
    apply(contacts);
    return;
  }

  std::vector<int32_t> islandOf;
  const int32_t islands = findIslands(contacts, islandOf);
  // Contacts grouped by island, each group in list order.
  std::vector<uint32_t> order(contacts.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return islandOf[a] < islandOf[b]; });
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

void phReflectResolution::apply(ContactList& island) {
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

int32_t phImpulseResolution::resolveByImpulses(ContactList& island) {
  if (island.empty()) return 0;
  loop.cursor = 0;
  loop.count = static_cast<int32_t>(island.size());
  loop.overLimit = 0;
  // 4 x iterationsPerContact (400) impulses for an island, but at least 40
  // for each of its contacts: a fixed budget would end the loop in a large
  // island (a pile) before its later contacts had their turn, leaving
  // those bodies approaching, to sink into what they rest on.
  const int32_t maxImpulses = std::max(4 * loop.iterationsPerContact, 40 * loop.count);
  int32_t impulses = 0;
  int32_t quietLooks = 0;
  while (quietLooks < loop.count) {
    const phContactRecord& r = island[static_cast<size_t>(loop.cursor)];
    loop.cursor = (loop.cursor + 1) % loop.count;
    phRigidBody* a = firstBody(r);
    phRigidBody* b = secondBody(r);
    const phVector4& p = r.point.position;
    loop.relativeVelocity = pointVelocity(a, p) - pointVelocity(b, p);
    loop.relativeNormalVelocity = phDot(loop.relativeVelocity, r.point.normal);
    if (!(loop.relativeNormalVelocity < -0.001f)) {
      ++quietLooks;
      continue;
    }
    quietLooks = 0;
    if (impulses > loop.iterationsPerContact) loop.overLimit = 1;
    const phVector4 j = computeImpulse(r, loop);
    if (finite(j)) {
      push(a, j, p);
      push(b, -j, p);
    }
    positionCorrection(r);
    if (++impulses >= maxImpulses) break;
  }
  return impulses;
}

void phImpulseResolution::positionCorrection(const phContactRecord& r) {
  // Inside 0.9 of the tolerance, a pair that now separates is pushed apart
  // the faster the deeper it sits: 10 c s^2 with s the depth fraction.
  const float c = correctionDistance;
  const float s = (0.9f * c - r.point.distance) / (0.9f * c);
  if (!(s > 0.0f && s < 1.0f)) return;
  phRigidBody* a = firstBody(r);
  phRigidBody* b = secondBody(r);
  const phVector4& p = r.point.position;
  const phVector4 v = pointVelocity(a, p) - pointVelocity(b, p);
  if (!(phDot(v, r.point.normal) > 0.0f)) return;
  const float push = 10.0f * c * s * s;
  // Each body gets the impulse of its own mass, i.e. the speed `push`.
  if (movable(a)) a->applyImpulse(r.point.normal * (push * a->mass), p);
  if (movable(b)) b->applyImpulse(r.point.normal * (-push * b->mass), p);
}

// ---------------------------------------------------------------------------
// Type 1

namespace {

// n . ((I^-1 (r x n)) x r): the turning share of a body's normal mass.
float turningShare(const phRigidBody* body, const phVector4& point, const phVector4& n) {
  if (!movable(body)) return 0.0f;
  const phVector4 r = point - body->centreOfMass;
  return phDot(n, phCross(body->invInertiaWorld.multiplyVector(phCross(r, n)), r));
}

float inverseMass(const phRigidBody* body) { return movable(body) ? body->invMass : 0.0f; }

}  // namespace

void phNormalImpulseResolution::apply(ContactList& island) {
  normalMasses.resize(island.size());
  for (size_t i = 0; i < island.size(); ++i) {
    const phContactRecord& r = island[i];
    const phRigidBody* a = firstBody(r);
    const phRigidBody* b = secondBody(r);
    normalMasses[i] = inverseMass(a) + inverseMass(b) + turningShare(a, r.point.position, r.point.normal) +
                      turningShare(b, r.point.position, r.point.normal);
  }
  resolveByImpulses(island);
}

phVector4 phNormalImpulseResolution::computeImpulse(const phContactRecord& r, const phImpulseLoopState& l) {
  const float k = normalMasses[r.index];
  if (!(k > 0.0f)) return phZeroVector;
  const float e = l.overLimit ? 0.01f : r.point.restitutionA * r.point.restitutionB;
  return r.point.normal * (-(1.0f + e) * l.relativeNormalVelocity / k);
}

// ---------------------------------------------------------------------------
// Type 2

void phFrictionImpulseResolution::apply(ContactList& island) {
  inverseCollisionMatrices.resize(island.size());
  for (size_t i = 0; i < island.size(); ++i) {
    const phContactRecord& r = island[i];
    const phVector4& p = r.point.position;
    inverseCollisionMatrices[i] = inverseOrZero(add(invMassMatrix(firstBody(r), p), invMassMatrix(secondBody(r), p)));
  }
  phNormalImpulseResolution::apply(island);
}

phVector4 phFrictionImpulseResolution::computeImpulse(const phContactRecord& r, const phImpulseLoopState& l) {
  const float k = normalMasses[r.index];
  if (!(k > 0.0f)) return phZeroVector;
  const phMatrix3& kInverse = inverseCollisionMatrices[r.index];
  const phVector4& n = r.point.normal;
  const float mu = std::sqrt(std::max(0.0f, r.point.frictionA * r.point.frictionB));
  const float e = l.overLimit ? 0.0f : r.point.restitutionA * r.point.restitutionB;

  const float jn = -l.relativeNormalVelocity / k;
  const phVector4 p = kInverse.multiplyVector(-l.relativeVelocity);  // stops the point
  const phVector4 q = p - n * jn;

  // Sticking: the impulse that stops the point, with restitution along n.
  const phVector4 stick = q + n * ((1.0f + e) * jn);
  const float stickNormal = phDot(stick, n);
  if (mu * stickNormal >= phLength(stick - n * stickNormal)) return stick;

  // Sliding: along the same line, on the edge of the friction cone.  The
  // denominator exceeds mu (1 + e) jn whenever the point slides, so it is
  // positive; rounding (or mu = 0 with nothing to slide) can leave it at
  // zero, and then only the normal impulse is applied.
  const phVector4 normalImpulse = n * ((1.0f + e) * jn);
  const float denominator = phLength(p - n * phDot(p, n)) - mu * phDot(q, n);
  if (!(denominator > 0.0f)) return normalImpulse;
  const float alpha = (1.0f + e) * jn * mu / denominator;
  const phVector4 j = normalImpulse + q * alpha;
  return finite(j) ? j : normalImpulse;
}

// ---------------------------------------------------------------------------
// Type 3

void phContactFrameResolution::buildFrame(const phVector4& n, phMatrix3& rotation) {
  phVector4 t1 = std::fabs(n.x) < 0.57f ? phCross(n, {1.0f, 0.0f, 0.0f}) : phCross(n, {0.0f, 1.0f, 0.0f});
  t1 = phNormalize(t1);
  const phVector4 t2 = phNormalize(phCross(t1, n));
  rotation.col[0] = t2;
  rotation.col[1] = t1;
  rotation.col[2] = n;
}

void phContactFrameResolution::apply(ContactList& island) {
  frames.resize(island.size());
  for (size_t i = 0; i < island.size(); ++i) {
    phContactRecord& r = island[i];
    phContactFrame& f = frames[i];
    buildFrame(r.point.normal, f.rotation);
    // R^T K R with K the sum of both bodies' matrices at the point.
    const phMatrix3 k = add(invMassMatrix(firstBody(r), r.point.position), invMassMatrix(secondBody(r), r.point.position));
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
  phVector4 kf;  // K f
  float slide;   // |(u.x, u.y)|
};

FrictionStep frictionDirection(const phMatrix3& k, const phVector4& u, float mu, bool unitWhenStill) {
  float s = std::sqrt(u.x * u.x + u.y * u.y);
  if (unitWhenStill && s == 0.0f) s = 1.0f;
  const phVector4 f = s > 0.0f ? phVector4{-mu * u.x / s, -mu * u.y / s, 1.0f} : phVector4{0.0f, 0.0f, 1.0f};
  return {k.multiplyVector(f), s};
}

// The point stops sliding when the impulse that stops it lies in the cone.
bool sticks(const phMatrix3& kInverse, float mu) {
  const float zz = mu * kInverse(2, 2);
  return zz * zz >= kInverse(2, 0) * kInverse(2, 0) + kInverse(2, 1) * kInverse(2, 1);
}

}  // namespace

phContactFrameResolution::Pass phContactFrameResolution::integrateToVelocity(phVector4 u, float target, int32_t steps,
                                                                             const phContactFrame& frame,
                                                                             float mu) const {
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
                                                    const phContactFrame& frame, float mu) const {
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

phVector4 phContactFrameResolution::computeImpulse(const phContactRecord& r, const phImpulseLoopState& l) {
  const phContactFrame& frame = frames[r.index];
  const phVector4 u0 = frame.rotation.transposeMultiplyVector(l.relativeVelocity);
  const float mu = std::min(std::sqrt(std::max(0.0f, r.point.frictionA * r.point.frictionB)), 0.9f);

  phVector4 local;
  if (l.overLimit) {
    local = frame.kInverse.multiplyVector({-mu * u0.x, -mu * u0.y, -u0.z});
  } else {
    const float e = r.point.restitutionA * r.point.restitutionB;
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
  return frame.rotation.multiplyVector(local);
}
