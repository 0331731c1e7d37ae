/* The machine interface on the PC1512 itself, for bcc's small model (.COM): the
   BIOS video and system calls, the I/O ports, the interrupt flag, the BIOS data
   area at segment 0x0040, display memory at segment 0xB800 and the DOS console.
   Every routine that reaches another segment saves ES (or DS) and puts it back, and
   keeps BP, SI and DI as bcc's code expects them. 8086 instructions only. */
#include "display/adaptor.h"
#include "machine/machine.h"

/* bcc's own segment-register helpers assume ES stays as they left it: the routines
   here never rely on that and always load the segment they need. */

int16_t machine_answer_option(const char* name, const char* usage, int argc, char** argv) {
    (void)name;
    (void)usage;
    (void)argc;
    (void)argv;
    return 0;
}

void dos_install_critical_handler(void);
void dos_install_break_handler(void);

/* Set by the export while its temporary file is open: removes it. */
void (*dos_break_cleanup)(void) = 0;

/* The video mode the program started in. */
static int16_t start_mode;

/* Ctrl-C or Ctrl-Break, which DOS meets in one of the program's calls (the key wait,
   or any call with BREAK ON), ends the run at once: the previous video mode back
   when the program has left it, the export's temporary file removed, and then
   errorlevel 1 (by the handler below). */
void dos_break(void) {
    if (bios_get_video_mode() != start_mode) {
        leave_graphics();
    }
    if (dos_break_cleanup != 0) {
        dos_break_cleanup();
    }
}

/* A failed disk access (a write-protected or missing floppy) must fail the DOS call
   rather than stop the run at DOS's Abort, Retry, Ignore prompt, and Ctrl-C must
   not end the run with the graphics mode left on. DOS puts the previous handlers
   back when the program ends. */
int16_t machine_power_on(const char* name, const char* file) {
    (void)name;
    (void)file;
    start_mode = bios_get_video_mode();
    dos_install_critical_handler();
    dos_install_break_handler();
    return 1;
}

void machine_power_off(void) {}

/* DOS reads a file into the program's own memory: display memory takes a copy. */
int32_t video_read_file(uint16_t offset, FILE* stream, uint16_t length, int* error) {
    (void)offset;
    (void)stream;
    (void)length;
    *error = 0;
    return -1;
}

FileFailure machine_screenshot_failure(void) {
    FileFailure none;
    none.name = 0;
    none.error = 0;
    return none;
}

/* INT 15h's answer, kept here by the routine below for bios_system_query. */
int16_t dos_query_carry;
uint16_t dos_query_bx;
void dos_system_query(void);

/* BX is cleared before the call: a BIOS that does not know AX = 0x06FF may leave
   BX and the carry as they were, and a non-zero BX would read as a PC1512. */
SystemQuery bios_system_query(void) {
    SystemQuery query;
    dos_system_query();
    query.carry = dos_query_carry;
    query.bx = dos_query_bx;
    return query;
}

void dos_put_character(int16_t character);

/* DOS function 0x02 takes one character; "\n" goes out as carriage return and line
   feed, the console's line end. */
void console_write(const char* text) {
    while (*text != 0) {
        if (*text == '\n') {
            dos_put_character(13);
        }
        dos_put_character((uint8_t)*text);
        ++text;
    }
}

/* Function 0x02 reports nothing: what it cannot write is lost without a trace. */
int console_close(void) {
    return 0;
}

/* The routines without C code get no frame: the first argument is at [sp+2]. */
/* clang-format off */
#asm
        .text

! The program's data segment, kept in the code for the handlers DOS calls with its
! own DS; it lies past the code in this model.
export dos_data_segment
dos_data_segment:
        .word   0

! dos_set_vector: points interrupt AL at the handler at CS:DX.
export dos_set_vector
dos_set_vector:
        seg     cs
        mov     [dos_data_segment],ds
        push    ds
        mov     bx,cs
        mov     ds,bx
        mov     ah,#$25
        int     $21
        pop     ds
        ret

