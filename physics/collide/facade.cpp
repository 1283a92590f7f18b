#include "physics/collide/facade.h"

#include "physics/collide/agents.h"
#include "physics/dynamics/resolution.h"
#include "physics/dynamics/shape.h"
#include "physics/primitive/polytope.h"
#include "physics/dynamics/rigidbody.h"

#include <algorithm>
#include <cstring>

phCollisionFacade::phCollisionFacade(float tolerance)
    : m_manager(phNew<phCollisionManager>(MEMCLASS_COLLISION, tolerance))
{
}

phCollisionFacade::~phCollisionFacade() { delete m_manager; }

int32_t phCollisionFacade::addBody(phRigidBody* body)
{
    for (phShape* s : body->getShapes()) m_manager->addCollidable(s);
    return static_cast<int32_t>(body->getShapes().size());
}

void phCollisionFacade::disableCollisions(phRigidBody* a, phRigidBody* b)
{
    const auto& sa = a->getShapes();
    const auto& sb = b->getShapes();
    for (size_t i = sa.size(); i-- > 0;)
        for (size_t j = sb.size(); j-- > 0;) m_manager->disablePair(sa[i], sb[j]);
}

void phCollisionFacade::enableCollisions(phRigidBody* a, phRigidBody* b)
{
    const auto& sa = a->getShapes();
    const auto& sb = b->getShapes();
    for (size_t i = sa.size(); i-- > 0;)
        for (size_t j = sb.size(); j-- > 0;) m_manager->enablePair(sa[i], sb[j]);
}

void phCollisionFacade::setBodyActive(phEntity* body, bool active)
{
    if (active)
        m_manager->wakeBody(body);
    else
        m_manager->collectSleepingContactPairs(body);
}

phCollisionFacadeInterface::PairProbe phCollisionFacade::probePair(phRigidBody* a, phRigidBody* b)
{
    // Only whether the pair interpenetrates and, when it does not, its
    // first contact's distance decide: the manager's probe answers that
    // without making the contacts.
    const phCollisionManager::PairProbe probe = m_manager->probeObjectPair(a, b);
    const bool accepted = !probe.touched && probe.contact && probe.firstDistance < getTolerance();
    return {probe.touched, accepted};
}

void phCollisionFacade::wakePair(phRigidBody* a, phRigidBody* b)
{
    for (phRigidBody* body : {a, b})
        if (body && body->isMovable() && !body->isActive()) m_manager->wakeBody(body);
}

bool phCollisionFacade::Pose::operator==(const Pose& o) const
{
    return std::memcmp(&centreOfMass, &o.centreOfMass, sizeof centreOfMass) == 0 &&
           std::memcmp(&rotation, &o.rotation, sizeof rotation) == 0 && std::memcmp(&time, &o.time, sizeof time) == 0;
}

