/*
 * Joins pairs of bodies and turns the joints into solver impulses. A constraint keeps its pivots
 * and axes in body space and passes them as parameters to one solver element, made when a solver
 * is first given and updated afterwards. An element's setup places them in the world, writes rows,
 * errors and masses into scratch memory and runs the first solve; later solve calls reuse that
 * scratch. A missing body is replaced by a fixed world body. When a body dies, the constraint lets
 * go of both bodies and deletes its element.
 */
#include "physics/dynamics/constraint.h"

#include <algorithm>
#include <cmath>

#include "physics/base/system.h"
#include "physics/dynamics/rigidbody.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The holder of the fixed world body.
class phWorldBodyHolder : public phBaseObject {
public:
    // The body lives exactly as long as this holder, so a pointer from getWorldBody must not be
    // kept beyond the singleton.
    phWorldBodyHolder() : body(phNew<phRigidBody>(MEMCLASS_BODY)) { body->setMass(0.0f); }
    ~phWorldBodyHolder() override { delete body; }
    phMemoryClass memoryClass() const override { return MEMCLASS_SINGLETON; }
    phRigidBody* body;
};

phWorldBodyHolder* s_worldBody = nullptr;

bool linkedTo(const phBroadcasterBase* object, const phBroadcasterBase* holder)
{
    for (const phLinkEntry& e : object->links())
        if (e.object == holder) return true;
    return false;
}

// No body means world space: the identity here and the zero centre below spare the callers a null
// test.
const phTransform& transformOf(const phRigidBody* body) { return body ? body->transform : phIdentityTransform; }

phVector4 centreOf(const phRigidBody* body) { return body ? body->centreOfMass : phZeroVector; }

// Point and direction from world space into a body's frame.
phVector4 toBodyPoint(const phRigidBody* body, const phVector4& p)
{
    phTransform inv;
    transformOf(body).getInverse(inv);
    return inv.transformPosition(p);
}

// The transpose of a rotation is its inverse, so a direction needs no more than this. A point also
// carries the translation, which is why toBodyPoint takes the full inverse.
phVector4 toBodyDirection(const phRigidBody* body, const phVector4& d)
{
    return transformOf(body).rotation.transposeMultiplyVector(d);
}

// Rounding can push a cosine or sine to 1.0000001, where acos and asin return NaN.
float clampUnit(float x) { return std::max(-1.0f, std::min(1.0f, x)); }

// Angular range and motor on one row along world axis n (A +, B -), given
// the current angle theta.  Keeps motorTarget from step to step.
void angularLimitAndMotor(const phSolverStepInfo& step, phRigidBody* a, phRigidBody* b, float theta, const phVector4& n,
                          const phConstraintLimit& limit, float& motorTarget, float fa, float fb)
{
    // limitFlag switches the motor and limitEnabled the range. Both feed a single impulse, and the
    // range comes second so that it judges the velocity the motor is about to produce.
    phSolverRowBlock<1> row;
    row.setAngular(0, n);
    row.computeMass(a, b);
    row.computeVelocity(a, b);
    const float k = row.k[0];
    // k is the velocity gained per unit of impulse. Without a positive k no impulse can turn the
    // bodies about n, and 1 / k would be meaningless.
    if (!(k > 0.0f)) return;
    const float m = 1.0f / k;
    const float v = row.velocity[0];
    float lambda = 0.0f;
    if (limit.limitFlag) {
        // The error is measured against the old target, before the target moves on by one step of
        // motor speed.
        float e = motorTarget - theta;
        motorTarget += step.dt * limit.motorSpeed;
        const float t = motorTarget;
        // Takes the short way round. With target 3.2 and theta -3.1 the raw gap of 6.3 becomes
        // about 0.017, and theta becomes about 3.183, so the range test below works on the same
        // turn as the target.
        if (e > kPi) {
            e -= kTwoPi;
            theta += kTwoPi;
        } else if (e < -kPi) {
            e += kTwoPi;
            theta -= kTwoPi;
        }
        lambda = (fa * 0.8f * e * step.invDt - fb * v) * m;
        // Impulse divided by dt is the force. At dt 1/60 an impulse of 2 is a force of 120; with a
        // maximum of 60, f is 0.5 and the impulse 1. The unreached half of the error is taken off
        // the target, so a blocked motor does not store up a growing gap.
        if (std::fabs(lambda) * step.invDt > limit.motorMaxForce) {
            const float f = limit.motorMaxForce * step.dt / std::fabs(lambda);
            lambda *= f;
            motorTarget = t - (1.0f - f) * e;
        }
    }
    if (limit.limitEnabled) {
        // Looks one step ahead. From 0.95 at speed 6 with dt 1/60 the angle would reach 1.05; with
        // a maximum of 1 the excess 0.05 takes 3 off the speed, at factors of 1, and the angle
        // lands on 1. Below the minimum x is negative and the impulse grows. motorMaxForce does
        // not cap this part.
        const float predicted = (lambda * k + v) * step.dt + theta;
        float x = 0.0f;
        if (predicted > limit.limitMax)
            x = predicted - limit.limitMax;
        else if (predicted < limit.limitMin)
            x = predicted - limit.limitMin;
        lambda -= x * step.invDt * limit.limitScale * fa * m;
    }
    if (lambda != 0.0f) row.applyImpulse(a, b, &lambda);
}

} // namespace