! INT 23h: DOS calls it on the program's stack (SS is the data segment), with DS
! as the interrupted call had it.
break_handler:
        seg     cs
        mov     ax,[dos_data_segment]
        mov     ds,ax
        mov     es,ax
        cld
        call    _dos_break
        mov     ax,#$4C01
        int     $21

export _dos_install_break_handler
_dos_install_break_handler:
        mov     dx,#break_handler
        mov     al,#$23
        br      dos_set_vector

export _dos_system_query
_dos_system_query:
        push    bp
        push    si
        push    di
        mov     ax,#$06FF
        xor     bx,bx
        int     $15
        mov     ax,#0
        adc     ax,#0
        mov     [_dos_query_carry],ax
        mov     [_dos_query_bx],bx
        pop     di
        pop     si
        pop     bp
        ret

! Some BIOSes change BP, SI or DI in INT 10h: they are kept around every call.
export _bios_get_video_mode
_bios_get_video_mode:
        push    bp
        push    si
        push    di
        mov     ah,#$0F
        int     $10
        xor     ah,ah
        pop     di
        pop     si
        pop     bp
        ret

export _bios_set_video_mode
_bios_set_video_mode:
        mov     bx,sp
        mov     al,[bx+2]
        push    bp
        push    si
        push    di
        xor     ah,ah
        int     $10
        pop     di
        pop     si
        pop     bp
        ret

export _port_in
_port_in:
        mov     bx,sp
        mov     dx,[bx+2]
        in      al,dx
        xor     ah,ah
        ret

export _port_out
_port_out:
        mov     bx,sp
        mov     dx,[bx+2]
        mov     al,[bx+4]
        out     dx,al
        ret

export _interrupts_off
_interrupts_off:
        cli
        ret

export _interrupts_on
_interrupts_on:
        sti
        ret

export _bios_data_read
_bios_data_read:
        mov     bx,sp
        mov     bx,[bx+2]
        push    es
        mov     ax,#$0040
        mov     es,ax
        seg     es
        mov     al,[bx]
        xor     ah,ah
        pop     es
        ret

export _bios_data_write
_bios_data_write:
        mov     bx,sp
        mov     cl,[bx+4]
        mov     bx,[bx+2]
        push    es
        mov     ax,#$0040
        mov     es,ax
        seg     es
        mov     [bx],cl
        pop     es
        ret

export _video_read
_video_read:
        mov     bx,sp
        mov     bx,[bx+2]
        push    es
        mov     ax,#$B800
        mov     es,ax
        seg     es
        mov     al,[bx]
        xor     ah,ah
        pop     es
        ret

export _video_write
_video_write:
        mov     bx,sp
        mov     cl,[bx+4]
        mov     bx,[bx+2]
        push    es
        mov     ax,#$B800
        mov     es,ax
        seg     es
        mov     [bx],cl
        pop     es
        ret

! video_write_block(offset, bytes, length): one REP MOVSW from the program's data
! into display memory, and a MOVSB for an odd last byte.
export _video_write_block
_video_write_block:
        mov     bx,sp
        push    si
        push    di
        push    es
        mov     di,[bx+2]
        mov     si,[bx+4]
        mov     cx,[bx+6]
        mov     ax,#$B800
        mov     es,ax
        cld
        shr     cx,#1
        rep
        movsw
        adc     cx,cx
        rep
        movsb
        pop     es
        pop     di
        pop     si
        ret

! video_read_block(offset, bytes, length): the same from display memory into the
! program's data; DS points at display memory for the move, ES at the data.
export _video_read_block
_video_read_block:
        mov     bx,sp
        push    si
        push    di
        push    es
        push    ds
        mov     si,[bx+2]
        mov     di,[bx+4]
        mov     cx,[bx+6]
        mov     ax,ds
        mov     es,ax
        mov     ax,#$B800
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

export _console_wait_key
_console_wait_key:
        mov     ah,#$08
        int     $21
        ret

export _dos_put_character
_dos_put_character:
        mov     bx,sp
        mov     dl,[bx+2]
        mov     ah,#$02
        int     $21
        ret
#endasm
/* clang-format on */
