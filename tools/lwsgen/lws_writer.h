// Builds LightWave scenes (".lws", text, format version 3) byte for byte the
// same on every run: named null objects, loaded objects and cameras with
// their key frames, parented by object number. Used by the lwsgen generator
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

struct Item {
    enum Kind { Null, Object, Camera };
    Kind kind = Null;
    std::string name;       // one word; the null's or camera's name
    std::string objectFile; // Object: the ".lwo" path as the scene names it
    int parent = -1;        // index into Scene::items of a Null or Object item, -1 for none
    float pivot[3] = {0, 0, 0};
    float zoom = 3.2f;      // Camera
    std::vector<Key> keys;  // none: one key at time 0 with no motion
};

struct Scene {
    int firstFrame = 0;
    int lastFrame = 60;
    float framesPerSecond = 30.0f;
    float ambient[3] = {1, 1, 1};
    float ambientIntensity = 0.25f;
    std::vector<Item> items;

    // The text. Objects and nulls come first in their given order (their
    // 1-based position is their object number), then the cameras; a parent
    // is written as "ParentObject" with the parent's object number. Empty
    // when an item names a parent that is not an earlier-or-later object item
    // or itself.
    std::string Build() const;
};

} // namespace lws