// Expects a unit vector. The component left out of the result is one that cannot hold the whole
// length, so the vector to normalise is not near zero: (0, 1, 0) gives (0, 0, 1), and (1, 0, 0)
// gives (0, 0, -1).
phVector4 phUnitPerpendicular(const phVector4& u)
{
    const phVector4 p = std::fabs(u.x) < 0.57f ? phVector4(0.0f, -u.z, u.y) : phVector4(u.z, 0.0f, -u.x);
    return phNormalize(p);
}

// ---------------------------------------------------------------------------
// phConstraint

phConstraint::phConstraint(phRigidBody* a, phRigidBody* b, int32_t code) : typeCode(code), bodyA(a), bodyB(b)
{
    // The link brings a body's death to onLinkEvent. When both pointers name the same body, the
    // second round finds the link of the first and adds none.
    for (phRigidBody* body : {bodyA, bodyB})
        if (body && !phIsOrContains(body, this) && !linkedTo(body, this)) phLinkToHolder(body, this, 0);
}

// Listeners are told while the bodies are still set. Then the bodies forget this constraint, so
// that they do not later report to a deleted object; the bodies themselves are not owned.
phConstraint::~phConstraint()
{
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    for (phRigidBody* body : {bodyA, bodyB})
        if (body) body->removeLinkEntry(this);
    bodyA = bodyB = nullptr;
    destroySolverElement();
}

int32_t phConstraint::getNumChildren() const { return (bodyA ? 1 : 0) + (bodyB ? 1 : 0); }

// A lone body B moves up to index 0, which keeps the indices below getNumChildren filled.
phBroadcasterBase* phConstraint::getChild(int32_t i) const
{
    if (i == 0) return bodyA ? bodyA : bodyB;
    return bodyB;
}

uint32_t phConstraint::onLinkEvent(phBroadcasterBase*, int32_t, int32_t event)
{
    if (event != PH_LINK_EVENT_DESTROYED) return 0;
    // Whichever body died, the constraint leaves both, since it cannot act with one side gone. The
    // loop removes repeated entries too. The constraint object itself stays allocated, with null
    // bodies.
    for (phRigidBody* body : {bodyA, bodyB}) {
        if (!body) continue;
        while (body->removeLinkEntry(this)) {
        }
    }
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    // The element must not keep the dying body.
    destroySolverElement();
    bodyA = bodyB = nullptr;
    return 0;
}

void phConstraint::destroySolverElement()
{
    delete solverElement;
    solverElement = nullptr;
}

// Passing no solver limits this to the update path: an existing element takes the new parameters,
// and before the first build nothing happens, as the build will read the current fields anyway.
void phConstraint::rebuild()
{
    if (solverElement) buildSolverElement(nullptr);
}

phRigidBody* phConstraint::getWorldBody()
{
    if (!s_worldBody) {
        s_worldBody = phNew<phWorldBodyHolder>(MEMCLASS_SINGLETON);
        phBaseSystem::registerSingleton(s_worldBody, &s_worldBody);
    }
    return s_worldBody->body;
}

// Elements built from this get two real body pointers, even for a constraint fixed to the world at
// one end.
void phConstraint::getBodies(phRigidBody*& a, phRigidBody*& b) const
{
    a = bodyA ? bodyA : getWorldBody();
    b = bodyB ? bodyB : getWorldBody();
}

