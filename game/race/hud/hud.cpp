/*
 * Draws the race display, the countdown, the results and the cup standings, and supplies the
 * interface pages with texts, sizes and states. Hud_ReadKart turns a player's record into a
 * HudKart snapshot, from which much of the drawing and many page callbacks work. Hud_CreateFor
 * picks a layout file by the number of human players and reads it into g_hud, which lasts until
 * Hud_Destroy; page sets live separately in g_slots, between Hud_InitPageList and
 * Hud_FreePageList. The font's scale and colour are shared state, so the order in which the
 * drawing routines set, measure, print and reset them matters.
 */
#include "game/race/hud/hud.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/font.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "engine/interface/vivariable.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/frontend/frontend.h"
#include "game/common/setups.h"
#include "game/race/drivers/ai.h"
#include "game/race/hud/drawlog.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/modes/taxi.h"
#include "game/race/karts/truck.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "render/world/worldobj.h"

namespace {

// Hud_CreateFor picks the first for one human player, the second for two and the third for three
// or four.
constexpr const char* kLayoutFiles[3] = {"Configs\\FrontEnd\\HudData.cfg", "Configs\\FrontEnd\\HudData2.cfg",
                                         "Configs\\FrontEnd\\HudData4.cfg"};
constexpr const char* kTimerFont = "Fonts\\Karts\\Timer_FONT.met";
constexpr const char* kMeterFont = "Fonts\\Karts\\Meter_FONT.met";
// The most page sets that can be open at once; with all of them taken Hud_LoadPages returns -1.
constexpr int32_t kPageSlots = 8;
// The starting value of a bonus message's timer, not its time on screen: DrawBonusMessage takes 2
// off per second, so the message lasts about one second.
constexpr float kBonusTime = 2.0f;
constexpr uint8_t kYellow[4] = {255, 255, 0, 255};
constexpr uint8_t kOrange[4] = {200, 128, 0, 255};
constexpr uint8_t kRed[4] = {255, 64, 0, 255};
constexpr uint8_t kWhite[4] = {255, 255, 255, 255};

// Race lifetime: Hud_Create to Hud_Destroy.
HudData* g_hud = nullptr;
int32_t g_humans = 0; // records the layout file was read for

// Page list: Hud_InitPageList to Hud_FreePageList.
struct PageSlot {
    ViInterface* iface;
    // The name hash of the page last chosen through Hud_SetPage, 0 before the first choice. It
    // lets Hud_SetPage return early when the same page is asked for again.
    uint32_t pageHash;
};
// Owns the memory of the slot entries; g_slots holds pointers into it. Entries therefore have to
// be given back before the list is destroyed, as Hud_FreePageList does.
ObjectList* g_pages = nullptr;
PageSlot* g_slots[kPageSlots];

// While this is null, Hud_ReadKart falls back on ReadTruckKart.
HudKartReader g_reader = nullptr;

// Paths whose absence was already reported (process lifetime).
char g_missing[8][96];
// Also the index of the next free row in g_missing; it stops growing at 8.
int32_t g_missingCount = 0;

void ReportMissingOnce(const char* what, const char* path)
{
    // Compares 95 characters at most, which is what a row can keep beside its terminator, so a
    // longer path still matches its own cut copy.
    for (int32_t i = 0; i < g_missingCount; ++i)
        if (std::strncmp(g_missing[i], path, sizeof g_missing[i] - 1) == 0) return;
    // Once eight paths are stored, a further one is still reported but not remembered, and so is
    // reported again the next time.
    if (g_missingCount < 8) std::snprintf(g_missing[g_missingCount++], sizeof g_missing[0], "%s", path);
    std::fprintf(stderr, "%s: no %s \"%s\"; nothing of it is drawn\n", __func__, what, path);
}

// ---- The default kart reader: the race's kart record --------------------------------

} // namespace

// Returns 1 only when a non-empty name was written. A player without a character, or a language
// table without the text, gives 0 and an empty string, and ReadTruckKart then uses the vehicle's
// short name instead.
int32_t Hud_GetDriverName(int32_t player, char* out, int32_t size)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = 0;
    const int32_t character = FrontEnd_GetPlayerCharacter(player);
    if (character < 0) return 0;
    // A driver held by several racers: the first is the character's own
    // name, the next ones the names after the characters' (LS_DRIVER9 for
    // the second racer of the first character); a table without those
    // numbers the character's own.
    int32_t earlier = 0;
    // Counts the players before this one who hold the same character. The third holder gets 2
    // here, which asks for the text two full sets of characters further on.
    for (int32_t i = 0; i < player; ++i) earlier += FrontEnd_GetPlayerCharacter(i) == character ? 1 : 0;
    char id[32];
    std::snprintf(id, sizeof id, "LS_DRIVER%d", character + 1 + FRONTEND_CHARACTERS * earlier);
    char text[TEXT_MAX_LENGTH + 1];
    if (Text_Exists(id, 0)) {
        std::snprintf(out, static_cast<size_t>(size), "%s", Text_Get(id, 0, text));
        return out[0] != 0;
    }
    // The numbered name is missing, so the character's own is used. The first holder gets it plain
    // and later ones get a number behind it: with earlier at 2 the name is followed by 3, so that
    // namesakes can be told apart.
    std::snprintf(id, sizeof id, "LS_DRIVER%d", character + 1);
    if (!Text_Exists(id, 0)) return 0;
    Text_Get(id, 0, text);
    if (earlier == 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", text);
    else
        std::snprintf(out, static_cast<size_t>(size), "%s %d", text, earlier + 1);
    return out[0] != 0;
}

int32_t Hud_GetDriverIcon(int32_t player)
{
    const int32_t character = FrontEnd_GetPlayerCharacter(player);
    const int32_t v = character >= 0 ? character : FrontEnd_GetPlayerSelection(player);
    // The remainder is taken twice because C++ keeps the sign of a negative value: if there were 8
    // icons, -1 would give -1, then 7. The result is a valid index into standingsIcons for any
    // selection number.
    return ((v % HUD_STANDINGS_ICONS) + HUD_STANDINGS_ICONS) % HUD_STANDINGS_ICONS;
}

namespace {

// The tallies the results show, taken when they are recorded, so that the
// karts fighting and scoring on behind the results change nothing in them
// (cleared with each race's display).
struct ResultTally {
    int32_t score, deaths, kills, shotsFired, shotsHit;
};
// Indexed by the player's own index, not by finishing place, so a later change of position does
// not mix up the numbers.
ResultTally g_tallies[PLAYER_MAX];
// Set once the tallies of all players have been stored. While it is 0, ReadTruckKart reports the
// live counters, also with the results on screen.
int32_t g_tallied = 0;

// The default reader. It expects a cleared record, which both of its callers provide, and skips
// what the player lacks: without a truck, the lap, health, weapon and name fields stay zero. The
// stored tallies come last because they have to replace the live counters copied further up.
void ReadTruckKart(const Player* p, HudKart* k)
{
    const TruckRecord* kart = Truck_Get(p->kart);
    k->computer = p->computer;
    if (kart != nullptr) {
        // lapsDone counts finished laps, so the lap being driven is one more. After the last lap
        // this is one past the lap count, and the routines that print it hold it to the total.
        k->lap = kart->lapsDone + 1;
        k->currentLapTime = kart->currentLapTime;
        k->lastLapTime = kart->lastLapTime;
        k->bestLapTime = kart->bestLapTime;
        k->timeBonus = kart->bonusTime;
        k->score = static_cast<int32_t>(kart->score);
        k->health = kart->health;
        k->speed = kart->speed;
        k->wrongWayTime = kart->wrongWayTime;
        // The strip shows the race: laps done and the share of this one, over
        // the race's laps (the lap alone when laps are endless).
        if (kart->aiDriver != nullptr && kart->aiDriver->point != nullptr) {
            // With one of three laps done and half of the next one driven, the progress is (1 +
            // 0.5) / 3 = 0.5. With endless laps it is the share of the current lap alone and falls
            // back at each new lap.
            const float lap = Ai_LapFraction(kart->aiDriver->point, &kart->position);
            const int32_t laps = Game_GetLapCount();
            k->routeProgress =
                laps >= GAME_ENDLESS_LAPS || laps <= 0
                    ? lap
                    : std::clamp((static_cast<float>(kart->lapsDone) + lap) / static_cast<float>(laps), 0.0f, 1.0f);
        } else {
            // A negative value marks an unknown progress, which 0 could not do because 0 is a kart
            // on the start line.
            k->routeProgress = -1.0f;
        }
        k->deaths = kart->explosions;
        k->kills = kart->fatalHits;
        k->shotsFired = kart->weapons.shotsFired;
        // Held to the number of shots fired, so the accuracy on the results page cannot pass 100%.
        k->shotsHit = std::min(kart->weaponHits, kart->weapons.shotsFired);
        const TruckWeapons& w = kart->weapons;
        // An index outside the filled slots leaves weapon at 0, which DrawWeapon takes as no
        // weapon in hand. That is why the number stored is the slot's index plus 1.
        if (w.current >= 0 && w.current < w.slotCount) {
            const WeaponSlot& slot = w.slots[w.current];
            k->weapon = w.current + 1;
            // A slot with a maximum of 0 has no count to show; -1 tells DrawWeapon to print no
            // number, while a real 0 is printed.
            k->ammo = slot.maxAmmo == 0 ? -1 : slot.ammo;
            std::snprintf(k->weaponImage, sizeof k->weaponImage, "%s", slot.hudImage);
        }
        k->gathered[0] = kart->itemCounters[0];
        k->gathered[1] = kart->itemCounters[1];
        k->damageFlash = kart->damageFlash;
        if (kart->frame != nullptr) {
            GrV3d pos, at, up;
            Frame_GetWorldPosition(kart->frame, &pos);
            Frame_GetWorldAxes(kart->frame, &at, &up);
            k->position[0] = pos.x;
            k->position[1] = pos.y;
            k->position[2] = pos.z;
            k->forward[0] = at.x;
            k->forward[1] = at.y;
            k->forward[2] = at.z;
        }
        // The vehicle's name is a fallback for a driver without a text; with neither, the name
        // stays empty.
        if (!Hud_GetDriverName(p->index, k->name, sizeof k->name) && kart->vehicle != nullptr)
            std::snprintf(k->name, sizeof k->name, "%s", VhRaycastVehicle_GetShortName(kart->vehicle));
    }
    // Without a truck record the time elapsed in the player's entry stands in, both for the race
    // and for the current lap.
    k->raceTime = kart != nullptr ? Truck_GetRaceTime(p->kart) : p->elapsed;
    if (kart == nullptr) k->currentLapTime = p->elapsed;
    k->money = p->money;
    k->lives = p->lives;
    if (kart != nullptr) k->points = kart->points;
    // The taxi counters of the player's entry.
    k->fareRunning = (p->flagWord & PlayerBit_Mission) != 0;
    k->fareSeconds = p->taxiTime;
    // The taxi meter shows the money the cab has taken (the entry's meter
    // counter holds the shift's length, which is no money).
    k->meterMoney = p->money;
    k->turbo = p->boostMeter;
    // The nitro gauge counts the same bar in charges, three to a full bar.
    k->nitroCharges = 3.0f * std::clamp(p->boostMeter, 0.0f, 1.0f);
    k->turboReady = (p->flagWord & PlayerBit_Boost) != 0;
    Taxi_ReadHud(p, k);
    // The stored numbers are used only while the results are up, and only for an index the table
    // covers; in the race the live counters stay.
    if (g_tallied && Race_HasResults() && p->index >= 0 && p->index < PLAYER_MAX) {
        const ResultTally& t = g_tallies[p->index];
        k->score = t.score;
        k->deaths = t.deaths;
        k->kills = t.kills;
        k->shotsFired = t.shotsFired;
        k->shotsHit = t.shotsHit;
    }
}

// ---- Small helpers -----------------------------------------------------------------

uint32_t Hash(const char* name) { return String_Hash(name, 0, 1); }

// Null before Hud_Create and after Hud_Destroy, so the font helpers below do nothing then.
Font* CurrentFont() { return g_hud != nullptr ? g_hud->font : nullptr; }

// A built-in font of the module's own for runs whose game has no fonts
// loaded (module lifetime).
Font* g_builtin = nullptr;

// The game's secondary font, or a built-in font when the game has none.
Font* SecondaryFont()
{
    // Tries the game's own secondary font, then the fallback of the game context, then the
    // built-in one. Hud_Draw asks again each frame, so a font that turns up later is taken over
    // without building the display anew.
    if (auto* font = static_cast<Font*>(Game_GetDefaultSecondaryFont())) return font;
    const GameContext* c = Game_GetContext();
    if (c != nullptr && c->fallbackFont != nullptr) return static_cast<Font*>(c->fallbackFont);
    // Loaded on first need and then kept. Hud_Destroy releases it, while Hud_ForgetStale drops
    // only the pointer.
    if (g_builtin == nullptr) g_builtin = Font_Load(nullptr);
    return g_builtin;
}

// The i-th human player (in player order), or null.
Player* HumanPlayer(int32_t human)
{
    int32_t n = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        Player* p = Player_Get(i);
        // The counter moves on only for a human player, because the tests before it stop at a
        // computer. In the order computer, human, computer, human, number 1 is the player at index
        // 3.
        if (p != nullptr && !p->computer && n++ == human) return p;
    }
    return nullptr;
}

// Counts the same players that HumanPlayer numbers, so its valid arguments run from 0 to this
// count minus 1.
int32_t HumanCount()
{
    int32_t n = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Player_Get(i) != nullptr && !Player_Get(i)->computer) ++n;
    return n;
}

// The callers give a buffer of TEXT_MAX_LENGTH + 1 characters, enough for a text of the table.
const char* LocalText(const char* id, char* buffer) { return Text_Get(id, 0, buffer); }

// An amount of money as a number (see Hud_FormatMoney) and the language
// table's name of its coins (empty without the texts).
struct Coins {
    char number[32];
    char unit[TEXT_MAX_LENGTH + 1];
};
Coins CoinsOf(float amount)
{
    Coins c{};
    // An amount that is not finite counts as 0, and the limit of a billion either way keeps the
    // number of cents well inside 64 bits.
    const double a = std::isfinite(amount) ? std::clamp(static_cast<double>(amount), -1e9, 1e9) : 0.0;
    // Rounding to cents comes before the split, so that a carry reaches the whole number: 0.999
    // becomes 100 cents and prints as 1, where splitting first would give 0 and a part of 100.
    // 12.5 gives 1250 cents and prints as 12.50.
    const auto cents = static_cast<int64_t>(std::llround(a * 100.0));
    const int64_t whole = (cents < 0 ? -cents : cents) / 100, part = (cents < 0 ? -cents : cents) % 100;
    if (part == 0)
        std::snprintf(c.number, sizeof c.number, "%s%lld", cents < 0 ? "-" : "", static_cast<long long>(whole));
    else
        std::snprintf(c.number, sizeof c.number, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(whole),
                      static_cast<long long>(part));
    // The singular is for exactly one coin; 0, 1.50 and -1 take the plural.
    LocalText(cents == 100 ? "LS_COIN" : "LS_COINS", c.unit);
    return c;
}

void ReadPos(ConfigNode* cfg, const char* key, HudPos* out)
{
    // Starting from zeros, a third value that the config does not supply stays 0. As a scale, 0 is
    // read as 1 by several of the drawing routines.
    float v[3] = {0.0f, 0.0f, 0.0f};
    // When neither form of the key can be read, the position keeps what it had, which is zero in a
    // fresh record.
    if (Config_GetVector3(cfg, key, v) || Config_GetFloat2or3(cfg, key, &v[0], &v[1], &v[2]))
        *out = HudPos{v[0], v[1], v[2]};
}

