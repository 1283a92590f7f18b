/*
 * Runs the hittable level objects as a state machine: each object's record holds state bits, and
 * one manager holds the message queue, the watched karts and the clip distances. Kart hits,
 * messages, route re-arming, ended animations and the distance to player 0's kart change the bits.
 * Evaluate compares them with the previous state, starts animations and shows or hides the object.
 * Send queues messages by address hash, and each recipient applies them in its own Update.
 * CreateManager must come before the objects are constructed: without a manager the constructor
 * makes no record and Update does nothing.
 */
#include "game/race/world/hitmodeobject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/objects/callback.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "game/race/core/player.h"

namespace {

// Race lifetime: PhysicsUtils_HitModeObject_CreateManager to _FreeManager.
HitModeManager* g_manager = nullptr;

constexpr uint32_t kHitBits = HitState_Hit | HitState_SecondHit;
// Armed is among the cleared bits, so a hidden object stays disarmed until something arms it
// again. Clipped, Hidden and AnimationEnded lie above the mask and survive.
constexpr uint32_t kHiddenClears = 0x1dff; // every state bit below 0x2000 but "shown"
constexpr uint32_t kEndClears = 0x1f8;     // hit, second hit and the four players

// Null and empty text give 0, which stands for "no name": Send skips targets of 0, so an object
// whose address is 0 receives nothing.
uint32_t NameHash(const char* text) { return text != nullptr && text[0] != 0 ? String_Hash(text, 1, 1) : 0; }

// UpdateVisibility passes over objects without either, so they are not clipped by distance and
// their animation end is not looked for.
bool HasAnimation(const Object* o) { return o->anim != nullptr || o->scene != nullptr; }

uint32_t CurrentAnimation(const Object* o) { return o->anim != nullptr ? Anim_GetCurrentIndex(o->anim) : 0; }

// Starts animation `index` from the animation set. An object that has only a scene ignores the
// index and rewinds the scene to time 0.
void PlayAnimation(Object* o, uint32_t index)
{
    if (o->anim != nullptr) {
        if (!Anim_SetCurrent(o->anim, index)) Anim_Update(o->anim, 0.0f);
    } else if (o->scene != nullptr) {
        Lws_SetTime(o->scene, 0.0f);
    }
}

uint32_t LastAnimation(const Object* o)
{
    const uint32_t count = o->anim != nullptr ? Anim_GetCount(o->anim) : 0;
    return count > 0 ? count - 1 : 0;
}

// Wraps round: with 3 animations, 1 gives 2 and 2 gives 0. Without an animation set the answer is
// 0, which also keeps the modulo from dividing by zero.
uint32_t NextAnimation(const Object* o)
{
    const uint32_t count = o->anim != nullptr ? Anim_GetCount(o->anim) : 0;
    return count > 0 ? (CurrentAnimation(o) + 1) % count : 0;
}

// The message address: StringVal1, joined with the level frame's parent's
// group name ("_Group_00" gives "_Group") when there is one.
uint32_t Address(const ObjectSharedValues* values)
{
    const char* base = values != nullptr ? values->string[1] : "";
    const Frame* level = Object_GetLevelFrame();
    const Frame* parent = level != nullptr ? Frame_GetParent(level) : nullptr;
    char name[kObjectNameSize];
    // Without a usable parent name the address is the hash of StringVal1 alone. The length test
    // below keeps the cut at length - 3 inside the name and leaves at least the underscore.
    if (parent == nullptr || !Frame_GetName(parent, name, sizeof name)) return NameHash(base);
    const size_t length = std::strlen(name);
    if (name[0] != '_' || length < 4) return NameHash(base);
    name[length - 3] = '\0';
    char joined[kObjectSharedStringSize + kObjectNameSize];
    std::snprintf(joined, sizeof joined, "%s%s", base, name);
    return NameHash(joined);
}

// BoolVal k for k = 1 to 12 becomes bit k - 1, so BoolVal10 gives 0x200, HitMode_EntersSecondHit.
// BoolVal22 to 25 follow as 0x1000 to 0x8000, and BoolVal13 lands above them at 0x10000.
uint32_t ModeBits(const ObjectSharedValues* values)
{
    uint32_t mode = 0;
    for (uint32_t k = 1; k <= 12; ++k)
        if (Object_GetSharedBool(values, k)) mode |= 1u << (k - 1);
    if (Object_GetSharedBool(values, 13)) mode |= HitMode_Extra;
    for (uint32_t k = 22; k <= 25; ++k)
        if (Object_GetSharedBool(values, k)) mode |= HitMode_ClearTarget0 << (k - 22);
    return mode;
}

// Marks which player hit the object, but only if the current animation is one of those listed in
// U32Val0-9. The test against 32 keeps the shift within the mask's width. Player 3 sets 0x20 << 2
// = 0x80.
void RecordHit(const Object* o, HitModeRecord* r)
{
    if (r->hitPlayer < 1 || r->hitPlayer > 4) return;
    if (CurrentAnimation(o) < 32 && ((r->hitAnimMask >> CurrentAnimation(o)) & 1u) != 0)
        r->state |= HitState_HitByPlayer1 << (r->hitPlayer - 1);
}

// Undoes Hide and also puts the object back at its start transform with its original tuning, so
// anything that moved it or changed its tuning is overwritten on each call.
void Show(Object* o, HitModeRecord* r)
{
    if (o->frame != nullptr) Frame_SetFlags(o->frame, kFrameFlagSubtreeHidden, 0);
    if (o->body != nullptr) {
        VhBody_SetActive(o->body, 1);
        VhBody_SetCollisionGroup(o->body, r->savedGroup);
    }
    o->collisionGroup = r->savedGroup;
    Object_SetTransform(o, &r->position, &r->up, &r->forward);
    std::memcpy(r->tuning, r->savedTuning, sizeof r->tuning);
}

// Takes the object out of drawing and collision. The group is overwritten here, so Show depends on
// savedGroup having been read in the constructor before the first Evaluate.
void Hide(Object* o, HitModeRecord* r)
{
    if (o->frame != nullptr) Frame_SetFlags(o->frame, kFrameFlagSubtreeHidden, 1);
    if (o->body != nullptr) {
        VhBody_SetActive(o->body, 0);
        VhBody_SetCollisionGroup(o->body, kHitModeHiddenGroup);
    }
    o->collisionGroup = kHitModeHiddenGroup;
    r->state &= ~kHiddenClears;
}

// Acts on the hit bits that are set now but were not at the end of the last call, so a bit that
// stays set triggers its animation once. Armed and not clipped means shown; anything else means
// hidden.
void Evaluate(Object* o, HitModeRecord* r)
{
    const uint32_t entered = r->state & ~r->previousState;
    if ((r->state & HitState_Armed) != 0 && (r->state & HitState_Clipped) == 0) {
        if ((entered & HitState_Hit) != 0) {
            // The animation starts before RecordHit and NextAnimation run, so both work from the
            // animation just started and not from the one that was playing when the hit came.
            PlayAnimation(o, 0);
            RecordHit(o, r);
            if ((r->mode & HitMode_SwitchAnimation) != 0) {
                r->state |= HitState_SwitchAnimation;
                r->nextAnimation = NextAnimation(o);
            } else {
                // Without a switch to wait for, the hit is over at once and the object can be hit
                // again. With the switch the bit stays until AnimationEnded clears it, and
                // HitByKart refuses hits until then.
                r->state &= ~HitState_Hit;
            }
        }
        if ((entered & HitState_SecondHit) != 0) {
            if ((r->mode & HitMode_SecondHit) != 0) {
                PlayAnimation(o, LastAnimation(o));
                RecordHit(o, r);
                r->state |= HitState_PlayLast;
            } else {
                // Disarming here does not hide the object in this pass, because the armed branch
                // still goes on to Show. The next Evaluate takes the other branch and hides it.
                r->state &= ~HitState_Armed;
            }
        }
        Show(o, r);
    } else {
        Hide(o, r);
    }
    r->previousState = r->state;
}

// The second pass carries out what the first one decided: a second hit that disarms the object in
// pass one is hidden in pass two. Hit animations do not start twice, because previousState already
// holds any hit bit that remains.
void EvaluateTwice(Object* o, HitModeRecord* r)
{
    Evaluate(o, r);
    Evaluate(o, r);
}

// The sender is not compared, so two objects sending the same change to the same address share one
// queued message.
bool SameMessage(const HitModeMessage& m, uint32_t target, uint32_t mask, uint32_t set)
{
    return m.target == target && m.mask == mask && m.set == set;
}

void FreeMessage(HitModeMessage* m)
{
    Mem_Free(m->recipients);
    m->recipients = nullptr;
    m->recipientCount = 0;
}

struct SerialWalk {
    uint32_t* out;
    uint32_t count, capacity;
};

// Objects of other kinds have no record here and are passed over, as are dying ones. The capacity
// test keeps the walk inside the array.
int32_t CollectSerial(void* entry, void* data)
{
    const auto* o = static_cast<const Object*>(entry);
    auto* walk = static_cast<SerialWalk*>(data);
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(o);
    if (r == nullptr || o->dying) return 0;
    if (walk->count == walk->capacity) return 1;
    walk->out[walk->count++] = r->serial;
    return 0;
}

// The hit-mode objects alive now, by serial; every pool is looked at, as
// the manager keeps no list of its objects.
bool SnapshotRecipients(HitModeMessage* m)
{
    // One more than the object count, so the allocation is never of size zero.
    const uint32_t capacity = g_manager->objectCount + 1;
    m->recipients = static_cast<uint32_t*>(Mem_AllocAligned(sizeof(uint32_t) * capacity, 4));
    if (m->recipients == nullptr) return false;
    SerialWalk walk{m->recipients, 0, capacity};
    const ObjectManager* manager = Object_GetManager();
    for (uint32_t s = 0; manager != nullptr && s < kObjectWorldSlots; ++s)
        if (manager->slots[s] != nullptr) List_ForEach(manager->slots[s], CollectSerial, &walk);
    m->recipientCount = walk.count;
    return true;
}

// Queues one message for each target that is set. Without the target's clear bit it sets
// SecondHit, or Hidden under HitMode_MessageClears. With the clear bit it sets Hit, or clears
// Hidden under HitMode_MessageClears.
void Send(Object* sender, const HitModeRecord* r)
{
    if (g_manager == nullptr) return;
    for (uint32_t k = 0; k < 4; ++k) {
        if (r->targets[k] == 0) continue;
        uint32_t set = 1, mask;
        if ((r->mode & (HitMode_ClearTarget0 << k)) == 0) {
            mask = (r->mode & HitMode_MessageClears) != 0 ? HitState_Hidden : HitState_SecondHit;
        } else if ((r->mode & HitMode_MessageClears) != 0) {
            set = 0;
            mask = HitState_Hidden;
        } else {
            mask = HitState_Hit;
        }
        bool queued = false;
        for (uint32_t i = 0; i < g_manager->messageCount && !queued; ++i)
            queued = SameMessage(g_manager->messages[i], r->targets[k], mask, set);
        // An equal message still waiting for some recipient absorbs this one; its recipient list
        // is not renewed.
        if (queued) continue;
        auto* grown = static_cast<HitModeMessage*>(
            Mem_ReallocAligned(g_manager->messages, 8, sizeof(HitModeMessage) * (g_manager->messageCount + 1)));
        if (grown == nullptr) return;
        // Stored at once, because the reallocation may have moved the array and the old pointer is
        // then invalid. The count goes up only after the recipients exist, so a failed snapshot
        // leaves the queue as it was.
        g_manager->messages = grown;
        HitModeMessage& m = grown[g_manager->messageCount];
        m = HitModeMessage{r->targets[k], mask, set, sender, nullptr, 0};
        if (!SnapshotRecipients(&m)) return;
        ++g_manager->messageCount;
    }
}

// The flag is cleared before sending, so one hit sends its messages once even though both
// AnimationEnded and the end of Update come through here.
void SendDeferred(Object* o, HitModeRecord* r)
{
    if ((r->state & HitState_MessagesDeferred) == 0) return;
    r->state &= ~HitState_MessagesDeferred;
    Send(r->deferredSender != nullptr ? r->deferredSender : o, r);
    r->deferredSender = nullptr;
}

// Takes `serial` off the message's recipients; 1 when it was one.
bool TakeRecipient(HitModeMessage* m, uint32_t serial)
{
    for (uint32_t i = 0; i < m->recipientCount; ++i)
        if (m->recipients[i] == serial) {
            // The last serial fills the gap, as the order of recipients does not matter: taking 3
            // from 3, 5, 8 leaves 8, 5.
            m->recipients[i] = m->recipients[--m->recipientCount];
            return true;
        }
    return false;
}

// Closes the gaps in place and keeps the order of the rest. Copying an entry down hands over its
// recipients array, so entries past the new count must not be freed.
void DropDeliveredMessages()
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_manager->messageCount; ++i) {
        if (g_manager->messages[i].recipientCount == 0)
            FreeMessage(&g_manager->messages[i]);
        else
            g_manager->messages[kept++] = g_manager->messages[i];
    }
    g_manager->messageCount = kept;
}

