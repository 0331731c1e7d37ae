// The few C++ runtime calls the programs reach that would throw, for the programs
// as users run them (the C++ runtime linked in, not an instrumented build). The
// programs throw and catch nothing: an allocation that fails goes to the new handler,
// which ends the run with "Out of memory", and a container asked to pass its largest
// size is a fault that ends the run. Defined here, they keep the runtime's exception
// code out of the link, and with it the emergency pool for exceptions that the
// runtime would otherwise allocate at every start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// What the runtime's own end of an uncaught exception would do: the reason on
// standard error, then an abort.
[[noreturn]] void end_at_fault(const char* kind, const char* what) {
    std::fprintf(stderr, "terminate called after a failed check: %s: %s\n", kind, what);
    std::abort();
}

// Asks the new handler (which ends the run) for more memory; without one the
// run ends as an uncaught failed allocation would.
void ask_new_handler() {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
        end_at_fault("std::bad_alloc", "out of memory");
    }
    handler();
}

}  // namespace

void* operator new(std::size_t size) {
    for (;;) {
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            return block;
        }
        ask_new_handler();
    }
}

namespace std {

void __throw_bad_alloc() {
    ask_new_handler();
    end_at_fault("std::bad_alloc", "out of memory");
}

void __throw_length_error(const char* what) {
    end_at_fault("std::length_error", what);
}

void __throw_logic_error(const char* what) {
    end_at_fault("std::logic_error", what);
}

void __throw_out_of_range_fmt(const char* format, ...) {
    end_at_fault("std::out_of_range", format);
}

}  // namespace std
