/* The 8-bit drawing's inner loop in 8086 assembly: eight palette indices become one
   byte in each of the four planes. bcc's code for the same takes some 60
   instructions a pixel; this takes five, by two tables in one 256-byte aligned area:
   each palette entry's colour number times four (offset 0 to 255), and for each of
   the eight pixel places of a group and each colour number the four plane bits at
   that place (offset 256 on, 64 bytes a place, 4 a colour: blue, green, red,
   intensity), so that a pixel is a load, two look-ups and two ORs into the group's
   plane bytes. */
#include "machine/machine.h"

#define places 8
#define colour_table_size 256
#define place_table_size 64
#define tables_size (colour_table_size + places * place_table_size)

/* Room to start the tables on a 256-byte boundary: the look-ups change only the
   low byte of BX. */
static uint8_t table_area[tables_size + 255];
static uint8_t* tables;

uint16_t dos_whole_groups_8bit(const uint8_t* pixels, uint16_t count, uint8_t* planes,
                               uint8_t* tables);

/* `pairs` holds two 16-bit values an entry: red in bit 0 and green in bit 8 of the
   first, blue in bit 0 and intensity in bit 8 of the second. */
void machine_colours_reduced(const uint16_t* pairs) {
    int16_t entry;
    int16_t place;
    int16_t colour;
    uint8_t* at;
    uint16_t red_green;
    uint16_t blue_intensity;
    if (tables == 0) {
        tables = (uint8_t*)(((uint16_t)table_area + 255) & 0xFF00);
        for (place = 0; place < places; ++place) {
            for (colour = 0; colour < 16; ++colour) {
                at = tables + colour_table_size + place * place_table_size + colour * 4;
                at[0] = (uint8_t)((colour & 1) << (7 - place));
                at[1] = (uint8_t)((colour >> 1 & 1) << (7 - place));
                at[2] = (uint8_t)((colour >> 2 & 1) << (7 - place));
                at[3] = (uint8_t)((colour >> 3 & 1) << (7 - place));
            }
        }
    }
    for (entry = 0; entry < 256; ++entry) {
        red_green = pairs[2 * entry];
        blue_intensity = pairs[2 * entry + 1];
        tables[entry] = (uint8_t)(((blue_intensity & 1) | (red_green >> 8 & 1) << 1 |
                                   (red_green & 1) << 2 | (blue_intensity >> 8 & 1) << 3) *
                                  4);
    }
}

int16_t machine_whole_groups_8bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    if (tables == 0 || count <= 0) {
        return 0;
    }
    return (int16_t)dos_whole_groups_8bit(pixels, (uint16_t)count, planes, tables);
}

/* clang-format off */
#asm
        .text

! Each pixel at place n of its group: its palette index goes in BL, with BH on
! the page of the tables; the first table gives its colour number times four, and
! the table of place n its plane bits, ORed into DL for blue, DH for green, CL for
! red and CH for intensity.

! dos_whole_groups_8bit with pixels, count, planes and tables: the plane bytes of
! each group go to planes at offsets 0, 80, 160 and 240 past the place of the group.
export _dos_whole_groups_8bit
_dos_whole_groups_8bit:
        push    bp
        push    si
        push    di
        mov     bx,sp
        mov     si,[bx+8]
        mov     bp,[bx+10]
        mov     di,[bx+12]
        mov     bx,[bx+14]
        cld
next_group:
        xor     dx,dx
        xor     cx,cx
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+256]
        or      cx,[bx+258]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+320]
        or      cx,[bx+322]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+384]
        or      cx,[bx+386]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+448]
        or      cx,[bx+450]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+512]
        or      cx,[bx+514]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+576]
        or      cx,[bx+578]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+640]
        or      cx,[bx+642]
        lodsb
        mov     bl,al
        mov     bl,[bx]
        or      dx,[bx+704]
        or      cx,[bx+706]
        mov     [di],dl
        mov     [di+80],dh
        mov     [di+160],cl
        mov     [di+240],ch
        inc     di
        dec     bp
        jz      groups_done
        br      next_group
groups_done:
        pop     di
        pop     si
        pop     bp
        mov     bx,sp
        mov     ax,[bx+4]
        ret
#endasm
/* clang-format on */