void ReceiveMessages(Object* o, HitModeRecord* r)
{
    if (g_manager == nullptr) return;
    for (uint32_t i = 0; i < g_manager->messageCount; ++i) {
        HitModeMessage* m = &g_manager->messages[i];
        // The serial is taken off before the address is compared, so objects the message is not
        // meant for also tick it off. With the tests swapped they would stay on the list and the
        // message would never leave the queue.
        if (!TakeRecipient(m, r->serial) || m->target != r->address) continue;
        const HitModeMessage copy = *m; // the callback may send and move the queue
        if (r->callback != nullptr) r->callback(o, r, reinterpret_cast<uintptr_t>(&copy));
        if (copy.set) {
            r->state |= copy.mask;
            // A hit by message also arms the object, so it can bring back one that is hidden and
            // disarmed, which a kart's hit cannot do.
            if ((copy.mask & kHitBits) != 0) r->state |= HitState_HitByMessage | HitState_Armed;
        } else {
            r->state &= ~copy.mask;
        }
        EvaluateTwice(o, r);
    }
    DropDeliveredMessages();
}

// While armed, the object takes the pose of the route's item and the scene then advances, so the
// pose shown is the one from before this step. While disarmed the route stands still and the
// re-arm timer runs; a delay of 0 means it never re-arms this way.
void FollowRoute(Object* o, HitModeRecord* r, float dt)
{
    if (r->route == nullptr) return;
    if ((r->state & HitState_Armed) != 0) {
        Frame* follow = r->routeFrame;
        // While a switching hit plays, the object rides the second "Route" item if the scene has
        // one, and otherwise stays on the first.
        if ((r->state & HitState_SwitchAnimation) != 0)
            if (Frame* second = Lws_FindObjectNumbered(r->route, "Route", 1)) follow = second;
        if (follow != nullptr) {
            GrV3d at{}, forward{}, up{};
            Frame_GetWorldPosition(follow, &at);
            Frame_GetWorldAxes(follow, &forward, &up);
            Object_SetTransform(o, &at, &up, &forward);
        }
        Lws_Advance(r->route, dt);
    } else if (r->rearmDelay > 0.0f) {
        r->rearmTimer += dt;
        if (r->rearmTimer >= r->rearmDelay) {
            r->rearmTimer = 0.0f;
            // Coming back counts as a fresh hit, so Evaluate starts animation 0 again as it shows
            // the object. If the object is clipped, Evaluate hides and disarms it instead, and the
            // timer starts over.
            r->state = (r->state | HitState_Armed | HitState_Hit) & ~HitState_HitByMessage;
            Evaluate(o, r);
        }
    }
}