template <typename Element, typename Params>
phConstraintSolverElement* phConstraint::buildOrUpdate(phConstraintSolver* solver, const Params& params)
{
    // An existing element keeps its solver and bodies and takes only the parameters; the `solver`
    // argument is then ignored. The cast holds because a constraint class names the same Element
    // type whenever it calls this.
    if (solverElement) {
        static_cast<Element*>(solverElement)->update(params);
        return solverElement;
    }
    if (!solver) return nullptr;
    phRigidBody *a, *b;
    getBodies(a, b);
    solverElement = phNew<Element>(MEMCLASS_DEFAULT, solver, params, a, b);
    return solverElement;
}

phConstraintSolverElement* phPivotConstraint::buildSolverElement(phConstraintSolver* solver)
{
    return buildOrUpdate<phPivotElement>(solver, phPivotParams{strength, damping, pivotA, pivotB});
}

// Both pivots come from one world point, so the joint starts with no error in the present pose.
// For a null body the pivot stays in world coordinates.
void phPivotConstraint::setPivot(const phVector4& p)
{
    pivotA = toBodyPoint(bodyA, p);
    pivotB = toBodyPoint(bodyB, p);
    rebuild();
}

phConstraintSolverElement* phWeightedPivotConstraint::buildSolverElement(phConstraintSolver* solver)
{
    return buildOrUpdate<phWeightedPivotElement>(solver,
                                                 phWeightedPivotParams{length, strength, damping, pivotA, pivotB});
}

phConstraintSolverElement* phHingeConstraint::buildSolverElement(phConstraintSolver* solver)
{
    return buildOrUpdate<phHingeElement>(
        solver, phHingeParams{strength, damping, limit, pivotA, axisA, pivotB, axisB, perpA, perpB});
}

void phHingeConstraint::setPivotAndAxis(const phVector4& p, const phVector4& d)
{
    // u is perpendicular to the hinge axis: (0, 1, 0) gives (0, 0, -1). Stored in both body
    // frames, it marks the present pose as angle 0. d is kept at its given length and used as a
    // row axis later, so it should be a unit vector; a zero d leaves nothing to normalise.
    phVector4 u = std::fabs(d.x) > 0.5699999928474426 ? phVector4(-d.z, 0.0f, d.x) : phVector4(0.0f, d.z, -d.y);
    u = phNormalize(u);
    pivotA = toBodyPoint(bodyA, p);
    pivotB = toBodyPoint(bodyB, p);
    axisA = toBodyDirection(bodyA, d);
    axisB = toBodyDirection(bodyB, d);
    perpA = toBodyDirection(bodyA, u);
    perpB = toBodyDirection(bodyB, u);
    rebuild();
}

phConstraintSolverElement* phTwoAxisConstraint::buildSolverElement(phConstraintSolver* solver)
{
    return buildOrUpdate<phTwoAxisElement>(
        solver, phTwoAxisParams{strength, damping, limit1, limit2, pivotA, pivotB, axisA1, axisB1, axisA2, axisB2});
}

phConstraintSolverElement* phFrameConstraint::buildSolverElement(phConstraintSolver* solver)
{
    phFrameParams p{frameA, frameB, damping, strength, {}};
    for (int i = 0; i < 3; ++i) {
        p.limits[i][0] = limits[i][0];
        p.limits[i][1] = limits[i][1];
    }
    return buildOrUpdate<phFrameElement>(solver, p);
}

// ---------------------------------------------------------------------------
// Pivot element: three rows along the world axes at the two pivots.

namespace {
// Written by setup and read by later solve calls, so it must stay untouched between them. The
// assertion ties it to the size given to the base class and returned by setup: a larger struct
// would write past that space.
struct PivotScratch {
    phSolverRowBlock<3> rows;
    float error[3];
};
static_assert(sizeof(PivotScratch) <= phPivotElement::kScratchSize);
} // namespace

phPivotElement::phPivotElement(phConstraintSolver* s, const phPivotParams& p, phRigidBody* a, phRigidBody* b)
    : phConstraintSolverElement(s, a, b, kScratchSize), params(p)
{
}

uint32_t phPivotElement::setup(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    PivotScratch& s = *static_cast<PivotScratch*>(scratch);
    const phVector4 pA = transformOf(bodyA).transformPosition(params.pivotA);
    const phVector4 pB = transformOf(bodyB).transformPosition(params.pivotB);
    // Points from A's pivot to B's. A positive impulse on a row pushes A along +n and B the other
    // way, so an impulse with the sign of e closes the gap.
    const phVector4 e = pB - pA;
    const phVector4 rA = pA - centreOf(bodyA), rB = pB - centreOf(bodyB);
    for (int i = 0; i < 3; ++i) {
        phVector4 n = phZeroVector;
        n[i] = 1.0f;
        s.rows.setLinear(i, n, rA, rB);
        s.error[i] = e[i];
    }
    // The inverse is taken once here and serves the later passes too, so masses and arms stay
    // those of the start of the step.
    s.rows.computeMass(bodyA, bodyB);
    s.rows.invert();
    solve(step, scratch, a, b);
    return kScratchSize;
}