void ReadColour(ConfigNode* cfg, const char* key, uint8_t out[4])
{
    float v[4];
    // Four plain numbers are tried first. They are held to 0..255 before the cast, since
    // converting a float outside the byte's range is undefined in C++.
    if (Config_GetInt4(cfg, key, v)) {
        for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(std::clamp(v[i], 0.0f, 255.0f));
        return;
    }
    Config_GetColour(cfg, key, out);
}

// Style 1 sets blend mode 0, style 2 mode 2; other values leave the sprite.
void ApplyStyle(Sprite* sprite, int32_t style)
{
    if (style == 1) Sprite_SetMode(sprite, kSpriteModeAlpha);
    if (style == 2) Sprite_SetMode(sprite, kSpriteModeAdd);
}

// Only the file key decides whether there is a sprite. Style and alpha are optional, and without
// them the sprite keeps the mode and alpha it was loaded with.
Sprite* LoadStyledSprite(ConfigNode* cfg, const char* fileKey, const char* styleKey, const char* alphaKey)
{
    char name[256];
    if (!Config_GetString(cfg, fileKey, name, sizeof name)) return nullptr;
    Sprite* s = Sprite_LoadImage(File_ResolvePath(name, 0));
    if (s == nullptr) return nullptr;
    int32_t style = 0;
    if (Config_GetInt(cfg, styleKey, &style)) ApplyStyle(s, style);
    float alpha = 0.0f;
    // The file gives alpha as a share of 1 and the sprite takes it out of 255: 0.5 becomes 127.5.
    if (Config_GetFloat(cfg, alphaKey, &alpha)) Sprite_SetAlpha(s, alpha * 255.0f);
    return s;
}

Sprite* LoadSprite(ConfigNode* cfg, const char* key)
{
    char name[256];
    return Config_GetString(cfg, key, name, sizeof name) ? Sprite_LoadImage(File_ResolvePath(name, 0)) : nullptr;
}

// Gives the gauge a frame of its own under the record's root and loads its scene into that frame.
// Without the frame or the key the scene stays null, which the gauge routines check before they
// move or label anything by it.
void LoadGauge(ConfigNode* cfg, HudPlayerLayout* r, HudGauge* g, const char* lwsKey, const char* posKey)
{
    g->frame = Frame_Create(r->root);
    char name[256];
    if (g->frame != nullptr && Config_GetString(cfg, lwsKey, name, sizeof name)) g->scene = Lws_Load(name, g->frame, 0);
    ReadPos(cfg, posKey, &g->pos);
}

// A missing key leaves both frame and animation null, and SetMeter and DrawTaxi test for that. The
// record's root has to exist first, because the meter's frame is created under it.
void LoadMeter(ConfigNode* cfg, HudPlayerLayout* r, HudMeter* m, const char* key)
{
    char path[256];
    if (!Config_GetString(cfg, key, path, sizeof path)) return;
    m->frame = Frame_Create(r->root);
    if (m->frame == nullptr) return;
    // The set file is named with its folder: "Anims\Taxi\Meter" reads
    // "Meter" from "Anims\Taxi\".
    char folder[256] = "";
    const char* slash = std::strrchr(path, '\\');
    const char* file = path;
    // The folder keeps its backslash at the end. A value without one leaves the folder empty, and
    // the whole value is the file name.
    if (slash != nullptr) {
        const size_t n = std::min(static_cast<size_t>(slash - path + 1), sizeof folder - 1);
        std::memcpy(folder, path, n);
        folder[n] = 0;
        file = slash + 1;
    }
    m->anim = Anim_Load(folder, file, m->frame, nullptr);
}

// Undoes LoadGauge in reverse, the scene first and then the frame it was loaded into.
void FreeGauge(HudGauge* g)
{
    Lws_Destroy(&g->scene);
    if (g->frame != nullptr) Frame_DestroyHierarchy(g->frame);
    g->frame = nullptr;
}

// The same reverse order as for a gauge: the animation goes before its frame.
void FreeMeter(HudMeter* m)
{
    Anim_Destroy(&m->anim);
    if (m->frame != nullptr) Frame_DestroyHierarchy(m->frame);
    m->frame = nullptr;
}

// Frees the record itself as well, so the caller has to clear or replace its pointer, as
// Hud_Unload and Hud_Load do.
void FreeRecord(HudPlayerLayout* r)
{
    // The gauges are freed one by one before the root because DetachGauges may have taken their
    // frames off it; destroying the root's hierarchy alone would then miss them.
    for (HudGauge* g : {&r->damage, &r->nitro, &r->temperature, &r->water, &r->speedo}) FreeGauge(g);
    for (HudMeter* m : {&r->taxiMeter, &r->panicMeter, &r->waterBottle, &r->dirArrow, &r->dirtMeter}) FreeMeter(m);
    Sprite_Destroy(&r->mapBackground);
    for (Sprite*& s : r->weaponIcons) Sprite_Destroy(&s);
    for (Sprite*& s : r->positionSprites) Sprite_Destroy(&s);
    for (Sprite*& s : r->standingsIcons) Sprite_Destroy(&s);
    for (Sprite** s : {&r->star, &r->standingsTitle, &r->standingsTime, &r->standingsStar, &r->standingsScore})
        Sprite_Destroy(s);
    if (r->root != nullptr) Frame_DestroyHierarchy(r->root);
    Mem_Free(r);
}

// One player's subsections of a layout file, from its section.
HudPlayerLayout* ReadRecord(ConfigNode* cfg, const char* section)
{
    // The cleared memory matters: parts skipped below because damage, nitro or water brakes are
    // off keep null pointers, and drawing takes null as a part that is not there.
    auto* r = static_cast<HudPlayerLayout*>(Mem_CallocAligned(sizeof(HudPlayerLayout), 16));
    if (r == nullptr) return nullptr;
    // The section and subsection are state held by the config, so each group of reads below
    // depends on the sub() call before it. Moving a read to another group makes it look for its
    // key in the wrong place.
    Config_SetSection(cfg, section);
    auto sub = [cfg](const char* name) { Config_SetSubSection(cfg, name); };

    sub("Offsets");
    Config_GetVector2(cfg, "HudOffset", r->offset);
    r->root = Frame_Create(nullptr);

    if (Game_GetUseDamage()) {
        sub("Damage");
        LoadGauge(cfg, r, &r->damage, "DamageLws", "DamageTextPos");
    }
    if (Game_GetUseNitro()) {
        sub("Nitro");
        LoadGauge(cfg, r, &r->nitro, "NitroLws", "NitroTextPos");
    }
    sub("Position");
    // The keys count from 1 and the array from 0: PositionFile1 goes to index 0, the sprite of the
    // leader, whose position is 0.
    for (int32_t k = 1; k <= HUD_POSITION_SPRITES; ++k) {
        char file[32], style[32], alpha[32];
        std::snprintf(file, sizeof file, "PositionFile%d", k);
        std::snprintf(style, sizeof style, "PositionStyle%d", k);
        std::snprintf(alpha, sizeof alpha, "PositionAlpha%d", k);
        r->positionSprites[k - 1] = LoadStyledSprite(cfg, file, style, alpha);
    }
    ReadPos(cfg, "PositionPos", &r->positionIcon);

    sub("Standings");
    r->standingsTitle = LoadSprite(cfg, "TitleFile");
    r->standingsTime = LoadSprite(cfg, "TimeFile");
    r->standingsStar = LoadSprite(cfg, "StarFile");
    r->standingsScore = LoadSprite(cfg, "ScoreFile");
    for (int32_t k = 1; k <= HUD_STANDINGS_ICONS; ++k) {
        char key[32];
        std::snprintf(key, sizeof key, "IconFile%d", k);
        r->standingsIcons[k - 1] = LoadSprite(cfg, key);
    }

    sub("Map");
    r->mapBackground = LoadStyledSprite(cfg, "BackgroundFile", "BackgroundStyle", "BackgroundAlpha");
    ReadPos(cfg, "BackgroundPos", &r->mapBackgroundPos);
    ReadPos(cfg, "MarkerPos", &r->mapMarker);
    Config_GetFloat(cfg, "Length", &r->mapLength);

    sub("Star");
    r->star = LoadStyledSprite(cfg, "StarFile", "StarStyle", "StarAlpha");
    ReadPos(cfg, "StarPos", &r->starPos);
    ReadPos(cfg, "StarNumPos", &r->starNumber);

    sub("Lap");
    ReadPos(cfg, "LapTitlePos", &r->lapTitle);
    for (int32_t k = 0; k < 3; ++k) {
        char key[32];
        std::snprintf(key, sizeof key, "Lap%dPos", k + 1);
        ReadPos(cfg, key, &r->lap[k]);
        std::snprintf(key, sizeof key, "Lap%dIconPos", k + 1);
        ReadPos(cfg, key, &r->lapIcon[k]);
    }

    sub("Messages");
    ReadPos(cfg, "WrongWayPos", &r->wrongWay);
    ReadPos(cfg, "CompletePos", &r->complete);
    ReadPos(cfg, "StandingsPos", &r->standings);

    sub("Other");
    Config_GetFloat(cfg, "FOV", &r->fov);
    ReadPos(cfg, "WeaponPos", &r->weapon);
    ReadPos(cfg, "WeaponTextPos", &r->weaponText);

    if (Game_GetWaterBrakes()) {
        sub("WaterBrakes");
        LoadGauge(cfg, r, &r->temperature, "TemperatureLws", "TemperaturePos");
        LoadGauge(cfg, r, &r->water, "WaterGaugeLws", "WaterGaugePos");
    }
    sub("Speedo");
    LoadGauge(cfg, r, &r->speedo, "SpeedoLws", "SpeedoPos");

    sub("Mission");
    ReadPos(cfg, "timeRemainingPos", &r->timeRemaining);
    ReadColour(cfg, "timeRemainingColour", r->timeRemainingColour);
    ReadColour(cfg, "timeRemainingUrgentColour", r->timeRemainingUrgentColour);
    ReadPos(cfg, "totalTimeRemainingPos", &r->totalTimeRemaining);
    ReadColour(cfg, "totalTimeRemainingColour", r->totalTimeRemainingColour);
    ReadPos(cfg, "totalTimeInGamePos", &r->totalTimeInGame);
    ReadColour(cfg, "totalTimeInGameColour", r->totalTimeInGameColour);
    ReadPos(cfg, "missionTargetAmountPos", &r->missionTargetAmount);
    ReadColour(cfg, "missionTargetAmountColour", r->missionTargetAmountColour);
    ReadPos(cfg, "missionsCompletedPos", &r->missionsCompleted);
    ReadColour(cfg, "missionsCompletedColour", r->missionsCompletedColour);
    LoadMeter(cfg, r, &r->taxiMeter, "taxiMeterAnim");
    LoadMeter(cfg, r, &r->panicMeter, "panicMeterAnim");
    LoadMeter(cfg, r, &r->waterBottle, "waterBottleAnim");
    LoadMeter(cfg, r, &r->dirArrow, "dirArrowAnim");
    LoadMeter(cfg, r, &r->dirtMeter, "dirtMeterAnim");
    // Looked up once at load, so that DrawTaxi can turn the arrow without searching the hierarchy
    // each frame. It stays null without an animation or a current scene, and the arrow is then not
    // turned.
    if (r->dirArrow.anim != nullptr && Anim_GetCurrentScene(r->dirArrow.anim) != nullptr)
        r->dirArrowPivot = Frame_FindByName(Anim_GetRootFrame(r->dirArrow.anim), "pivot");
    ReadPos(cfg, "taxiMeterTextPos", &r->taxiMeterText);
    ReadColour(cfg, "taxiMeterTextColour", r->taxiMeterTextColour);

    // Clears the selection again, so that the next reader of this config does not start inside the
    // last subsection.
    Config_SetSubSection(cfg, nullptr);
    Config_SetSection(cfg, nullptr);
    return r;
}

// Detaches every gauge frame of the record from its parent.
void DetachGauges(HudPlayerLayout* r)
{
    // Used when the results come up: a gauge off the record's root is no longer reached when that
    // root is rendered. The frames and scenes stay alive for AttachGauges.
    for (HudGauge* g : {&r->damage, &r->nitro, &r->speedo, &r->temperature, &r->water})
        if (g->frame != nullptr) Frame_Detach(g->frame);
}

// Puts back what DetachGauges took off. DrawPlayer calls it each frame, and the parent test makes
// that cost nothing while the gauges are already in place.
void AttachGauges(HudPlayerLayout* r)
{
    for (HudGauge* g : {&r->damage, &r->nitro, &r->speedo, &r->temperature, &r->water})
        if (g->frame != nullptr && Frame_GetParent(g->frame) != r->root) Frame_SetParent(g->frame, r->root);
}

// Eases a gauge scene's time toward `target`.
void StepGauge(HudGauge* g, float target, float dt)
{
    if (g->scene == nullptr) return;
    // The time moves by at most dt, so the gauge runs at a steady one unit of scene time per
    // second and stops exactly on the target.
    Lws_SetTime(g->scene, Hud_StepToward(Lws_GetTime(g->scene), target, dt));
}

// Unlike StepGauge, this takes a share of the scene's length as its value and moves by a share of
// the distance left, so it starts fast and slows down as it closes in.
void LerpGauge(HudGauge* g, float value, float dt)
{
    if (g->scene == nullptr) return;
    const float t = Lws_GetTime(g->scene);
    // At a frame time of 0.02 the gauge covers a tenth of the remaining way. The cap at 1 keeps a
    // frame longer than 0.2 seconds from carrying it past the target.
    Lws_SetTime(g->scene, Maths_Lerp(t, value * Lws_GetLength(g->scene), std::min(5.0f * dt, 1.0f)));
}

void SetFontColour(const uint8_t rgba[4])
{
    if (Font* f = CurrentFont()) Font_SetColour(f, rgba);
}

void SetFontAlpha(float a)
{
    if (Font* f = CurrentFont()) Font_SetAlpha(f, a);
}

// "%s %s" of a localised label and a value.
void PrintLabelled(HudPlayerLayout* r, const char* label, const char* value, const HudPos& at)
{
    char text[TEXT_MAX_LENGTH + 1];
    char line[HUD_TEXT_SIZE * 2];
    // A label and value longer than the line are cut by snprintf, not written past its end.
    std::snprintf(line, sizeof line, "%s %s", LocalText(label, text), value);
    Hud_PrintText(r, line, at.x, at.y, 0, 0);
}

// Shows the value set by Hud_ShowBonusMessage while its timer runs down from kBonusTime to 0,
// moving it from the wrong-way message toward the third lap line. The timer is also the angle of
// the sine that drives size and opacity.
void DrawBonusMessage(int32_t human, HudPlayerLayout* r, float dt)
{
    if (r->bonusTimer <= 0.0f) return;
    // The timer runs at twice real time. The frame that brings it to 0 or below draws nothing and
    // sets it to exactly 0, which is the resting state.
    r->bonusTimer -= 2.0f * dt;
    if (r->bonusTimer <= 0.0f) {
        r->bonusTimer = 0.0f;
        return;
    }
    const HudPos* ww = Hud_GetWrongWayPos();
    if (ww == nullptr) return;
    // The sine is about 0.91 at the start, reaches 1 when the timer is near 1.57 and falls to 0 at
    // the end. The scale thus peaks at 0.65 * 3 = 1.95 and shrinks to 0.975 while the text fades
    // out.
    const float s = std::sin(r->bonusTimer);
    const uint8_t colour[4] = {255, 64, 0, 255};
    SetFontColour(colour);
    SetFontAlpha(std::clamp(s, 0.0f, 1.0f));
    Hud_SetTextScale(r, 0.65f * (1.5f * s + 1.5f));
    // Runs from 0 to 1 as the timer empties: with 0.5 of 2 left it is 0.75, three quarters of the
    // way to the lap line.
    const float t = 1.0f - r->bonusTimer / kBonusTime;
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%.2f", r->bonusValue);
    Hud_PrintText(r, text, Maths_Lerp(ww->x, r->lap[2].x, t), Maths_Lerp(ww->y * 0.5f, r->lap[2].y + 20.0f, t), 1, 0);
    (void)human;
    SetFontColour(kYellow);
}

