// Joined props ("JointObject_" callbacks): level objects whose body of
// positive mass is held in place by a joint to the fixed world, so that a
// kart that drives into one pushes it aside and it swings or springs back:
// a gate on a hinge, a sign hanging from a pivot, a bumper on a spring, a
// bollard that bends and stands up again, a block tumbling on its axle, a
// ball swinging on its rope.
//
// Shared values of the definition (points and directions in the object's
// own frame, x right, y up, z forward):
//   S32Val0       the joint:
//                 0 a hinge (Vector3dVal0 its point, Vector3dVal1 its axis)
//                 1 a spring (a dashpot) pulling the object's origin back to
//                   where it was placed
//                 2 a pivot, a ball joint at Vector3dVal0
//                 3 a frame: the object held where and at the rotation it
//                   was placed with, as firmly as its strength says (a
//                   weak one bends and comes back)
//                 4 a two-axis joint at the body's centre of mass: the
//                   object turns freely about its own x axis through that
//                   centre and slides along the y axis it was placed with
//                 5 a distance joint: the body's centre of mass kept 1 m
//                   (the joint's own length) from the point Vector3dVal0,
//                   which must lie that far from the null; the point is
//                   taken from the centre of mass as from the null
//                 (A frame, a two-axis and a distance joint hold the body
//                 at its centre of mass, which lies off the null where the
//                 body's shape does: a ball's is its null.)
//   FPVal0, FPVal1  a hinge's lower and upper limit in degrees, -180..180,
//                 the lower not above the upper (both 0: it turns freely)
//   FPVal2        the joint's strength (0: the library's own)
//   FPVal3        the damping of a joint other than a spring (0: the
//                 library's own)
//   FPVal4        the strength of a spring holding the object at the
//                 rotation it was placed with (0: none)
// A frame or a two-axis joint takes no point (Vector3dVal0 is 0,0,0).
// A definition whose values do not make a joint (another kind, a hinge
// without an axis, limits or strengths out of range or not numbers) is
// named on stderr with what is wrong, and the object stands fixed where it
// was placed. So does an object without a body of positive mass.
//
// The first kart that touches a joined prop at rest prints
// "[game] joint hit <name> kart=<kart>"; once it has been still for a
// second the next touch is told again.
#pragma once

#include <cstdint>

struct Object;
struct ObjectSharedValues;

// What the shared values ask for, checked.
struct JointObjectSetup {
    int32_t kind;       // 0 hinge, 1 dashpot, 2 pivot, 3 frame, 4 two-axis, 5 distance
    float pivot[3];     // object frame
    float axis[3];      // object frame, a unit; hinge only
    float lower, upper; // radians; limited when either is not 0
    float strength;     // 0: the library's own
    float damping;      // 0: the library's own; never for a dashpot
    float spring;       // orientation spring's strength; 0: none
};

// Fills `setup` from `values`; null when they make a joint, else what is
// wrong with them.
const char* JointObject_ReadSetup(const ObjectSharedValues* values, JointObjectSetup* setup);

// Registers the four callbacks by name.
void JointObject_Register();
int32_t JointObject_Constructor(void* object, void* shared, uintptr_t argument);
int32_t JointObject_Destructor(void* object, void* unused, uintptr_t unused2);
int32_t JointObject_Update(void* object, void* unused, uintptr_t timeStep);
int32_t JointObject_Collision(void* object, void* other, uintptr_t side);

// 1 for an object that JointObject_Constructor joined.
int32_t JointObject_IsJointObject(const Object* object);
// Race restart: back where it was placed, still and at rest (joints kept).
void JointObject_Reset(Object* object);