void phPivotElement::solve(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    PivotScratch& s = *static_cast<PivotScratch*>(scratch);
    // The stored error is a distance; invDt makes it the speed that would close the gap within one
    // step. Strength scales this correction, damping the present velocity.
    s.rows.solveRows(bodyA, bodyB, s.error, step.invDt * params.strength * a, b * params.damping);
}

// ---------------------------------------------------------------------------
// Weighted pivot element: one row along the line between the pivots.

namespace {
struct WeightedScratch {
    phSolverRowBlock<1> row;
    float error;
    float mass;
};
static_assert(sizeof(WeightedScratch) <= phWeightedPivotElement::kScratchSize);
} // namespace

phWeightedPivotElement::phWeightedPivotElement(phConstraintSolver* s, const phWeightedPivotParams& p, phRigidBody* a,
                                               phRigidBody* b)
    : phConstraintSolverElement(s, a, b, kScratchSize), params(p)
{
}

uint32_t phWeightedPivotElement::setup(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    WeightedScratch& s = *static_cast<WeightedScratch*>(scratch);
    const phVector4 pA = transformOf(bodyA).transformPosition(params.pivotA);
    const phVector4 pB = transformOf(bodyB).transformPosition(params.pivotB);
    phVector4 d = pA - pB;
    const float l = phLength(d);
    // Coincident pivots have no direction between them; push them apart
    // along the world up axis.
    d = l > 1e-6f ? d * (1.0f / l) : phVector4(0.0f, 1.0f, 0.0f);
    // Positive when the pivots are too far apart, negative when too close, so the row pulls or
    // pushes like a rigid rod.
    s.error = l - params.length;
    s.row.setLinear(0, d, pA - centreOf(bodyA), pB - centreOf(bodyB));
    s.row.computeMass(bodyA, bodyB);
    // A mass of 0 stands for a row that cannot move anything; solve then applies a zero impulse
    // and needs no test.
    s.mass = s.row.k[0] > 0.0f ? 1.0f / s.row.k[0] : 0.0f;
    solve(step, scratch, a, b);
    return kScratchSize;
}

void phWeightedPivotElement::solve(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    WeightedScratch& s = *static_cast<WeightedScratch*>(scratch);
    // The velocity is read afresh because other elements may have changed it since the last pass;
    // direction and error stay as setup left them. Pivots 1.2 apart with length 1 give an error of
    // 0.2, which at invDt 60, strength 0.5 and a = 1 asks for a closing speed of 6.
    s.row.computeVelocity(bodyA, bodyB);
    // The pivots are apart by more than the length (error > 0): pull A back
    // toward B, i.e. a negative velocity along d.
    float lambda = -(step.invDt * params.strength * a * s.error + params.damping * s.row.velocity[0] * b) * s.mass;
    s.row.applyImpulse(bodyA, bodyB, &lambda);
}

// ---------------------------------------------------------------------------
// Hinge element: the pivots meet (three linear rows) and the axes stay
// aligned (two angular rows), with a range and motor about the axis.

namespace {
struct HingeScratch {
    phSolverRowBlock<5> rows;
    float error[5];
};
static_assert(sizeof(HingeScratch) <= phHingeElement::kScratchSize);

// A zero vector means that no reference direction was given, so one is made from the axis; it is
// needed to measure the angle and to aim the angular rows.
phVector4 fixPerpendicular(const phVector4& perp, const phVector4& axis)
{
    return phLength(perp) > 0.0f ? phNormalize(perp) : phUnitPerpendicular(axis);
}
} // namespace

phHingeElement::phHingeElement(phConstraintSolver* s, const phHingeParams& p, phRigidBody* a, phRigidBody* b)
    : phConstraintSolverElement(s, a, b, kScratchSize)
{
    // The parameters go through update, not a plain copy, so that the reference directions are
    // repaired and the angle is read with the bodies already set.
    update(p);
}