// The layout is the first player's for all karts, since the strip is shared by the views; the
// racer comes from p. The index has to lie within the 16 entries of markerShown.
void DrawMapMarker(HudPlayerLayout* first, Player* p, float dt)
{
    const int32_t index = p->index;
    if (index < 0 || index >= 16) return;
    HudKart k;
    Hud_ReadKart(p, &k);
    // Progress is scaled to the strip's length in layout units: half the route on a strip 400 long
    // puts the marker 200 from its start. An unknown progress aims at the start.
    const float target = k.routeProgress >= 0.0f ? k.routeProgress * first->mapLength : 0.0f;
    float& shown = g_hud->markerShown[index];
    // A marker that has to go back, as at a new lap with endless laps, moves ten times as fast as
    // one going forward: at a frame time of 0.02 it takes a fifth of the gap, not a fiftieth.
    float factor = target < shown ? 10.0f * dt : dt;
    // A factor of 0 holds the marker where it is while the game is paused.
    if (PauseMenu_IsPaused()) factor = 0.0f;
    shown = Maths_Lerp(shown, target, std::min(factor, 1.0f));
    Sprite* icon = first->standingsIcons[Hud_GetDriverIcon(index)];
    if (icon == nullptr) return;
    const float w = static_cast<float>(Sprite_GetWidth(icon));
    const float h = static_cast<float>(Sprite_GetHeight(icon));
    // With more than one view the strip is centred on the middle of the screen, y 240; the
    // background in DrawMapStrip uses the same rule, so the two stay in line.
    const float y = Player_GetViewportCount() > 1 ? 240.0f - h * 0.5f : first->mapMarker.y - h * 0.5f;
    const SpriteRect rect{first->mapMarker.x - w * 0.5f + shown, y, w, h};
    DrawLog_Sprite(icon, &rect);
}

// Draws the background and then one marker for each racer, all from the first player's layout;
// without that layout nothing is drawn.
void DrawMapStrip(float dt)
{
    HudPlayerLayout* first = g_hud->players[0];
    if (first == nullptr) return;
    if (Sprite* bg = first->mapBackground) {
        const float h = static_cast<float>(Sprite_GetHeight(bg));
        const float y = Player_GetViewportCount() > 1 ? 240.0f - h * 0.5f : first->mapBackgroundPos.y;
        // The strip runs from its x to 16 units short of the right edge of the 640 wide layout:
        // from x 40 it is 584 wide.
        const SpriteRect rect{first->mapBackgroundPos.x, y, 640.0f - first->mapBackgroundPos.x - 16.0f, h};
        DrawLog_Sprite(bg, &rect);
    }
    PlayerList* list = Player_GetList();
    if (list == nullptr) return;
    // Works from the last place to the first, so the leader's marker is drawn last and lies on top
    // where markers overlap. Positions count from 0.
    for (int32_t place = list->count - 1; place >= 0; --place)
        for (int32_t i = 0; i < list->count; ++i)
            if (Player* p = list->players[i]; p != nullptr && p->position == place) DrawMapMarker(first, p, dt);
}

// Lap and time lines by mode.
void DrawLapLines(HudPlayerLayout* r, const HudKart& k, int32_t mode, int32_t hudPlayers)
{
    char text[TEXT_MAX_LENGTH + 1];
    char value[HUD_TEXT_SIZE];
    // These three modes run against a time limit and show one line with the time left. Other modes
    // show the fastest, previous and current lap.
    const bool timed = mode == GameMode_Qualify || mode == GameMode_Gather || mode == GameMode_Stunts;
    if (!timed) {
        // With three or four human players the lap counter is left out; the three time lines stay.
        if (hudPlayers < 3) {
            Hud_SetTextScale(r, 0.65f * (r->lapTitle.z > 0.0f ? r->lapTitle.z : 1.0f));
            Hud_PrintText(r, LocalText("LS_KART_INGAME_LAP", text), r->lapTitle.x, r->lapTitle.y, 0, 0);
            // Holds the number between 1 and the lap count: a kart that has finished three laps of
            // three has lap at 4 and still shows 3. A lap count of 0 is taken as 1.
            std::snprintf(value, sizeof value, "%d", std::min(std::max(k.lap, 1), std::max(Game_GetLapCount(), 1)));
            Hud_PrintText(r, value, r->lapIcon[0].x, r->lapIcon[0].y, 0, 0);
        }
        SetFontAlpha(0.7f);
        Hud_SetTextScale(r, 0.65f * r->lap[0].z);
        PrintLabelled(r, "LS_KART_INGAME_HUD_FASTEST_LAP", Hud_FormatClock(value, sizeof value, k.bestLapTime),
                      r->lap[0]);
        Hud_SetTextScale(r, 0.65f * r->lap[1].z);
        PrintLabelled(r, "LS_KART_INGAME_HUD_PREVIOUS_LAP", Hud_FormatClock(value, sizeof value, k.lastLapTime),
                      r->lap[1]);
        SetFontAlpha(1.0f);
        Hud_SetTextScale(r, 0.65f * r->lap[2].z);
        PrintLabelled(r, "LS_KART_INGAME_HUD_CURRENT_LAP", Hud_FormatClock(value, sizeof value, k.currentLapTime),
                      r->lap[2]);
        return;
    }
    // The level's time limit counted down to zero, where the mode's end
    // test stops the session; the clock stands at zero in red from then.
    const float remaining = std::max(Game_GetTrackTime() + k.timeBonus - k.raceTime, 0.0f);
    // The parity of the quarter seconds flips four times a second. Under ten seconds, 9.3 gives
    // 37, which is odd and yellow, and 9.1 gives 36, which is even and orange.
    const bool blink = (static_cast<int64_t>(std::floor(4.0f * remaining)) & 1) != 0;
    const uint8_t* colour = kOrange;
    if (remaining <= 0.0f)
        colour = kRed;
    else if (blink && remaining < 10.0f)
        colour = kYellow;
    SetFontColour(colour);
    SetFontAlpha(1.0f);
    Hud_SetTextScale(r, 0.65f * r->lap[2].z);
    PrintLabelled(r, "LS_KART_INGAME_HUD_CURRENT_LAP", Hud_FormatClock(value, sizeof value, remaining), r->lap[2]);
    // Yellow is the colour Hud_Draw sets for the frame, and texts printed later count on finding
    // it.
    SetFontColour(kYellow);
}

// The position's z is the text's scale, with 0 or less taken as 1. The font is left yellow and not
// in the colour it had before.
void PrintColoured(HudPlayerLayout* r, const char* text, const HudPos& at, const uint8_t colour[4])
{
    SetFontColour(colour);
    Hud_SetTextScale(r, at.z > 0.0f ? at.z : 1.0f);
    Hud_PrintText(r, text, at.x, at.y, 0, 0);
    SetFontColour(kYellow);
}

// The fraction is a share of the animation's whole length, held to 0..1: 0.25 of an animation 8
// long passes 2. A meter the layout does not name has no animation and is skipped.
void SetMeter(HudMeter* m, float fraction)
{
    if (m->anim == nullptr) return;
    Anim_Update(m->anim, Anim_GetCurrentLength(m->anim) * std::clamp(fraction, 0.0f, 1.0f));
}

// Draws the clock, target or count that belongs to the taxi mode, then the parts common to the
// taxi modes: the fare's countdown, the meters and the direction arrow. DrawPlayer calls it after
// the lap lines and only in a taxi mode.
void DrawTaxi(HudPlayerLayout* r, const HudKart& k, int32_t mode)
{
    char text[TEXT_MAX_LENGTH + 1];
    char line[HUD_TEXT_SIZE * 2];
    const float left = std::max(k.totalTimeRemaining, 0.0f);
    // Whole seconds, with the fraction dropped: 125.7 gives 2 minutes and 5 seconds, printed as
    // 02:05. The time was held at 0 before, so neither part is negative.
    const int32_t minutes = static_cast<int32_t>(left) / 60, seconds = static_cast<int32_t>(left) % 60;
    if (mode == GameMode_TaxiTimeLimit) {
        std::snprintf(line, sizeof line, "%02d:%02d", minutes, seconds);
        PrintColoured(r, line, r->totalTimeRemaining, r->totalTimeRemainingColour);
    } else if (mode == GameMode_TaxiMoneyTarget) {
        std::snprintf(line, sizeof line, "%s %02d:%02d", LocalText("LS_TARGET", text), minutes, seconds);
        PrintColoured(r, line, r->totalTimeRemaining, r->totalTimeRemainingColour);
        char money[HUD_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s %s", LocalText("LS_TARGET", text),
                      Hud_FormatMoney(money, sizeof money, FrontEnd_GetMoneyGameTarget()));
        PrintColoured(r, line, r->missionTargetAmount, r->missionTargetAmountColour);
    } else if (mode == GameMode_TaxiPerfect) {
        std::snprintf(line, sizeof line, "%s %d", LocalText("LS_MISSIONS_COMPLETED", text), k.missionsCompleted);
        PrintColoured(r, line, r->missionsCompleted, r->missionsCompletedColour);
    }
    if (k.fareRunning) {
        std::snprintf(line, sizeof line, "%d", static_cast<int32_t>(k.fareSeconds));
        // Cutting to whole seconds prints 10.9 as 10, so the limit of 11 turns the colour urgent
        // exactly when the number 10 appears.
        PrintColoured(r, line, r->timeRemaining,
                      k.fareSeconds < 11.0f ? r->timeRemainingUrgentColour : r->timeRemainingColour);
    }
    // The panic meter is visible only while a fare runs; its animation is still kept up to date
    // while hidden.
    if (r->panicMeter.frame != nullptr) Frame_SetObjectHidden(r->panicMeter.frame, k.fareRunning ? 0 : 1);
    SetMeter(&r->panicMeter, k.panic);
    // The meter: the fare's money, its coins on a line under the number so
    // that the meter keeps the width of its digits (a third of a line apart:
    // the font's lines touch, which ran the number into the coins).
    const Coins meter = CoinsOf(k.meterMoney);
    PrintColoured(r, meter.number, r->taxiMeterText, r->taxiMeterTextColour);
    if (meter.unit[0] != '\0' && CurrentFont() != nullptr) {
        const float scale = r->taxiMeterText.z > 0.0f ? r->taxiMeterText.z : 1.0f;
        HudPos under = r->taxiMeterText;
        // The line height is multiplied by the scale here because the font stands at scale 1
        // between prints, Hud_PrintText having put it back.
        under.y += Font_GetHeight(CurrentFont()) * scale * 1.35f;
        PrintColoured(r, meter.unit, under, r->taxiMeterTextColour);
    }
    SetMeter(&r->waterBottle, k.waterLevel);
    if (Game_GetUseDirt()) SetMeter(&r->dirtMeter, k.dirt);
    if (r->dirArrow.frame != nullptr) Frame_SetObjectHidden(r->dirArrow.frame, k.arrowShown ? 0 : 1);
    // The pivot turns about the vertical axis. While the arrow is hidden its last angle is left
    // alone.
    if (r->dirArrowPivot != nullptr && k.arrowShown) {
        const GrV3d axis{0.0f, 1.0f, 0.0f};
        Frame_SetRotation(r->dirArrowPivot, &axis, k.arrowAngle);
    }
}

// The icon of a weapon's "HudImage", loaded the first time it is shown and
// kept with the layout; null for no name, a picture that does not load, or
// more different pictures than the layout keeps.
Sprite* WeaponIcon(HudPlayerLayout* r, const char* name)
{
    if (name == nullptr || name[0] == 0) return nullptr;
    // The names fill the table from the front without gaps, so the first empty name ends the
    // search and is also the place for a new picture.
    for (int32_t i = 0; i < HUD_WEAPON_ICONS; ++i) {
        if (r->weaponIconNames[i][0] == 0) {
            // The name is stored before the load is known to have worked. A picture that fails
            // therefore takes up a place, but later frames find its name, return null at once and
            // do not go back to the disk.
            std::snprintf(r->weaponIconNames[i], sizeof r->weaponIconNames[i], "%s", name);
            r->weaponIcons[i] = Sprite_LoadImage(File_ResolvePath(name, 0));
            if (r->weaponIcons[i] == nullptr) ReportMissingOnce("weapon picture", name);
            return r->weaponIcons[i];
        }
        if (std::strcmp(r->weaponIconNames[i], name) == 0) return r->weaponIcons[i];
    }
    return nullptr;
}

// The weapon in hand: its icon and, when it counts, its ammunition.
void DrawWeapon(HudPlayerLayout* r, const HudKart& k)
{
    // Weapons count from 1 in the snapshot, so 0 means there is none, as it does in a cleared
    // record.
    if (k.weapon == 0) return;
    if (Sprite* icon = WeaponIcon(r, k.weaponImage))
        Hud_DrawSpriteCentred(r, icon, r->weapon.x, r->weapon.y, r->weapon.z > 0.0f ? r->weapon.z : 1.0f);
    // An ammunition of -1 stands for a weapon without a count and prints no number; an empty
    // weapon prints 0.
    if (k.ammo >= 0) {
        char value[HUD_TEXT_SIZE];
        std::snprintf(value, sizeof value, "%d", k.ammo);
        Hud_SetTextScale(r, r->weaponText.z > 0.0f ? r->weaponText.z : 0.65f);
        Hud_PrintText(r, value, r->weaponText.x, r->weaponText.y, 0, 0);
    }
}

