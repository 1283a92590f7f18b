// What the modules of the object library share and nothing outside it
// includes.
#pragma once

#include <cstdint>

#include "engine/objects/object.h"

// Held destruction (see object.h): while at least one hold is taken,
// Object_Destroy only marks and queues; the last release destroys what was
// queued, in the order it was destroyed.
void Object_HoldDestruction();
void Object_ReleaseDestruction();

// The hold that covers collision events: opened by the first event a physics
// step (or a placement test) delivers, closed after the step and before the
// next pool update, whichever comes first.
void Object_OpenEventScope();
void Object_CloseEventScope();
// 1 while that hold is open: a callback runs inside the step's event walk,
// where no body may leave the world.
int32_t Object_InEventScope();

// Object_CreateFromDef; `recordTaken` (optional) tells a pool without room
// (0) from an object its Constructor destroyed (1).
Object* Object_Create(ObjectList* pool, const ObjectDef* def, int32_t* recordTaken);

// Drops the definition-cache entry whose template is `object`, so that a
// later request for that file reads it again instead of cloning a record
// that is gone.
void Object_ForgetTemplate(const Object* object);

// Releases one reference to a shared-values block: with the last one,
// `remove` (when given) is called on it and the block is freed.
void Object_ReleaseSharedValues(ObjectSharedValues* values, ObjectCallback remove);
