/*
 * Steps a group of rigid bodies through time and can take back the last step. integrate first
 * refreshes the list of active bodies, then either lets the bodies integrate themselves or packs
 * their states into flat float arrays, hands these to an Euler or Runge-Kutta integrator and
 * unpacks the result. Two buffers alternate by index: the current one stands for the end of the
 * step, the other for its start, and rollBack flips the index to return there. Bodies and actions
 * are not owned; links to them report their death through onLinkEvent, which drops them from the
 * lists.
 */
#include "physics/dynamics/collection.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "physics/dynamics/action.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/integrator.h"

// ---------------------------------------------------------------------------
// phRigidCollection

phRigidCollection::phRigidCollection(int32_t k) : kind(k) {}

// Listeners are told first, while the lists are still filled. The bodies outlive the collection,
// so their owner pointers to it are cleared; a body that another collection has since taken over
// keeps its new owner.
phRigidCollection::~phRigidCollection()
{
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    unlinkChildren();
    // Bodies no longer belong to a collection.
    for (phRigidBody* body : bodies)
        if (body->owner == this) body->owner = nullptr;
}

int32_t phRigidCollection::getNumChildren() const { return static_cast<int32_t>(bodies.size() + members.size()); }

// Children are numbered bodies first, then members: with 3 bodies and 2 members, index 3 is the
// first action and index 5 gives null. The index must not be negative.
phBroadcasterBase* phRigidCollection::getChild(int32_t i) const
{
    const int32_t nb = static_cast<int32_t>(bodies.size());
    if (i < nb) return bodies[static_cast<size_t>(i)];
    if (i - nb < static_cast<int32_t>(members.size())) return members[static_cast<size_t>(i - nb)].action;
    return nullptr;
}

// addBody links with id 0 and addMember with id 1, so the id tells which list to search.
uint32_t phRigidCollection::onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event)
{
    if (event != PH_LINK_EVENT_DESTROYED) return 0;
    if (linkId == 0) {
        auto drop = [object](Vector<phRigidBody*>& list) {
            auto it = std::find(list.begin(), list.end(), object);
            if (it != list.end()) list.erase(it);
        };
        // The body leaves both lists before membersChanged, which sizes the buffers from `bodies`.
        // activeBodies is not rebuilt until the next integration and would keep a dangling pointer
        // until then.
        drop(bodies);
        drop(activeBodies);
        membersChanged();
    } else if (linkId == 1) {
        auto it =
            std::find_if(members.begin(), members.end(), [object](const Member& m) { return m.action == object; });
        if (it != members.end()) {
            members.erase(it);
            // applyActions compares this counter around a call to learn that the indices it walks
            // have shifted.
            ++m_memberRemovals;
        }
    }
    return 0;
}

// The other buffer holds the start of the last step, so flipping the index makes it current and
// its state is written back. Only one step can be undone: a second call flips forward again. With
// empty buffers only the time changes.
bool phRigidCollection::rollBack()
{
    currentBuffer ^= 1;
    if (!stateBuffers[currentBuffer].empty()) setState(stateBuffers[currentBuffer].data());
    currentTime = times[currentBuffer];
    return true;
}

void phRigidCollection::resizeBuffers()
{
    size_t n = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(bodies.size()); ++i) n += static_cast<size_t>(getStateSize(i));
    for (int b = 0; b < 2; ++b) {
        stateBuffers[b].resize(n);
        derivativeBuffers[b].resize(n);
    }
}

void phRigidCollection::clearBuffers()
{
    for (int b = 0; b < 2; ++b) {
        stateBuffers[b].clear();
        derivativeBuffers[b].clear();
    }
}

// Gravity goes in before the members, so an action finds it already added to the bodies' forces.
// Without an owner there is no gravity to read, and the actions receive a null owner.
void phRigidCollection::applyActions(phWholeAndFraction t)
{
    if (!gravityDisabled && owner) addGravity(owner->gravity);
    for (size_t i = 0; i < members.size(); ++i) {
        phAction* action = members[i].action;
        const uint32_t removalsBefore = m_memberRemovals;
        action->apply(owner, t);
        action->actionTime = t;
        // With members P, Q, R and Q running at index 1, losing P moves Q to 0, so i becomes 0 and
        // the loop goes on with R. If Q itself left, i steps back and ++i lands on R at the old
        // index; at index 0 the unsigned step back wraps and ++i returns it to 0.
        if (m_memberRemovals != removalsBefore) {
            // Members were dropped during the call (a body died): continue after
            // this action's new place, or at the same index when it left.
            auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.action == action; });
            if (it != members.end())
                i = static_cast<size_t>(it - members.begin());
            else
                --i;
        }
    }
}