// Draws one human player's display from that player's layout. The player may be missing, in which
// case Hud_ReadKart gives a cleared snapshot and the layout is drawn with zeros at its last screen
// offset.
void DrawPlayer(int32_t human, HudPlayerLayout* r, int32_t mode, float dt)
{
    Player* p = HumanPlayer(human);
    HudKart k;
    Hud_ReadKart(p, &k);
    if (p != nullptr) {
        // Copied afresh each frame, so a change of the split screen is followed at once.
        // Hud_PrintText and Hud_DrawSpriteCentred add the offset to every position they are given.
        r->viewportScale = p->viewport[2];
        r->screenOffset[0] = static_cast<float>(p->left);
        r->screenOffset[1] = static_cast<float>(p->top);
    }
    char text[TEXT_MAX_LENGTH + 1];
    char value[HUD_TEXT_SIZE];

    // The results detach the gauge frames from the root, so a display that is drawn again has to
    // put them back before the scenes are used.
    AttachGauges(r);
    if (p != nullptr) Truck_DrawOverlays(p->kart, human, dt);
    Hud_SetTextScale(r, 0.65f);
    DrawBonusMessage(human, r, dt);

    auto gaugeLabel = [r, &text](const char* id, const HudGauge& g) {
        Hud_SetTextScale(r, 0.9f * g.pos.z);
        Hud_PrintText(r, LocalText(id, text), g.pos.x, g.pos.y, 0, 0);
    };
    if (Game_GetUseDamage()) gaugeLabel("LS_KART_INGAME_HUD_DAMAGE", r->damage);
    if (Game_GetUseNitro()) gaugeLabel("LS_KART_INGAME_HUD_NITRO", r->nitro);
    if (Game_GetWaterBrakes()) {
        gaugeLabel("LS_KART_INGAME_HUD_TEMPERATURE", r->temperature);
        gaugeLabel("LS_KART_INGAME_HUD_WATER", r->water);
    }
    if (r->speedo.scene != nullptr) {
        // The precision pads with zeros to three digits: a speed of 7.9 prints as 007.
        std::snprintf(value, sizeof value, "%.3d", static_cast<int32_t>(k.speed));
        Hud_SetTextScale(r, 0.9f * r->speedo.pos.z);
        Hud_PrintText(r, value, r->speedo.pos.x, r->speedo.pos.y, 0, 0);
    }
    DrawWeapon(r, k);

    // Gauge scenes.
    if (r->nitro.scene != nullptr) StepGauge(&r->nitro, Lws_GetLength(r->nitro.scene) / 3.0f * k.nitroCharges, dt);
    if (r->damage.scene != nullptr) {
        // Damage in tenths, counted from the health: 100 gives 0, 75 gives 2 because 2.5 is cut,
        // and 0 gives 10. The scene thus moves in steps of a tenth of its length, and a health
        // above 100 is caught by the max with 0.
        const int32_t n = std::min(static_cast<int32_t>(10.0f - k.health * 0.1f), 10);
        StepGauge(&r->damage, Lws_GetLength(r->damage.scene) * 0.1f * static_cast<float>(std::max(n, 0)), dt);
    }
    LerpGauge(&r->temperature, k.temperature, dt);
    LerpGauge(&r->water, k.water, dt);
    if (r->speedo.scene != nullptr) {
        // During the start the needle is put at zero outright and not eased there. Afterwards it
        // follows the speed as a share of 100, with anything faster shown as full scale.
        if (Race_IsStarting())
            Lws_SetTime(r->speedo.scene, 0.0f);
        else
            LerpGauge(&r->speedo, std::clamp(k.speed / 100.0f, 0.0f, 1.0f), dt);
    }

    if (mode != GameMode_TimeTrial && mode != GameMode_Gather && mode != GameMode_Stunts) {
        // Positions count from 0. One beyond the last sprite shows the last sprite, and a missing
        // player shows the first.
        const int32_t place = p != nullptr ? std::clamp(p->position, 0, HUD_POSITION_SPRITES - 1) : 0;
        Hud_DrawSpriteCentred(r, r->positionSprites[place], r->positionIcon.x, r->positionIcon.y, r->positionIcon.z);
        Hud_DrawSpriteCentred(r, r->star, r->starPos.x, r->starPos.y, r->starPos.z);
        std::snprintf(value, sizeof value, "%d", k.stars);
        Hud_SetTextScale(r, 0.9f * r->starNumber.z);
        // The number is centred on the star's own position; starNumber supplies its scale.
        Hud_PrintText(r, value, r->starPos.x, r->starPos.y, 1, 0);
    }
    DrawLapLines(r, k, mode, HumanCount());
    if (mode == GameMode_TaxiTimeLimit || mode == GameMode_TaxiMoneyTarget || mode == GameMode_TaxiPerfect)
        DrawTaxi(r, k, mode);
}

// ---- Callbacks -----------------------------------------------------------------------

ViElement* Element(void* object) { return ViElement_IsElement(object) ? static_cast<ViElement*>(object) : nullptr; }

// The player a callback speaks of: the interface's owner, or player 0.
Player* OwnerPlayer(uintptr_t owner)
{
    // The owner is compared with the players' addresses and never turned back into a pointer, so a
    // value that matches no present player falls through to player 0.
    if (owner != 0)
        for (int32_t i = 0; i < Player_GetCount(); ++i)
            if (reinterpret_cast<uintptr_t>(Player_Get(i)) == owner) return Player_Get(i);
    return Player_Get(0);
}

// The player whose chosen vehicle number equals the parameter, or null.
Player* PlayerByVehicle(const char* argument)
{
    if (argument == nullptr || argument[0] == 0) return nullptr;
    const int32_t wanted = std::atoi(argument);
    // When several players chose the same vehicle number, the one with the lowest index is
    // returned.
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (FrontEnd_GetPlayerSelection(i) == wanted) return Player_Get(i);
    return nullptr;
}

// The player at finishing place `row` (the argument, from 0): the one whose
// race position it is. (The standings are the points order of a cup, not
// the order this race finished in.)
Player* RowPlayer(const char* argument)
{
    // A missing argument means the first row, the winner. Rows at or beyond the number of players
    // give null, and Hud_ReadKart turns that into an empty record.
    const int32_t row = argument != nullptr ? std::atoi(argument) : 0;
    if (row < 0 || row >= Player_GetCount()) return nullptr;
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Player_Get(i)->position == row) return Player_Get(i);
    return nullptr;
}

// A text callback's result: the element goes Custom when its text changes.
uint32_t SetText(char* buffer, void* object, const char* text)
{
    ViElement* e = Element(object);
    const ViStateData* data = e != nullptr ? ViElement_GetStateData(e) : nullptr;
    // Compared before anything is written, so the element's state is touched only when the text
    // differs. A state without a text counts as an empty one.
    const char* old = data != nullptr && data->text != nullptr ? data->text : "";
    if (e != nullptr && std::strcmp(old, text) != 0) ViElement_SetState(e, kViStateCustom);
    // The buffer brings the callback's argument in and takes its text out, so a callback has to
    // read the argument before it calls this. It must hold kViTextBufferSize characters; a longer
    // text is cut.
    if (buffer != nullptr) std::snprintf(buffer, kViTextBufferSize, "%s", text);
    return 1;
}

// An object that is not an element is passed over without effect.
void SetState(void* object, int32_t state)
{
    if (ViElement* e = Element(object)) ViElement_SetState(e, state);
}

// The level's time limit plus earned time minus the time raced, never below 0: a limit of 120, a
// bonus of 10 and 95 seconds raced leave 35. DrawLapLines uses the same sum, so display and pages
// agree.
float RemainingTime(const HudKart& k) { return std::max(Game_GetTrackTime() + k.timeBonus - k.raceTime, 0.0f); }

// Rounds to the nearest whole number with halves going up: 49.5 gives 50 and 49.4 gives 49.
int32_t WholePercent(float health) { return static_cast<int32_t>(std::floor(health + 0.5f)); }

} // namespace

// ---- Kart reader ---------------------------------------------------------------------

void Hud_SetKartReader(HudKartReader reader) { g_reader = reader; }

// Freezes the counters for the results page. Call it when the results are recorded: from then on,
// and while Race_HasResults holds, the default reader reports these numbers. Hud_CreateFor drops
// them for the next race.
void Hud_TakeResultTallies()
{
    // Cleared first because ReadTruckKart would otherwise answer with the old tallies when results
    // are already up, and those would be stored again.
    g_tallied = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p == nullptr || p->index < 0 || p->index >= PLAYER_MAX) continue;
        HudKart k;
        std::memset(&k, 0, sizeof k);
        // Calls the default reader directly, so a reader set through Hud_SetKartReader has no part
        // in the tallies.
        ReadTruckKart(p, &k);
        g_tallies[p->index] = ResultTally{k.score, k.deaths, k.kills, k.shotsFired, k.shotsHit};
    }
    g_tallied = 1;
}

// The one way from a player to a snapshot for drawing and callbacks. The record is cleared first,
// so a reader may leave out what it does not know, and a null player yields zeros, an empty name
// and an unknown progress.
void Hud_ReadKart(const Player* player, HudKart* out)
{
    std::memset(out, 0, sizeof *out);
    // 0 would mean a kart at the start of the route, so the unknown value has to be set after the
    // clearing.
    out->routeProgress = -1.0f;
    if (player == nullptr) return;
    (g_reader != nullptr ? g_reader : ReadTruckKart)(player, out);
}

// ---- Record --------------------------------------------------------------------------

void Hud_Create() { Hud_CreateFor(Race_GetHumanCount()); }

// Builds the display for the given number of human players, dropping an earlier one first. A
// layout file that is missing still leaves g_hud in place with empty player records, which the
// drawing passes over.
void Hud_CreateFor(int32_t humans)
{
    Hud_Destroy();
    g_tallied = 0;
    g_hud = static_cast<HudData*>(Mem_CallocAligned(sizeof(HudData), 16));
    if (g_hud == nullptr) return;
    g_hud->font = SecondaryFont();
    g_hud->frame = Frame_Create(nullptr);
    if (g_hud->frame != nullptr) {
        // Looks along z with y up. Hud_RenderPlayerGauges hands this frame to the camera together
        // with each record's root.
        const GrV3d at{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
        Frame_SetOrientation(g_hud->frame, &at, &up);
    }
    g_humans = humans;
    // In this mode all three layout files are loaded and dropped in turn, so their contents are
    // asked for whatever the number of players. The layout that is really used is loaded
    // afterwards.
    if (Game_GetWadProcess()) {
        for (int32_t i = 0; i < 3; ++i) {
            Hud_Load(kLayoutFiles[i]);
            Hud_Unload();
        }
        g_humans = humans;
    }
    // A count of 0 or above 4 has no layout: the record exists, but nothing is loaded into it.
    const char* file = humans == 1                    ? kLayoutFiles[0]
                       : humans == 2                  ? kLayoutFiles[1]
                       : (humans == 3 || humans == 4) ? kLayoutFiles[2]
                                                      : nullptr;
    if (file != nullptr) Hud_Load(file);
}

// Unloading comes first because it works through g_hud. It does nothing when there is no display,
// which lets Hud_CreateFor call it without a check.
void Hud_Destroy()
{
    if (g_hud == nullptr) return;
    Hud_Unload();
    if (g_hud->frame != nullptr) Frame_Destroy(&g_hud->frame);
    Mem_Free(g_hud);
    g_hud = nullptr;
    // g_hud->font may be this very font, so it is released only after the record that points to it
    // is gone.
    Font_Release(&g_builtin);
}

HudData* Hud_GetData() { return g_hud; }

// The counterpart of Hud_Destroy for when the engine's pools have already been emptied: it frees
// plain memory and clears pointers but destroys no sprite, font or frame. Calling it while those
// are still alive would leave them without an owner.
void Hud_ForgetStale()
{
    // The sprites, fonts, frames and the page list went with the engine's
    // pools; only the records' own memory is left to free.
    if (g_hud != nullptr)
        for (HudPlayerLayout*& r : g_hud->players) {
            Mem_Free(r);
            r = nullptr;
        }
    Mem_Free(g_hud);
    g_hud = nullptr;
    g_builtin = nullptr;
    // The list's record is the game's own memory; its entries went with the
    // renderer's free lists.
    Mem_Free(g_pages);
    g_pages = nullptr;
    // Cleared without being freed; a pointer left here would make a later Hud_FreePageList destroy
    // an interface that no longer exists.
    for (PageSlot*& slot : g_slots) slot = nullptr;
}

// Needs g_hud and reads as many player sections as g_humans says, so both have to be set first.
// Returns 0 without a display or a readable file, else 1.
int32_t Hud_Load(const char* path)
{
    if (g_hud == nullptr) return 0;
    ConfigNode* cfg = Config_Load(path);
    if (cfg == nullptr) {
        ReportMissingOnce("layout file", path);
        return 0;
    }
    // The two extra fonts are optional: each is loaded only when its file is there and it is not
    // held already. Hud_Unload releases them, so the next load fetches them again.
    if (File_Exists(kTimerFont) && g_hud->timerFont == nullptr) g_hud->timerFont = Font_Load(kTimerFont);
    if (File_Exists(kMeterFont) && g_hud->meterFont == nullptr) g_hud->meterFont = Font_Load(kMeterFont);

    // Keeps the count within the players array, whatever number Hud_CreateFor was given.
    const int32_t count = std::clamp(g_humans, 0, HUD_MAX_PLAYERS);
    for (int32_t i = 1; i <= count; ++i) {
        char section[32];
        // The first player's section carries no number, the later ones do: HudData, HudData2,
        // HudData3. The separator between the views is shared and is read from the first section
        // only.
        if (i == 1) {
            std::snprintf(section, sizeof section, "HudData");
            Config_SetSection(cfg, section);
            Config_SetSubSection(cfg, "Separator");
            float colour[3] = {0.0f, 0.0f, 0.0f}, alpha = 0.0f;
            Config_GetVector3(cfg, "Colour", colour);
            Config_GetFloat(cfg, "Alpha", &alpha);
            Config_GetInt(cfg, "Width", &g_hud->separatorWidth);
            // A second load without an unload between them keeps the sprite and only gives it the
            // new colour.
            if (g_hud->separator == nullptr) g_hud->separator = Sprite_Create();
            Sprite_SetColour(g_hud->separator, colour[0], colour[1], colour[2], alpha * 255.0f);
        } else {
            std::snprintf(section, sizeof section, "HudData%d", i);
        }
        // The old record is freed and its pointer overwritten on the next line, with null if the
        // new one cannot be made, so no freed record stays reachable.
        if (g_hud->players[i - 1] != nullptr) FreeRecord(g_hud->players[i - 1]);
        g_hud->players[i - 1] = ReadRecord(cfg, section);
    }
    Config_Close(cfg);
    return 1;
}

// Drops what a layout file brought in but keeps g_hud with its frame and main font, so another
// Hud_Load may follow directly.
void Hud_Unload()
{
    if (g_hud == nullptr) return;
    for (HudPlayerLayout*& r : g_hud->players) {
        if (r != nullptr) FreeRecord(r);
        r = nullptr;
    }
    Sprite_Destroy(&g_hud->separator);
    Font_Release(&g_hud->timerFont);
    Font_Release(&g_hud->meterFont);
}

// Gives null for a number out of range, for a missing display and for a record that was not
// loaded, so callers need a single test.
HudPlayerLayout* Hud_GetLayout(int32_t human)
{
    return g_hud != nullptr && human >= 0 && human < HUD_MAX_PLAYERS ? g_hud->players[human] : nullptr;
}

// ---- Small routines --------------------------------------------------------------------

void Hud_SetTextScale(HudPlayerLayout* record, float scale)
{
    // Only stored here; the font gets it in Hud_PrintText. The scale stays with the record until
    // the next call, so texts printed in a row share it.
    if (record != nullptr) record->textScale = scale;
}

// Prints with the record's stored scale at a layout position shifted by the file's offset and the
// player's view. A centred text ignores the right flag.
void Hud_PrintText(HudPlayerLayout* record, const char* text, float x, float y, int32_t centred, int32_t right)
{
    Font* font = CurrentFont();
    if (record == nullptr || font == nullptr || text == nullptr) return;
    Font_SetScale(font, record->textScale);
    const float line = Font_GetHeight(font);
    const float px = record->offset[0] + record->screenOffset[0] + x;
    // The given y is the top of the line for a plain text, so a full line height is added. For a
    // centred one it is half a line: at y 100 and a line of 20 the print goes to 120 or 110.
    const float py = record->offset[1] + record->screenOffset[1] + y + (centred ? line * 0.5f : line);
    DrawLog_Text(font, px, py, text, centred ? DrawLog_Centred : right ? DrawLog_Right : DrawLog_Left);
    // Back to 1, because other code measures the font and does its own scaling from there.
    Font_SetScale(font, 1.0f);
}

// The position is the sprite's middle. With no offsets, a 64 x 32 picture at scale 0.5 placed at
// 100, 50 covers 32 x 16 from 84, 42.
void Hud_DrawSpriteCentred(HudPlayerLayout* record, Sprite* sprite, float x, float y, float scale)
{
    if (record == nullptr || sprite == nullptr) return;
    const float w = static_cast<float>(Sprite_GetWidth(sprite)) * scale;
    const float h = static_cast<float>(Sprite_GetHeight(sprite)) * scale;
    const float cx = record->offset[0] + record->screenOffset[0] + x;
    const float cy = record->offset[1] + record->screenOffset[1] + y;
    const SpriteRect rect{cx - w * 0.5f, cy - h * 0.5f, w, h};
    DrawLog_Sprite(sprite, &rect);
}

namespace {
// Whole hundredths of |seconds|, immune to the float's last bit (0.29 x 100
// is 28.999...).
int64_t Hundredths(float seconds)
{
    const double a = std::fabs(static_cast<double>(seconds));
    if (!std::isfinite(a)) return 0;
    // The added thousandth lifts 28.999999 over the whole number before the floor, while 1.995
    // seconds still gives 199. The limit of a billion seconds keeps the cast and the later minute
    // count in range.
    return static_cast<int64_t>(std::floor(std::min(a, 1e9) * 100.0 + 1e-3));
}
} // namespace

// Minutes, seconds and hundredths, each of two digits at least: 75.5 seconds are 7550 hundredths
// and print as 01:15:50. Zero prints as 00:00:00, unlike in Hud_FormatTime.
char* Hud_FormatClock(char* out, int32_t size, float seconds)
{
    if (out == nullptr || size < 1) return out;
    const int64_t h = Hundredths(seconds);
    std::snprintf(out, static_cast<size_t>(size), "%s%02d:%02d:%02d", seconds < 0.0f ? "-" : "",
                  static_cast<int32_t>(h / 6000), static_cast<int32_t>(h / 100 % 60), static_cast<int32_t>(h % 100));
    return out;
}

char* Hud_FormatMoney(char* out, int32_t size, float amount)
{
    if (out == nullptr || size < 1) return out;
    const Coins c = CoinsOf(amount);
    // Without a name for the coins the shorter format leaves out the blank; the unused last
    // argument is then ignored, as printf allows.
    std::snprintf(out, static_cast<size_t>(size), c.unit[0] != '\0' ? "%s %s" : "%s", c.number, c.unit);
    return out;
}

// The time as the pages and results show it, with minutes unpadded: 75.5 seconds print as 1:15.50.
char* Hud_FormatTime(char* out, int32_t size, float seconds)
{
    if (out == nullptr || size < 1) return out;
    // Exactly zero means that no time was set, as for a best lap before the first lap is finished,
    // and shows as dashes.
    if (seconds == 0.0f) {
        std::snprintf(out, static_cast<size_t>(size), "-:--.--");
        return out;
    }
    // The format is itself formatted once, as the display always made it.
    static char format[16];
    // Built on the first call and kept; the doubled percent signs come out single, giving
    // "%s%d:%02d.%02d". The arguments below have to match that order.
    if (format[0] == 0) std::snprintf(format, sizeof format, "%%s%%d:%%02d.%%02d");
    const int64_t h = Hundredths(seconds);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, static_cast<size_t>(size), format, seconds < 0.0f ? "-" : "", static_cast<int32_t>(h / 6000),
                  static_cast<int32_t>(h / 100 % 60), static_cast<int32_t>(h % 100));
#pragma GCC diagnostic pop
    return out;
}

