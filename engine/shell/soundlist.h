// Sound lists: game code names its sounds in a configuration's "SoundList"
// section (sound name = file name) and plays them by name. Entries are keyed
// by the name's hash within a group (one group per loaded configuration, so
// one kind of object's sounds are freed together) and an index among entries
// of the same name. "SoundSettings::<name>::Looping" marks looping sounds.
#pragma once

#include <cstdint>

struct ConfigNode;
struct Frame;
struct ObjectList;
struct SoundBuffer;

constexpr uint32_t SOUNDLIST_LOOPING = 0x2;

struct SoundListEntry {
    uint32_t nameHash; // String_Hash(name, skip white space, upper case)
    uint32_t index;    // among entries of the same hash and group, from 0
    uint32_t flags;    // SOUNDLIST_LOOPING
    uint32_t group;    // 0: none
    SoundBuffer* sound;
};

void SoundList_Open();
ObjectList* SoundList_GetList();

// Adds every child of "SoundList" with a non-empty value. With a
// sub-section the configuration's sub-section is "current::subSection" (or
// subSection alone) while it reads, then put back. `group` (optional): 0 takes
// a new group id and writes it back; another value is used as it is.
void SoundList_Load(ConfigNode* config, const char* subSection, uint32_t* group);
// Loads the file and adds an entry; the name's hash, or 0 when the file does
// not load (then no entry is made).
uint32_t SoundList_Add(const char* file, const char* name, uint32_t flags, uint32_t* group);
// Room for `spare` more entries than the list holds now, kept while the list
// is open, so that that many can be added and freed without the heap.
void SoundList_KeepRoom(uint32_t spare);
SoundListEntry* SoundList_Find(uint32_t hash, uint32_t group, uint32_t index);
// Plays a looping entry as a new instance (returned; the caller destroys it
// to stop it) or a one-shot on the shared sound (returns null). Frequency 0
// and pan 0 leave those settings as they are.
SoundBuffer* SoundList_Play(const char* name, uint32_t group, uint32_t index, float volume, uint32_t frequency,
                            float pan, Frame* source);
SoundBuffer* SoundList_PlayEntry(SoundListEntry* entry, float volume, uint32_t frequency, float pan, Frame* source);
uint32_t SoundList_CountInGroup(uint32_t hash, uint32_t group);
// Destroys the group's sounds and entries; writes 0 into *group.
void SoundList_FreeGroup(uint32_t* group);
// Destroys the one-shot instances and every entry; group ids start at 2 again.
void SoundList_Clear();
void SoundList_Close();