float phHingeElement::currentAngle() const
{
    const phTransform& tA = transformOf(bodyA);
    const phTransform& tB = transformOf(bodyB);
    const phVector4 aA = tA.transformDirection(params.axisA);
    const phVector4 pA = tA.transformDirection(params.perpA);
    const phVector4 pB = tB.transformDirection(params.perpB);
    // Measures B's reference direction in the plane of pA and q. With q = pA x aA the angle grows
    // as A turns positively about the axis relative to B, the same sense as the velocity of an
    // angular row, so the two can be added in angularLimitAndMotor.
    const phVector4 q = phCross(pA, aA);
    return std::atan2(phDot(pB, q), phDot(pB, pA));
}

void phHingeElement::update(const phHingeParams& p)
{
    params = p;
    params.perpA = fixPerpendicular(p.perpA, p.axisA);
    params.perpB = fixPerpendicular(p.perpB, p.axisB);
    const float theta = currentAngle();
    // Handles an angle and a target on opposite sides of the jump at pi. With theta -3.1 and
    // target 3.1 the gap of 6.2 exceeds pi, so the target becomes about 3.183, the current angle
    // one turn on, and the motor starts with almost no error. In other cases the old target is
    // kept across updates.
    if (theta < 0.0f && motorTarget > 0.0f && motorTarget - theta > kPi) motorTarget = theta + kTwoPi;
    if (theta > 0.0f && motorTarget < 0.0f && theta - motorTarget > kPi) motorTarget = theta - kTwoPi;
}

uint32_t phHingeElement::setup(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    HingeScratch& s = *static_cast<HingeScratch*>(scratch);
    const phTransform& tA = transformOf(bodyA);
    const phTransform& tB = transformOf(bodyB);
    const phVector4 pivotA = tA.transformPosition(params.pivotA);
    const phVector4 pivotB = tB.transformPosition(params.pivotB);
    const phVector4 aA = tA.transformDirection(params.axisA);
    const phVector4 aB = tB.transformDirection(params.axisB);
    const phVector4 pA = tA.transformDirection(params.perpA);
    const phVector4 q = phCross(pA, aA);
    // Range and motor act once per setup, not in later solve passes. They come before the joint
    // rows are solved, so those rows can correct the velocity this impulse adds at the pivots.
    if (params.limit.limitEnabled || params.limit.limitFlag) {
        const phVector4 pB = tB.transformDirection(params.perpB);
        const float theta = std::atan2(phDot(pB, q), phDot(pB, pA));
        angularLimitAndMotor(step, bodyA, bodyB, theta, aA, params.limit, motorTarget, a, b);
    }
    const phVector4 rA = pivotA - centreOf(bodyA), rB = pivotB - centreOf(bodyB);
    const phVector4 e = pivotB - pivotA;
    for (int i = 0; i < 3; ++i) {
        phVector4 n = phZeroVector;
        n[i] = 1.0f;
        s.rows.setLinear(i, n, rA, rB);
        // Errors are turned into speeds here, so solve needs nothing from the step; the pivot
        // element does this in its solve instead.
        s.error[i] = e[i] * step.invDt;
    }
    // Turning A about pA moves its axis toward q, and turning it about q moves the axis toward
    // -pA, hence the minus sign in the second error. If B's axis leans 0.01 toward q, error 3 is
    // 0.01 * invDt and error 4 is 0; aligned axes give 0 for both.
    s.rows.setAngular(3, pA);
    s.rows.setAngular(4, q);
    s.error[3] = phDot(q, aB) * step.invDt;
    s.error[4] = -phDot(pA, aB) * step.invDt;
    // The five rows form one block, so an impulse at the pivot and the turning it causes are
    // solved together.
    s.rows.computeMass(bodyA, bodyB);
    s.rows.invert();
    solve(step, scratch, a, b);
    return kScratchSize;
}

void phHingeElement::solve(const phSolverStepInfo&, void* scratch, float a, float b)
{
    HingeScratch& s = *static_cast<HingeScratch*>(scratch);
    s.rows.solveRows(bodyA, bodyB, s.error, a * params.strength, b * params.damping);
}

// ---------------------------------------------------------------------------
// Two-axis element: the pivot may slide along B's second axis and turn about
// the first axis, each within its limit block.

namespace {
struct TwoAxisScratch {
    phSolverRowBlock<4> rows;
    float error[4];
};
static_assert(sizeof(TwoAxisScratch) <= phTwoAxisElement::kScratchSize);
} // namespace

phTwoAxisElement::phTwoAxisElement(phConstraintSolver* s, const phTwoAxisParams& p, phRigidBody* a, phRigidBody* b)
    : phConstraintSolverElement(s, a, b, kScratchSize)
{
    update(p);
}

