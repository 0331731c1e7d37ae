; RESIDENT.COM: stays in memory to give the DOS tests a machine that differs from
; DOSBox-X's own in one way, for the rest of the batch.
;
;   RESIDENT M kilobytes   leaves a program started from another one (by RUN) only
;                          that many KB: at its EXEC the rest of the free memory is
;                          taken for the caller, which gets it back when it ends (a
;                          512 KB PC1512 with a RAM disk or other resident programs)
;   RESIDENT Q             answers INT 15h's system query (AX = 06FFh) as a BIOS
;                          that ignores it and reports no error: every register as
;                          it was and the carry clear, so only a BX the caller
;                          cleared reads as no PC1512
;   RESIDENT S             answers INT 15h's function 06h as a PC1512's ROS that
;                          checks AL: AX = 06FFh as DOSBox-X's PC1512 answers it,
;                          any other AL with the carry set, as an unknown call
;   RESIDENT C code        fails a program's first file write with a critical
;                          error of that driver code (0 write-protected, 2 drive not
;                          ready) as DOS 3 does: INT 24h with the code in DI, then,
;                          answered Fail, the call fails with error 83
;   RESIDENT L code        the same critical error at a program's first close of a
;                          file it wrote (its last sectors go out as DOS closes it)
;   RESIDENT R code        the same critical error at a program's first file read
;                          (a bad sector, code 11 a read fault, or a drive not ready)
;   RESIDENT B             presses Ctrl-C during a program's first file write: INT 23h
;                          from inside that call, as DOS does with BREAK ON
;   RESIDENT K             makes the key read at a program's key wait (function 08h)
;                          a Ctrl-C: the key is taken, then INT 23h from inside the
;                          call, as DOS does when the key it reads is Ctrl-C
;
; Critical errors and Ctrl-C are given only to a program that has its own INT 24h
; handler (DOS's own is in place for RUN and the shell), once, and only for reads or
; writes of a file handle (5 and up), never of the standard handles. DOSBox-X's own Ctrl-C
; at function 08h cannot be used: a handler that ends the program there with
; function 4Ch ends its parent (RUN) too. 8086 instructions only.

        cpu     8086
        org     100h

start:
        mov     si, 81h
        call    skip_spaces
        lodsb
        and     al, 0DFh
        mov     [mode], al
        call    skip_spaces
        call    read_number
        mov     [number], ax

        ; The INT 24h handler in place now is DOS's own.
        mov     ax, 3524h
        int     21h
        mov     [dos_int24], bx
        mov     [dos_int24 + 2], es

        cmp     byte [mode], 'M'
        je      hook_int21
        cmp     byte [mode], 'Q'
        je      hook_int15
        cmp     byte [mode], 'S'
        je      hook_int15
        cmp     byte [mode], 'C'
        je      hook_int21
        cmp     byte [mode], 'L'
        je      hook_int21
        cmp     byte [mode], 'R'
        je      hook_int21
        cmp     byte [mode], 'B'
        je      hook_int21
        cmp     byte [mode], 'K'
        je      hook_int21
        mov     dx, usage
        mov     ah, 09h
        int     21h
        mov     ax, 4C02h
        int     21h

hook_int15:
        mov     ax, 3515h
        int     21h
        mov     [old_int15], bx
        mov     [old_int15 + 2], es
        mov     dx, int15_hook
        mov     ax, 2515h
        int     21h
        jmp     stay_small

hook_int21:
        ; The shell that started us: its own EXECs are left alone.
        mov     ax, [16h]
        mov     [shell_psp], ax
        mov     ax, [number]
        mov     cl, 6
        shl     ax, cl
        mov     [left_paragraphs], ax
        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        mov     dx, int21_hook
        mov     ax, 2521h
        int     21h
stay_small:
        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

skip_spaces:
        lodsb
        cmp     al, ' '
        je      skip_spaces
        dec     si
        ret

read_number:
        xor     ax, ax
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .end
        mov     cx, 10
        mul     cx
        xor     bh, bh
        add     ax, bx
        inc     si
        jmp     .digit
.end:
        ret

usage   db      'Syntax: RESIDENT M kilobytes | Q | S | C code | L code | R code | B | K', 0Dh, 0Ah, '$'

; ---- what stays resident ----

; Q: the system query goes back untouched but for the carry; S: function 06h with
; any AL but FFh fails. Every other call to the BIOS as before.
int15_hook:
        cmp     byte [cs:mode], 'S'
        je      .strict
        cmp     ax, 06FFh
        je      .ignored
        jmp     far [cs:old_int15]
.ignored:
        clc
        retf    2
.strict:
        cmp     ah, 06h
        jne     .chain
        cmp     al, 0FFh
        je      .chain
        stc
        retf    2
.chain:
        jmp     far [cs:old_int15]

int21_hook:
        cmp     byte [cs:mode], 'M'
        jne     .once
        cmp     ax, 4B00h
        je      .exec
        jmp     far [cs:old_int21]
.exec:
        ; Everything free but [left_paragraphs] is allocated to the caller, so that
        ; the program gets the rest; the caller's end frees it.
        push    ax
        push    bx
        mov     ah, 51h
        pushf
        call    far [cs:old_int21]
        cmp     bx, [cs:shell_psp]
        je      .left
        mov     bx, 0FFFFh
        mov     ah, 48h
        pushf
        call    far [cs:old_int21]
        sub     bx, [cs:left_paragraphs]
        jbe     .left
        mov     ah, 48h
        pushf
        call    far [cs:old_int21]
.left:
        pop     bx
        pop     ax
        jmp     far [cs:old_int21]
.once:
        cmp     byte [cs:done], 0
        jne     .chain
        cmp     byte [cs:mode], 'K'
        jne     .write
        cmp     ah, 08h
        je      .own_handler_check
        jmp     .chain
.write:
        cmp     byte [cs:mode], 'R'
        jne     .not_read
        cmp     ah, 3Fh
        jne     .chain
        cmp     bx, 5
        jb      .chain
        jmp     .own_handler_check
.not_read:
        cmp     byte [cs:mode], 'L'
        jne     .written
        cmp     byte [cs:wrote], 0
        je      .note_write
        cmp     ah, 3Eh
        jne     .chain
        cmp     bx, 5
        jb      .chain
        jmp     .own_handler_check
.note_write:
        cmp     ah, 40h
        jne     .chain
        cmp     bx, 5
        jb      .chain
        mov     byte [cs:wrote], 1
        jmp     .chain
.written:
        cmp     ah, 40h
        jne     .chain
        cmp     bx, 5
        jb      .chain
.own_handler_check:
        push    ax
        push    bx
        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     ax, [24h * 4]
        mov     bx, [24h * 4 + 2]
        cmp     ax, [cs:dos_int24]
        jne     .own_handler
        cmp     bx, [cs:dos_int24 + 2]
        jne     .own_handler
        pop     ds
        pop     bx
        pop     ax
.chain:
        jmp     far [cs:old_int21]
.own_handler:
        pop     ds
        pop     bx
        pop     ax
        mov     byte [cs:done], 1
        cmp     byte [cs:mode], 'B'
        je      .break
        cmp     byte [cs:mode], 'K'
        je      .key
        ; INT 24h: AH bit 0 a write, AL the drive (A:), DI the driver's code, BP:SI
        ; the device's header; AL comes back 0 ignore, 1 retry, 2 abort, 3 fail.
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    bp
        push    ds
        push    es
        mov     di, [cs:number]
        mov     ax, 0100h
        cmp     byte [cs:mode], 'R'
        jne     .critical
        xor     ah, ah
.critical:
        mov     bp, cs
        mov     si, device_header
        int     24h
        pop     es
        pop     ds
        pop     bp
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        mov     ax, 83
        stc
        retf    2
.key:
        push    ax
        xor     ah, ah
        int     16h
        pop     ax
.break:
        ; The program's INT 23h handler runs with its own registers, as at the call;
        ; one that returns lets the write go on.
        int     23h
        jmp     far [cs:old_int21]

device_header   dw      0FFFFh, 0FFFFh, 0, 0, 0
                db      'A:      '
old_int15       dw      0, 0
old_int21       dw      0, 0
dos_int24       dw      0, 0
mode            db      0
shell_psp       dw      0
left_paragraphs dw      0
number          dw      0
done            db      0
wrote           db      0
resident_end:
