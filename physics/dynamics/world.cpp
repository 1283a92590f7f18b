/*
 * Advances simulated time for a world and its subspaces. The world passes one target time to each
 * subspace, which splits the interval into substeps, runs the phases of each and then calls its
 * per-frame objects. Within a substep, resolution works on contacts left by the previous
 * detection, bodies are integrated, and a fresh detection judges the result. The base subspace
 * answers penetration by rolling back and retrying with half the time, while the phantom subspace
 * steps once and has the facade move pairs apart. Link entries tie children to their subspace, so
 * either side can be destroyed first.
 */
#include "physics/dynamics/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "physics/base/monitor.h"
#include "physics/base/system.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/rigidbody.h"

// ---------------------------------------------------------------------------
// phWorld

// Line reported with the version warning; part of the report's text.
constexpr int32_t kVersionWarningLine = 35;

phWorld::phWorld(int32_t version)
{
    // A mismatch is only reported; construction goes on. The buffer has ample room for the text
    // with two full-length integers, and snprintf would cut it rather than overrun.
    if (version != phLibraryVersion) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "** Physics libs built with version [%d], used with code built with [%d]. **\n", phLibraryVersion,
                      version);
        phWarningHook("Warning", text, __FILE__, kVersionWarningLine);
    }
}

void phWorld::addSubspace(phSubspace* subspace) { subspaces.push_back(subspace); }

void phWorld::step(phWholeAndFraction t, int32_t substeps)
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "/Timer/Physics");
    time = t;
    // Each subspace keeps its own current time and steps from there to the shared target. A
    // subspace added twice finds no time left on its second turn, but its per-frame objects are
    // called again.
    for (phSubspace* subspace : subspaces) subspace->step(t, substeps);
}

// ---------------------------------------------------------------------------
// phSubspace: membership

namespace {

// Removes the first occurrence of `object` from `list`.  The dying object's
// other entries naming this subspace stay: the notification walk reaches
// each of them, so an object held twice, or in two lists, leaves every place
// it held (its link vector is emptied after the walk anyway).
template <typename T>
void dropChild(std::vector<T*, phStlAllocator<T*>>& list, phBroadcasterBase* object)
{
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end()) list.erase(it);
}

} // namespace

phSubspace::phSubspace()
{
    // The strategy pointer is still null from its member initializer, so the replacement inside
    // deletes nothing here.
    setResolutionType(PH_RESOLUTION_CONTACT_FRAME);
    eventRegistry = phNew<phEventRegistry>(MEMCLASS_EVENT);
    freezeChecker = phNew<phFreezeChecker>(MEMCLASS_ACTION, 5.0f, 0.1f);
    // Registered like any other per-frame object, the checker runs from postStep at the end of
    // step, and it counts as a child in getNumChildren and getChild.
    addPerFrameObject(freezeChecker);
}

phSubspace::~phSubspace()
{
    // Collections outlive their subspace only as orphans.
    for (phRigidCollection* c : collections)
        if (c->owner == this) c->owner = nullptr;
    // A child has one link entry for each time it was added, so entries are removed until none
    // names this subspace. One left behind would make the child notify a dead object when it is
    // destroyed later.
    for (int32_t i = 0; i < getNumChildren(); ++i) {
        phBroadcasterBase* child = getChild(i);
        if (child)
            while (child->removeLinkEntry(this)) {
            }
    }
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    // The freeze checker is a child: it was unlinked above, so its death does
    // not reach back into this subspace.
    delete eventRegistry;
    delete resolutionStrategy;
    delete freezeChecker;
}

int32_t phSubspace::getNumChildren() const
{
    return static_cast<int32_t>(collections.size() + zeroOrderObjects.size() + perFrameObjects.size());
}

// Children are numbered across the three lists in the order collections, zero-order, per-frame.
// With 2 collections, 1 zero-order and 3 per-frame objects, index 3 becomes 1 after the first
// subtraction and 0 after the second, giving the first per-frame object. An index outside the
// range gives null.
phBroadcasterBase* phSubspace::getChild(int32_t i) const
{
    size_t k = static_cast<size_t>(i);
    if (i < 0) return nullptr;
    if (k < collections.size()) return collections[k];
    k -= collections.size();
    if (k < zeroOrderObjects.size()) return zeroOrderObjects[k];
    k -= zeroOrderObjects.size();
    if (k < perFrameObjects.size()) return perFrameObjects[k];
    return nullptr;
}