// 11, 12 and 13 take "th" although they end in 1, 2 and 3, so the tens digit is tested first: 21
// gives "st", 111 gives "th".
const char* Hud_OrdinalSuffix(int32_t place)
{
    const int32_t tens = (place / 10) % 10;
    const int32_t last = place % 10;
    if (tens == 1) return "th";
    return last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
}

// Moves by at most dt and never past the target. On the way down it also stops at 0, because the
// values moved are scene times: from 0.1 toward -1 with a dt of 0.5 the result is 0.
float Hud_StepToward(float value, float target, float dt)
{
    if (value < target) return std::min(value + dt, target);
    if (value > target) return std::max(std::max(value - dt, target), 0.0f);
    return value;
}

// Touches only the speedometers; the other gauges keep their time and ease on from there.
void Hud_ResetGauges()
{
    if (g_hud == nullptr) return;
    for (HudPlayerLayout* r : g_hud->players)
        if (r != nullptr && r->speedo.scene != nullptr) Lws_SetTime(r->speedo.scene, 0.0f);
}

// Renders the gauge frames under the player's layout root through that player's sub camera. A
// missing display, player, camera or layout ends it before any engine state is changed.
void Hud_RenderPlayerGauges(int32_t player)
{
    Player* p = Player_Get(player);
    if (g_hud == nullptr || p == nullptr || p->subCamera == nullptr) return;
    // The layouts are numbered by human player, not by player index, so the humans before this one
    // are counted: with a computer at index 0, the player at index 1 uses layout 0.
    int32_t human = 0;
    for (int32_t i = 0; i < player; ++i)
        if (Player_Get(i) != nullptr && !Player_Get(i)->computer) ++human;
    HudPlayerLayout* r = Hud_GetLayout(human);
    if (r == nullptr || r->root == nullptr) return;
    SubCamera* camera = p->subCamera;
    // Switched off for this rendering and on again at the end. The early returns all lie above, so
    // the setting cannot be left off.
    PrimBatch_SetEnabled(0);
    // The view window is tan(field of view): a layout without one (0), or
    // with one of a right angle or more, keeps the viewport's.
    if (r->fov > 0.0f && r->fov < 1.5707f) Camera_SetFov(camera, r->fov);
    Camera_Clear(camera, 0, 1);
    // The gauges are no part of the engine's world: the camera leaves it for
    // the call and goes back after it.
    GpWorld* world = GpWorldRemoveCamera(Camera_GetWorld(), camera->camera);
    Camera_RenderScene(camera, r->root, g_hud->frame, 0);
    // Only a camera that was taken out of a world goes back into it.
    if (world != nullptr) GpWorldAddCamera(world, camera->camera);
    PrimBatch_SetEnabled(1);
}

// ---- Accessors ------------------------------------------------------------------------

const HudPos* Hud_GetWrongWayPos() { return Hud_GetLayout(0) != nullptr ? &Hud_GetLayout(0)->wrongWay : nullptr; }
// Taken from the first player's record for all views, like the sprites below, and null until a
// layout is loaded.
const HudPos* Hud_GetStandingsPos() { return Hud_GetLayout(0) != nullptr ? &Hud_GetLayout(0)->standings : nullptr; }
Sprite* Hud_GetStandingsIcon(int32_t i)
{
    HudPlayerLayout* r = Hud_GetLayout(0);
    return r != nullptr && i >= 0 && i < HUD_STANDINGS_ICONS ? r->standingsIcons[i] : nullptr;
}
Sprite* Hud_GetStandingsTitleSprite() { return Hud_GetLayout(0) ? Hud_GetLayout(0)->standingsTitle : nullptr; }
Sprite* Hud_GetStandingsTimeSprite() { return Hud_GetLayout(0) ? Hud_GetLayout(0)->standingsTime : nullptr; }
Sprite* Hud_GetStandingsStarSprite() { return Hud_GetLayout(0) ? Hud_GetLayout(0)->standingsStar : nullptr; }

// ---- Page list ------------------------------------------------------------------------

namespace {

// The dock's place pictures, one a place, held from the race's start to its
// end: the dock loads the picture of a kart's place whenever the place
// changes, which then finds it loaded instead of reading and making it in
// the middle of a race.
Sprite* g_placeIcons[PLAYER_MAX] = {};

} // namespace

// Loads the pictures ahead of the race and keeps a reference of its own until ReleasePlaceIcons.
// Places whose picture is already held are passed over, so it may be called again.
void Hud_HoldPlaceIcons()
{
    for (int32_t i = 0; i < PLAYER_MAX; ++i) {
        char image[32];
        // By the name the dock asks for; a set without them is told of by
        // the dock, when it shows one.
        std::snprintf(image, sizeof image, "IconPosition%d.bmp", i + 1);
        if (g_placeIcons[i] != nullptr || !File_Exists(image)) continue;
        // Cuts the four characters of ".bmp", which were needed for the file test alone: the
        // sprite has to be asked for as "IconPosition1", the way Hud_UpdateDockTarget does, for
        // the held picture to be found.
        image[std::strlen(image) - 4] = '\0';
        g_placeIcons[i] = Sprite_LoadImage(File_ResolvePath(image, 0));
    }
}

namespace {

void ReleasePlaceIcons()
{
    for (Sprite*& icon : g_placeIcons) Sprite_Destroy(&icon);
}

} // namespace

// Drops an earlier list and its pages, then makes an empty one. Hud_LoadPages refuses to work
// before this has run.
void Hud_InitPageList()
{
    Hud_FreePageList();
    g_pages = List_Create(sizeof(PageSlot), 4);
    if (g_pages != nullptr) List_Reserve(g_pages, kPageSlots);
    // The callbacks are registered before a page can be loaded into the new list, so their names
    // are known by then.
    Hud_RegisterCallbacks();
}

// The page sets go before the list, since their entries live in its memory. It also lets go of the
// place pictures that Hud_HoldPlaceIcons loaded.
void Hud_FreePageList()
{
    for (int32_t i = 0; i < kPageSlots; ++i)
        if (g_slots[i] != nullptr) Hud_FreePages(i);
    if (g_pages != nullptr) List_Destroy(&g_pages);
    ReleasePlaceIcons();
}

// Opens a page list in the first free slot and returns the slot's number for the other page calls,
// or -1. The owner is a player's address that the callbacks trace back through OwnerPlayer; the
// filter limits which entries of the list are loaded.
int32_t Hud_LoadPages(const char* configPath, uintptr_t owner, const char* sectionKey, const char* filter)
{
    if (g_pages == nullptr) return -1;
    int32_t slot = -1;
    // The second condition ends the search at the first free slot; without it the last one would
    // be taken.
    for (int32_t i = 0; i < kPageSlots && slot < 0; ++i)
        if (g_slots[i] == nullptr) slot = i;
    if (slot < 0) return -1;
    ConfigNode* cfg = Config_Load(configPath);
    if (cfg == nullptr) {
        ReportMissingOnce("page list", configPath);
        return -1;
    }
    auto* entry = static_cast<PageSlot*>(List_Alloc(g_pages));
    // From here on each failure gives back what was obtained before it, the list entry and the
    // config, so a failed call leaves no slot in use.
    if (entry == nullptr) {
        Config_Close(cfg);
        return -1;
    }
    entry->iface = ViFrontEnd_Create();
    entry->pageHash = 0;
    if (entry->iface == nullptr) {
        List_Free(g_pages, entry);
        Config_Close(cfg);
        return -1;
    }
    ViFrontEnd_SetUserValue(entry->iface, owner);
    // The slot is taken before the page files are read, so a list whose files all fail still
    // returns a valid slot with an empty interface.
    g_slots[slot] = entry;
    if (sectionKey != nullptr && sectionKey[0] != 0) Config_SetSection(cfg, sectionKey);
    for (ConfigNode* n = Config_GetFirstChild(cfg, "HudList"); n != nullptr; n = Config_GetNextSibling(n)) {
        const char* name = Config_GetNodeKey(n);
        const char* file = Config_GetNodeValue(n);
        if (file == nullptr || file[0] == 0) continue;
        // The entry's name is compared without regard to case. With Game_GetWadProcess on the
        // filter is ignored and all the named files are loaded.
        if (filter != nullptr && filter[0] != 0 && !Game_GetWadProcess() && strcasecmp(name, filter) != 0) continue;
        // A page file the list names that is missing or empty draws nothing
        // (a damaged one has told so itself, and draws what came before the
        // damage).
        char why[160];
        if (!ViFrontEnd_Load(entry->iface, file) && Config_DescribeLoad(why, sizeof why) != nullptr &&
            File_TellOnce(file))
            std::fprintf(stderr, "%s: the page file \"%s\" that \"%s\" names %s; nothing of it is drawn\n", __func__,
                         file, configPath, why);
    }
    Config_Close(cfg);
    return slot;
}

// Checks the range and the slot for the calls below, which therefore do nothing for a slot that is
// empty or was never opened, including the -1 of a failed load.
ViInterface* Hud_GetPages(int32_t slot)
{
    return slot >= 0 && slot < kPageSlots && g_slots[slot] != nullptr ? g_slots[slot]->iface : nullptr;
}

// Switches the slot to the named page. It can be called each frame, since asking for the current
// page again changes nothing.
void Hud_SetPage(int32_t slot, const char* name)
{
    ViInterface* iface = Hud_GetPages(slot);
    if (iface == nullptr || name == nullptr) return;
    const uint32_t hash = Hash(name);
    if (hash == g_slots[slot]->pageHash) return;
    // The hash is remembered only when the page was found, so a name that is unknown now is looked
    // up again on the next call, when its file may have been loaded.
    if (ViPage* page = ViFrontEnd_FindPage(iface, hash)) {
        g_slots[slot]->pageHash = hash;
        ViFrontEnd_SetActivePage(iface, page, 0, 0);
    }
}

// Loads a further page file into an interface that already exists, beside the files from its list.
void Hud_LoadPage(int32_t slot, const char* interfaceFile)
{
    if (ViInterface* iface = Hud_GetPages(slot)) ViFrontEnd_Load(iface, interfaceFile);
}

void Hud_UpdatePages(int32_t slot, float dt)
{
    if (ViInterface* iface = Hud_GetPages(slot)) ViFrontEnd_Tick(iface, dt);
}

void Hud_DrawPages(int32_t slot)
{
    if (ViInterface* iface = Hud_GetPages(slot)) ViFrontEnd_Render(iface);
}

// The interface is destroyed while its entry still holds the pointer, and the entry is given back
// afterwards. Clearing the slot makes a second call harmless and frees the number for
// Hud_LoadPages.
void Hud_FreePages(int32_t slot)
{
    if (slot < 0 || slot >= kPageSlots || g_slots[slot] == nullptr) return;
    ViFrontEnd_Destroy(&g_slots[slot]->iface);
    if (g_pages != nullptr) List_Free(g_pages, g_slots[slot]);
    g_slots[slot] = nullptr;
}

// ---- Callbacks ---------------------------------------------------------------------------

uint32_t Hud_UpdateSafeArea(char*, void* object, uintptr_t owner)
{
    ViElement* e = Element(object);
    Player* p = OwnerPlayer(owner);
    if (e == nullptr || p == nullptr) return 1;
    const int32_t viewports = Player_GetViewportCount();
    // Four places at most, so a higher player index uses the last one.
    const int32_t slot = std::clamp(p->index, 0, 3);
    float offset[2] = {16.0f, 12.0f};
    float size[2] = {608.0f, 456.0f};
    // One view has 608 x 456 units. Two views halve the height to 228, and three or four halve the
    // width as well, to 304.
    if (viewports > 1) size[1] *= 0.5f;
    if (viewports > 2) size[0] *= 0.5f;
    // The second player sits below the first with two views and to the right with three or four.
    // The third is at the lower left and the fourth at the lower right.
    if (slot == 1) {
        if (viewports == 2) offset[1] = 240.0f;
        if (viewports >= 3) offset[0] = 320.0f;
    } else if (slot == 2) {
        offset[1] = 240.0f;
    } else if (slot == 3) {
        offset[0] = 320.0f;
        offset[1] = 240.0f;
    }
    ViElement_SetOffset(e, offset);
    ViElement_SetSize(e, size);
    return 1;
}

// The warning shows only after more than two seconds in the wrong direction, so a short spin does
// not bring it up.
uint32_t Hud_UpdateWrongWay(char*, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    SetState(object, k.wrongWayTime > 2.0f ? kViStateCustom : kViStateDisabled);
    return 1;
}

uint32_t Hud_GetRemainingTimeText(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    return SetText(buffer, object, Hud_FormatTime(text, sizeof text, RemainingTime(k)));
}

// The argument is a limit in whole seconds, and the element appears when less than that is left. A
// missing argument gives 0, which the remaining time never falls below, so the element stays
// disabled.
uint32_t Hud_UpdateRemainingTimeState(char* argument, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    const int32_t limit = argument != nullptr ? std::atoi(argument) : 0;
    SetState(object, RemainingTime(k) < static_cast<float>(limit) ? kViStateCustom : kViStateDisabled);
    return 1;
}

// Makes the score count up on screen: the buffer comes in with the number shown so far, and each
// call moves it part of the way to the real score.
uint32_t Hud_GetGameScore(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    const float shown = buffer != nullptr ? static_cast<float>(std::atoi(buffer)) : 0.0f;
    // While the score rises, rounding up makes the number grow by at least 1 each frame: from 0
    // toward 100 at a frame time of 0.02 it shows 2, and from 99 it reaches 100. Without the ceil
    // the last steps would be lost in the cut to whole numbers.
    const float next = std::ceil(Maths_Lerp(shown, static_cast<float>(k.score), std::min(Game_GetFrameTime(), 1.0f)));
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(next));
    return SetText(buffer, object, text);
}

