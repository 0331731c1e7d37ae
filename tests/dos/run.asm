; RUN.COM: runs one DOS program the way the DOS tests and the benchmark need it.
;
;   RUN tag program [arguments]
;
; The program's standard input comes from KEY.TXT (when there is one), its standard
; output goes to tag.OUT and its standard error to tag.ERR, so that every byte it
; prints can be compared. At the program's first key wait (INT 21h function 08h) RUN
; notes the time, writes "@WAIT tag" on its handle 1 (to NUL) and holds the wait for a key
; from the keyboard: the harness outside the emulator takes the screen meanwhile,
; then presses one. Once the program has ended, "@DONE tag" follows.
; Afterwards tag.RES holds one line of hexadecimal fields:
;
;   status video-mode-before video-mode-after key-wait-reached
;   start-ticks start-count key-wait-ticks key-wait-count
;
; The ticks are the BIOS tick count at 0040:006C (high word, low word), the counts
; channel 0 of the 8253, which RUN sets to mode 2 (a rate generator counting down
; from 65536 by one each 1/1193182 s), so a time is ticks * 65536 + (65536 - count).
; tag.TRC holds the program's INT 21h calls, in order, as RUN's hook saw them: for
; each, 13 little-endian words: AX, BX, CX and DX as the program passed them, the time
; before the call and after it (ticks high word, ticks low word, count each), then AX,
; DX and the flags as DOS answered. EXEC, exit and the key wait's own waiting are not
; in it; the first trace_entries calls are.
; 8086 instructions and DOS 2.0 services only.

        cpu     8086
        org     100h

start:
        mov     sp, stack_top
        ; DOS does not clear what lies past a .COM file's image.
        mov     di, bss_start
        mov     cx, program_end - bss_start
        xor     al, al
        rep     stosb
        ; Give back the memory past our stack, so that EXEC has room for the program.
        mov     bx, paragraphs
        mov     ah, 4Ah
        int     21h

        call    parse_command_tail
        jnc     .parsed
        mov     dx, usage_text
        mov     ah, 09h
        int     21h
        mov     ax, 4C02h
        int     21h
.parsed:
        ; Channel 0 as a rate generator with the BIOS's own period.
        cli
        mov     al, 34h
        out     43h, al
        xor     al, al
        out     40h, al
        out     40h, al
        sti

        mov     ah, 0Fh
        int     10h
        mov     [mode_before], al

        mov     dx, nul_name
        mov     ax, 3D01h
        int     21h
        mov     [nul_handle], ax
        call    redirect_handles
        call    hook_int21

        mov     di, start_time
        call    read_time

        ; EXEC loses every register but CS:IP on DOS 2, so SS:SP is kept here.
        mov     [saved_sp], sp
        mov     [exec_block + 4], cs
        mov     [exec_block + 8], cs
        mov     [exec_block + 12], cs
        push    cs
        pop     es
        mov     bx, exec_block
        mov     dx, program_name
        mov     ax, 4B00h
        int     21h
        cli
        mov     ax, cs
        mov     ss, ax
        mov     sp, [cs:saved_sp]
        sti
        mov     ds, ax
        mov     es, ax
        mov     byte [exec_failed], 0
        jnc     .ran
        mov     byte [exec_failed], 1
.ran:
        call    unhook_int21
        call    restore_handles

        mov     ah, 4Dh
        int     21h
        cmp     byte [exec_failed], 0
        je      .status
        mov     ax, 0FFh
.status:
        xor     ah, ah
        mov     [status], ax

        mov     ah, 0Fh
        int     10h
        mov     [mode_after], al

        call    write_result
        call    write_trace
        mov     si, done_marker
        call    announce
        mov     ax, 4C00h
        int     21h

; ---- command tail: tag, program, the rest for the program ----
; Carry set when the tag or the program is missing.
parse_command_tail:
        mov     si, 81h
        call    skip_spaces
        mov     di, tag
        mov     cx, 8
.tag:
        lodsb
        cmp     al, ' '
        jbe     .tag_end
        stosb
        loop    .tag
        lodsb
.tag_end:
        dec     si
        cmp     di, tag
        je      .missing
        mov     [tag_end], di
        call    skip_spaces
        mov     di, program_name
.program:
        lodsb
        cmp     al, ' '
        jbe     .program_end
        stosb
        jmp     .program
.program_end:
        dec     si
        cmp     di, program_name
        je      .missing
        mov     byte [di], 0
        ; The rest of the line, with its leading space, as the program's tail.
        mov     di, child_tail + 1
        xor     cx, cx
.rest:
        lodsb
        cmp     al, 0Dh
        je      .rest_end
        stosb
        inc     cx
        jmp     .rest
