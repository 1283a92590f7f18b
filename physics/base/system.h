// The physics base as a unit: start-up (banner, default stream factory),
// shut-down (factories and singletons destroyed), the singleton cleanup list,
// and the replaceable error and warning hooks.
#pragma once

#include <cstdint>

#include "physics/base/object.h"

class phBaseSystem {
public:
    // Starts the base: creates the cleanup list, installs the default stream
    // factory and prints the banner on the first report stream.  Does nothing
    // when already started.  Returns 0.
    static int32_t init();
    // Destroys every installed stream factory and then every registered
    // singleton in registration order, clearing their static pointers so a
    // later use creates them again.  Does nothing unless started.  Returns 0.
    static int32_t quit();
    static bool isInitialized();

    // Puts a singleton on the cleanup list: quit deletes `object` and sets
    // `*slot` (the static pointer that holds it) to null.
    template <typename T>
    static void registerSingleton(T* object, T** slot)
    {
        registerSingletonEntry(object, slot, [](void* s) { *static_cast<T**>(s) = nullptr; });
    }

    // Silences the default error report (and the stop that follows it) for
    // one source location: `file` is compared, case-insensitively, with the
    // start of the reporting file's base name.
    static void suppressError(const char* file, int32_t line);

private:
    static void registerSingletonEntry(phBaseObject* object, void* slot, void (*clear)(void*));
};

// Report hook: (title, message, source file, line).
using phReportHook = void (*)(const char* title, const char* message, const char* file, int32_t line);

// Writes "file:line: title : 'message'" to the second report stream and
// stops the program, unless the location is suppressed (then it returns
// without output).
void phDefaultErrorReport(const char* title, const char* message, const char* file, int32_t line);
// Writes the same line and returns.
void phDefaultWarningReport(const char* title, const char* message, const char* file, int32_t line);

// Replaceable; read at each call.  Initially the defaults above.
extern phReportHook phErrorHook;
extern phReportHook phWarningHook;
