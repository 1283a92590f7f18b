// The race controls people change on the CONTROLS screen. Each person's
// controls come from the game's own controller file
// ("Configs\Controller\ControllerPC_<n>.cfg", n = person + 1); what a person
// changed is kept among the player's files as "ControllerPC_<n>.cfg" (in the
// folder of Win_GetPlayerFilePath) and laid over the game's file whenever a
// kart of that person is made, so a change holds from the next race on and
// after the program starts again.
//
// The player's file is text in the form of the game's controller sources,
// holding only the actions that differ from the game's file:
//
//   # comment lines and blank lines anywhere
//   ViController
//       Actions
//           Accelerate = Keyboard,W|Pad,Cross
//
// Each action line names an action of the game's file and one to three
// bindings "Keyboard,<key>" or "Pad,<control>[,<half-axis>]" joined by '|'
// (the names of the input layer's tables). A file that is damaged in any
// way (another layout, an unknown action, device or input, more than three
// bindings, a line over 255 characters, a NUL byte, more than 16 KB) is
// left out whole, with a line on stderr saying where; the game's controls
// then hold.
//
// Changing an action binds the person's key (or pad control) to it in place
// of the one it had. The key of another of that person's actions is taken
// from it: that action gets the changed action's old key instead, so no key
// is lost and none does two things. A key of another person, and the keys
// that pause and go back (Escape; a pad's Start), are refused. The menu
// actions ("Fe...") share their keys with the race on purpose and take no
// part in either rule.
#pragma once

#include <cstddef>
#include <cstdint>

struct ViController;

constexpr int32_t BINDINGS_PERSONS = 4;
constexpr int32_t BINDINGS_PER_ACTION = 3; // the controller's slots 1..3
constexpr size_t BINDINGS_FILE_MAX = 16 * 1024;

enum BindingsResult : int32_t {
    BindingsResult_Changed = 0,  // bound; no other action had the input
    BindingsResult_Swapped = 1,  // bound; the actions that had it took the old one
    BindingsResult_Same = 2,     // the action already had it: nothing changed
    BindingsResult_Reserved = 3, // pause or back: refused
    BindingsResult_Taken = 4,    // another person's key: refused
    BindingsResult_Unknown = 5,  // no such person, action, device or input: refused
};

// Reads each person's game file and the player's changes, once; later calls
// do nothing until Bindings_Forget. A person without a game file has no
// actions (and nothing of theirs can change).
void Bindings_Load();
// Forgets every person's controls (the next Bindings_Load reads again).
void Bindings_Forget();

// Lays a text of changes (the player's file's form, above) over the
// person's controls as loaded from the game's file: 1 when it reads whole;
// 0 when it is damaged, `why` (when given) then saying where, and the
// person's controls left as they were.
int32_t Bindings_ReadChanges(int32_t person, const char* text, size_t size, char* why, size_t whySize);
// The text of the person's changes in the player's file's form (only the
// actions that differ from the game's file; none gives the header alone).
// The length it needs without the terminator; the text is cut to fit `size`.
size_t Bindings_WriteChanges(int32_t person, char* out, size_t size);

// The binding text ("Keyboard,Up", "Pad,Cross") the person's action has on
// that device (INPUT_KEYBOARD or INPUT_PAD) into `out`; 0 when it has none.
int32_t Bindings_Get(int32_t person, const char* action, uint32_t device, char* out, size_t size);
// 1 when the action differs from the game's file.
int32_t Bindings_IsChanged(int32_t person, const char* action);

// Binds the actions of a group (those one screen line stands for, such as
// "Accelerate" with "StuntHigh") to the input named `input` of the device,
// in place of the input the first of them had there (rules above). When a
// swap took the input from another action, `swapped` (when given) receives
// that action's name.
BindingsResult Bindings_Set(int32_t person, const char* const* actions, int32_t count, uint32_t device,
                            const char* input, char* swapped, size_t swappedSize);

// Writes the person's changes to the player's file (a new file renamed over
// the old, so a failed write keeps the earlier one). 1 when written.
int32_t Bindings_Save(int32_t person);

// Gives a controller loaded from the person's game file the person's
// changed actions (each changed action's three slots are replaced).
void Bindings_Apply(ViController* controller, int32_t person);