// The animation played out.
void AnimationEnded(Object* o, HitModeRecord* r)
{
    r->state |= HitState_AnimationEnded;
    // Sent before the Evaluate below, because Hide clears the deferred flag and the messages would
    // be lost.
    SendDeferred(o, r);
    if ((r->state & HitState_PlayLast) != 0) {
        r->state = (r->state & ~HitState_PlayLast) | HitState_Hidden;
        if (o->frame != nullptr) Frame_SetFlags(o->frame, kFrameFlagSubtreeHidden, 1);
    } else if ((r->state & HitState_SwitchAnimation) != 0) {
        PlayAnimation(o, r->nextAnimation);
        r->state &= ~HitState_SwitchAnimation;
        if ((r->state & HitState_SecondHit) != 0) r->state &= ~HitState_Armed;
    }
    // Drops both hit bits and the player marks, so an object that is still armed can be hit again.
    r->state &= ~kEndClears;
    Evaluate(o, r);
}

void UpdateVisibility(Object* o, HitModeRecord* r, float dt)
{
    // Clipped tells an object disarmed by distance from one disarmed by a hit. Only the first
    // remains a candidate without Armed, so it can come back when the kart returns.
    const bool candidate =
        ((r->state & (HitState_Armed | HitState_Clipped)) != 0) && HasAnimation(o) && (r->state & HitState_Hidden) == 0;
    if (!candidate) return;
    bool active = true, keepFlag = false;
    if ((r->mode & HitMode_Clips) != 0) {
        const Player* p0 = Player_Get(0);
        GrV3d kart{}, at{};
        if (p0 != nullptr && p0->kart != nullptr) Object_GetTransform(p0->kart, &kart, nullptr, nullptr);
        Object_GetTransform(o, &at, nullptr, nullptr);
        const float dx = kart.x - at.x, dy = kart.y - at.y, dz = kart.z - at.z;
        const float d = dx * dx + dy * dy + dz * dz, h = std::fabs(dy);
        // With the default limits, under 10 units the object is active. From there to 20 units,
        // and within 17 units of height, it is active only while its frame is not culled. Farther
        // away it is inactive.
        if (d < g_manager->unclippedSq) {
            active = true;
        } else if (d <= g_manager->clippedSq && h <= g_manager->vertical) {
            active = o->frame != nullptr && (o->frame->flags & kFrameFlagCulled) == 0;
        } else {
            active = false;
            keepFlag = h > g_manager->vertical;
        }
        // keepFlag leaves the frame as Hide set it. With the defaults, at the same height and 30
        // units away, the object is disarmed but the flag is rewritten below, so it is still
        // drawn; from 50 units on it stays hidden.
        keepFlag = keepFlag || d >= g_manager->visualSq;
    }
    bool ended = false;
    if (!active) {
        r->state |= HitState_Clipped;
        // An object in the middle of a hit stays armed and keeps its hit bits, so its animation
        // goes on when it becomes active again.
        if ((r->state & HitState_Armed) != 0 && (r->state & kHitBits) == 0) {
            r->state &= ~HitState_Armed;
            Evaluate(o, r);
        }
    } else {
        r->state &= ~HitState_Clipped;
        if ((r->state & HitState_Armed) == 0) {
            r->state |= HitState_Armed;
            Evaluate(o, r);
        }
        ended = Object_AdvanceAnim(o, dt) != 0;
    }
    if (!keepFlag && o->frame != nullptr)
        Frame_SetFlags(o->frame, kFrameFlagSubtreeHidden, (r->state & HitState_Hidden) != 0 ? 1 : 0);
    // Comes last because it changes the state and the frame flag, which the lines above read and
    // write.
    if (ended) AnimationEnded(o, r);
}

