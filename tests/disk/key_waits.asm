; KEYWAITS.COM: stays resident and announces every key wait of every program run
; after it, so that a batch file of several programs can be followed screen by screen.
;
;   KEYWAITS
;
; At each INT 21h function 08h it writes "@WAIT SHOWnn" (nn counting from 01) on its
; own handle 1, which it points at NUL so that the screen stays as the program left
; it (the harness sees what is written on handle 1 wherever it goes), then holds the
; wait until a key is in the BIOS keyboard buffer: the harness takes the screen and
; presses one, and the program's own wait reads it.
; 8086 instructions and DOS 2.0 services only.

        cpu     8086
        org     100h

start:
        jmp     install

old_int21       dw      0, 0
own_psp         dw      0
marker          db      0Dh, 0Ah, '@WAIT SHOW'
tens            db      '0'
units           db      '0'
                db      0Dh, 0Ah
marker_length   equ     $ - marker

dos:
        pushf
        call    far [cs:old_int21]
        ret

int21_hook:
        cmp     ah, 08h
        jne     .chain
        push    ax
        push    bx
        push    cx
        push    dx
        push    ds
        push    cs
        pop     ds
        sti
        inc     byte [units]
        cmp     byte [units], '9'
        jbe     .counted
        mov     byte [units], '0'
        inc     byte [tens]
.counted:
        ; The program's PSP, and so its handles, is current inside its call: ours is
        ; made current for the write.
        mov     ah, 51h
        call    dos
        push    bx
        mov     bx, [own_psp]
        mov     ah, 50h
        call    dos
        mov     dx, marker
        mov     cx, marker_length
        mov     bx, 1
        mov     ah, 40h
        call    dos
        pop     bx
        mov     ah, 50h
        call    dos
.no_key:
        mov     ah, 01h
        int     16h
        jz      .no_key
        pop     ds
        pop     dx
        pop     cx
        pop     bx
        pop     ax
.chain:
        jmp     far [cs:old_int21]

resident_end:

install:
        mov     [own_psp], cs
        mov     dx, nul_name
        mov     ax, 3D01h
        int     21h
        jc      .failed
        mov     bx, ax
        mov     cx, 1
        mov     ah, 46h
        int     21h
        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        mov     dx, int21_hook
        mov     ax, 2521h
        int     21h
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h
.failed:
        mov     ax, 4C01h
        int     21h

nul_name        db      'NUL', 0
