#include "tools/lwsgen/lws_writer.h"

#include <cstdio>
#include <cstdlib>

namespace lws {

namespace {

// Shortest text that reads back as the same float.
std::string Number(float v)
{
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(v));
        if (std::strtof(text, nullptr) == v) break;
    }
    return text;
}

// One motion block: the channel count, then each channel's envelope.
void Motion(std::string& out, const char* keyword, const std::vector<Key>& given, int channels)
{
    const std::vector<Key> keys = given.empty() ? std::vector<Key>(1) : given;
    out += keyword;
    out += "\nNumChannels " + std::to_string(channels) + "\n";
    for (int c = 0; c < channels; ++c) {
        out += "Channel " + std::to_string(c) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const Key& k : keys) {
            const float value = c < 3 ? k.position[c] : c < 6 ? k.rotation[c - 3] : k.scale[c - 6];
            out += "  Key " + Number(value) + " " + Number(k.time) + " 0 0 0 0 0 0 0\n";
        }
        out += "  Behaviors 1 1\n}\n";
    }
}

} // namespace

std::string Scene::Build() const
{
    // Object numbers: nulls and objects in order, from 1.
    std::vector<int> objectNumber(items.size(), 0);
    int objects = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind != Item::Camera) objectNumber[i] = ++objects;
    for (size_t i = 0; i < items.size(); ++i) {
        const int p = items[i].parent;
        if (p == -1) continue;
        if (p < 0 || size_t(p) >= items.size() || size_t(p) == i || items[size_t(p)].kind == Item::Camera) return {};
    }
    // A chain of parents longer than the items is a loop.
    for (const Item& item : items) {
        size_t steps = 0;
        for (int up = item.parent; up != -1 && steps <= items.size(); up = items[size_t(up)].parent) ++steps;
        if (steps > items.size()) return {};
    }

    std::string out = "LWSC\n3\n\n";
    out += "FirstFrame " + std::to_string(firstFrame) + "\nLastFrame " + std::to_string(lastFrame) +
           "\nFrameStep 1\nPreviewFirstFrame " + std::to_string(firstFrame) + "\nPreviewLastFrame " +
           std::to_string(lastFrame) + "\nPreviewFrameStep 1\nCurrentFrame " + std::to_string(firstFrame) +
           "\nFramesPerSecond " + Number(framesPerSecond) + "\n\n";

    auto parentLine = [&](const Item& item) {
        return item.parent >= 0 ? "ParentObject " + std::to_string(objectNumber[size_t(item.parent)]) + "\n" : "";
    };
    for (const Item& item : items) {
        if (item.kind == Item::Camera) continue;
        out += item.kind == Item::Null ? "AddNullObject " + item.name + "\n"
                                       : "LoadObjectLayer 1 " + item.objectFile + "\n";
        Motion(out, "ObjectMotion", item.keys, 9);
        out += parentLine(item);
        if (item.pivot[0] != 0 || item.pivot[1] != 0 || item.pivot[2] != 0)
            out += "PivotPosition " + Number(item.pivot[0]) + " " + Number(item.pivot[1]) + " " +
                   Number(item.pivot[2]) + "\n";
        out += "\n";
    }
    out += "AmbientColor " + Number(ambient[0]) + " " + Number(ambient[1]) + " " + Number(ambient[2]) +
           "\nAmbientIntensity " + Number(ambientIntensity) + "\n\n";
    for (const Item& item : items) {
        if (item.kind != Item::Camera) continue;
        out += "AddCamera\nCameraName " + item.name + "\n";
        Motion(out, "CameraMotion", item.keys, 6);
        out += parentLine(item);
        out += "ZoomFactor " + Number(item.zoom) + "\n\n";
    }
    return out;
}

} // namespace lws