// A body already present is ignored, so neither the list entry nor the link is doubled.
void phRigidCollection::addBody(phRigidBody* body)
{
    if (std::find(bodies.begin(), bodies.end(), body) != bodies.end()) return;
    bodies.push_back(body);
    body->owner = this;
    if (body->isActive()) activeBodies.push_back(body);
    phLinkToHolder(body, this, 0);
    membersChanged();
}

void phRigidCollection::addMember(phAction* action, int32_t priority)
{
    members.push_back({action, priority});
    // Adding P at 5, Q at 1 and R at 5 gives the order Q, P, R.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.priority < b.priority; });
    bool linked = false;
    for (const phLinkEntry& e : action->links()) linked = linked || e.object == this;
    if (!linked) phLinkToHolder(action, this, 1);
}

// The next step measures its length from times[currentBuffer], so changing currentTime alone would
// not move the start.
void phRigidCollection::setTime(phWholeAndFraction t)
{
    currentTime = t;
    times[currentBuffer] = t;
}

void phRigidCollection::rebuildActiveBodies()
{
    activeBodies.clear();
    for (phRigidBody* body : bodies)
        if (body->isActive()) activeBodies.push_back(body);
}

// ---------------------------------------------------------------------------
// phWorldCollection

phWorldCollection::phWorldCollection() : phRigidCollection(KIND_WORLD) { setIntegratorMode(INTEGRATOR_EULER); }

phWorldCollection::~phWorldCollection() { destroyIntegrator(); }

// The integrators live in phAllocate storage, so the destructor is run by hand and the block goes
// back with the size and memory class it was taken with. The pointers are nulled because other
// methods test them to see which integrator exists.
void phWorldCollection::destroyIntegrator()
{
    if (integrator) {
        integrator->~phEulerIntegrator();
        phDeallocate(integrator, sizeof(phEulerIntegrator), MEMCLASS_MASS);
        integrator = nullptr;
    }
    if (rungeKutta) {
        rungeKutta->~phRungeKutta4Integrator();
        phDeallocate(rungeKutta, sizeof(phRungeKutta4Integrator), MEMCLASS_MASS);
        rungeKutta = nullptr;
    }
}

// The old integrator goes first, so at most one of the two pointers is set. Euler under a phantom
// collection creates none and takes the direct path, while Runge-Kutta turns the direct path off
// even there.
void phWorldCollection::setIntegratorMode(int32_t mode)
{
    destroyIntegrator();
    if (mode == INTEGRATOR_RUNGE_KUTTA) {
        // The multi-stage integrator evaluates the collection between stages,
        // so it always goes through the equation system.
        integratorMode = INTEGRATOR_RUNGE_KUTTA;
        rungeKutta = ::new (phAllocate(sizeof(phRungeKutta4Integrator), MEMCLASS_MASS)) phRungeKutta4Integrator();
        directIntegration = 0;
        return;
    }
    integratorMode = INTEGRATOR_EULER;
    if (phantom) {
        directIntegration = 1;
        return;
    }
    integrator = ::new (phAllocate(sizeof(phEulerIntegrator), MEMCLASS_MASS)) phEulerIntegrator();
}

void phWorldCollection::setPhantom(bool flag)
{
    phantom = flag ? 1 : 0;
    // The Euler integrator never needs the equation-system path, so a
    // phantom collection integrates each body directly.
    directIntegration = (integrator && flag) ? 1 : 0;
}

