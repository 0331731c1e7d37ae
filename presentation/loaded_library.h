// Functions looked up by name in a library opened with dlopen: the window and the
// terminal display open theirs only when a run draws with them.
#pragma once

#include <dlfcn.h>

#include <cstdio>

// Opens the library `file`, or returns null with the loader's reason in `reason`
// (at least 256 bytes).
inline void* open_library(const char* file, char* reason) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::snprintf(reason, 256, "%s", dlerror());
    }
    return library;
}

// Puts in `reason` the function of `file` that the last look_up did not find.
inline void note_missing_function(const char* file, char* reason) {
    std::snprintf(reason, 256, "%s: %s", file, dlerror());
}

// Sets `*function` to the library's function `name`; false when it has none.
template <typename Function>
bool look_up(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}