// Body-less objects meet the watched karts by position.
void TouchWatched(Object* o, HitModeRecord* r)
{
    if (o->body != nullptr || (r->state & HitState_Armed) == 0 || (r->state & (kHitBits | HitState_Clipped)) != 0)
        return;
    GrV3d at{};
    Object_GetTransform(o, &at, nullptr, nullptr);
    for (uint32_t i = 0; i < g_manager->watchedCount; ++i) {
        Object* kart = g_manager->watched[i];
        GrV3d k{};
        Object_GetTransform(kart, &k, nullptr, nullptr);
        const GrV3d d{k.x - at.x, k.y - at.y, k.z - at.z};
        // The box is measured along the world axes, whatever way the object is turned. Without a
        // box the squared distance is compared, so no root is needed.
        const bool inside = r->box != nullptr ? std::fabs(d.x) <= r->box->x && std::fabs(d.y) <= r->box->y &&
                                                    std::fabs(d.z) <= r->box->z
                                              : d.x * d.x + d.y * d.y + d.z * d.z <= r->hitRadiusSq;
        // Only the kart's own collision callback is called; this function changes no state itself.
        if (inside && kart->collision != nullptr) kart->collision(kart, o, 0);
    }
}

void StartPose(Object* o, HitModeRecord* r)
{
    if (r->route != nullptr) {
        Lws_SetTime(r->route, r->routeStart);
        if (r->routeFrame != nullptr) {
            GrV3d at{}, forward{}, up{};
            Frame_GetWorldPosition(r->routeFrame, &at);
            Frame_GetWorldAxes(r->routeFrame, &forward, &up);
            Object_SetTransform(o, &at, &up, &forward);
        }
    }
}

} // namespace