uint32_t phSubspace::onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event)
{
    // Only destruction changes the lists. The link id, set when the child was added, says which
    // list to search, and each call drops one entry.
    if (event != PH_LINK_EVENT_DESTROYED) return 0;
    switch (linkId) {
    case LINK_COLLECTION: dropChild(collections, object); break;
    case LINK_ZERO_ORDER: dropChild(zeroOrderObjects, object); break;
    case LINK_PER_FRAME: dropChild(perFrameObjects, object); break;
    default: break;
    }
    return 0;
}

void phSubspace::addCollection(phRigidCollection* collection, bool toFront)
{
    collection->owner = this;
    collections.push_back(collection);
    phLinkToHolder(collection, this, LINK_COLLECTION);
    // The new collection is already last, so rotating by one puts it first and keeps the others in
    // order: A, B, C becomes C, A, B. List order is the order in which collections are integrated
    // and apply their actions.
    if (toFront) std::rotate(collections.begin(), collections.end() - 1, collections.end());
}

void phSubspace::addPerFrameObject(phSubspaceObject* object)
{
    // A second add is ignored, so an object gets one postStep call per frame and one link entry.
    // The zero-order list makes no such check, and an object added there twice is applied twice.
    if (std::find(perFrameObjects.begin(), perFrameObjects.end(), object) != perFrameObjects.end()) return;
    perFrameObjects.push_back(object);
    phLinkToHolder(object, this, LINK_PER_FRAME);
}

void phSubspace::addZeroOrderObject(phSubspaceObject* object)
{
    zeroOrderObjects.push_back(object);
    phLinkToHolder(object, this, LINK_ZERO_ORDER);
}

// Reads four floats, so the caller's array must hold a fourth component as well as x, y and z.
void phSubspace::setGravity(const float g[4]) { gravity = {g[0], g[1], g[2], g[3]}; }

void phSubspace::setResolutionType(int32_t type)
{
    if (type < PH_RESOLUTION_REFLECT || type > PH_RESOLUTION_CONTACT_FRAME) return;
    // When the factory returns null, the current strategy stays in place.
    if (phResolutionStrategy* s = phCreateResolutionStrategy(type)) setResolutionStrategy(s);
}

void phSubspace::setResolutionStrategy(phResolutionStrategy* strategy)
{
    if (!strategy) return;
    // The subspace takes ownership of the new strategy. The old one is destroyed before the new
    // one is stored, so the argument must not be the strategy already held.
    delete resolutionStrategy;
    resolutionStrategy = strategy;
}

void phSubspace::setBodyActive(phEntity* body, bool active)
{
    if (collisionFacade) collisionFacade->setBodyActive(body, active);
}

float phSubspace::getCollisionTolerance() const { return collisionFacade ? collisionFacade->getTolerance() : 0.0f; }

void phSubspace::setPenetrationThreshold(float threshold)
{
    if (collisionFacade) collisionFacade->setPenetrationThreshold(threshold);
}

// Old results are cleared first, so the answer reflects this pass alone. Without a facade the
// answer is false, and stepPhases then never steps back.
bool phSubspace::detect(bool keepTolerated)
{
    if (!collisionFacade) return false;
    collisionFacade->clearResults();
    collisionFacade->detect(keepTolerated);
    return collisionFacade->hasPenetratingPairs();
}

void phSubspace::resolve(float dt)
{
    if (!resolutionStrategy || !collisionFacade) return;
    // A zero or negative dt is passed on as 0, which the strategy reads as an unknown length.
    // Gravity is copied before each resolve, so a change made by setGravity counts from the next
    // one.
    resolutionStrategy->stepLength = dt > 0.0f ? dt : 0.0f;
    resolutionStrategy->gravity = gravity;
    resolutionStrategy->resolve(collisionFacade, getCollisionTolerance());
}

// ---------------------------------------------------------------------------
// phSubspace: the step

