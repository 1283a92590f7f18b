// The pick list: the collidables line casts are tested against (the game adds
// every object's body unless the object asks not to be pickable), and the
// raycast vehicles' world query. There is one for the program, made after
// the physics world and destroyed before it.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct VhBody;
struct VhWorld;
class phShape;
class phVehicleWorldQuery;

// Makes the pick list (a second call while one exists does nothing).
void VhPick_Init();
// Empties and destroys it; nothing when there is none.
void VhPick_Shutdown();
// Lists each collidable of the body that is not listed yet. A collidable that
// is destroyed leaves the list by itself.
void VhPick_AddBody(VhBody* body);
// Unlists each listed collidable of the body (the last listed one takes its
// place).
void VhPick_RemoveBody(VhBody* body);
// Listed collidables (0 without a pick list).
uint32_t VhPick_GetCount();

// The first listed collidable the segment from `start` to `end` hits, or
// null. `point` receives the hit point and `normal` the surface normal there;
// before the cast they are set to (0, 0, 0) and (0, 1, 0), which a miss
// leaves. Either may be null. `world` is not read.
phShape* VhPick_CastLine(VhWorld* world, const GrV3d* start, const GrV3d* end, GrV3d* point, GrV3d* normal);

// The pick list as the vehicle kit's world query (null without a pick list).
phVehicleWorldQuery* VhPick_GetWorldQuery();
