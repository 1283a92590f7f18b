// Rain and snow around each player's camera: particles born in a box in
// front of the camera, pushed by wind and forces, drawn as short fading
// streaks with a trail and splashing where they land; a coloured overlay
// over the player's view, a looping weather sound, lightning flashes with
// thunder. The six weather types come from "Configs\Weather.cfg"; slot 0 is
// clear weather. The first state created leads: it changes the weather at
// random over time and the other players' states follow it.
#pragma once

#include <cstdint>

struct Frame;
struct LineBuffer;
struct SoundBuffer;
struct Sprite;
struct Sprite3d;
struct SubCamera;

constexpr int32_t WEATHER_SLOTS = 7; // slot 0: clear
constexpr int32_t WEATHER_MAX_PARTICLES = 512;
constexpr int32_t WEATHER_LINES = 1536;
constexpr int32_t WEATHER_MAX_TRAIL = 8;
constexpr int32_t WEATHER_THUNDER_SOUNDS = 4;
// Emission units of a frame: dt x 60 x 250, at most this many.
constexpr float WEATHER_MAX_EMISSION = 600.0f;
constexpr float WEATHER_LEAD_PERIOD = 30.0f; // seconds between the leading state's draws

struct WeatherType {
    int32_t present;
    char name[64];
    float birthFactor, generatorSize, generatorHeight, particleLife;
    float windExtents[3], windSpeedChange, constantForce[3], randomExtents[3], randomSpeed;
    int32_t trailCount;
    Sprite3d* sprite;
    Sprite3d* hitSprite;
    float hitRadius;
    float overlayColour[4]; // 0..1
    int32_t overlayStyle;   // sprite blend mode
    Sprite* overlay;
    SoundBuffer* sound;   // the looping sound's buffer
    SoundBuffer* playing; // its instance while heard
    int32_t lightning;
    SoundBuffer* thunder[WEATHER_THUNDER_SOUNDS];
    int32_t thunderCount;
    float windTarget[3], windTimer, lightningTimer, flash;
};

struct WeatherSplash {
    float position[3];
    float grey;
    float life; // seconds left; 0: none
};

struct WeatherParticle {
    int32_t type;
    float position[3];
    float trail[WEATHER_MAX_TRAIL][3];
    float age, radius;
    float randomForce[3], randomTimer;
    float trailTimer;
    int32_t splashed;
};

struct WeatherState {
    WeatherType types[WEATHER_SLOTS];
    Frame* camera;
    LineBuffer* lines;
    WeatherParticle* particles; // WEATHER_MAX_PARTICLES
    int32_t live;
    WeatherSplash splashes[WEATHER_MAX_PARTICLES];
    int32_t current, previous; // -1 at creation
    float transitionLength, transitionLeft;
    float wind[3];
    float changeTimer; // the leading state's 30 s
    float cameraPosition[3];
    float dt;
    int32_t enabled[WEATHER_SLOTS]; // kinds the level allows (all at load)
    float emitted;                  // particles asked for in the last update
};

// Reads the configuration and makes a state for the camera frame; the first
// state alive becomes the leading one. Null when memory runs out.
WeatherState* Weather_Load(Frame* camera);
void Weather_Free(WeatherState* state);
// After the engine closed without the race's exit: frees the record and its
// own memory only (its sprites and sounds went with the engine's pools).
void Weather_ForgetStale(WeatherState* state);
WeatherState* Weather_GetLeading();
// One step; `reference` is where particles land (the player's position).
void Weather_Update(WeatherState* state, const float reference[3], float dt);
// The particles' lines through `camera`, then the overlays and the flash.
void Weather_Render(WeatherState* state, SubCamera* camera);
// A new type with a transition (null state: the leading one). During a
// transition only its time changes, to the time left (at least 1 s).
void Weather_SetType(WeatherState* state, int32_t type, float seconds);
// The slot 0..6 whose name equals `name` (ignoring case), or -1.
int32_t Weather_FindType(const WeatherState* state, const char* name);
// Allows or forbids a kind for the leading state's random draws.
void Weather_EnableType(WeatherState* state, int32_t type, int32_t on);
// The particles a frame of dt asks for at full strength (before the birth
// factor and the random share): min(dt x 15000, 600).
float Weather_EmissionUnits(float dt);
