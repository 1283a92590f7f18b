/*
 * Keeps loaded sounds in one pooled list and finds them again by name hash, group and index.
 * SoundList_Open comes first: without the holder, lookups find nothing and additions are refused.
 * SoundList_Load walks a configuration section and passes its files to SoundList_Add, which loads
 * each one and fills in an entry; SoundList_Play looks an entry up and starts its sound. Counting,
 * searching and freeing are callbacks run over the same list.
 */
#include "engine/shell/soundlist.h"

#include <cstring>

#include "engine/core/config.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/sound.h"
#include "engine/core/string.h"

namespace {

constexpr uint32_t kFirstGroup = 2;

// Open from SoundList_Open to SoundList_Close.
struct SoundListHolder {
    ObjectList* entries;
    // Result of the latest SoundList_Find, null after a miss. FreeEntry clears it when that record
    // goes, so it does not dangle.
    SoundListEntry* lastFound;
    uint32_t nextGroup;
};

SoundListHolder* g_holder;

struct Match {
    uint32_t hash, group, index;
    uint32_t count;
};

// Returning 1 stops the walk, and List_ForEach then hands back the entry it stopped at.
int32_t FindEntry(void* entry, void* data)
{
    const auto* e = static_cast<SoundListEntry*>(entry);
    const auto* m = static_cast<Match*>(data);
    return e->nameHash == m->hash && e->group == m->group && e->index == m->index ? 1 : 0;
}

// Returns 0 even on a match, so that the walk goes on and counts the later ones too.
int32_t CountEntry(void* entry, void* data)
{
    const auto* e = static_cast<SoundListEntry*>(entry);
    auto* m = static_cast<Match*>(data);
    if (e->nameHash == m->hash && e->group == m->group) ++m->count;
    return 0;
}

void FreeEntry(SoundListEntry* e)
{
    if (g_holder->lastFound == e) g_holder->lastFound = nullptr;
    // The sound goes first, because its pointer is stored in the record freed next.
    Sound_Destroy(&e->sound);
    List_Free(g_holder->entries, e);
}

int32_t FreeInGroup(void* entry, void* data)
{
    auto* e = static_cast<SoundListEntry*>(entry);
    if (e->group == *static_cast<uint32_t*>(data)) FreeEntry(e);
    return 0;
}

int32_t FreeAny(void* entry, void*)
{
    FreeEntry(static_cast<SoundListEntry*>(entry));
    return 0;
}

} // namespace

void SoundList_Open()
{
    if (g_holder != nullptr) return;
    g_holder = static_cast<SoundListHolder*>(Mem_CallocAligned(sizeof(SoundListHolder), 8));
    if (g_holder == nullptr) return;
    // If this fails the holder stays with a null list, which SoundList_Add tests for.
    g_holder->entries = List_Create(sizeof(SoundListEntry), 4);
    g_holder->nextGroup = kFirstGroup;
}

ObjectList* SoundList_GetList() { return g_holder != nullptr ? g_holder->entries : nullptr; }

uint32_t SoundList_Add(const char* file, const char* name, uint32_t flags, uint32_t* group)
{
    if (g_holder == nullptr || g_holder->entries == nullptr || name == nullptr) return 0;
    SoundBuffer* sound = Sound_Load(file, flags);
    if (sound == nullptr) return 0;
    auto* e = static_cast<SoundListEntry*>(List_Alloc(g_holder->entries));
    if (e == nullptr) {
        // No entry holds the sound yet, so it has to be destroyed here.
        Sound_Destroy(&sound);
        return 0;
    }
    e->nameHash = String_Hash(name, 1, 1);
    e->flags = flags;
    e->sound = sound;
    if (group != nullptr) {
        // The id is written back, so further calls with the same variable join the group. The
        // first new group gets 2, the next 3. A file that failed to load has returned earlier and
        // uses up no id.
        if (*group == 0) *group = g_holder->nextGroup++;
        e->group = *group;
    }
    // The new entry is already in the list with its hash and group set, so it counts itself. The
    // third entry of a name gets a count of 3 and index 2.
    e->index = SoundList_CountInGroup(e->nameHash, e->group) - 1;
    return e->nameHash;
}