.rest_end:
        mov     byte [di], 0Dh
        mov     [child_tail], cl
        clc
        ret
.missing:
        stc
        ret

skip_spaces:
        lodsb
        cmp     al, ' '
        je      skip_spaces
        cmp     al, 9
        je      skip_spaces
        dec     si
        ret

; Builds "tag.EXT" in file_name from the three letters in AX (low byte first) and DL.
make_name:
        push    si
        push    di
        mov     si, tag
        mov     di, file_name
        mov     cx, [tag_end]
        sub     cx, tag
        rep     movsb
        mov     byte [di], '.'
        mov     [di + 1], ax
        mov     [di + 3], dl
        mov     byte [di + 4], 0
        pop     di
        pop     si
        mov     dx, file_name
        ret

; ---- the program's standard handles ----
redirect_handles:
        ; Keep the originals of handles 0, 1 and 2.
        xor     bx, bx
.keep:
        mov     ah, 45h
        int     21h
        mov     [kept_handles + bx], al
        inc     bx
        cmp     bx, 3
        jb      .keep

        mov     dx, key_name
        mov     ax, 3D00h
        int     21h
        jc      .no_keys
        mov     cx, 0
        call    force_onto
.no_keys:
        mov     ax, 'OU'
        mov     dl, 'T'
        mov     cx, 1
        call    create_onto
        mov     ax, 'ER'
        mov     dl, 'R'
        mov     cx, 2
        call    create_onto
        ret

; Creates tag.EXT (AX, DL) and puts it on handle CX.
create_onto:
        push    cx
        call    make_name
        pop     cx
        push    cx
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        pop     cx
        jc      .failed
        call    force_onto
.failed:
        ret

; Puts handle AX on handle CX and closes AX.
force_onto:
        mov     bx, ax
        push    bx
        mov     ah, 46h
        int     21h
        pop     bx
        mov     ah, 3Eh
        int     21h
        ret

restore_handles:
        xor     si, si
.back:
        mov     bl, [kept_handles + si]
        xor     bh, bh
        mov     cx, si
        mov     ah, 46h
        int     21h
        mov     ah, 3Eh
        int     21h
        inc     si
        cmp     si, 3
        jb      .back
        ret

; ---- the key wait ----
hook_int21:
        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        push    cs
        pop     es
        mov     dx, int21_hook
        mov     ax, 2521h
        int     21h
        ret

unhook_int21:
        push    ds
        lds     dx, [old_int21]
        mov     ax, 2521h
        int     21h
        pop     ds
        ret

dos:
        pushf
        call    far [cs:old_int21]
        ret

int21_hook:
        cmp     ah, 08h
        jne     .traced
        cmp     byte [cs:key_wait_reached], 0
        jne     .traced
        push    ax
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    ds
        push    es
        push    cs
        pop     ds
        push    cs
        pop     es
        sti
        mov     byte [key_wait_reached], 1
        mov     di, key_wait_time
        call    read_time
        mov     si, wait_marker
        call    announce
        ; The harness presses a key once it has the screen; the program's own wait
        ; then reads it.
.no_key:
        mov     ah, 01h
        int     16h
        jz      .no_key