bool phWorldCollection::rollBack()
{
    if (!directIntegration) return phRigidCollection::rollBack();
    // Bodies integrated directly keep their own start-of-step state.
    currentBuffer ^= 1;
    currentTime = times[currentBuffer];
    // The state buffers play no part in direct integration, so the velocities come from the copies
    // kept in the body. setTime(0) then takes back the time of 1 that integrateDirect left.
    for (phRigidBody* body : activeBodies) {
        if (!body->isMovable()) continue;
        body->linearVelocity = body->savedLinearVelocity;
        body->angularVelocity = body->savedAngularVelocity;
        body->setTime(0.0f);
    }
    return true;
}

// The active list is fixed before a path is chosen, because packing and unpacking walk it in the
// same order; a change in between would shift the bodies' slots.
void phWorldCollection::integrate(phWholeAndFraction t)
{
    rebuildActiveBodies();
    if (directIntegration)
        integrateDirect(t);
    else
        integrateSystem(t);
}

void phWorldCollection::integrateDirect(phWholeAndFraction t)
{
    const phWholeAndFraction start = times[currentBuffer];
    // Whole and fraction are subtracted apart, which keeps short steps precise at large times:
    // from {1000, 0.75} to {1001, 0.25} gives 1 - 0.5 = 0.5.
    const float dt = static_cast<float>(t.whole - start.whole) + (t.fraction - start.fraction);
    // The other buffer keeps the start time, for rollBack.
    times[currentBuffer ^ 1] = start;
    times[currentBuffer] = t;
    currentTime = t;
    for (phRigidBody* body : activeBodies) {
        // The state is saved before integrating, since rollBack needs the velocities from before
        // the step. Immovable bodies skip only the integration itself.
        body->saveState();
        if (body->isMovable()) body->integrate(dt);
        body->time = 1.0f;
        body->lastStepLength = dt;
    }
}

void phWorldCollection::integrateSystem(phWholeAndFraction t)
{
    for (phRigidBody* body : activeBodies) body->saveState();
    const phWholeAndFraction start = times[currentBuffer];
    const float dt = static_cast<float>(t.whole - start.whole) + (t.fraction - start.fraction);
    if ((!integrator && !rungeKutta) || activeBodies.empty()) {
        // Time moves on while nothing is integrated, or a body woken later
        // would be integrated over the whole time it slept in one step.
        times[currentBuffer ^ 1] = start;
        times[currentBuffer] = t;
        currentTime = t;
        return;
    }

    const int32_t n = static_cast<int32_t>(activeBodies.size()) * phRigidBody::kStateSize;
    const int other = currentBuffer ^ 1;
    // The arrays now cover active bodies only. Resizing can move the storage, so it comes before y
    // and dy are taken.
    for (int b = 0; b < 2; ++b) {
        stateBuffers[b].resize(static_cast<size_t>(n));
        derivativeBuffers[b].resize(static_cast<size_t>(n));
    }
    // Keep the start of the step in the other buffer for rollBack.
    getState(stateBuffers[other].data());
    times[other] = start;

    int32_t steps = 1;
    float h = dt, last = dt;
    // A dt of 0.05 with maxStep 0.02 gives two full steps and a last one of 0.01. A dt of 0.5 with
    // maxStep 0.25 leaves no remainder, so the last of its two steps is a full one; the 1e-6
    // margin keeps rounding from adding a tiny extra step.
    if (maxStep > 0.0f && dt > maxStep) {
        steps = static_cast<int32_t>(std::floor(dt / maxStep));
        h = maxStep;
        last = dt - static_cast<float>(steps) * maxStep;
        if (last > 1e-6f)
            ++steps;
        else
            last = maxStep;
    }
    float* y = stateBuffers[currentBuffer].data();
    float* dy = derivativeBuffers[currentBuffer].data();
    phWholeAndFraction now = start;
    for (int32_t k = 0; k < steps; ++k) {
        const float step = (k == steps - 1) ? last : h;
        if (k > 0) applyActions(now); // forces for the steps after the first
        // Derivative and state are both read from the bodies at the start of the substep, once its
        // forces are in place, so they describe the same moment.
        getStateDerivative(dy);
        getState(y);
        if (rungeKutta) {
            // The stages evaluate the collection (state, actions, derivative);
            // the result lands in the work buffer, then becomes the state.
            struct Stages : phDerivativeSystem {
                phWorldCollection* self;
                explicit Stages(phWorldCollection* c) : self(c) {}
                void evaluateDerivatives(int32_t whole, float fraction, const float* state, float* derivative) override
                {
                    self->evaluate(state, phWholeAndFraction{whole, fraction}, derivative);
                }
            } stages(this);
            workBuffer.resize(static_cast<size_t>(n));
            rungeKutta->step(now.whole, now.fraction, step, y, dy, stages, workBuffer.data(), n);
            std::copy(workBuffer.begin(), workBuffer.end(), y);
        } else {
            // Euler evaluates nothing between start and end, so the result goes straight over y.
            integrator->step(now.whole, now.fraction, step, y, dy, 0, y, n);
        }
        setState(y);
        now.add(step);
    }
    // The requested time is stored, not the summed `now`, so rounding from the cut steps does not
    // build up.
    times[currentBuffer] = t;
    currentTime = t;
    for (phRigidBody* body : activeBodies) {
        body->time = 1.0f;
        body->lastStepLength = dt;
    }
}