void SoundList_Load(ConfigNode* config, const char* subSection, uint32_t* group)
{
    if (config == nullptr || g_holder == nullptr) return;
    char saved[CONFIG_NAME_SIZE] = {};
    const bool hadSub = Config_GetSubSection(config) != nullptr;
    if (subSection != nullptr) {
        if (hadSub) {
            // A copy is needed because the sub-section is about to be replaced. At most size - 1
            // characters are copied, so the zeroed last byte still ends the string.
            std::strncpy(saved, Config_GetSubSection(config), sizeof saved - 1);
            Config_SetSubSection(config, Config_BuildKey(saved, subSection, nullptr));
        } else {
            Config_SetSubSection(config, subSection);
        }
    }
    for (ConfigNode* n = Config_GetFirstChild(config, "SoundList"); n != nullptr; n = Config_GetNextSibling(n)) {
        const char* name = Config_GetNodeKey(n);
        const char* file = Config_GetNodeValue(n);
        if (file == nullptr || *file == '\0') continue;
        int32_t looping = 0;
        // Looping needs both a successful read and a non-zero value.
        const uint32_t flags =
            Config_GetBool(config, Config_BuildKey("SoundSettings", name, "Looping", nullptr), &looping) && looping
                ? SOUNDLIST_LOOPING
                : 0;
        SoundList_Add(file, name, flags, group);
    }
    if (subSection != nullptr) Config_SetSubSection(config, hadSub ? saved : nullptr);
}

void SoundList_KeepRoom(uint32_t spare)
{
    if (g_holder != nullptr && g_holder->entries != nullptr) List_KeepSpares(g_holder->entries, spare);
}

SoundListEntry* SoundList_Find(uint32_t hash, uint32_t group, uint32_t index)
{
    if (g_holder == nullptr) return nullptr;
    Match m{hash, group, index, 0};
    auto* e = static_cast<SoundListEntry*>(List_ForEach(g_holder->entries, FindEntry, &m));
    g_holder->lastFound = e;
    return e;
}

SoundBuffer* SoundList_PlayEntry(SoundListEntry* entry, float volume, uint32_t frequency, float pan, Frame* source)
{
    if (entry == nullptr || entry->sound == nullptr) return nullptr;
    // A looping sound plays on a duplicate, so several can run at once with their own settings.
    // Null is returned for a failed duplicate as well as for a one-shot.
    if ((entry->flags & SOUNDLIST_LOOPING) != 0) {
        SoundBuffer* instance = Sound_PlayDuplicate(entry->sound, source);
        if (instance == nullptr) return nullptr;
        Sound_SetVolume(instance, volume);
        if (frequency != 0) Sound_SetFrequency(instance, frequency);
        if (pan != 0.0f) Sound_SetPan(instance, pan);
        return instance;
    }
    Sound_SetVolume(entry->sound, volume);
    if (frequency != 0) Sound_SetFrequency(entry->sound, frequency);
    if (pan != 0.0f) Sound_SetPan(entry->sound, pan);
    Sound_Play(entry->sound, source);
    return nullptr;
}

SoundBuffer* SoundList_Play(const char* name, uint32_t group, uint32_t index, float volume, uint32_t frequency,
                            float pan, Frame* source)
{
    return SoundList_PlayEntry(SoundList_Find(String_Hash(name, 1, 1), group, index), volume, frequency, pan, source);
}

uint32_t SoundList_CountInGroup(uint32_t hash, uint32_t group)
{
    if (g_holder == nullptr) return 0;
    Match m{hash, group, 0, 0};
    List_ForEach(g_holder->entries, CountEntry, &m);
    return m.count;
}

void SoundList_FreeGroup(uint32_t* group)
{
    if (group == nullptr || g_holder == nullptr) return;
    // The walk reads the id through this pointer for each entry, so it may be zeroed only
    // afterwards.
    List_ForEach(g_holder->entries, FreeInGroup, group);
    *group = 0;
}

void SoundList_Clear()
{
    if (g_holder == nullptr) return;
    Sound_DestroyInstances(nullptr, nullptr);
    List_ForEach(g_holder->entries, FreeAny, nullptr);
    // Numbering starts again, so an id kept from before a clear can match a new group.
    g_holder->nextGroup = kFirstGroup;
}

void SoundList_Close()
{
    if (g_holder == nullptr) return;
    // Must come first: freeing entries still needs the holder and its list.
    SoundList_Clear();
    List_Destroy(&g_holder->entries);
    Mem_Free(g_holder);
    g_holder = nullptr;
}
