#pragma once
// Stands in for the driver's render-state and Im2D hooks of the current
// engine instance and records what the engine's 2D code sends: each
// render-state set in order and each primitive with a copy of its vertices.
// While installed a camera counts as being in its update. Install and Remove
// keep and give back what the instance had.

#include <cstdint>
#include <utility>
#include <vector>

#include "render/core/engine.h"
#include "render/core/immediate.h"

class Im2DRecorder {
public:
    struct Primitive {
        std::int32_t type;
        std::vector<GrIm2DVertex> vertices;
    };

    static constexpr float kNearZ = 0.25f;

    void Install()
    {
        saved_ = {GrEngine()->curCamera, GrEngine()->device};
        active_ = this;
        if (!GrEngine()->curCamera) {
            GrEngine()->curCamera = &cameraStandIn_;
        }
        GrDeviceBlock& d = GrEngine()->device;
        d.setRenderState = SetState;
        d.im2DRenderPrimitive = Render;
        d.zBufferNear = kNearZ;
        installed_ = true;
    }

    void Remove()
    {
        if (!installed_) {
            return;
        }
        GrEngine()->curCamera = saved_.first;
        GrEngine()->device = saved_.second;
        active_ = nullptr;
        installed_ = false;
    }

    ~Im2DRecorder() { Remove(); }

    void Clear()
    {
        states.clear();
        primitives.clear();
    }

    // The last value sent for `state`, or `missing` when none was.
    std::intptr_t LastState(std::int32_t state, std::intptr_t missing = -1) const
    {
        for (auto it = states.rbegin(); it != states.rend(); ++it) {
            if (it->first == state) {
                return it->second;
            }
        }
        return missing;
    }

    std::vector<std::pair<std::int32_t, std::intptr_t>> states;
    std::vector<Primitive> primitives;

private:
    static int SetState(std::int32_t state, void* value)
    {
        active_->states.emplace_back(state, reinterpret_cast<std::intptr_t>(value));
        return 1;
    }

    static int Render(std::int32_t type, void* vertices, std::int32_t count)
    {
        const auto* v = static_cast<const GrIm2DVertex*>(vertices);
        active_->primitives.push_back({type, std::vector<GrIm2DVertex>(v, v + count)});
        return 1;
    }

    static inline Im2DRecorder* active_ = nullptr;
    int cameraStandIn_ = 0;
    bool installed_ = false;
    std::pair<void*, GrDeviceBlock> saved_{};
};