void PhysicsUtils_HitModeObject_CreateManager()
{
    // Freeing first also empties the message queue and the watched list of an earlier manager.
    PhysicsUtils_HitModeObject_FreeManager(); // a race that never ended leaves nothing behind
    g_manager = static_cast<HitModeManager*>(Mem_CallocAligned(sizeof(HitModeManager), 16));
    if (g_manager == nullptr) return;
    g_manager->nextSerial = 1;
    Callback_Register("PhysicsUtils_HitModeObject_Constructor", PhysicsUtils_HitModeObject_Constructor);
    Callback_Register("PhysicsUtils_HitModeObject_Destructor", PhysicsUtils_HitModeObject_Destructor);
    Callback_Register("PhysicsUtils_HitModeObject_Update", PhysicsUtils_HitModeObject_Update);
    PhysicsUtils_HitModeObject_ReadConfig();
}

void PhysicsUtils_HitModeObject_FreeManager()
{
    if (g_manager == nullptr) return;
    // Each message owns its recipients array, so these go before the queue. The objects' records
    // are not freed here; the destructor frees them and copes with a missing manager.
    for (uint32_t i = 0; i < g_manager->messageCount; ++i) FreeMessage(&g_manager->messages[i]);
    Mem_Free(g_manager->messages);
    Mem_Free(g_manager->watched);
    Mem_Free(g_manager);
    g_manager = nullptr;
}

