// Builds LightWave scenes (".lws", text, format version 3 or 1) byte for
// byte the same on every run: named null objects, loaded objects, lights and
// cameras with their key frames, pivots, dissolves, light settings and bones,
// parented by object number or item id. Used by the lwsgen generator
// (tools/datagen) and by tests that need scenes.
#pragma once

#include <string>
#include <vector>

namespace lws {

// One key of an item's motion: time in seconds, position, heading, pitch and
// bank in radians, scale.
struct Key {
    float time = 0.0f;
    float position[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
};

// One key of a single-value envelope (a dissolve, a light intensity, or one
// motion channel): time in seconds, value.
struct EnvelopeKey {
    float time = 0.0f;
    float value = 0.0f;
};

struct Light {
    float colour[3] = {1, 1, 1}; // 0..1 (version 1 writes bytes)
    float intensity = 1.0f;
    int type = 1;            // 0 distant, 1 point, 2 spot
    float range = 0.0f;      // written when > 0
    float coneAngle = 30.0f; // degrees
    float edgeAngle = 5.0f;  // degrees
    int falloff = 0;
    std::vector<EnvelopeKey> intensityKeys; // an envelope instead of the constant when given
};

// A bone of the object item it is listed under.
struct Bone {
    std::string name;
    float restPosition[3] = {0, 0, 0};
    float restDirection[3] = {0, 0, 0}; // heading, pitch, bank in radians
    float restLength = 1.0f;
    int falloffType = 0;   // "BoneFalloffType" when 1..8
    std::string weightMap; // "BoneWeightMapName" when not empty
    int parent = -1;       // index of a bone of the same object
    std::vector<Key> keys;
};

struct Item {
    enum Kind { Null, Object, Camera, Light };
    Kind kind = Null;
    std::string name;       // one word; the null's or camera's name
    std::string objectFile; // Object: the ".lwo" path as the scene names it
    int parent = -1;        // index into Scene::items of a Null or Object item, -1 for none
    float pivot[3] = {0, 0, 0};
    float pivotRotation[3] = {0, 0, 0}; // heading, pitch, bank in radians; written when not all 0
    float zoom = 3.2f;                  // Camera
    std::vector<Key> keys;              // none: one key at time 0 with no motion
    // Version 3: channel c's keys given one by one (position x y z, heading
    // pitch bank, scale x y z); used instead of `keys` when any is non-empty,
    // a channel without keys written with none.
    std::vector<EnvelopeKey> channelKeys[9];
    float dissolve = 0.0f;                 // written when not 0 and no dissolve keys
    std::vector<EnvelopeKey> dissolveKeys; // a dissolve envelope when given
    struct Light light;                    // Light
    std::vector<Bone> bones;               // Object
};

struct Scene {
    int version = 3; // 1 or 3
    // Version 3: parents as "ParentItem" ids (object n as 1 << 28 | (n - 1) << 16)
    // instead of "ParentObject".
    bool parentItems = false;
    int firstFrame = 0;
    int lastFrame = 60;
    float framesPerSecond = 30.0f;
    float ambient[3] = {1, 1, 1};
    float ambientIntensity = 0.25f;
    std::vector<Item> items;

    // The text. Objects and nulls come first in their given order (their
    // 1-based position is their object number), then the lights, then the
    // cameras; a parent is written as "ParentObject" with the parent's object
    // number (or as "ParentItem"). Key times are seconds of the scene clock
    // (version 1 writes them as frame numbers, time x frames per second, and
    // rotations in degrees). Empty when an item names a parent that is not an
    // earlier-or-later object item or itself, or a bone parent that is not
    // another bone of its object.
    std::string Build() const;
};

} // namespace lws