uint32_t Hud_GetGatherTimeBonus(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE] = "";
    // The sign is written by hand and the value taken without it, so a gain shows as (+5) and a
    // loss as (-5). With no bonus the text is empty.
    if (k.timeBonus != 0.0f)
        std::snprintf(text, sizeof text, "(%s%.0f)", k.timeBonus > 0.0f ? "+" : "-", std::fabs(k.timeBonus));
    return SetText(buffer, object, text);
}

uint32_t Hud_GetGatherRequiredText(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d / %d", k.gathered[0], Game_GetGatherTotal());
    return SetText(buffer, object, text);
}

// The second counter of the kart goes with the total at index 0, whereas Hud_GetGatherRequiredText
// pairs the first counter with the overall total.
uint32_t Hud_GetGatherSpecial1Text(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d / %d", k.gathered[1], Game_GetGatherTotalAt(0));
    return SetText(buffer, object, text);
}

// Positions count from 0 and places on screen from 1; without any player the text is 1.
uint32_t Hud_GetPositionText(char* buffer, void* object, uintptr_t owner)
{
    const Player* p = OwnerPlayer(owner);
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d", p != nullptr ? p->position + 1 : 1);
    return SetText(buffer, object, text);
}

// Gives the suffix alone, so a page can set it beside the number of Hud_GetPositionText in a style
// of its own.
uint32_t Hud_GetPositionOrdinalText(char* buffer, void* object, uintptr_t owner)
{
    const Player* p = OwnerPlayer(owner);
    return SetText(buffer, object, Hud_OrdinalSuffix(p != nullptr ? p->position + 1 : 1));
}

namespace {
// One body for the best, last and current lap; the member pointer names the field to show. A field
// at 0 comes out as dashes.
uint32_t TimeText(char* buffer, void* object, uintptr_t owner, float HudKart::*field)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    return SetText(buffer, object, Hud_FormatTime(text, sizeof text, k.*field));
}
} // namespace

uint32_t Hud_GetBestTimeText(char* b, void* o, uintptr_t w) { return TimeText(b, o, w, &HudKart::bestLapTime); }
uint32_t Hud_GetLastTimeText(char* b, void* o, uintptr_t w) { return TimeText(b, o, w, &HudKart::lastLapTime); }
uint32_t Hud_GetCurrentTimeText(char* b, void* o, uintptr_t w) { return TimeText(b, o, w, &HudKart::currentLapTime); }

uint32_t Hud_GetLapText(char* buffer, void* object, uintptr_t owner)
{
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    const int32_t laps = Game_GetLapCount();
    // Modes that run lap after lap have no total to show: the lap alone.
    if (laps >= GAME_ENDLESS_LAPS)
        std::snprintf(text, sizeof text, "%d", std::max(k.lap, 1));
    else
        std::snprintf(text, sizeof text, "%d / %d", std::min(k.lap, laps), laps);
    return SetText(buffer, object, text);
}

// The argument is a vehicle number. When no player chose it, or it is empty, the health shown is
// that of the interface's owner.
uint32_t Hud_GetHealthText(char* buffer, void* object, uintptr_t owner)
{
    Player* p = PlayerByVehicle(buffer);
    HudKart k;
    Hud_ReadKart(p != nullptr ? p : OwnerPlayer(owner), &k);
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d%%", WholePercent(k.health));
    return SetText(buffer, object, text);
}

// There is no fallback to the owner here: a vehicle number nobody chose leaves the text empty.
uint32_t Hud_GetLivesText(char* buffer, void* object, uintptr_t)
{
    const Player* p = PlayerByVehicle(buffer);
    char text[HUD_TEXT_SIZE] = "";
    if (p != nullptr) std::snprintf(text, sizeof text, "%dx", p->lives);
    return SetText(buffer, object, text);
}

// The bar grows with the damage, not with the health. A vehicle nobody drives gets a size of zero,
// so no bar is seen for it.
uint32_t Hud_UpdateHealthBar(char* argument, void* object, uintptr_t)
{
    ViElement* e = Element(object);
    if (e == nullptr) return 1;
    const Player* p = PlayerByVehicle(argument);
    const ViStateData* data = ViElement_GetStateData(e);
    float size[2] = {0.0f, 0.0f};
    if (p != nullptr && data != nullptr) {
        HudKart k;
        Hud_ReadKart(p, &k);
        // At a health of 70 this is 30, and the bar takes 30% of the height in sizeA at its full
        // width. The clamp covers a health above 100 or below 0.
        const int32_t percent = std::clamp(100 - WholePercent(k.health), 0, 100);
        size[0] = data->sizeA[0];
        size[1] = data->sizeA[1] * static_cast<float>(percent) / 100.0f;
    }
    ViElement_SetSize(e, size);
    return 1;
}

// The argument is a vehicle number, and one without a player disables the element. Otherwise the
// picture follows the player's place and the state tells whether that place has changed.
uint32_t Hud_UpdateDockTarget(char* argument, void* object, uintptr_t)
{
    ViElement* e = Element(object);
    if (e == nullptr) return 1;
    const Player* p = PlayerByVehicle(argument);
    if (p == nullptr) {
        ViElement_SetState(e, kViStateDisabled);
        return 1;
    }
    char image[32];
    std::snprintf(image, sizeof image, "IconPosition%d", p->position + 1);
    if (ViStateData* data = ViElement_GetStateData(e)) {
        // The new picture is loaded before the old one is let go, so one that fails to load leaves
        // the former picture in place.
        if (Sprite* s = Sprite_LoadImage(File_ResolvePath(image, 0))) {
            Sprite_Destroy(&data->sprite);
            data->sprite = s;
        }
    }
    // Positions count up toward the back, so a positive difference is a place lost and a negative
    // one a place gained. From 3 to 2 gives -1 and highlights the element. With no change a human
    // gets the custom state, and a computer's element stays as it is.
    const int32_t moved = p->position - p->previousPosition;
    if (moved >= 1)
        ViElement_SetState(e, kViStateUnhighlighted);
    else if (moved < 0)
        ViElement_SetState(e, kViStateHighlighted);
    else if (!p->computer)
        ViElement_SetState(e, kViStateCustom);
    return 1;
}

// Places one racer's blip relative to the viewer, who is the interface's owner. The argument here
// is a player index, not a vehicle number as in the dock callbacks.
uint32_t Hud_UpdateRadarSpot(char* argument, void* object, uintptr_t owner)
{
    ViElement* e = Element(object);
    if (e == nullptr) return 1;
    Player* viewer = OwnerPlayer(owner);
    Player* target = argument != nullptr && argument[0] != 0 ? Player_Get(std::atoi(argument)) : viewer;
    uint8_t colour[4] = {255, 255, 255, 255};
    // The viewer has no blip of its own; a colour with alpha 0 hides the element without changing
    // its state.
    if (target == nullptr || target == viewer || viewer == nullptr) {
        colour[0] = colour[1] = colour[2] = colour[3] = 0;
        ViElement_SetColour(e, colour);
        return 1;
    }
    // The radar's radius on screen and the distance it stands for. Variables of the page replace
    // these defaults when it has them.
    float pixels = 60.0f, world = 120.0f;
    if (const ViVariable* v = ViVariable_Find("RadarPixelSize", ViElement_GetPage(e)))
        pixels = std::strtof(ViVariable_GetValue(v), nullptr);
    if (const ViVariable* v = ViVariable_Find("RadarWorldDistance", ViElement_GetPage(e)))
        world = std::strtof(ViVariable_GetValue(v), nullptr);
    HudKart a, b;
    Hud_ReadKart(viewer, &a);
    Hud_ReadKart(target, &b);
    // The target in the viewer's frame, flat on the ground: forward and
    // right from the viewer's heading.
    const float dx = b.position[0] - a.position[0], dz = b.position[2] - a.position[2];
    // The heading without its height part is shorter than 1 on a slope, so it is brought back to
    // length 1. A heading straight up or down leaves nothing to scale, and z is used as forward to
    // avoid a division by zero.
    float fx = a.forward[0], fz = a.forward[2];
    const float fl = std::sqrt(fx * fx + fz * fz);
    if (fl > 0.0f) {
        fx /= fl;
        fz /= fl;
    } else {
        fx = 0.0f;
        fz = 1.0f;
    }
    // The offset projected on the viewer's forward and right directions. Facing along z, a target
    // 3 along x and 4 along z is 4 ahead and 3 to the side.
    const float ahead = dx * fx + dz * fz;
    const float side = dx * fz - dz * fx;
    float distance = std::sqrt(ahead * ahead + side * side);
    float offset[2] = {0.0f, 0.0f};
    // A world distance that is not positive, or a target on the viewer's
    // own spot, has no direction: the blip stays at the centre.
    if (world > 0.0f && distance > 0.0f) {
        // A target beyond the radar's range is held at the rim, so its direction can still be
        // seen.
        distance = std::min(distance, world);
        // With the defaults, a target 60 away is drawn 30 from the centre, and one at 120 or more
        // is drawn at 60.
        const float scale = distance / world * pixels;
        const float len = std::sqrt(ahead * ahead + side * side);
        offset[0] = side / len * scale;
        // Screen y grows downward, so what lies ahead gets a negative offset and appears above the
        // centre.
        offset[1] = -ahead / len * scale;
    }
    const float fraction = world > 0.0f ? distance / world : 0.0f;
    // The blip fades with distance from an alpha of 255 at the centre to 127 at the rim, so it
    // never vanishes through distance.
    colour[3] = static_cast<uint8_t>(std::clamp(255.0f * (1.0f - 0.5f * fraction), 0.0f, 255.0f));
    // Halving green and blue turns the white blip reddish for a racer with no lives left.
    if (target->lives <= 0) {
        colour[1] /= 2;
        colour[2] /= 2;
    }
    ViElement_SetOffset(e, offset);
    ViElement_SetColour(e, colour);
    return 1;
}

// Moves the markers inside the element's own scene to the karts' places on the ground. An element
// whose visual is not such a scene is left alone.
uint32_t Hud_UpdateMapVehicles(char*, void* object, uintptr_t)
{
    ViElement* e = Element(object);
    if (e == nullptr) return 1;
    Sprite* sprite = nullptr;
    void* scene = nullptr;
    void* anim = nullptr;
    ViElement_GetVisual(e, &sprite, &scene, &anim);
    auto* lws = static_cast<LwsScene*>(scene);
    if (lws == nullptr) return 1;
    const int32_t count = Player_GetCount();
    for (int32_t i = 0; i < count; ++i) {
        Player* p = Player_Get(i);
        // A marker is found by the kind of driver and the player's index together, so the scene
        // needs a spot of the right kind for each index; a player without one is not shown.
        Frame* spot = Lws_FindObjectNumbered(lws, p->computer ? "ComputerSpot" : "HumanSpot", i);
        if (spot == nullptr) continue;
        HudKart k;
        Hud_ReadKart(p, &k);
        // The height part is dropped so the markers lie flat. A heading with nothing left on the
        // ground gives no direction, and the marker then keeps its last one.
        const GrV3d at{k.forward[0], 0.0f, k.forward[2]}, up{0.0f, 1.0f, 0.0f};
        if (at.x != 0.0f || at.z != 0.0f) Frame_SetOrientation(spot, &at, &up);
        // Each marker gets a height of its own, which keeps overlapping ones apart: with four
        // players the first is at 20 and the last at 8.
        const GrV3d pos{k.position[0], static_cast<float>(count - i + 1) * 4.0f, k.position[2]};
        Frame_SetPosition(spot, &pos);
    }
    return 1;
}

// Enables the element on the rows where a human player finished and disables it on the others,
// including rows beyond the field.
uint32_t Hud_GetResultsHighlightPlayer(char* argument, void* object, uintptr_t)
{
    const Player* p = RowPlayer(argument);
    SetState(object, p != nullptr && !p->computer ? kViStateCustom : kViStateDisabled);
    return 1;
}

uint32_t Hud_GetResultsPlayerName(char* buffer, void* object, uintptr_t)
{
    HudKart k;
    Hud_ReadKart(RowPlayer(buffer), &k);
    return SetText(buffer, object, k.name);
}

// A row without a racer has a time of 0, which prints as dashes.
uint32_t Hud_GetResultsPlayerTime(char* buffer, void* object, uintptr_t)
{
    HudKart k;
    Hud_ReadKart(RowPlayer(buffer), &k);
    char text[HUD_TEXT_SIZE];
    return SetText(buffer, object, Hud_FormatTime(text, sizeof text, k.raceTime));
}

namespace {
// The whole-number counterpart of TimeText, for score, deaths and kills. A row without a racer
// prints 0.
uint32_t RowNumber(char* buffer, void* object, int32_t HudKart::*field)
{
    HudKart k;
    Hud_ReadKart(RowPlayer(buffer), &k);
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d", k.*field);
    return SetText(buffer, object, text);
}
} // namespace

uint32_t Hud_GetResultsPlayerScore(char* b, void* o, uintptr_t) { return RowNumber(b, o, &HudKart::score); }
uint32_t Hud_GetResultsPlayerDeaths(char* b, void* o, uintptr_t) { return RowNumber(b, o, &HudKart::deaths); }
uint32_t Hud_GetResultsPlayerKills(char* b, void* o, uintptr_t) { return RowNumber(b, o, &HudKart::kills); }

// With no shots fired the text stays at 0%, which also avoids a division by zero. Otherwise the
// fraction is cut: 7 hits in 9 shots give 77%.
uint32_t Hud_GetResultsPlayerAccuracy(char* buffer, void* object, uintptr_t)
{
    HudKart k;
    Hud_ReadKart(RowPlayer(buffer), &k);
    char text[HUD_TEXT_SIZE] = "0%";
    if (k.shotsFired > 0)
        std::snprintf(text, sizeof text, "%d%%",
                      static_cast<int32_t>(100.0f * static_cast<float>(k.shotsHit) / static_cast<float>(k.shotsFired)));
    return SetText(buffer, object, text);
}

uint32_t Hud_GetTotalAI(char* buffer, void* object, uintptr_t)
{
    int32_t n = 0;
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Player_Get(i)->computer) ++n;
    char text[HUD_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%d", n);
    return SetText(buffer, object, text);
}

// Switches the interface to another page when more than one human plays. The argument is a keyword
// and page names, as in "humanPlayers|a|b|c", and anything with another first word is ignored.
uint32_t Hud_CalculatePageToUse(char* argument, void* object, uintptr_t)
{
    if (argument == nullptr) return 1;
    char copy[kViTextBufferSize];
    // The tokenizer gets a copy, so the argument held by the caller keeps its text.
    std::snprintf(copy, sizeof copy, "%s", argument);
    char* words[10];
    const int32_t count = String_Tokenize(copy, words, 10, "|", 0);
    if (count < 2 || strcasecmp(words[0], "humanPlayers") != 0) return 1;
    int32_t humans = 0;
    for (int32_t i = 0; i < PLAYER_MAX; ++i) {
        const Player* p = Player_Get(i);
        if (p != nullptr && !p->computer) ++humans;
    }
    if (humans <= 1) return 1;
    // Word 0 is the keyword, so two humans take the first name and three the second. With more
    // humans than names the last name is used.
    const char* name = words[std::min(humans - 1, count - 1)];
    ViElement* e = Element(object);
    // The callback may be attached to an element or to a page itself; both lead to the interface
    // that owns the page.
    ViPage* page = e != nullptr ? ViElement_GetPage(e) : ViPage_IsPage(object) ? static_cast<ViPage*>(object) : nullptr;
    ViInterface* iface = page != nullptr ? page->owner : nullptr;
    if (iface == nullptr) return 1;
    if (ViPage* target = ViFrontEnd_FindPage(iface, Hash(name))) ViFrontEnd_SetActivePage(iface, target, 0, 0);
    return 1;
}