HitModeManager* PhysicsUtils_HitModeObject_GetManager() { return g_manager; }

void PhysicsUtils_HitModeObject_ReadConfig()
{
    if (g_manager == nullptr) return;
    // The defaults go in first, so a missing file, a missing key or a value that is not finite
    // leaves that one limit at its default.
    g_manager->unclippedSq = kHitModeUnclippedDefault;
    g_manager->clippedSq = kHitModeClippedDefault;
    g_manager->vertical = kHitModeVerticalDefault;
    g_manager->visualSq = kHitModeVisualDefault;
    ConfigNode* cfg = Config_Load("Configs\\HitModeObject.cfg");
    if (cfg == nullptr) return;
    Config_SetSection(cfg, "HitModeObject");
    auto read = [cfg](const char* key, float* out, bool squared) {
        float v = 0.0f;
        // A distance of 10 in the file is stored as 100, ready to compare with squared distances.
        if (Config_GetFloat(cfg, key, &v) && std::isfinite(v)) *out = squared ? v * v : v;
    };
    read("objectUnclippedDist", &g_manager->unclippedSq, true);
    read("objectClippedDist", &g_manager->clippedSq, true);
    read("objectVerticalClippedDist", &g_manager->vertical, false);
    read("visualClipDist", &g_manager->visualSq, true);
    Config_Close(cfg);
}

int32_t PhysicsUtils_HitModeObject_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* o = static_cast<Object*>(subject);
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    if (o == nullptr || g_manager == nullptr) return 0;
    auto* r = static_cast<HitModeRecord*>(Mem_CallocAligned(sizeof(HitModeRecord), 16));
    if (r == nullptr) return 0;
    Object_SetUserData(o, r);
    // Serials count up and are not handed back when an object dies, so a new object at a reused
    // address is not taken for an old recipient.
    r->serial = g_manager->nextSerial++;
    ++g_manager->objectCount;
    r->address = Address(values);
    Object_PlaceAtLevelFrame(o);
    r->up = {0.0f, 1.0f, 0.0f};
    r->forward = {0.0f, 0.0f, 1.0f};
    Object_GetTransform(o, &r->position, &r->up, &r->forward);
    // Must be read before the Evaluate at the end, which may hide the object and replace its
    // group.
    r->savedGroup = o->collisionGroup;
    r->hitRadiusSq = 1.0f;
    if (values != nullptr) {
        for (uint32_t i = 0; i < 5; ++i) r->tuning[i] = r->savedTuning[i] = values->fp[i + 1];
        r->messageHash[0] = NameHash(values->string[8]);
        r->messageHash[1] = NameHash(values->string[9]);
        r->nameHash = NameHash(values->string[0]);
        for (uint32_t k = 0; k < 4; ++k) r->targets[k] = NameHash(values->string[2 + k]);
        // Numbers are 1-based so that 0 can mean an unused value: animation 3 sets bit 2 (0x4),
        // and player 2 sets bit 1 (0x2). Anything above 32 is ignored, as it has no bit in the
        // mask.
        for (uint32_t n = 0; n < kObjectSharedCount; ++n) {
            const uint32_t animation = values->u32[n];
            if (animation != 0 && animation <= 32) r->hitAnimMask |= 1u << (animation - 1);
            const int32_t player = values->s32[n];
            if (player > 0 && player <= 32) r->playerMask |= 1u << (player - 1);
        }
        r->hitThreshold = values->fp[0];
        r->mode = ModeBits(values);
        if (!Object_GetSharedBool(values, 0)) r->state |= HitState_Armed;
        r->routeStart = values->fp[6];
        if (values->fp[7] > 0.0f) r->hitRadiusSq = values->fp[7] * values->fp[7];
        r->rearmDelay = std::fabs(values->fp[8]);
        const GrV3d& b = values->vector3d[0];
        // One zero side is enough to drop the box, and TouchWatched then uses the radius. Signs
        // are removed because the box is compared with absolute distances.
        if (b.x != 0.0f && b.y != 0.0f && b.z != 0.0f) {
            r->box = static_cast<GrV3d*>(Mem_AllocAligned(sizeof(GrV3d), 4));
            if (r->box != nullptr) *r->box = {std::fabs(b.x), std::fabs(b.y), std::fabs(b.z)};
        }
        if (values->string[7][0] != 0) {
            r->callback = Callback_Find(values->string[7]);
            if (r->callback == nullptr)
                std::fprintf(stderr, "%s: %s names no registered callback\n", __func__, values->string[7]);
        }
        if (values->string[6][0] != 0) {
            r->frame = Frame_Create(Object_GetRootFrame());
            r->route = r->frame != nullptr ? Lws_Load(values->string[6], r->frame, kLwsLoadLoop) : nullptr;
            // A scene without this item still advances and still allows re-arming, but it does not
            // move the object.
            r->routeFrame = r->route != nullptr ? Lws_FindObjectNumbered(r->route, "Route", 0) : nullptr;
            if (r->routeFrame == nullptr)
                std::fprintf(stderr, "%s: the route %s has no \"Route\"\n", __func__, values->string[6]);
        }
    }
    StartPose(o, r);
    Evaluate(o, r);
    return 0;
}

