// Functions looked up by name in a library opened with dlopen: the window and the
// terminal display open theirs only when a run draws with them.
#pragma once

#include <dlfcn.h>

// Sets `*function` to the library's function `name`; false when it has none.
template <typename Function>
bool look_up(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}