uint32_t Hud_UpdateTurboBar(char*, void* object, uintptr_t owner)
{
    ViElement* e = Element(object);
    if (e == nullptr) return 1;
    HudKart k;
    Hud_ReadKart(OwnerPlayer(owner), &k);
    // The state first: the size goes into the block of the state shown.
    ViElement_SetState(e, k.turboReady ? kViStateCustom : 0);
    if (const ViStateData* data = ViElement_GetStateData(e)) {
        // The full width in sizeA is scaled by the boost held to 0..1, so a half-filled meter
        // gives half the width, while the height stays.
        float size[2] = {data->sizeA[0] * std::clamp(k.turbo, 0.0f, 1.0f), data->sizeA[1]};
        ViElement_SetSize(e, size);
    }
    return 1;
}

// The strings are the names under which the pages look the functions up, so changing one here cuts
// off the page files that use it.
void Hud_RegisterCallbacks()
{
    static constexpr struct {
        const char* name;
        ViCallbackFn fn;
    } kCallbacks[] = {
        {"Hud_UpdateSafeArea", Hud_UpdateSafeArea},
        {"Hud_UpdateWrongWay", Hud_UpdateWrongWay},
        {"Hud_GetRemainingTimeText", Hud_GetRemainingTimeText},
        {"Hud_UpdateRemainingTimeState", Hud_UpdateRemainingTimeState},
        {"Hud_GetGameScore", Hud_GetGameScore},
        {"Hud_GetGatherTimeBonus", Hud_GetGatherTimeBonus},
        {"Hud_GetGatherRequiredText", Hud_GetGatherRequiredText},
        {"Hud_GetGatherSpecial1Text", Hud_GetGatherSpecial1Text},
        {"Hud_GetPositionText", Hud_GetPositionText},
        {"Hud_GetPositionOrdinalText", Hud_GetPositionOrdinalText},
        {"Hud_GetBestTimeText", Hud_GetBestTimeText},
        {"Hud_GetLastTimeText", Hud_GetLastTimeText},
        {"Hud_GetCurrentTimeText", Hud_GetCurrentTimeText},
        {"Hud_GetLapText", Hud_GetLapText},
        {"Hud_GetHealthText", Hud_GetHealthText},
        {"Hud_GetLivesText", Hud_GetLivesText},
        {"Hud_UpdateHealthBar", Hud_UpdateHealthBar},
        {"Hud_UpdateDockTarget", Hud_UpdateDockTarget},
        {"Hud_UpdateRadarSpot", Hud_UpdateRadarSpot},
        {"Hud_UpdateMapVehicles", Hud_UpdateMapVehicles},
        {"Hud_GetResultsHighlightPlayer", Hud_GetResultsHighlightPlayer},
        {"Hud_GetResultsPlayerName", Hud_GetResultsPlayerName},
        {"Hud_GetResultsPlayerTime", Hud_GetResultsPlayerTime},
        {"Hud_GetResultsPlayerScore", Hud_GetResultsPlayerScore},
        {"Hud_GetResultsPlayerDeaths", Hud_GetResultsPlayerDeaths},
        {"Hud_GetResultsPlayerKills", Hud_GetResultsPlayerKills},
        {"Hud_GetResultsPlayerAccuracy", Hud_GetResultsPlayerAccuracy},
        {"Hud_GetTotalAI", Hud_GetTotalAI},
        {"Hud_CalculatePageToUse", Hud_CalculatePageToUse},
        {"Hud_UpdateTurboBar", Hud_UpdateTurboBar},
    };
    for (const auto& c : kCallbacks) ViCallback_Register(c.name, c.fn);
}

// ---- Per-frame draw ----------------------------------------------------------------------

void Hud_Draw()
{
    if (g_hud == nullptr) return;
    const float dt = Game_GetFrameTime();
    // Fetched anew each frame because the game's font can change or go between frames, and a
    // pointer kept from the creation would not follow.
    g_hud->font = SecondaryFont();
    // With results up nothing of the display is drawn, and the gauges come off their roots so that
    // Hud_RenderPlayerGauges does not show them either. DrawPlayer attaches them again.
    if (Race_HasResults()) {
        for (HudPlayerLayout* r : g_hud->players)
            if (r != nullptr) DetachGauges(r);
        return;
    }
    if (g_hud->separator != nullptr && Player_GetViewportCount() > 1) {
        const float w = static_cast<float>(g_hud->separatorWidth);
        // A bar of the layout's width, centred on x 320 over the full height of the screen, drawn
        // only when there is more than one view.
        const SpriteRect bar{320.0f - w * 0.5f, 0.0f, w, 480.0f};
        DrawLog_Sprite(g_hud->separator, &bar);
    }
    SetFontColour(kYellow);
    SetFontAlpha(1.0f);
    DrawMapStrip(dt);
    const int32_t mode = GameMode_GetCurrent();
    for (int32_t i = 0; i < HUD_MAX_PLAYERS; ++i) {
        if (HudPlayerLayout* r = g_hud->players[i]) {
            g_hud->font = SecondaryFont();
            DrawPlayer(i, r, mode, dt);
        }
    }
    g_hud->font = SecondaryFont();
}

// Draws just the truck overlays and the weapon of each human player, without the gauges, lap lines
// and map of Hud_Draw. It sets the screen offset itself, since DrawPlayer does not run here.
void Hud_DrawKartOverlays()
{
    if (g_hud == nullptr || Race_HasResults()) return;
    const float dt = Game_GetFrameTime();
    for (int32_t i = 0; i < HUD_MAX_PLAYERS; ++i) {
        HudPlayerLayout* r = g_hud->players[i];
        Player* p = HumanPlayer(i);
        if (r == nullptr || p == nullptr) continue;
        g_hud->font = SecondaryFont();
        r->screenOffset[0] = static_cast<float>(p->left);
        r->screenOffset[1] = static_cast<float>(p->top);
        Truck_DrawOverlays(p->kart, i, dt);
        // The pages have no picture of the weapon in hand: it stays drawn.
        HudKart k;
        Hud_ReadKart(p, &k);
        SetFontColour(kYellow);
        SetFontAlpha(1.0f);
        DrawWeapon(r, k);
    }
    g_hud->font = SecondaryFont();
}

// Position and scale come from the first player's layout, while the record of the given player
// supplies the offset of the view. The font's colour is put back, so the call can stand between
// other prints.
void Hud_DrawWrongWay(int32_t human)
{
    HudPlayerLayout* first = Hud_GetLayout(0);
    HudPlayerLayout* r = Hud_GetLayout(human);
    Font* font = CurrentFont();
    if (first == nullptr || r == nullptr || font == nullptr) return;
    uint8_t saved[4];
    std::memcpy(saved, font->colour, 4);
    Font_SetColour(font, kWhite);
    Hud_SetTextScale(r, 0.65f * first->wrongWay.z);
    char text[TEXT_MAX_LENGTH + 1];
    Hud_PrintText(r, LocalText("LS_KART_INGAME_WRONGWAY", text), first->wrongWay.x, first->wrongWay.y, 1, 0);
    Font_SetColour(font, saved);
}

// Sets the timer to its full length, so a new bonus replaces one still on screen and starts its
// movement over.
void Hud_ShowBonusMessage(int32_t human, float value)
{
    if (HudPlayerLayout* r = Hud_GetLayout(human)) {
        r->bonusValue = value;
        r->bonusTimer = kBonusTime;
    }
}

// The number to show: 2.3 seconds before the start give 3, 0.4 gives 1, and from 0 until just
// under a second after it the result is 0, for go. Outside that span it is -1. The negated first
// test also turns away a value that is not a number.
int32_t Hud_CountdownStep(float timeToGo)
{
    if (!(timeToGo > -1.0f) || timeToGo > 3.0f) return -1;
    return timeToGo > 0.0f ? static_cast<int32_t>(std::ceil(timeToGo)) : 0;
}

// Draws the countdown into each view that has a camera, sized to that view. It uses the font
// directly and not the layouts, so it works without a layout file.
void Hud_DrawCountdown()
{
    const int32_t state = Race_GetState();
    if (state == RaceState_PreRace || Race_HasResults()) return;
    const int32_t step = Hud_CountdownStep(Race_GetTimeToGo());
    if (step < 0) return;
    // Go, 1, 2, 3: green, yellow, orange, red, as starting lights turn.
    static constexpr uint8_t kColours[4][4] = {
        {64, 232, 64, 255}, {255, 232, 32, 255}, {255, 144, 32, 255}, {255, 48, 32, 255}};
    char text[TEXT_MAX_LENGTH + 1];
    if (step == 0)
        LocalText("LS_KART_INGAME_GO", text);
    else
        std::snprintf(text, sizeof text, "%d", static_cast<int>(step));
    Font* font = SecondaryFont();
    if (font == nullptr || text[0] == 0) return;
    uint8_t saved[4];
    std::memcpy(saved, font->colour, 4);
    // The step is an index into the colours, which is valid because Hud_CountdownStep gives
    // nothing above 3 and the negative case has returned already.
    Font_SetColour(font, kColours[step]);
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p->camera == nullptr) continue;
        // A third of the view high (no wider than most of it), a little
        // above its middle: the kart sits below it.
        const float width = p->viewport[2] * 640.0f, height = p->viewport[3] * 480.0f;
        // Set to 1 for each view, because the loop leaves the last view's scale on the font and
        // the measurements below need the natural size.
        Font_SetScale(font, 1.0f);
        const float line = Font_GetHeight(font), across = Font_MeasureText(font, text);
        // In a view 480 high, a line of 20 gets a scale of 160 / 20 = 8. If the text would then
        // take more than 60% of the view's width, the width decides and the scale is smaller.
        float scale = line > 0.0f ? height / 3.0f / line : 1.0f;
        if (across * scale > 0.6f * width && across > 0.0f) scale = 0.6f * width / across;
        Font_SetScale(font, scale);
        const float x = (p->viewport[0] + 0.5f * p->viewport[2]) * 640.0f;
        const float y = p->viewport[1] * 480.0f + 0.4f * height;
        // The height is read again after the new scale is set, so half of the enlarged line is
        // added and the text is placed around y.
        DrawLog_Text(font, x, y + 0.5f * Font_GetHeight(font), text, DrawLog_Centred);
    }
    // The font is shared with the rest of the display, so both its scale and its colour are put
    // back.
    Font_SetScale(font, 1.0f);
    Font_SetColour(font, saved);
}

// ---- Results pages ----------------------------------------------------------------------------

namespace {

constexpr uint8_t kPink[4] = {255, 128, 200, 255};
constexpr uint8_t kGrey[4] = {200, 200, 200, 255};
constexpr int32_t kPositionNames = 16;
constexpr const char* kPositionIds[kPositionNames] = {
    "LS_KART_INGAME_1ST",  "LS_KART_INGAME_2ND",  "LS_KART_INGAME_3RD",  "LS_KART_INGAME_4TH",
    "LS_KART_INGAME_5TH",  "LS_KART_INGAME_6TH",  "LS_KART_INGAME_7TH",  "LS_KART_INGAME_8TH",
    "LS_KART_INGAME_9TH",  "LS_KART_INGAME_10TH", "LS_KART_INGAME_11TH", "LS_KART_INGAME_12TH",
    "LS_KART_INGAME_13TH", "LS_KART_INGAME_14TH", "LS_KART_INGAME_15TH", "LS_KART_INGAME_16TH"};

// The results pages' frame: the title's line, the rows between, and the
// info strip (PauseMenu_RenderInfoText: 640 x 32 from y 412) that no row
// may reach.
constexpr float kResultsTitleY = 64.0f;
constexpr float kResultsTop = 96.0f;
constexpr float kResultsBottom = 404.0f;
constexpr float kResultsRow = 30.0f;
// Font scales: the title, the rows (at most), the column headings.
constexpr float kTitleScale = 1.5f, kRowScale = 0.65f, kHeadScale = 0.5f;
// The standings' rows at their roomiest, and how far a row's lines reach
// below its position (the stars' line on the cup's last race).
constexpr float kStandingsRow = 74.0f, kStandingsRowDepth = 40.0f;

// The name of a place (from 0), looked up now: the language tables are
// loaded after program start, so a table filled before them would hold
// empty texts. A place the table has no name for is its number and suffix.
// `buffer` has room for TEXT_MAX_LENGTH + 1 characters (a table's text).
const char* PlaceName(int32_t place, char* buffer)
{
    buffer[0] = 0;
    if (place >= 0 && place < kPositionNames && Text_Exists(kPositionIds[place], 0))
        Text_Get(kPositionIds[place], 0, buffer);
    if (buffer[0] == 0) std::snprintf(buffer, TEXT_MAX_LENGTH + 1, "%d%s", place + 1, Hud_OrdinalSuffix(place + 1));
    return buffer;
}

// Null when no layout is loaded or the icon's file was missing; the callers then leave the icon
// out.
Sprite* VehicleIcon(int32_t player) { return Hud_GetStandingsIcon(Hud_GetDriverIcon(player)); }

// Leaves the font at this scale and colour. The results pages set the scale back to 1 once they
// are done.
void PrintAt(Font* font, float scale, const uint8_t colour[4], float x, float y, const char* text, int32_t align)
{
    Font_SetScale(font, scale);
    Font_SetColour(font, colour);
    DrawLog_Text(font, x, y, text, align);
}

// The font scale at which `text` is at most `width` layout units wide,
// `scale` when it fits already (texts of a longer language close up
// instead of running into the next column).
float FitScale(Font* font, float scale, const char* text, float width)
{
    // A text 200 wide at scale 0.65 that may take 170 gets 0.65 * 170 / 200 = 0.5525. The font is
    // left at the scale passed in, so the result has to be set before printing.
    Font_SetScale(font, scale);
    const float w = Font_MeasureText(font, text);
    return w > width && w > 0.0f ? scale * width / w : scale;
}

// The font scale whose line is `height` layout units high, at most `scale`.
float ScaleForHeight(Font* font, float scale, float height)
{
    // Measures the line at scale 1: a natural height of 40 and a wanted 20 give 0.5. A font
    // without height keeps the given scale, which avoids a division by zero.
    Font_SetScale(font, 1.0f);
    const float line = Font_GetHeight(font);
    return line > 0.0f ? std::min(scale, height / line) : scale;
}

// Shrinks only the text that is too wide; the others in the row keep the common scale.
void PrintFitted(Font* font, float scale, const uint8_t colour[4], float x, float y, const char* text, int32_t align,
                 float width)
{
    PrintAt(font, FitScale(font, scale, text, width), colour, x, y, text, align);
}

// The columns of a row of the results: each text's anchor and the width it
// may take (x is where a right-aligned text ends, a left one starts).
struct ResultsColumns {
    float placeRight, iconX, nameLeft, nameWidth, scoreRight, pointsRight, starX, moneyRight;
};
// The columns do not overlap when the widths given to PrintFitted are kept: names run from 132 to
// 302, scores from 310 to 400, points from 410 to 500 and money from 548 to 608, with the star
// between the last two.
constexpr ResultsColumns kResultsColumns{96.0f, 114.0f, 132.0f, 170.0f, 400.0f, 500.0f, 524.0f, 608.0f};

// The middle of the line a text printed at y stands in: a toolkit font's
// letters stand on y, the built-in font's hang from it.
float LineMiddle(const Font* font, float y)
{
    // The height depends on the font's current scale, so the scale of the line has to be set
    // before this is called.
    const float h = Font_GetHeight(font);
    return (font->flags & kFontToolkit) != 0 ? y - 0.5f * h : y + 0.5f * h;
}

// The racer in finishing place `place`, or null.
Player* PlayerInPlace(int32_t place)
{
    // A place that no player holds gives null, and Hud_DrawRaceResults leaves that row empty.
    for (int32_t i = 0; i < Player_GetCount(); ++i)
        if (Player_Get(i)->position == place) return Player_Get(i);
    return nullptr;
}

} // namespace

