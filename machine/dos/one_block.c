/* scrshow's allocations on DOS, in place of the C library's malloc and free (its
   list of free chunks is 1 KB of code a floppy has to load): scrshow holds one
   block at a time, the block the file is read through, so it is taken from the
   heap's top (sbrk, which leaves 511 bytes below the stack) and given back there
   (brk). A block given back gives back any taken after it too. */
#include <stdlib.h>

void* sbrk(int increment);
int brk(void* end);

/* Blocks of up to 32,767 bytes, as scrshow asks for. */
void* malloc(size_t size) {
    void* block;
    if (size > 32767u) {
        return 0;
    }
    block = sbrk((int)size);
    return block == (void*)-1 ? 0 : block;
}

void free(void* block) {
    if (block != 0) {
        brk(block);
    }
}