void phTwoAxisElement::update(const phTwoAxisParams& p)
{
    params = p;
    // The axes may arrive with any non-zero length; the dot products below read them as unit
    // vectors.
    params.axisA1 = phNormalize(p.axisA1);
    params.axisB1 = phNormalize(p.axisB1);
    params.axisA2 = phNormalize(p.axisA2);
    params.axisB2 = phNormalize(p.axisB2);
    perpB1 = phUnitPerpendicular(params.axisB1);
    // Needs the normalised axes and perpB1, so it comes last. Both motor targets restart at the
    // present slide and angle, so after a change of parameters the motors pull toward no older
    // position.
    measure(motorTarget1, motorTarget2);
}

void phTwoAxisElement::measure(float& slide, float& angle) const
{
    const phTransform& tA = transformOf(bodyA);
    const phTransform& tB = transformOf(bodyB);
    const phVector4 d = tB.transformPosition(params.pivotB) - tA.transformPosition(params.pivotA);
    const phVector4 a1 = tA.transformDirection(params.axisA1);
    const phVector4 a2 = tA.transformDirection(params.axisA2);
    const phVector4 b2 = tB.transformDirection(params.axisB2);
    // a2 and e span the plane across the turning axis, and p is a direction fixed in B. The
    // leading minus makes the angle grow as A turns positively about a1 relative to B, matching
    // the angular row. Zero is therefore not the pose in which p and a2 coincide. setup repeats
    // the same formulas.
    const phVector4 e = phCross(a2, a1);
    const phVector4 p = tB.transformDirection(perpB1);
    slide = phDot(b2, d);
    angle = -std::atan2(phDot(p, a2), phDot(p, e));
}

uint32_t phTwoAxisElement::setup(const phSolverStepInfo& step, void* scratch, float fa, float fb)
{
    TwoAxisScratch& s = *static_cast<TwoAxisScratch*>(scratch);
    const phTransform& tA = transformOf(bodyA);
    const phTransform& tB = transformOf(bodyB);
    const phVector4 pA = tA.transformPosition(params.pivotA);
    const phVector4 pB = tB.transformPosition(params.pivotB);
    const phVector4 a1 = tA.transformDirection(params.axisA1);
    const phVector4 b1 = tB.transformDirection(params.axisB1);
    const phVector4 b2 = tB.transformDirection(params.axisB2);
    const phVector4 a2 = tA.transformDirection(params.axisA2);
    // c and d span the plane across the slide direction b2, where the pivots may not part. The
    // slide and turning axes must not be parallel, or the cross product has no direction.
    const phVector4 c = phNormalize(phCross(b2, a1));
    const phVector4 d = phCross(c, b2);
    const phVector4 e = phCross(a2, a1);
    const phVector4 D = pB - pA;
    const phConstraintLimit& l1 = params.limit1;
    if (l1.limitEnabled || l1.limitFlag) {
        const float slide = phDot(b2, D);
        phSolverRowBlock<1> row;
        // Both arms reach to A's pivot. b2 turns with B, so the slide changes by the motion of A's
        // pivot against the point of B at the same place, not against B's own pivot.
        row.setLinear(0, b2, pA - centreOf(bodyA), pA - centreOf(bodyB));
        row.computeMass(bodyA, bodyB);
        row.computeVelocity(bodyA, bodyB);
        const float k = row.k[0];
        if (k > 0.0f) {
            const float m = 1.0f / k, v = row.velocity[0];
            float lambda = 0.0f;
            if (l1.limitFlag) {
                // A positive impulse pushes A along b2 and shortens the slide, so the error is
                // slide minus target, the reverse of the angular motor.
                const float e1 = slide - motorTarget1;
                motorTarget1 += step.dt * l1.motorSpeed;
                const float t = motorTarget1;
                lambda = (fa * 0.8f * e1 * step.invDt - fb * v) * m;
                if (std::fabs(lambda) * step.invDt > l1.motorMaxForce) {
                    const float f = l1.motorMaxForce * step.dt / std::fabs(lambda);
                    lambda *= f;
                    // With slide 0.5, old target 0.3 and f = 0.25, the error is 0.2 and the target
                    // is moved 0.15 toward the slide, which leaves the quarter that the capped
                    // impulse could cover.
                    motorTarget1 = t + (1.0f - f) * e1;
                }
            }
            if (l1.limitEnabled) {
                // The velocity is subtracted for the same reason. Too long a slide gives a
                // positive x and a larger impulse, too short a slide a negative x and a smaller
                // one.
                const float predicted = slide - (lambda * k + v) * step.dt;
                float x = 0.0f;
                if (predicted > l1.limitMax)
                    x = predicted - l1.limitMax;
                else if (predicted < l1.limitMin)
                    x = predicted - l1.limitMin;
                lambda += x * step.invDt * l1.limitScale * fa * m;
            }
            if (lambda != 0.0f) row.applyImpulse(bodyA, bodyB, &lambda);
        }
    }
    if (params.limit2.limitEnabled || params.limit2.limitFlag) {
        // The angle is measured again from the bodies' present transforms; only the target is
        // carried over from step to step.
        const phVector4 p = tB.transformDirection(perpB1);
        const float phi = -std::atan2(phDot(p, a2), phDot(p, e));
        angularLimitAndMotor(step, bodyA, bodyB, phi, a1, params.limit2, motorTarget2, fa, fb);
    }
    const phVector4 rA = pA - centreOf(bodyA), rB = pB - centreOf(bodyB);
    // Only the two directions across b2 are held. With b2 along x and the pivots apart by (0.3,
    // 0.01, 0), the 0.3 is left to the limit block and the 0.01 is corrected.
    s.rows.setLinear(0, d, rA, rB);
    s.rows.setLinear(1, c, rA, rB);
    // The same scheme as the hinge's angular rows, with a2 and e in place of pA and q: turning A
    // about a2 carries a1 toward e. It relies on a2 being perpendicular to a1.
    s.rows.setAngular(2, a2);
    s.rows.setAngular(3, e);
    s.error[0] = phDot(D, d) * step.invDt;
    s.error[1] = phDot(D, c) * step.invDt;
    s.error[2] = phDot(b1, e) * step.invDt;
    s.error[3] = -phDot(b1, a2) * step.invDt;
    s.rows.computeMass(bodyA, bodyB);
    s.rows.invert();
    solve(step, scratch, fa, fb);
    return kScratchSize;
}

