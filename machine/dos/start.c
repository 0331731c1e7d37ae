/* The first code of both DOS programs, ahead of the C library's start-up. DOS gives
   a .COM program the largest free block, which on a 512 KB machine with resident
   programs or a RAM disk may be smaller than the program's code, data and stack:
   the library's start-up would then clear the uninitialised data and set the stack
   past the block's end, over memory that is not the program's. The block's size
   (from the program segment prefix's top of memory) is checked here first, and a
   block too small ends the run with "Out of memory" and errorlevel 1, before any
   of that memory is touched. */

/* The block must hold the code, the data up to the end of the uninitialised data
   (__end, in the data segment that starts __segoff paragraphs into the block) and
   4 KB above it for the stack and the least heap the C library starts with; the
   heap's own allocations fail cleanly when there is no room for them. */
/* clang-format off */
#asm
        .text

memory_check:
        mov     bx,[2]
        mov     ax,cs
        sub     bx,ax
        mov     ax,#__end
        add     ax,#$100F
        jc      too_little
        mov     cl,#4
        shr     ax,cl
        add     ax,#__segoff
        jc      too_little
        cmp     bx,ax
        jb      too_little
        br      ___cstartup

! The message is in the initialised data, which the file holds (the data segment
! starts __segoff paragraphs into the block).
too_little:
        mov     ax,cs
        add     ax,#__segoff
        mov     ds,ax
        mov     dx,#out_of_memory
        mov     cx,#15
        mov     bx,#2
        mov     ah,#$40
        int     $21
        mov     ax,#$4C01
        int     $21

        .data
out_of_memory:
        .ascii  "Out of memory"
        .byte   13,10
#endasm
    /* clang-format on */