void phWorldCollection::updateBoundingVolumes()
{
    for (phRigidBody* body : activeBodies) body->updateShapeTransforms();
}

// The list can be older than a body's last change of activity, hence the second test. The force is
// scaled by mass so that light and heavy bodies fall alike.
void phWorldCollection::addGravity(const phVector4& g)
{
    for (phRigidBody* body : activeBodies)
        if (body->isActive()) body->force += g * body->mass;
}

// Slots have a fixed stride in active order. An immovable body fills its slot with zeros, which
// keeps the next body at its offset: the third one starts at 2 * kStateSize.
void phWorldCollection::getStateDerivative(float* out)
{
    for (phRigidBody* body : activeBodies) {
        if (body->isMovable())
            body->getStateDerivative(out);
        else
            std::fill(out, out + phRigidBody::kStateSize, 0.0f);
        out += phRigidBody::kStateSize;
    }
}

void phWorldCollection::getState(float* out)
{
    for (phRigidBody* body : activeBodies) {
        if (body->isMovable())
            body->getStateVector(out);
        else
            std::fill(out, out + phRigidBody::kStateSize, 0.0f);
        out += phRigidBody::kStateSize;
    }
}

// Reads the layout getState writes. An immovable body's slot is passed over, or its zeros would
// replace the body's real state.
void phWorldCollection::setState(const float* in)
{
    for (phRigidBody* body : activeBodies) {
        if (body->isMovable()) body->setStateVector(in);
        in += phRigidBody::kStateSize;
    }
}

// The actions must see the trial state, and the derivative must include the forces they add, so
// the order is fixed. The bodies stay at the trial state until integrateSystem sets the final one.
void phWorldCollection::evaluate(const float* state, phWholeAndFraction t, float* out)
{
    setState(state);
    applyActions(t);
    getStateDerivative(out);
}

void phWorldCollection::setStateDerivative(const float* in)
{
    for (phRigidBody* body : activeBodies) {
        if (body->isMovable()) body->setStateDerivative(in);
        in += phRigidBody::kStateSize;
    }
}

#if VOST_VALIDATE
namespace {

bool linkedTo(const phBroadcasterBase* object, const phBroadcasterBase* holder, int32_t linkId)
{
    for (const phLinkEntry& e : object->links())
        if (e.object == holder && e.linkId == linkId) return true;
    return false;
}

} // namespace

// The count rules out a body listed twice. Priorities are compared between neighbours, so equal
// ones pass.
bool phValidateCollection(const phRigidCollection* c)
{
    for (const phRigidBody* body : c->bodies) {
        if (body->owner != c || !linkedTo(body, c, 0)) return false;
        if (std::count(c->bodies.begin(), c->bodies.end(), body) != 1) return false;
    }
    for (const phRigidBody* body : c->activeBodies)
        if (std::find(c->bodies.begin(), c->bodies.end(), body) == c->bodies.end()) return false;
    for (size_t i = 0; i < c->members.size(); ++i) {
        if (i > 0 && c->members[i - 1].priority > c->members[i].priority) return false;
        if (!linkedTo(c->members[i].action, c, 1)) return false;
    }
    return true;
}
#endif