void phSubspace::step(phWholeAndFraction target, int32_t substeps)
{
    const float frameTime = target - currentTime;

    // Statistics of the frame.
    {
        static phMonitor *s_deltaT, *s_substeps, *s_total, *s_active;
        phMonitorRegistry* registry = phMonitorRegistry::getInstance();
        ++phMonitorFolderPushes;
        registry->pushFolder("/Stats/Simulation");
        phAddStatistic(s_deltaT, "Delta_T", PH_MONITOR_HISTORY, frameTime);
        phAddStatistic(s_substeps, "Substeps", PH_MONITOR_COUNTER, static_cast<float>(substeps));
        size_t total = 0, active = 0;
        for (phRigidCollection* c : collections) {
            total += c->bodies.size();
            active += c->activeBodies.size();
        }
        phAddStatistic(s_total, "Subspace/Total_Entities", PH_MONITOR_COUNTER, static_cast<float>(total));
        phAddStatistic(s_active, "Subspace/Active_Entities", PH_MONITOR_COUNTER, static_cast<float>(active));
        registry->popFolder();
    }

    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    ++phMonitorFolderPushes;
    registry->pushFolder("/Timer/Physics");
    // With no substeps the length is 0 and the phases are skipped, yet postStep still runs. A
    // frame of 0.02 in 4 substeps gives 0.005 each.
    substepLength = substeps > 0 ? frameTime / static_cast<float>(substeps) : 0.0f;
    for (int32_t i = 0; i < substeps; ++i) stepPhases(currentTime.plus(substepLength));
    postStep();
    phMonitorRegistry::getInstance()->popFolder();
}

void phSubspace::integratePhase(float dt)
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Integration");
    const phWholeAndFraction t = currentTime.plus(dt);
    integrating = 1;
    for (phRigidCollection* c : collections) c->integrate(t);
    integrating = 0;
}

void phSubspace::zeroOrderPhase(float dt)
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Zero Order");
    const phWholeAndFraction t = currentTime.plus(dt);
    // The size is read again on each pass, so an object may add another zero-order object from
    // apply; the new one is then called in the same pass. Iterators would not survive the vector
    // growing.
    for (size_t i = 0; i < zeroOrderObjects.size(); ++i) zeroOrderObjects[i]->apply(this, t);
}

void phSubspace::boundingVolumePhase()
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Bounding V");
    for (phRigidCollection* c : collections) c->updateBoundingVolumes();
}

void phSubspace::actionPhase(float dt)
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Actions");
    const phWholeAndFraction t = currentTime.plus(dt);
    for (size_t i = 0; i < collections.size(); ++i) collections[i]->applyActions(t);
}

void phSubspace::postStep()
{
    for (size_t i = 0; i < perFrameObjects.size(); ++i) perFrameObjects[i]->postStep(this, currentTime);
}

