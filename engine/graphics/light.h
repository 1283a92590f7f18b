// Engine lights: each wraps one rendering-library light placed by an engine
// frame. The light sits on a library frame of its own under the engine's
// root library frame, which Light_UpdateAll brings to the engine frame's
// world matrix before every scene render. A light adds to the main camera's
// world only while it is on; lights are created off.
//
// The library light's colour is always the base colour x intensity x
// intensity factor (alpha 1), whichever of the three changed last.
#pragma once

#include <cstdint>

struct Frame;
struct GpLight;
struct GrFrame;
struct ObjectList;

// Engine light types.
enum : uint32_t {
    kLightAmbient = 0,
    kLightPoint = 1,
    kLightSpot = 2,
    kLightSoftSpot = 3,
    kLightDirectional = 4,
};

// Pooled record.
struct EngineLight {
    uint32_t on;   // 1 while in the main camera's world
    uint32_t type; // kLight*
    GpLight* light;
    GrFrame* libraryFrame;  // child of the engine's root library frame; carries the light
    Frame* frame;           // engine frame placing the light
    float red, green, blue; // base colour, 0..1
    float alpha;            // 1.0
    float intensity;
    float intensityFactor;
};

// Creates the light pool (no lights).
void Light_Open();
// Destroys every light still alive and frees the pool.
void Light_Close();
// The pool of live lights (null while the module is closed).
ObjectList* Light_GetPool();

// New light of an engine type on a new frame under `parent` (null: a root
// frame): off, lighting nothing, white, intensity and factor 1, radius 10,
// cone angle pi/4. Null for a type above kLightDirectional or when a part of
// it cannot be made (nothing is left behind).
EngineLight* Light_Create(Frame* parent, uint32_t type);
// A light of the same type on a new frame under `parent`, with the same base
// colour, alpha, intensity, factor, radius, cone angle and on state; null as
// for Light_Create.
EngineLight* Light_Clone(const EngineLight* light, Frame* parent);
// Destroys the engine frame, takes the light out of the world when it is
// on, destroys the library frame and light and returns the record.
void Light_Destroy(EngineLight* light);

// Adds the light to (on != 0) or removes it from the main camera's world,
// lighting atomics while on; nothing happens when the state does not change.
void Light_SetOn(EngineLight* light, int32_t on);
// Base colour from bytes (byte / 255 each), alpha 1.
void Light_SetColour(EngineLight* light, uint8_t red, uint8_t green, uint8_t blue);
void Light_SetIntensity(EngineLight* light, float intensity);
void Light_SetIntensityFactor(EngineLight* light, float factor);
void Light_SetRadius(EngineLight* light, float radius);
float Light_GetRadius(const EngineLight* light);
// Radians, 0 .. pi/2 (a value outside is ignored by the library light).
void Light_SetConeAngle(EngineLight* light, float angle);
float Light_GetConeAngle(const EngineLight* light);

// Places every light's library frame at its engine frame's world matrix and
// lets the library update what hangs from it.
void Light_UpdateAll();