int32_t PhysicsUtils_HitModeObject_Destructor(void* subject, void*, uintptr_t)
{
    auto* o = static_cast<Object*>(subject);
    HitModeRecord* r = PhysicsUtils_HitModeObject_Get(o);
    if (r == nullptr) return 0;
    if (g_manager != nullptr) {
        // The dying object will not update again, so it is taken off each message; otherwise those
        // messages would wait for it for ever. Messages it sent stay queued with a null sender,
        // which receiving callbacks must expect.
        for (uint32_t i = 0; i < g_manager->messageCount; ++i) {
            HitModeMessage* m = &g_manager->messages[i];
            TakeRecipient(m, r->serial);
            if (m->sender == o) m->sender = nullptr;
        }
        DropDeliveredMessages();
        if (g_manager->objectCount > 0) --g_manager->objectCount;
    }
    Mem_Free(r->box);
    // The route goes before the frame it was loaded under.
    Lws_Destroy(&r->route);
    Frame_Destroy(&r->frame);
    Mem_Free(r);
    Object_SetUserData(o, nullptr);
    return 0;
}

int32_t PhysicsUtils_HitModeObject_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* o = static_cast<Object*>(subject);
    HitModeRecord* r = PhysicsUtils_HitModeObject_Get(o);
    if (r == nullptr || g_manager == nullptr) return 0;
    const float dt = Object_UpdateTime(timeStep);
    // Messages come first, so a hit they bring is seen by the steps below in the same update.
    // Deferred messages go out last, after this object has read its queue, so it sees its own
    // message at its next update at the earliest.
    ReceiveMessages(o, r);
    FollowRoute(o, r, dt);
    UpdateVisibility(o, r, dt);
    TouchWatched(o, r);
    // A hit that deferred its messages sends them now.
    SendDeferred(o, r);
    // Counts object updates, not frames: three objects raise it by 3 when each updates once.
    ++g_manager->updateCounter;
    return 0;
}

int32_t PhysicsUtils_HitModeObject_IsHitModeObject(const Object* object)
{
    return object != nullptr && object->constructor == &PhysicsUtils_HitModeObject_Constructor ? 1 : 0;
}

// The constructor's address serves as the type tag, which makes the cast of userData valid. The
// result is still null when the constructor made no record or the destructor has run.
HitModeRecord* PhysicsUtils_HitModeObject_Get(const Object* object)
{
    return PhysicsUtils_HitModeObject_IsHitModeObject(object) ? static_cast<HitModeRecord*>(object->userData) : nullptr;
}

