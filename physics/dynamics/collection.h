// Collections: the unit a subspace steps.  A collection holds rigid bodies
// and member actions, applies gravity and its actions each substep and
// integrates its bodies, either body by body or as one system of equations
// handed to an integrator.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/dynamics/time.h"

class phAction;
class phRigidBody;
class phSubspace;
class phEulerIntegrator;
class phRungeKutta4Integrator;

class phRigidCollection : public phBroadcasterBase {
public:
    enum : int32_t { KIND_RIGID = 0, KIND_WORLD = 1 };
    template <typename T>
    using Vector = std::vector<T, phStlAllocator<T>>;
    struct Member {
        phAction* action;
        int32_t priority;
    };

    explicit phRigidCollection(int32_t kind = KIND_RIGID);
    // Announces its destruction and leaves its bodies' and members' links.
    ~phRigidCollection() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_ENTITY; }

    int32_t getNumChildren() const override;
    phBroadcasterBase* getChild(int32_t i) const override;
    // Event 1: a body (link 0) or member (link 1) died and is dropped.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // Steps back to the state before the last integration; true when done.
    virtual bool rollBack();
    // Integrates the bodies up to `t`.
    virtual void integrate(phWholeAndFraction) {}
    // Refreshes the world placement of the active bodies' shapes.
    virtual void updateBoundingVolumes() {}
    virtual void resizeBuffers();
    virtual void clearBuffers();
    // Gravity (unless disabled), then each member in priority order.
    virtual void applyActions(phWholeAndFraction t);
    virtual void addGravity(const phVector4&) {}
    virtual int32_t getStateSize(int32_t body) const = 0;
    virtual void getStateDerivative(float* out) = 0;
    virtual void membersChanged() { resizeBuffers(); }

    // Equation-system view of the bodies.
    virtual void getState(float* out) = 0;
    virtual void setState(const float* in) = 0;
    virtual void evaluate(const float* state, phWholeAndFraction t, float* out) = 0;
    virtual void setStateDerivative(const float* in) = 0;

    // Adds a body once; the collection becomes its owner.
    void addBody(phRigidBody* body);
    // Adds an action, kept in ascending priority; equal priorities keep the
    // order in which they were added.
    void addMember(phAction* action, int32_t priority);
    void setTime(phWholeAndFraction t);

    int32_t kind;
    Vector<phRigidBody*> bodies;
    Vector<phRigidBody*> activeBodies; // rebuilt at every integration
    phWholeAndFraction times[2];
    Vector<float> stateBuffers[2];
    Vector<float> derivativeBuffers[2];
    phWholeAndFraction currentTime{0, 0.0f};
    int32_t bufferCount = 1;
    int32_t currentBuffer = 0;
    uint8_t gravityDisabled = 0;
    phSubspace* owner = nullptr;
    Vector<Member> members;

protected:
    void rebuildActiveBodies();

private:
    uint32_t m_memberRemovals = 0; // lets applyActions notice members leaving
};

// The collection the engine uses: integrates with an explicit Euler
// integrator, or body by body under a phantom subspace.
class phWorldCollection : public phRigidCollection {
public:
    phWorldCollection();
    ~phWorldCollection() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_BODY; }

    bool rollBack() override;
    void integrate(phWholeAndFraction t) override;
    void updateBoundingVolumes() override;
    void addGravity(const phVector4& g) override;
    int32_t getStateSize(int32_t) const override { return 13; }
    void getStateDerivative(float* out) override;
    void getState(float* out) override;
    void setState(const float* in) override;
    void evaluate(const float* state, phWholeAndFraction t, float* out) override;
    void setStateDerivative(const float* in) override;

    // Integrator modes (the numbers are the stored ones).
    enum IntegratorMode : int32_t {
        // The Euler integrator (none under a phantom subspace, which integrates
        // each body directly).
        INTEGRATOR_EULER = 0,
        // The classical fourth-order Runge-Kutta integrator over the
        // collection's equation system, also under a phantom subspace; each
        // stage re-applies gravity and the members.
        INTEGRATOR_RUNGE_KUTTA = 1,
    };
    // Any other mode selects INTEGRATOR_EULER.
    void setIntegratorMode(int32_t mode);
    // Told by the phantom subspace that accepts the collection.
    void setPhantom(bool flag);

    phEulerIntegrator* integrator = nullptr;       // INTEGRATOR_EULER
    phRungeKutta4Integrator* rungeKutta = nullptr; // INTEGRATOR_RUNGE_KUTTA
    int32_t integratorMode = INTEGRATOR_EULER;
    float maxStep = -1.0f; // when positive, longer steps are cut into steps of this length
    uint8_t phantom = 0;
    uint8_t directIntegration = 0;
    Vector<float> workBuffer; // the Runge-Kutta step's result

private:
    void destroyIntegrator();
    void integrateDirect(phWholeAndFraction t);
    void integrateSystem(phWholeAndFraction t);
};

#if VOST_VALIDATE
// Checks a collection's records: every body is owned by it and linked back
// to it, active bodies are bodies with the active flag, members are sorted
// by priority and linked back.  Returns false on the first fault.
bool phValidateCollection(const phRigidCollection* collection);
#endif
