// Whether the programs under test are built with AddressSanitizer, which reserves far
// more address space for its shadow than any address-space limit a test sets allows:
// PROGRAMS_RESERVE_SHADOW_MEMORY is defined then (the tests are built as they are).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROGRAMS_RESERVE_SHADOW_MEMORY
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PROGRAMS_RESERVE_SHADOW_MEMORY
#endif