phWholeAndFraction phSubspace::stepPhases(phWholeAndFraction target)
{
    if (currentTime >= target) return currentTime;
    // A subspace that is not simulating moves its clock and its collections' time to the target
    // without events, detection or actions.
    if (!simulating) {
        for (phRigidCollection* c : collections) c->setTime(target);
        currentTime = target;
        return currentTime;
    }

    float dt = target - currentTime;
    int32_t backsteps = 0;
    if (collisionFacade) collisionFacade->rebuildInactivePhantomPairs();
    const float tol = getCollisionTolerance();

    // Each pass covers dt, which stays at its reduced length after a backstep. If a step of 0.02
    // is halved once, the first pass reaches 0.01 and a second pass of 0.01 reaches the target.
    do {
        if (collisionFacade) {
            static phMonitor *s_events, *s_fire;
            phTimerScope timing(s_events, "Events");
            if (collisionListener) {
                phTimerScope firing(s_fire, "Events/Fire Collision Events");
                collisionFacade->fireCollisionEvents(collisionListener);
            }
        }
        {
            static phMonitor* s_timer;
            phTimerScope timing(s_timer, "Resolution");
            // This stands outside the retry loop: a retry with a shorter dt integrates again
            // without resolving the contacts a second time.
            resolve(dt);
        }

        // Integrate, and step back with half the time while the result
        // interpenetrates (at most 30 times per call, never below 1e-5 s).
        bool penetrating = false;
        bool backstepped;
        do {
            setPenetrationThreshold(0.5f * tol);
            {
                static phMonitor* s_timer;
                phTimerScope timing(s_timer, "Dynamics");
                integratePhase(dt);
                zeroOrderPhase(dt);
                boundingVolumePhase();
            }
            {
                static phMonitor* s_timer;
                phTimerScope timing(s_timer, "Detection");
                penetrating = detect(false);
            }
            static phMonitor* s_timer;
            phTimerScope timing(s_timer, "Dynamics");
            // The backstep count runs over the whole call, not over one pass, so passes late in
            // the substep may have fewer retries left.
            backstepped = penetrating && dt > 1e-5f && backsteps <= 29;
            if (backstepped) {
                static phMonitor* s_backsteps;
                phAddStatistic(s_backsteps, "/Stats/Backsteps", PH_MONITOR_HISTORY, 1.0f);
                {
                    static phMonitor* s_rollBack;
                    phTimerScope rolling(s_rollBack, "Backstep/Roll Back");
                    // The collections must be back at the start of the pass before dt changes,
                    // because integratePhase measures from currentTime, which has not moved yet.
                    for (phRigidCollection* c : collections) c->rollBack();
                }
                // A dt of 0.000015 would halve to 0.0000075 and is raised to 0.00001. The test
                // above then fails, so that is the last retry.
                dt = std::max(dt * 0.5f, 1e-5f);
                ++backsteps;
            }
        } while (backstepped);

        // Reached when the retries are used up or dt is at its floor. The penetrating step is
        // kept, and its pairs are reported through the phantom listener.
        if (penetrating) {
            static phMonitor* s_timer;
            phTimerScope timing(s_timer, "Backstep/Bad Step");
            detect(false);
            if (collisionFacade) collisionFacade->reportPenetratingPairs(phantomListener);
        }
        // Actions run once per accepted step, not per retry. They must come before currentTime is
        // advanced, since actionPhase adds dt to it to get the end time.
        actionPhase(dt);
        currentTime.add(dt);
        // Snapping a remainder below 0.00001 to the target keeps rounding from causing another
        // tiny pass and ensures that the loop ends.
        if (target - currentTime < 1e-5f) currentTime = target;
    } while (!(currentTime >= target));

    // Phantom events fire once per call, after the last pass, while collision events fire at the
    // start of each pass.
    if (collisionFacade) {
        static phMonitor *s_events, *s_fire;
        phTimerScope timing(s_events, "Events");
        if (phantomListener) {
            phTimerScope firing(s_fire, "Events/Fire Phantom Events");
            collisionFacade->firePhantomEvents(phantomListener);
        }
    }
    return currentTime;
}

// ---------------------------------------------------------------------------
// phPhantomSubspace

void phPhantomSubspace::addCollection(phRigidCollection* collection, bool toFront)
{
    // The check comes first because the cast below is valid only for a world collection. Another
    // kind is left untouched, with neither owner nor link set.
    if (collection->kind != phRigidCollection::KIND_WORLD) return;
    phSubspace::addCollection(collection, toFront);
    static_cast<phWorldCollection*>(collection)->setPhantom(true);
}

phWholeAndFraction phPhantomSubspace::stepPhases(phWholeAndFraction target)
{
    // From here on the facade is known to exist, so the code below uses it without further checks.
    if (!collisionFacade) return phSubspace::stepPhases(target);
    if (target <= currentTime) return currentTime;
    if (!simulating) {
        for (phRigidCollection* c : collections) c->setTime(target);
        currentTime = target;
        return currentTime;
    }

    const float dt = target - currentTime;
    const phWholeAndFraction t = currentTime.plus(dt);
    {
        static phMonitor* s_dynamics;
        phTimerScope timing(s_dynamics, "Dynamics");
        collisionFacade->setPenetrationThreshold(0.5f * getCollisionTolerance());
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Resolution");
            resolve(dt);
        }
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Integration");
            integrating = 1;
            for (phRigidCollection* c : collections) c->integrate(t);
            integrating = 0;
        }
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Zero Order");
            for (size_t i = 0; i < zeroOrderObjects.size(); ++i) zeroOrderObjects[i]->apply(this, t);
        }
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Bounding V");
            for (phRigidCollection* c : collections) c->updateBoundingVolumes();
        }
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Phantom/Reb. Inactive Pairs");
            collisionFacade->rebuildInactivePhantomPairs();
        }
    }
    {
        static phMonitor* s_detection;
        phTimerScope timing(s_detection, "Detection");
        if (detect(false)) {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Interpenetration");
            // Time is not rolled back here: the facade separates the pairs, and the step still
            // ends at the target.
            collisionFacade->resolveInterpenetrations(this);
        }
    }
    {
        static phMonitor* s_dynamics;
        phTimerScope timing(s_dynamics, "Dynamics");
        {
            static phMonitor* s_timer;
            phTimerScope inner(s_timer, "Actions");
            for (size_t i = 0; i < collections.size(); ++i) collections[i]->applyActions(t);
        }
        {
            static phMonitor* s_events;
            phTimerScope events(s_events, "Events");
            if (phantomListener) {
                static phMonitor* s_timer;
                phTimerScope inner(s_timer, "Events/Fire Phantom Events");
                collisionFacade->firePhantomEvents(phantomListener);
            }
            if (collisionListener) {
                static phMonitor* s_timer;
                phTimerScope inner(s_timer, "Events/Fire Collision Events");
                collisionFacade->fireCollisionEvents(collisionListener);
            }
        }
        currentTime.add(dt);
    }
    // The threshold of half the tolerance holds only during this step; detection run between steps
    // uses zero.
    collisionFacade->setPenetrationThreshold(0.0f);
    return currentTime;
}

