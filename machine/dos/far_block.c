/* Memory blocks of DOS's own, outside the program's 64 KB data segment, for a read
   larger than that segment has room for: taken and given back with INT 21h
   functions 48h and 49h, filled by one read call (function 3Fh) and moved from
   there into display memory. A block is named by its segment. DOS 2.0 services
   only. */
#include <stdio.h>

#include "machine/dos/dos_errors.h"
#include "machine/machine.h"
#include "machine/system_error.h"

uint16_t dos_read_far(int handle, uint16_t segment, uint16_t length);

/* The read goes to the block's offset 0, so a count up to 65,535 stays within its
   segment. */
uint16_t far_block_read(uint16_t block, FILE* stream, uint16_t length, int* error) {
    uint16_t got;
    _doserrno = 0;
    got = dos_read_far(stream->fd, block, length);
    *error = _doserrno != 0 ? failed_call_error() : 0;
    return got;
}

/* The routines without C code get no frame: the first argument is at [sp+2]. */
/* clang-format off */
#asm
        .text

! far_block_take(bytes): function 48h for the paragraphs that hold them; the
! block's segment, or 0 when DOS has no block that large free. The C library's
! start-up gave back to DOS all memory past the program's 64 KB of data.
export _far_block_take
_far_block_take:
        mov     bx,sp
        mov     bx,[bx+2]
        add     bx,#15
        rcr     bx,#1
        mov     cl,#3
        shr     bx,cl
        mov     ah,#$48
        int     $21
        jnc     far_taken
        xor     ax,ax
far_taken:
        ret

! far_block_give_back(block): function 49h, the block's segment in ES.
export _far_block_give_back
_far_block_give_back:
        mov     bx,sp
        push    es
        mov     es,[bx+2]
        mov     ah,#$49
        int     $21
        pop     es
        ret

! dos_read_far(handle, segment, length): function 3Fh into segment:0; the bytes
! read, or 0 with the error number in _doserrno. DS is also the stack's segment in
! this model, so the arguments are all read before it changes.
export _dos_read_far
_dos_read_far:
        mov     bx,sp
        push    ds
        mov     cx,[bx+6]
        mov     ax,[bx+4]
        mov     bx,[bx+2]
        mov     ds,ax
        xor     dx,dx
        mov     ah,#$3F
        int     $21
        pop     ds
        jnc     far_read
        mov     [__doserrno],ax
        xor     ax,ax
far_read:
        ret

! video_write_far(offset, block, from, length): one REP MOVSW from the block into
! display memory, and a MOVSB for an odd last byte; DS points at the block for the
! move.
export _video_write_far
_video_write_far:
        mov     bx,sp
        push    si
        push    di
        push    es
        push    ds
        mov     di,[bx+2]
        mov     ax,[bx+4]
        mov     si,[bx+6]
        mov     cx,[bx+8]
        mov     dx,#$B800
        mov     es,dx
        mov     ds,ax
        cld
        shr     cx,#1
        rep
        movsw
        adc     cx,cx
        rep
        movsb
        pop     ds
        pop     es
        pop     di
        pop     si
        ret
#endasm
/* clang-format on */