void phTwoAxisElement::solve(const phSolverStepInfo&, void* scratch, float a, float b)
{
    TwoAxisScratch& s = *static_cast<TwoAxisScratch*>(scratch);
    s.rows.solveRows(bodyA, bodyB, s.error, a * params.strength, b * params.damping);
}

// ---------------------------------------------------------------------------
// Frame element: the frames' origins meet; their relative rotation stays
// within a range about each axis of the middle frame.

namespace {
struct FrameScratch {
    phSolverRowBlock<1> limitRows[3];
    float limitMass[3];
    float angle[3];
    phSolverRowBlock<3> rows;
    float error[3];
};
static_assert(sizeof(FrameScratch) <= phFrameElement::kScratchSize);

// Normalised linear or spherical blend from q0 to q1 by t.
phQuaternion slerp(const phQuaternion& q0, phQuaternion q1, float t)
{
    float c = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    // q and -q are the same rotation. Flipping one when the dot product is negative makes the
    // blend follow the shorter arc.
    if (c < 0.0f) {
        c = -c;
        q1 = phQuaternion(-q1.w, -q1.x, -q1.y, -q1.z);
    }
    float s0 = 1.0f - t, s1 = t;
    // For nearly equal rotations sin(angle) approaches 0 and the division would lose its
    // precision, so the plain linear weights stay; normalising below restores unit length.
    if (c < 0.999f) {
        const float angle = std::acos(clampUnit(c));
        const float inv = 1.0f / std::sin(angle);
        s0 = std::sin((1.0f - t) * angle) * inv;
        s1 = std::sin(t * angle) * inv;
    }
    phQuaternion q(s0 * q0.w + s1 * q1.w, s0 * q0.x + s1 * q1.x, s0 * q0.y + s1 * q1.y, s0 * q0.z + s1 * q1.z);
    q.normalize();
    return q;
}
} // namespace

phFrameElement::phFrameElement(phConstraintSolver* s, const phFrameParams& p, phRigidBody* a, phRigidBody* b)
    : phConstraintSolverElement(s, a, b, kScratchSize), params(p)
{
}