void phPhantomSubspace::separatePair(phRigidBody* a, phRigidBody* b)
{
    phCollisionFacadeInterface* facade = collisionFacade;
    if (!facade) return;
    const float ta = a->time, tb = b->time;
    phCollisionFacadeInterface::PairProbe probe{true, false};

    // Bisection on `move(t)` from t with the given step: earlier while
    // touching, later while clear.  Returns true when an accepted time was
    // found (the bodies stay there).
    auto bisect = [&](float t, float step, auto move) {
        // Each probe halves the step, so the search ends even if no time is accepted. A new t is
        // applied only at the start of the next round, so on failure the bodies stand at the last
        // probed time and probe describes that pose.
        while (step > 0.0001f) {
            move(t);
            probe = facade->probePair(a, b);
            if (probe.touched) {
                step *= 0.5f;
                t -= step;
            } else {
                if (probe.accepted) return true;
                step *= 0.5f;
                t += step;
            }
        }
        return false;
    };

    if (ta != tb) {
        phRigidBody* later = ta > tb ? a : b;
        const float tmin = ta > tb ? tb : ta;
        probe = facade->probePair(a, b);
        // A pair that no longer touches is left where it is.
        if (!probe.touched) return;
        later->setTime(tmin);
        probe = facade->probePair(a, b);
        if (!probe.touched) {
            if (probe.accepted) return;
            const float step = std::fabs(ta - tb) * 0.5f;
            // The search starts midway between the two times. For times 1 and 0.5 the step is 0.25
            // and the first probe is at 0.75; a touch there leads to 0.625, a clear gap to 0.875.
            if (bisect(tmin + step, step, [&](float t) { later->setTime(t); })) return;
            // The search ended clear but without an accepted contact, so the later body goes to
            // the earlier time, where the pair was found clear. If the last probe touched, both
            // bodies are moved together below.
            if (!probe.touched) {
                later->setTime(tmin);
                return;
            }
        }
    }

    // Both bodies together, from half the earlier time.
    const float start = 0.5f * std::min(a->time, b->time);
    // Resetting the probe matters when start is too small for the loop to run: the pair then
    // counts as still touching and is woken and restored.
    probe = {true, false};
    if (bisect(start, start, [&](float t) {
            a->setTime(t);
            b->setTime(t);
        }))
        return;
    // A clear pose is kept even when no contact within the tolerance was found.
    if (!probe.touched) return;
    facade->wakePair(a, b);
    a->setTime(ta);
    b->setTime(tb);
}

#if VOST_VALIDATE
bool phValidateSubspace(const phSubspace* subspace)
{
    auto linkedTo = [subspace](const phBroadcasterBase* object, int32_t linkId) {
        for (const phLinkEntry& e : object->links())
            if (e.object == subspace && e.linkId == linkId) return true;
        return false;
    };
    for (const phRigidCollection* c : subspace->collections)
        if (c->owner != subspace || !linkedTo(c, phSubspace::LINK_COLLECTION)) return false;
    for (const phSubspaceObject* o : subspace->zeroOrderObjects)
        if (!linkedTo(o, phSubspace::LINK_ZERO_ORDER)) return false;
    for (const phSubspaceObject* o : subspace->perFrameObjects) {
        if (!linkedTo(o, phSubspace::LINK_PER_FRAME)) return false;
        // Only the per-frame list is checked for duplicates, because it is the one list whose add
        // method refuses them.
        if (std::count(subspace->perFrameObjects.begin(), subspace->perFrameObjects.end(), o) != 1) return false;
    }
    return true;
}
#endif