.done:
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
.traced:
        ; EXEC (RUN's own) loses the stack on DOS 2, and an exit never comes back.
        cmp     ah, 4Bh
        je      .chain
        cmp     ah, 4Ch
        je      .chain
        cmp     ah, 31h
        je      .chain
        cmp     ah, 00h
        je      .chain
        cmp     word [cs:trace_next], trace_end
        jae     .chain
        push    ds
        push    es
        push    ax
        push    bx
        push    cx
        push    di
        push    cs
        pop     ds
        mov     di, [trace_next]
        mov     [di], ax
        mov     [di + 2], bx
        mov     [di + 4], cx
        mov     [di + 6], dx
        add     di, 8
        call    read_time
        pop     di
        pop     cx
        pop     bx
        pop     ax
        pop     es
        pop     ds
        pushf
        call    far [cs:old_int21]
        ; DOS's answer: its registers and flags go back to the program as they are.
        pushf
        push    ds
        push    es
        push    ax
        push    bx
        push    cx
        push    di
        push    cs
        pop     ds
        mov     di, [trace_next]
        mov     [di + 20], ax
        mov     [di + 22], dx
        mov     bx, sp
        mov     ax, [ss:bx + 12]
        mov     [di + 24], ax
        add     di, 14
        call    read_time
        add     word [trace_next], trace_entry_size
        pop     di
        pop     cx
        pop     bx
        pop     ax
        pop     es
        pop     ds
        popf
        retf    2
.chain:
        jmp     far [cs:old_int21]

; Writes the text at SI, then the tag and a line end, on RUN's own standard output
; (the console), which the harness watches: inside the program's INT 21h calls the
; program's PSP, and so its redirected handles, is current, so RUN's is made current
; for the write.
announce:
        mov     ah, 51h
        call    dos
        push    bx
        mov     bx, cs
        mov     ah, 50h
        call    dos
        ; RUN's own handle 1 went to tag.OUT for the program to inherit; the
        ; program has its own copy now, so RUN's may go to NUL: the harness sees
        ; what is written on handle 1 wherever it goes, and the screen stays as
        ; the program left it.
        mov     bx, [nul_handle]
        mov     cx, 1
        mov     ah, 46h
        call    dos
        mov     dx, si
        mov     cx, 8
        call    write_console
        mov     dx, tag
        mov     cx, [tag_end]
        sub     cx, tag
        call    write_console
        mov     dx, line_end
        mov     cx, 2
        call    write_console
        pop     bx
        mov     ah, 50h
        call    dos
        ret

write_console:
        mov     bx, 1
        mov     ah, 40h
        call    dos
        ret

; ---- time: ticks and the channel 0 count, into four words at DI ----
; The tick count is read on both sides of the latch; when a tick came between, the
; reading is taken again, so that count and ticks belong together.
read_time:
        push    es
        mov     ax, 40h
        mov     es, ax
.again:
        cli
        mov     bx, [es:6Ch]
        mov     cx, [es:6Eh]
        xor     al, al
        out     43h, al
        in      al, 40h
        mov     ah, al
        in      al, 40h
        xchg    al, ah
        sti
        nop
        nop
        cli
        cmp     bx, [es:6Ch]
        sti
        jne     .again
        mov     [di], cx
        mov     [di + 2], bx
        mov     [di + 4], ax
        pop     es
        ret

; ---- tag.RES ----
write_result:
        mov     di, result_line
        mov     ax, [status]
        call    put_hex
        mov     al, [mode_before]
        xor     ah, ah
        call    put_hex
        mov     al, [mode_after]
        xor     ah, ah
        call    put_hex
        mov     al, [key_wait_reached]
        xor     ah, ah
        call    put_hex
        mov     si, start_time
        mov     cx, 6
.times:
        lodsw
        call    put_hex
        loop    .times
        mov     word [di - 1], 0A0Dh
        inc     di
        mov     ax, 'RE'
        mov     dl, 'S'
        call    make_name
        push    di
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        pop     di
        jc      .failed
        mov     bx, ax
        mov     cx, di
        sub     cx, result_line
        mov     dx, result_line
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.failed:
        ret

; ---- tag.TRC: the trace as it stands ----
write_trace:
        mov     ax, 'TR'
        mov     dl, 'C'
        call    make_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .failed
        mov     bx, ax
        mov     cx, [trace_next]
        sub     cx, trace
        mov     dx, trace
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.failed:
        ret

; AX as four hexadecimal digits and a space at DI.
put_hex:
        push    cx
        mov     cx, 4
.digit:
        push    cx
        mov     cl, 4
        rol     ax, cl
        pop     cx
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '0' - 10
.store:
        stosb
        pop     ax
        loop    .digit
        mov     al, ' '
        stosb
        pop     cx
        ret

usage_text      db      'Syntax: RUN tag program [arguments]', 0Dh, 0Ah, '$'
key_name        db      'KEY.TXT', 0
nul_name        db      'NUL', 0
wait_marker     db      0Dh, 0Ah, '@WAIT '
done_marker     db      0Dh, 0Ah, '@DONE '
line_end        db      0Dh, 0Ah

exec_block      dw      0               ; the environment: a copy of ours
                dw      child_tail, 0
                dw      blank_fcb, 0
                dw      blank_fcb, 0
blank_fcb       db      0, '           ', 0, 0, 0, 0
                times   20 db 0

trace_next      dw      trace
trace_entries   equ     1000
trace_entry_size equ    26

bss_start:
        absolute bss_start
old_int21       resw    2
saved_sp        resw    1
nul_handle      resw    1
status          resw    1
mode_before     resb    1
mode_after      resb    1
exec_failed     resb    1
key_wait_reached resb   1
kept_handles    resb    3
tag             resb    9
tag_end         resw    1
program_name    resb    80
child_tail      resb    130
file_name       resb    16
start_time      resw    3
key_wait_time   resw    3
result_line     resb    80
trace           resb    trace_entries * trace_entry_size
trace_end:
                resb    512
stack_top:
program_end:
paragraphs      equ     (program_end - $$ + 100h + 15) / 16