uint32_t phFrameElement::setup(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    FrameScratch& s = *static_cast<FrameScratch*>(scratch);
    phTransform fA, fB;
    transformOf(bodyA).multiply(params.frameA, fA);
    transformOf(bodyB).multiply(params.frameB, fB);
    // Relative rotation of B's frame seen from A's: R = RAᵀ RB.
    phMatrix3 rel;
    for (int c = 0; c < 3; ++c) {
        // B's axes are turned into A's frame column by column, which is the matrix product written
        // with the one helper for a transposed multiply.
        const phVector4 col{fB.rotation(0, c), fB.rotation(1, c), fB.rotation(2, c)};
        const phVector4 r = fA.rotation.transposeMultiplyVector(col);
        for (int r3 = 0; r3 < 3; ++r3) rel(r3, c) = r[r3];
    }
    phQuaternion qr;
    qr.setFromMatrix3(rel);
    // Half of the relative rotation gives a frame midway between the two, so the limit axes favour
    // neither body.
    const phQuaternion qh = slerp(phIdentityQuaternion, qr, 0.5f);
    phMatrix3 half;
    qh.toMatrix3(half);
    // A negative w describes the long way round. Flipping the sign of the components gives the
    // short rotation, the one slerp has also chosen.
    const float sign = qr.w < 0.0f ? -1.0f : 1.0f;
    const float comps[3] = {qr.x, qr.y, qr.z};
    for (int i = 0; i < 3; ++i) {
        // Axis i of the middle frame: A's frame turned by the half rotation.
        const phVector4 local{half(0, i), half(1, i), half(2, i)};
        const phVector4 n = fA.rotation.multiplyVector(local);
        // A unit quaternion holds the sine of half the angle: a turn of 60 degrees about x has x =
        // 0.5, and 2 * asin(0.5) is 1.047 radians. This is the exact angle when the rotation is
        // about a single axis. The range limits are compared with it, so they are in radians too.
        s.angle[i] = sign * 2.0f * std::asin(clampUnit(comps[i]));
        s.limitRows[i].setAngular(0, n);
        s.limitRows[i].computeMass(bodyA, bodyB);
        s.limitMass[i] = s.limitRows[i].k[0] > 0.0f ? 1.0f / s.limitRows[i].k[0] : 0.0f;
    }
    const phVector4 oA = fA.getTranslation(), oB = fB.getTranslation();
    const phVector4 e = oB - oA;
    const phVector4 rA = oA - centreOf(bodyA), rB = oB - centreOf(bodyB);
    for (int i = 0; i < 3; ++i) {
        phVector4 n = phZeroVector;
        n[i] = 1.0f;
        s.rows.setLinear(i, n, rA, rB);
        s.error[i] = e[i];
    }
    s.rows.computeMass(bodyA, bodyB);
    s.rows.invert();
    // The first impulse uses no pass factors on the linear rows.
    solve(step, scratch, a, b);
    return kScratchSize;
}

void phFrameElement::solve(const phSolverStepInfo& step, void* scratch, float a, float b)
{
    FrameScratch& s = *static_cast<FrameScratch*>(scratch);
    // Unlike the hinge's range, this one is tested in every pass, against the velocities as they
    // are then. Equal lower and upper limits lock the axis, since a deviation to either side is
    // corrected.
    for (int i = 0; i < 3; ++i) {
        s.limitRows[i].computeVelocity(bodyA, bodyB);
        // The angle is B's turn relative to A, while a positive row velocity turns A, so one step
        // of it is subtracted. At rest with angle 0.5 and an upper limit of 0.4, x is 0.1, and at
        // dt 1/60 the impulse is 6 times strength, a and the row's mass.
        const float p = s.angle[i] - step.dt * s.limitRows[i].velocity[0];
        float x;
        if (p < params.limits[i][0])
            x = p - params.limits[i][0];
        else if (p > params.limits[i][1])
            x = p - params.limits[i][1];
        else
            continue;
        float lambda = x * step.invDt * params.strength * a * s.limitMass[i];
        s.limitRows[i].applyImpulse(bodyA, bodyB, &lambda);
    }
    // The limits may just have changed the velocities, so they are read only now. Coming last, the
    // linear rows leave the frame origins as the better satisfied part of the pass.
    s.rows.computeVelocity(bodyA, bodyB);
    float rhs[3], lambda[3];
    for (int i = 0; i < 3; ++i)
        rhs[i] = a * params.strength * s.error[i] * step.invDt - b * params.damping * s.rows.velocity[i];
    // Applies the inverse prepared in setup, which turns the three wanted velocity changes into
    // impulses together.
    s.rows.multiply(rhs, lambda);
    s.rows.applyImpulse(bodyA, bodyB, lambda);
}
