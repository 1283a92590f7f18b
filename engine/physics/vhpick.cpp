#include "engine/physics/vhpick.h"

#include <cfloat>

#include "engine/physics/vhbody.h"
#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/primitive/ray.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

namespace {

// The listed collidables, linked to each through its listener part so that a
// collidable that is destroyed takes itself off the list.
class VhPickList : public phBaseObject, public phVehicleWorldQuery {
public:
    VhPickList() : m_listener(this) {}
    ~VhPickList() override { Clear(); }
    VhPickList(const VhPickList&) = delete;
    VhPickList& operator=(const VhPickList&) = delete;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    // Casts the query's current ray against every listed collidable whose
    // box meets the ray's box, in list order; with stop-at-first-hit the walk
    // ends after the first collidable that passed the box test.
    bool castRay(phRayQuery& query) override
    {
        bool hit = false;
        for (int32_t i = 0; i < m_listed.size; ++i) {
            phShape* shape = m_listed[i];
            if (!shape->getAabb().overlaps(query.currentRay.box)) continue;
            hit = shape->castRay(query) || hit;
            if (query.stopAtFirstHit) break;
        }
        return hit;
    }

    // Casts the rays still to cast against every collidable whose box meets
    // the batch's box; after each such collidable, rays that stop at their
    // first hit leave the batch and its box shrinks to the rest.
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (int32_t i = 0; i < m_listed.size && !batch.toCast.empty(); ++i) {
            phShape* shape = m_listed[i];
            if (!shape->getAabb().overlaps(batch.box)) continue;
            for (phVehicleWheelRay* ray : batch.toCast) hit = shape->castRay(*ray) || hit;
            auto& rays = batch.toCast;
            for (size_t r = rays.size(); r-- > 0;)
                if (rays[r]->stopAtFirstHit) rays.erase(rays.begin() + std::ptrdiff_t(r));
            batch.updateBox();
        }
        return hit;
    }

    bool Listed(const phShape* shape) const
    {
        for (phShape* s : m_listed)
            if (s == shape) return true;
        return false;
    }
    void Add(phShape* shape)
    {
        if (Listed(shape)) return;
        bool linked = false;
        for (const phLinkEntry& e : shape->links()) linked = linked || e.object == &m_listener;
        if (!linked) shape->addLinkEntry(&m_listener, 0);
        m_listed.pushBack(shape);
    }
    void Remove(phShape* shape)
    {
        for (int32_t i = 0; i < m_listed.size; ++i) {
            if (m_listed[i] != shape) continue;
            while (shape->removeLinkEntry(&m_listener)) {
            }
            m_listed[i] = m_listed.back();
            m_listed.popBack();
            return;
        }
    }
    void Clear()
    {
        for (phShape* shape : m_listed)
            while (shape->removeLinkEntry(&m_listener)) {
            }
        m_listed.clear();
    }
    uint32_t Count() const { return uint32_t(m_listed.size); }

private:
    class Listener : public phBroadcasterBase {
    public:
        explicit Listener(VhPickList* owner) : m_owner(owner) {}
        // A listed collidable dies: it leaves the list (its link vector is
        // emptied by the notification itself).
        uint32_t onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event) override
        {
            if (event == PH_LINK_EVENT_DESTROYED)
                m_owner->Remove(static_cast<phShape*>(static_cast<phCollidable*>(object)));
            return 0;
        }

    private:
        VhPickList* m_owner;
    };

    Listener m_listener;
    phArray<phShape*> m_listed;
};

// Keeps the nearest hit of one line cast; never shortens the ray.
class VhRayHit : public phRayQuery {
public:
    VhRayHit(const phRay& ray, GrV3d* normal) : phRayQuery(ray), m_normal(normal) {}
    bool addHit(const phRayHit& hit) override
    {
        if (hit.distance < best) {
            best = hit.distance;
            point = fullRay.getPointAt(hit.distance);
            if (m_normal) *m_normal = {hit.normal.x, hit.normal.y, hit.normal.z};
            shape = hit.shape;
        }
        hasHit = true;
        return false;
    }

    float best = FLT_MAX;
    phVector4 point;
    const phShape* shape = nullptr;
    bool hasHit = false;

private:
    GrV3d* m_normal;
};

// Program: VhPick_Init .. VhPick_Shutdown.
VhPickList* g_pick;

} // namespace

void VhPick_Init()
{
    if (!g_pick) g_pick = phNew<VhPickList>(MEMCLASS_COLLISION);
}

void VhPick_Shutdown()
{
    if (!g_pick) return;
    g_pick->Clear();
    delete g_pick;
    g_pick = nullptr;
}

void VhPick_AddBody(VhBody* body)
{
    if (!g_pick || !body) return;
    for (phShape* shape : body->body->getShapes()) g_pick->Add(shape);
}

void VhPick_RemoveBody(VhBody* body)
{
    if (!g_pick || !body) return;
    for (phShape* shape : body->body->getShapes()) g_pick->Remove(shape);
}

uint32_t VhPick_GetCount() { return g_pick ? g_pick->Count() : 0; }

phShape* VhPick_CastLine(VhWorld*, const GrV3d* start, const GrV3d* end, GrV3d* point, GrV3d* normal)
{
    if (normal) *normal = {0.0f, 1.0f, 0.0f};
    if (point) *point = {0.0f, 0.0f, 0.0f};
    if (!g_pick || !start || !end) return nullptr;
    VhRayHit query(phRay({start->x, start->y, start->z}, {end->x, end->y, end->z}), normal);
    if (!g_pick->castRay(query) || !query.shape) return nullptr;
    if (point) *point = {query.point.x, query.point.y, query.point.z};
    return const_cast<phShape*>(query.shape);
}

phVehicleWorldQuery* VhPick_GetWorldQuery() { return g_pick; }