// Only the bits change; nothing is shown, hidden or played until a later Evaluate, which then
// treats a newly set hit bit as just entered.
void PhysicsUtils_HitModeObject_SetStateBits(Object* object, uint32_t bits, int32_t on)
{
    HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    if (r == nullptr) return;
    r->state = on ? r->state | bits : r->state & ~bits;
}

uint32_t PhysicsUtils_HitModeObject_TestStateBits(const Object* object, uint32_t bits)
{
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    return r != nullptr ? r->state & bits : 0;
}

uint32_t PhysicsUtils_HitModeObject_GetNameHash(const Object* object)
{
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    return r != nullptr ? r->nameHash : 0;
}

uint32_t PhysicsUtils_HitModeObject_GetAddress(const Object* object)
{
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    return r != nullptr ? r->address : 0;
}

float PhysicsUtils_HitModeObject_GetTuning(const Object* object, uint32_t i)
{
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    return r != nullptr && i < 5 ? r->tuning[i] : 0.0f;
}

uint32_t PhysicsUtils_HitModeObject_GetMessageHash(const Object* object, uint32_t i)
{
    const HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    return r != nullptr && i < 2 ? r->messageHash[i] : 0;
}

int32_t PhysicsUtils_HitModeObject_HitByKart(Object* object, float speed, int32_t player, uint32_t kartMask)
{
    HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    if (r == nullptr || (r->state & HitState_Armed) == 0 || (r->state & (kHitBits | HitState_Clipped)) != 0) return 0;
    if (r->playerMask != 0 && (r->playerMask & kartMask) == 0) return 0;
    // Speed equal to the threshold is not enough, and written this way a NaN speed is refused too.
    if (!(speed > r->hitThreshold)) return 0;
    // Set before the evaluation, because RecordHit reads it there.
    r->hitPlayer = player;
    // The first matching mode wins, so HitMode_StepsAnimation has no effect together with
    // HitMode_EntersSecondHit.
    if ((r->mode & HitMode_EntersSecondHit) != 0) {
        r->state |= HitState_SecondHit;
        EvaluateTwice(object, r);
    } else if ((r->mode & HitMode_StepsAnimation) != 0) {
        // The flag stays until the object is hidden or reset, so later hits do not step again.
        // They still count as hits and send messages, since this mode sets no hit bit.
        if ((r->state & HitState_AnimationStepped) == 0) {
            r->state |= HitState_AnimationStepped;
            PlayAnimation(object, NextAnimation(object));
        }
    } else {
        r->state |= HitState_Hit;
        EvaluateTwice(object, r);
    }
    // Comes after the evaluation, because Hide clears the deferred flag: set earlier, it would be
    // lost when the hit hides the object.
    if ((r->mode & HitMode_SendsMessages) != 0) {
        if ((r->mode & HitMode_DeferMessages) != 0) {
            r->state |= HitState_MessagesDeferred;
            r->deferredSender = object;
        } else {
            Send(object, r);
        }
    }
    return 1;
}

// The list keeps the bare pointer until FreeManager, and body-less objects read it in their
// updates, so a watched object must stay alive that long.
void PhysicsUtils_HitModeObject_AddWatched(Object* object)
{
    if (g_manager == nullptr || object == nullptr) return;
    for (uint32_t i = 0; i < g_manager->watchedCount; ++i)
        if (g_manager->watched[i] == object) return;
    auto* grown = static_cast<Object**>(
        Mem_ReallocAligned(g_manager->watched, 8, sizeof(Object*) * (g_manager->watchedCount + 1)));
    if (grown == nullptr) return;
    g_manager->watched = grown;
    grown[g_manager->watchedCount++] = object;
}

void PhysicsUtils_HitModeObject_Reset(Object* object)
{
    HitModeRecord* r = PhysicsUtils_HitModeObject_Get(object);
    if (r == nullptr) return;
    const ObjectSharedValues* values = Object_GetSharedValues(object);
    r->state = values != nullptr && Object_GetSharedBool(values, 0) ? 0u : static_cast<uint32_t>(HitState_Armed);
    // With no previous state, the next hit counts as newly entered whatever was going on before
    // the reset. The assignment above also drops Clipped and Hidden, and UpdateVisibility works
    // out the clipping afresh.
    r->previousState = 0;
    r->deferredSender = nullptr;
    r->rearmTimer = 0.0f;
    r->hitPlayer = 0;
    PlayAnimation(object, 0);
    StartPose(object, r);
    Evaluate(object, r);
}