void phCollisionFacade::resolveInterpenetrations(phSubspace* subspace)
{
    auto* phantom = dynamic_cast<phPhantomSubspace*>(subspace);
    if (!phantom) return;
    using BodyVector = phCollisionManager::Vector<phEntity*>;
    auto takesPart = [](const phEntity* b) { return b && b->isMovable(); };
    auto collectBodies = [&](const phPairList& pairs, BodyVector& out) {
        out.clear();
        for (const phCollidablePair& p : pairs)
            for (phShape* s : {p.first, p.second}) {
                phEntity* b = s->getBody();
                if (takesPart(b) && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
            }
    };

    Separation& w = m_separation;
    phPairList& pairs = w.pairs;
    pairs = m_manager->getPairList();
    BodyVector& moving = w.moving;
    BodyVector& moved = w.moved;
    collectBodies(pairs, moving);
    moved = moving;
    auto poseOf = [](const phEntity* e) {
        const auto* b = static_cast<const phRigidBody*>(e);
        return Pose{b->centreOfMass, b->rotation, b->time};
    };
    phCollisionManager::Vector<Pose>& before = w.before;

    // Each pass moves bodies back in time; a pair that keeps meeting new
    // penetrations is given up after a bounded number of passes rather than
    // holding the step forever.
    for (int32_t pass = 0; !pairs.empty() && pass < kMaxSeparationPasses; ++pass) {
        // Only the bodies of the pairs move (the others' times stay).
        before.clear();
        for (const phEntity* b : moving) before.push_back(poseOf(b));
        const uint32_t keptState = m_manager->getKeptState();
        for (const phCollidablePair& p : pairs) phantom->separatePair(p.first->getBody(), p.second->getBody());
        phPairList& fresh = w.fresh;
        phPairList& overlaps = w.overlaps;
        phContactList& contacts = w.contacts;
        fresh.clear(), overlaps.clear(), contacts.clear();
        m_manager->detectCollidables(moving, fresh, contacts, overlaps);
        const phPairList& tolerated = m_manager->getToleratedPenetrations();
        for (size_t i = fresh.size(); i-- > 0;) {
            const bool isTolerated = std::any_of(tolerated.begin(), tolerated.end(),
                                                 [&](const phCollidablePair& t) { return t.sameAs(fresh[i]); });
            if (isTolerated) {
                fresh[i] = fresh.back();
                fresh.pop_back();
            }
        }
        // A pass that put every body back where it stood, found the same
        // pairs in the same order and left nothing else behind would be
        // repeated exactly by every pass after it: the passes end here as
        // they would at the bound. (A hook may answer differently each time.)
        bool repeats = fresh.size() == pairs.size() && m_manager->getKeptState() == keptState &&
                       !m_manager->hasOverlapHook() && !m_manager->hasPairHook();
        for (size_t i = 0; repeats && i < fresh.size(); ++i)
            repeats = fresh[i].first == pairs[i].first && fresh[i].second == pairs[i].second;
        for (size_t i = 0; repeats && i < moving.size(); ++i) repeats = poseOf(moving[i]) == before[i];
        pairs = fresh;
        if (!pairs.empty()) {
            collectBodies(pairs, moving);
            for (phEntity* b : moving)
                if (std::find(moved.begin(), moved.end(), b) == moved.end()) moved.push_back(b);
        }
        if (repeats) break;
    }

    // Replace what detection said about the moved bodies by what holds at
    // their new times.
    phPairList& pairsOut = w.pairsOut;
    phPairList& overlaps = w.overlaps;
    phContactList& contacts = w.contacts;
    pairsOut.clear(), overlaps.clear(), contacts.clear();
    m_manager->detectCollidables(moved, pairsOut, contacts, overlaps);
    auto touchesMoved = [&](phShape* x, phShape* y) {
        return std::find(moved.begin(), moved.end(), x->getBody()) != moved.end() ||
               std::find(moved.begin(), moved.end(), y->getBody()) != moved.end();
    };
    phContactList& list = m_manager->getContactList();
    for (size_t i = list.size(); i-- > 0;)
        if (touchesMoved(list[i].first, list[i].second)) {
            list[i] = list.back();
            list.pop_back();
        }
    list.insert(list.end(), contacts.begin(), contacts.end());
    phPairList& overlapList = m_manager->getOverlapList();
    for (size_t i = overlapList.size(); i-- > 0;)
        if (touchesMoved(overlapList[i].first, overlapList[i].second)) {
            overlapList[i] = overlapList.back();
            overlapList.pop_back();
        }
    overlapList.insert(overlapList.end(), overlaps.begin(), overlaps.end());
    // The penetrating pairs are those still found at the new times: none
    // when every pair could be separated.
    m_manager->getPairList() = pairsOut;
}

void phPrepareThreadScratch()
{
    phPolytopePrepareThreadScratch();
    phResolutionPrepareThreadScratch();
    phAgentsPrepareThreadScratch();
}