// Draws the title, the column headings and one row for each finishing place, sized so that the
// whole field fits above the info strip. A time trial has no such page.
void Hud_DrawRaceResults()
{
    const int32_t mode = GameMode_GetCurrent();
    Font* font = SecondaryFont();
    if (font == nullptr || mode == GameMode_TimeTrial) return;
    char text[TEXT_MAX_LENGTH + 1];
    char value[HUD_TEXT_SIZE];
    float top = kResultsTop;
    if (mode == GameMode_Qualify) {
        // The first person's qualifying time as the results recorded it:
        // the time of the laps against the time to beat (none when the
        // clock ran out first).
        const float time = FrontEnd_GetPlayerBestTime(0);
        const bool failed = !Game_IsQualifyingTime(time);
        PrintFitted(font, kTitleScale, kWhite, 320.0f, kResultsTitleY,
                    LocalText(failed ? "LS_KART_INGAME_QUALIFY_FAIL" : "LS_KART_INGAME_QUALIFY_SUCCESS", text),
                    DrawLog_Centred, 600.0f);
        char line[TEXT_MAX_LENGTH + HUD_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s %s", LocalText("LS_KART_INGAME_QUALIFY_YOURTIME", text),
                      Hud_FormatTime(value, sizeof value, time));
        PrintFitted(font, 0.75f, kWhite, 320.0f, 92.0f, line, DrawLog_Centred, 600.0f);
        std::snprintf(line, sizeof line, "%s %s", LocalText("LS_KART_INGAME_QUALIFY_BEATTIME", text),
                      Hud_FormatTime(value, sizeof value, Game_GetTrackTime()));
        PrintFitted(font, 0.75f, kWhite, 320.0f, 112.0f, line, DrawLog_Centred, 600.0f);
        // The two extra lines with the times end below the usual start, so the table begins
        // further down.
        top = 140.0f;
    } else {
        PrintFitted(font, kTitleScale, kWhite, 320.0f, kResultsTitleY, LocalText("LS_KART_INGAME_RACERESULTS", text),
                    DrawLog_Centred, 600.0f);
    }
    // The money a place earns, only where the race pays it: every single
    // race, a cup only at its last race.
    const bool money = (mode == GameMode_SingleRace && Game_GetSingleRaceMoneyFound()) ||
                       (mode == GameMode_Cup && Game_GetCupRaceMoneyFound() && Race_IsLastLevel());
    const ResultsColumns& c = kResultsColumns;
    // Column headings over the score (the head-up display's) and the points
    // the race gave (what the standings add).
    PrintFitted(font, kHeadScale, kGrey, c.scoreRight, top, LocalText("LS_HUD_SCORE", text), DrawLog_Right, 90.0f);
    PrintFitted(font, kHeadScale, kGrey, c.pointsRight, top, LocalText("LS_KART_INGAME_POINTS", text), DrawLog_Right,
                90.0f);
    // The rows share the height left: a line of text and a gap each.
    const int32_t rows = std::max(Player_GetCount(), 1);
    const float first = top + kResultsRow * 0.75f;
    // With the usual top the first row stands at 118.5. Up to ten racers keep the full 30 units;
    // sixteen get 285.5 / 15, about 19. The division is by the gaps between rows, one fewer than
    // the rows, so the last one stands on the lower limit.
    const float row =
        rows > 1 ? std::min(kResultsRow, (kResultsBottom - first) / static_cast<float>(rows - 1)) : kResultsRow;
    // The text takes 70% of the row's height and leaves the rest as a gap; the icons below are
    // tied to the row in the same way.
    const float scale = ScaleForHeight(font, kRowScale, row * 0.7f);
    const float iconSize = std::min(24.0f, row * 0.9f);
    for (int32_t place = 0; place < Player_GetCount(); ++place) {
        Player* p = PlayerInPlace(place);
        // The row's y comes from the place, so a missing racer leaves a gap and the others stay at
        // their own place.
        if (p == nullptr) continue;
        const float y = first + row * static_cast<float>(place);
        // PrintFitted may have left a smaller scale from the row before, and LineMiddle measures
        // with whatever is set.
        Font_SetScale(font, scale);
        const float mid = LineMiddle(font, y);
        const uint8_t* colour = p->computer ? kWhite : kYellow;
        PrintFitted(font, scale, colour, c.placeRight, y, PlaceName(place, text), DrawLog_Right, 80.0f);
        if (Sprite* icon = VehicleIcon(p->index)) {
            const SpriteRect r{c.iconX - 0.5f * iconSize, mid - 0.5f * iconSize, iconSize, iconSize};
            DrawLog_Sprite(icon, &r);
        }
        HudKart k;
        Hud_ReadKart(p, &k);
        PrintFitted(font, scale, colour, c.nameLeft, y, k.name, DrawLog_Left, c.nameWidth);
        std::snprintf(value, sizeof value, "%d", k.score);
        PrintFitted(font, scale, kWhite, c.scoreRight, y, value, DrawLog_Right, 90.0f);
        std::snprintf(value, sizeof value, "%d", k.points);
        PrintFitted(font, scale, kPink, c.pointsRight, y, value, DrawLog_Right, 90.0f);
        const float award =
            mode == GameMode_SingleRace ? Game_GetSingleRaceMoneyAward(place) : Game_GetCupRaceMoneyAward(place);
        // The award is looked up in any mode but shown only where the race pays it, and places
        // that earn nothing get neither star nor number.
        if (money && award > 0.0f) {
            if (Sprite* star = Hud_GetStandingsStarSprite()) {
                const SpriteRect r{c.starX - 0.5f * iconSize, mid - 0.5f * iconSize, iconSize, iconSize};
                DrawLog_Sprite(star, &r);
            }
            std::snprintf(value, sizeof value, "%.0f", static_cast<double>(award));
            PrintFitted(font, scale, kPink, c.moneyRight, y, value, DrawLog_Right, 60.0f);
        }
    }
    Font_SetScale(font, 1.0f);
    PauseMenu_RenderInfoText(nullptr, 0, nullptr);
}

namespace {

// The standings in two columns of rows 74 apart from the layout's
// standings position, each row the place's name on the outer side, the icon
// and the name with the points (and on the cup's last race the stars) under
// it on the inner side.
void DrawStandingsRoomy(const HudPos& p)
{
    Font* font = SecondaryFont();
    char text[TEXT_MAX_LENGTH + 1];
    char value[HUD_TEXT_SIZE];
    if (Sprite* title = Hud_GetStandingsTitleSprite()) {
        const SpriteRect r{64.0f, 64.0f, 512.0f, 128.0f};
        DrawLog_Sprite(title, &r);
        PrintAt(font, 1.5f, kWhite, 320.0f, p.y - 40.0f, LocalText("LS_KART_INGAME_CUPSTANDINGS", text),
                DrawLog_Centred);
    }
    const int32_t count = Game_GetVehicleCount();
    // The first half of the standings fills the left column and the rest the right one: with eight
    // vehicles, places 0 to 3 and 4 to 7.
    const int32_t half = count / 2;
    const bool lastLevel = Race_IsLastLevel() && Game_GetCupRaceMoneyFound();
    for (int32_t i = 0; i < count; ++i) {
        // A single vehicle (half the count 0) stands in one column.
        const bool left = half == 0 || i < half;
        const float x0 = left ? 140.0f : 500.0f;
        // The row within the column: with eight vehicles, index 5 is row 1 of the right column, 74
        // below the top.
        const float y = p.y + kStandingsRow * static_cast<float>(half == 0 ? i : i % half);
        const int32_t player = FrontEnd_GetStandingsPlayer(i);
        const int32_t nameSide = left ? DrawLog_Left : DrawLog_Right;
        const float nameX = left ? x0 + 32.0f : x0 - 32.0f;
        Font_SetScale(font, 1.0f);
        const float line = Font_GetHeight(font);
        // The place stands 32 units outside the icon's middle and the name 32 units inside it, so
        // the two columns mirror each other.
        PrintAt(font, 1.0f, kWhite, left ? x0 - 32.0f : x0 + 32.0f, y + 0.5f * line, PlaceName(i, text),
                left ? DrawLog_Right : DrawLog_Left);
        if (Sprite* icon = VehicleIcon(player)) {
            const SpriteRect r{x0 - 24.0f, y - 24.0f, 48.0f, 48.0f};
            DrawLog_Sprite(icon, &r);
        }
        HudKart k;
        Hud_ReadKart(Player_Get(player), &k);
        PrintAt(font, 0.75f, kWhite, nameX, y, k.name, nameSide);
        Font_SetScale(font, 0.55f);
        const float small = Font_GetHeight(font);
        // Two digits at least, so 5 points print as 05.
        std::snprintf(value, sizeof value, "%.2d", FrontEnd_GetPlayerPoints(player));
        Font_SetAlpha(font, 1.0f);
        PrintAt(font, 0.55f, kPink, nameX, y + 1.25f * small, value, nameSide);
        if (!lastLevel) continue;
        const float y2 = y + small + 2.0f;
        std::snprintf(value, sizeof value, "%.0f", static_cast<double>(Game_GetCupRaceMoneyAward(i)));
        if (Sprite* star = Hud_GetStandingsStarSprite()) {
            Font_SetScale(font, 0.5f);
            const float moneyWidth = Font_MeasureText(font, value);
            const SpriteRect r{left ? x0 : x0 - 32.0f - 10.0f - 24.0f - moneyWidth, y2, 24.0f, 24.0f};
            DrawLog_Sprite(star, &r);
        }
        Font_SetScale(font, 0.65f);
        PrintAt(font, 0.65f, kPink, nameX, y2 + 1.1f * Font_GetHeight(font), value, nameSide);
    }
    Font_SetScale(font, 1.0f);
}

// A grid too large for rows 74 apart: rows as close as the screen needs,
// each on one line (place, icon, name, points; on the cup's last race a
// second with its stars), the title's panel only as high as its line.
void DrawStandingsCompact()
{
    Font* font = SecondaryFont();
    if (font == nullptr) return;
    const HudPos* standings = Hud_GetStandingsPos();
    const HudPos p = standings != nullptr ? *standings : HudPos{320.0f, 140.0f, 1.0f};
    char text[TEXT_MAX_LENGTH + 1];
    char value[HUD_TEXT_SIZE];
    // The title on its panel, the panel as high as the title's line needs;
    // the rows start below it.
    float top = std::max(p.y, kResultsTop);
    if (Sprite* title = Hud_GetStandingsTitleSprite()) {
        // The title stays 40 above the layout's position but never lower than the title line of
        // the other results.
        const float baseline = std::min(p.y - 40.0f, kResultsTitleY);
        const SpriteRect r{64.0f, baseline - 36.0f, 512.0f, 48.0f};
        DrawLog_Sprite(title, &r);
        PrintFitted(font, kTitleScale, kWhite, 320.0f, baseline, LocalText("LS_KART_INGAME_CUPSTANDINGS", text),
                    DrawLog_Centred, 480.0f);
        // The panel ends 12 below the title's baseline, and 8 more are kept free before the table
        // may begin.
        top = std::max(top, r.y + r.h + 8.0f);
    }
    const int32_t count = Game_GetVehicleCount();
    // Two columns of half the racers each (a single racer stands alone).
    const int32_t half = count > 1 ? (count + 1) / 2 : 1;
    const bool lastLevel = Race_IsLastLevel() && Game_GetCupRaceMoneyFound();
    // Each row a line of text (place, icon, name, points), and on the cup's
    // last race a second with the stars its place earns.
    const float lines = lastLevel ? 2.0f : 1.0f;
    const float first = top + 16.0f;
    // Shares the height between the gaps of the longer column. With the table's top at 96 the
    // first row is at 112, so eight rows get 292 / 7, about 41.7, and fifteen about 20.9.
    const float rowStep = half > 1 ? std::min(74.0f, (kResultsBottom - first) / static_cast<float>(half - 1)) : 74.0f;
    // Three quarters of the row, split between its one or two lines and never more than 11 units:
    // at a step of 41.7 with two lines the 15.6 is cut to 11.
    const float line = std::min(rowStep * 0.75f / lines, 11.0f);
    const float scale = ScaleForHeight(font, 1.0f, line);
    const float iconSize = std::min(20.0f, rowStep * 0.8f);
    for (int32_t i = 0; i < count; ++i) {
        const bool left = i < half;
        // Columns of 288 units: place | icon | name | points.
        const float x0 = left ? 16.0f : 336.0f;
        const float y = first + rowStep * static_cast<float>(left ? i : i - half);
        const int32_t player = FrontEnd_GetStandingsPlayer(i);
        Font_SetScale(font, scale);
        const float mid = LineMiddle(font, y);
        PrintFitted(font, scale, kWhite, x0 + 64.0f, y, PlaceName(i, text), DrawLog_Right, 64.0f);
        if (Sprite* icon = VehicleIcon(player)) {
            const SpriteRect r{x0 + 80.0f - 0.5f * iconSize, mid - 0.5f * iconSize, iconSize, iconSize};
            DrawLog_Sprite(icon, &r);
        }
        HudKart k;
        Hud_ReadKart(Player_Get(player), &k);
        PrintFitted(font, scale, kWhite, x0 + 96.0f, y, k.name, DrawLog_Left, 144.0f);
        std::snprintf(value, sizeof value, "%.2d", FrontEnd_GetPlayerPoints(player));
        Font_SetAlpha(font, 1.0f);
        PrintFitted(font, scale, kPink, x0 + 288.0f, y, value, DrawLog_Right, 40.0f);
        if (!lastLevel) continue;
        const float y2 = y + line * 1.25f;
        std::snprintf(value, sizeof value, "%.0f", static_cast<double>(Game_GetCupRaceMoneyAward(i)));
        // A place that earns nothing has no second line, neither star nor number.
        if (Game_GetCupRaceMoneyAward(i) <= 0.0f) continue;
        const float star = std::min(iconSize, line);
        if (Sprite* s = Hud_GetStandingsStarSprite()) {
            const SpriteRect r{x0 + 96.0f, LineMiddle(font, y2) - 0.5f * star, star, star};
            DrawLog_Sprite(s, &r);
        }
        PrintFitted(font, scale, kPink, x0 + 96.0f + star + 8.0f, y2, value, DrawLog_Left, 64.0f);
    }
    Font_SetScale(font, 1.0f);
}

} // namespace

void Hud_DrawCupStandings()
{
    // Checked here because DrawStandingsRoomy uses the font without a test of its own.
    if (SecondaryFont() == nullptr) return;
    const HudPos* standings = Hud_GetStandingsPos();
    const HudPos p = standings != nullptr ? *standings : HudPos{320.0f, 140.0f, 1.0f};
    // Rows 74 apart where the columns' rows (and a row's lines under its
    // name) end above the results' lowest line; a fuller grid closes up.
    const int32_t rows = std::max(Game_GetVehicleCount() / 2, 1);
    // From y 140, four rows reach 140 + 222 + 40 = 402, which is within 404, so eight vehicles use
    // the roomy form. Ten make five rows, reach 476 and get the compact one.
    if (p.y + kStandingsRow * static_cast<float>(rows - 1) + kStandingsRowDepth <= kResultsBottom)
        DrawStandingsRoomy(p);
    else
        DrawStandingsCompact();
}

// Draws the built-in page for the phase. With a general page present the results and standings are
// left to that page, while the backdrop of the fade-out is drawn either way.
void Hud_RenderResults(int32_t phase, int32_t hasGeneralPage)
{
    if (phase == RacePhase_Results && !hasGeneralPage) Hud_DrawRaceResults();
    if (phase == RacePhase_Standings && !hasGeneralPage && GameMode_GetCurrent() == GameMode_Cup)
        Hud_DrawCupStandings();
    if (phase == RacePhase_FadeOut) PauseMenu_RenderBackdrop();
}
