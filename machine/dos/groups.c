/* The drawing's inner loops in 8086 assembly: a group of eight pixels becomes one
   byte in each of the four planes. bcc's code for the same takes some 60
   instructions a pixel; these take four (8-bit), or six for two pixels (4-bit).

   8-bit: two tables in one 256-byte aligned area: each palette entry's colour
   number times four (offset 0 to 255), and for each of the eight pixel places of a
   group and each colour number the four plane bits at that place (offset 256 on, 64
   bytes a place, 4 a colour: blue, green, red, intensity), so that a pixel is its
   load, a look-up and two ORs into the group's plane bytes. A line of colour
   numbers takes the same loop with a first table that gives each byte's low four
   bits times four.

   4-bit: a stored byte holds two palette indices. The first table of its area gives
   the two pixels' colour numbers as one byte (the left one's in the high nibble);
   for each of the four pixel pairs of a group and each plane, a 256-byte table then
   gives that pair's two bits of the plane byte, so that two pixels are their load,
   a look-up and four ORs. */
#include <stdlib.h>

#include "machine/machine.h"

#define places 8
#define colour_table_size 256
#define place_table_size 64
#define tables_size (colour_table_size + places * place_table_size)
#define pixel_pairs 4
#define pair_table_size 256
#define runs_of_one_tables (colour_table_size + pixel_pairs * 4 * pair_table_size)
#define tables_4bit_size (runs_of_one_tables + 512)

/* Room to start each area on a 256-byte boundary: the look-ups change only the low
   byte of BX. The colour line's and the 4-bit areas come from the heap on their
   first use, so that a picture that needs neither does not clear them at start-up;
   without the memory the shared C draws those groups. */
static uint8_t table_area[tables_size + 255];
static uint8_t* tables;
static uint8_t* colour_tables;
static uint8_t* tables_4bit;
/* Their memory, taken before the drawing's reading takes what is left. */
static uint8_t* tables_4bit_area;
static uint8_t* colour_tables_area;
/* RLE4's tables of each byte's high nibble in the low four bits, and of the byte
   with its nibbles swapped: whatever the palette, made once. */
static uint8_t* nibble_tables;
/* The 4-bit palette's colour numbers, and whether the first 4-bit table has yet to
   be made from them: 4-bit tables are made on the first 4-bit row, so that other
   depths pay nothing for them. */
static uint8_t colours_4bit[16];
static int16_t tables_4bit_stale;
/* Whether the 4-bit tables for RLE4 runs of one have yet to be made. */
static int16_t runs_of_one_stale;

uint16_t dos_whole_groups_8bit(const uint8_t* pixels, uint16_t count, uint8_t* planes,
                               uint8_t* tables);
uint16_t dos_whole_groups_4bit(const uint8_t* pixels, uint16_t count, uint8_t* planes,
                               uint8_t* tables);
uint16_t dos_rle8_codes(const uint8_t* codes, uint16_t length, uint8_t* line, int16_t* column,
                        int16_t room);
uint16_t dos_rle8_ones(const uint8_t* codes, uint16_t groups, uint8_t* line, uint8_t* planes,
                       uint8_t* tables);
uint16_t dos_rle4_ones(const uint8_t* codes, uint16_t groups, uint8_t* planes, uint8_t* tables);
uint16_t dos_rle4_codes(const uint8_t* codes, uint16_t length, uint8_t* line, int16_t* column,
                        int16_t room, uint8_t* tables);

static uint8_t* page_of(uint8_t* area) {
    return (uint8_t*)(((uint16_t)area + 255) & 0xFF00);
}

/* An area of `size` bytes on a 256-byte boundary from the heap; 0 without memory. */
static uint8_t* heap_page(uint16_t size) {
    uint8_t* area = (uint8_t*)malloc((size_t)size + 255);
    return area == 0 ? 0 : page_of(area);
}

/* A palette entry's pair as its colour number: blue, green, red, intensity in bits
   0 to 3. */
static uint16_t colour_number(const uint16_t* pair) {
    return (uint16_t)((pair[1] & 1) | (pair[0] >> 8 & 1) << 1 | (pair[0] & 1) << 2 |
                      (pair[1] >> 8 & 1) << 3);
}

/* The 8-bit place tables, which do not depend on the palette. */
static void make_place_tables(void) {
    int16_t place;
    int16_t colour;
    uint8_t* at;
    tables = page_of(table_area);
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

/* The pair tables, indexed by two colour numbers, the left one high: a plane's two
   bits of them at each of the four pair places. */
static int16_t make_pair_tables(void) {
    int16_t plane;
    int16_t i;
    uint8_t bits;
    uint8_t* at;
    if (tables_4bit_area == 0) {
        tables_4bit_area = heap_page(tables_4bit_size);
    }
    if (tables_4bit_area == 0) {
        return 0;
    }
    tables_4bit = tables_4bit_area;
    for (plane = 0; plane < 4; ++plane) {
        at = tables_4bit + colour_table_size + plane * pair_table_size;
        for (i = 0; i < pair_table_size; ++i) {
            bits = (uint8_t)((i >> 4 >> plane & 1) << 1 | (i >> plane & 1));
            at[i] = (uint8_t)(bits << 6);
            at[i + 4 * pair_table_size] = (uint8_t)(bits << 4);
            at[i + 8 * pair_table_size] = (uint8_t)(bits << 2);
            at[i + 12 * pair_table_size] = bits;
        }
    }
    return 1;
}

void machine_colours_reduced(const uint16_t* pairs_8bit, const uint16_t* pairs_4bit) {
    int16_t entry;
    uint16_t red_green;
    uint16_t blue_intensity;
    if (tables == 0) {
        make_place_tables();
    }
    /* Inline rather than by colour_number: 256 calls cost every picture. */
    for (entry = 0; entry < 256; ++entry) {
        red_green = pairs_8bit[2 * entry];
        blue_intensity = pairs_8bit[2 * entry + 1];
        tables[entry] = (uint8_t)(((blue_intensity & 1) | (red_green >> 8 & 1) << 1 |
                                   (red_green & 1) << 2 | (blue_intensity >> 8 & 1) << 3) *
                                  4);
    }
    for (entry = 0; entry < 16; ++entry) {
        colours_4bit[entry] = (uint8_t)colour_number(pairs_4bit + 2 * entry);
    }
    tables_4bit_stale = 1;
    runs_of_one_stale = 1;
}

void machine_prepare_groups(int16_t depth, int16_t encoded) {
    int16_t i;
    if (encoded && colour_tables_area == 0) {
        colour_tables_area = heap_page(tables_size);
    }
    if (encoded && depth == 4 && nibble_tables == 0) {
        nibble_tables = heap_page(512);
        for (i = 0; nibble_tables != 0 && i < 256; ++i) {
            nibble_tables[i] = (uint8_t)(i >> 4);
            nibble_tables[i + 256] = (uint8_t)((i & 0x0F) << 4 | i >> 4);
        }
    }
    if (depth == 4 && tables_4bit_area == 0) {
        tables_4bit_area = heap_page(tables_4bit_size);
    }
}

int16_t machine_whole_groups_8bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    if (tables == 0 || count <= 0) {
        return 0;
    }
    return (int16_t)dos_whole_groups_8bit(pixels, (uint16_t)count, planes, tables);
}

int16_t machine_whole_groups_4bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    int16_t entry;
    if (tables == 0 || count <= 0) {
        return 0;
    }
    if (tables_4bit == 0 && !make_pair_tables()) {
        return 0;
    }
    if (tables_4bit_stale) {
        for (entry = 0; entry < 256; ++entry) {
            tables_4bit[entry] =
                (uint8_t)(colours_4bit[entry >> 4] << 4 | colours_4bit[entry & 0x0F]);
        }
        tables_4bit_stale = 0;
    }
    return (int16_t)dos_whole_groups_4bit(pixels, (uint16_t)count, planes, tables_4bit);
}

/* A colour line takes the 8-bit loop with the place tables copied behind a first
   table of each byte's low four bits times four. */
int16_t machine_whole_groups_colours(const uint8_t* colours, int16_t count, uint8_t* planes) {
    int16_t i;
    if (count <= 0) {
        return 0;
    }
    if (colour_tables == 0) {
        if (tables == 0) {
            make_place_tables();
        }
        if (colour_tables_area == 0) {
            colour_tables_area = heap_page(tables_size);
        }
        colour_tables = colour_tables_area;
        if (colour_tables == 0) {
            return 0;
        }
        for (i = 0; i < colour_table_size; ++i) {
            colour_tables[i] = (uint8_t)((i & 0x0F) * 4);
        }
        for (i = colour_table_size; i < tables_size; ++i) {
            colour_tables[i] = tables[i];
        }
    }
    return (int16_t)dos_whole_groups_8bit(colours, (uint16_t)count, planes, colour_tables);
}

int16_t machine_rle8_codes(const uint8_t* codes, int16_t length, uint8_t* line, int16_t* column,
                           int16_t room) {
    if (length < 2 || *column >= room) {
        return 0;
    }
    return (int16_t)dos_rle8_codes(codes, (uint16_t)length, line, column, room);
}

/* Eight runs of one a group, at most the whole groups of the codes and `groups`. */
int16_t machine_rle8_ones(const uint8_t* codes, int16_t length, uint8_t* line, uint8_t* planes,
                          int16_t groups) {
    if (tables == 0 || length < 16 || groups <= 0) {
        return 0;
    }
    if (groups > length / 16) {
        groups = (int16_t)(length / 16);
    }
    return (int16_t)dos_rle8_ones(codes, (uint16_t)groups, line, planes, tables);
}

/* Eight runs of one a group, at most the whole groups of the codes and `groups`.
   Behind the pair tables, made for each palette on its first RLE4 runs of one: a
   byte's high nibble's colour number in the high nibble and in the low one; the
   pair tables' first table, a stored byte's colours, comes with the first line
   drawn. */
int16_t machine_rle4_ones(const uint8_t* codes, int16_t length, uint8_t* planes, int16_t groups) {
    int16_t entry;
    uint8_t* runs_of_one;
    if (length < 16 || groups <= 0 || tables == 0 || (tables_4bit == 0 && !make_pair_tables())) {
        return 0;
    }
    if (runs_of_one_stale) {
        runs_of_one = tables_4bit + runs_of_one_tables;
        for (entry = 0; entry < 256; ++entry) {
            runs_of_one[entry] = (uint8_t)(colours_4bit[entry >> 4] << 4);
            runs_of_one[entry + 256] = colours_4bit[entry >> 4];
        }
        runs_of_one_stale = 0;
    }
    if (groups > length / 16) {
        groups = (int16_t)(length / 16);
    }
    return (int16_t)dos_rle4_ones(codes, (uint16_t)groups, planes, tables_4bit);
}

/* The loop stops at the byte that holds column room − 1 (or room − 2 where room
   is odd), so that the columns it compares in bytes are the ones asked for. */
int16_t machine_rle4_codes(const uint8_t* codes, int16_t length, uint8_t* line, int16_t* column,
                           int16_t room) {
    if (nibble_tables == 0) {
        return -1;
    }
    if (length < 2 || *column >> 1 >= room >> 1) {
        return 0;
    }
    return (int16_t)dos_rle4_codes(codes, (uint16_t)length, line, column, room, nibble_tables);
}

/* clang-format off */
#asm
        .text

! Each pixel at place n of its group: its palette index goes in BL straight from
! the row, with BH on the page of the tables; the first table gives its colour
! number times four, and the table of place n its plane bits, ORed into DL for
! blue, DH for green, CL for red and CH for intensity; the first pixel's set them.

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
        mov     bl,[si]
        mov     bl,[bx]
        mov     dx,[bx+256]
        mov     cx,[bx+258]
        mov     bl,[si+1]
        mov     bl,[bx]
        or      dx,[bx+320]
        or      cx,[bx+322]
        mov     bl,[si+2]
        mov     bl,[bx]
        or      dx,[bx+384]
        or      cx,[bx+386]
        mov     bl,[si+3]
        mov     bl,[bx]
        or      dx,[bx+448]
        or      cx,[bx+450]
        mov     bl,[si+4]
        mov     bl,[bx]
        or      dx,[bx+512]
        or      cx,[bx+514]
        mov     bl,[si+5]
        mov     bl,[bx]
        or      dx,[bx+576]
        or      cx,[bx+578]
        mov     bl,[si+6]
        mov     bl,[bx]
        or      dx,[bx+640]
        or      cx,[bx+642]
        mov     bl,[si+7]
        mov     bl,[bx]
        or      dx,[bx+704]
        or      cx,[bx+706]
        mov     [di],dl
        mov     [di+80],dh
        mov     [di+160],cl
        mov     [di+240],ch
        add     si,#8
        inc     di
        dec     bp
        jnz     next_group
groups_done:
        pop     di
        pop     si
        pop     bp
        mov     bx,sp
        mov     ax,[bx+4]
        ret
! dos_whole_groups_4bit with pixels, count, planes and tables: each stored byte
! goes in BL straight from the row, with BH on the page of the tables; the first table gives its two
! colour numbers as one byte, and the tables of its pixel pair (at 256 + 1024 n,
! one of 256 bytes a plane) that pair's bits of blue into DL, green DH, red CL and
! intensity CH. The first pair sets the plane bytes, the other three OR into them.
export _dos_whole_groups_4bit
_dos_whole_groups_4bit:
        push    bp
        push    si
        push    di
        mov     bx,sp
        mov     si,[bx+8]
        mov     bp,[bx+10]
        mov     di,[bx+12]
        mov     bx,[bx+14]
        cld
next_group_4bit:
        mov     bl,[si]
        mov     bl,[bx]
        mov     dl,[bx+256]
        mov     dh,[bx+512]
        mov     cl,[bx+768]
        mov     ch,[bx+1024]
        mov     bl,[si+1]
        mov     bl,[bx]
        or      dl,[bx+1280]
        or      dh,[bx+1536]
        or      cl,[bx+1792]
        or      ch,[bx+2048]
        mov     bl,[si+2]
        mov     bl,[bx]
        or      dl,[bx+2304]
        or      dh,[bx+2560]
        or      cl,[bx+2816]
        or      ch,[bx+3072]
        mov     bl,[si+3]
        mov     bl,[bx]
        or      dl,[bx+3328]
        or      dh,[bx+3584]
        or      cl,[bx+3840]
        or      ch,[bx+4096]
        mov     [di],dl
        mov     [di+80],dh
        mov     [di+160],cl
        mov     [di+240],ch
        add     si,#4
        inc     di
        dec     bp
        jnz     next_group_4bit
groups_4bit_done:
        pop     di
        pop     si
        pop     bp
        mov     bx,sp
        mov     ax,[bx+4]
        ret

! dos_rle8_codes with codes, length, line, column (its address) and room: SI on
! the codes, DX on their last byte, DI on the line at the column, BP on the line
! at room, ES on the data segment for the string instructions (as it was, after).
! A run of one stores its byte, and the runs of one after it go through a loop of
! six instructions a code, bounded once by the whole codes and the room left, so
! that it ends at the end of one or the other; a longer run is REP STOSB, an
! absolute stretch REP MOVSB and a step over its padding byte.
export _dos_rle8_codes
_dos_rle8_codes:
        push    bp
        push    si
        push    di
        push    es
        push    ds
        pop     es
        mov     bx,sp
        mov     si,[bx+10]
        mov     dx,[bx+12]
        add     dx,si
        dec     dx
        mov     di,[bx+14]
        mov     bp,di
        add     bp,[bx+18]
        mov     bx,[bx+16]
        add     di,[bx]
        cld
        xor     cx,cx
rle_next:
        cmp     si,dx
        jae     rle_done
        lodsw
        dec     al
        jnz     rle_not_one
        mov     [di],ah
        inc     di
        call    rle_ones_bound
        jcxz    rle_ones_done
rle_one:
        lodsw
        dec     al
        jnz     rle_ones_end
        mov     [di],ah
        inc     di
        loop    rle_one
rle_ones_done:
        jmp     rle_done
rle_ones_end:
        xor     ch,ch
rle_not_one:
        inc     al
        jz      rle_escape
        mov     cl,al
        mov     al,ah
        rep
        stosb
        cmp     di,bp
        jb      rle_next
        jmp     rle_done
rle_escape:
        cmp     ah,#3
        jb      rle_back
        mov     cl,ah
        mov     bx,cx
        inc     bx
        and     bl,#$FE
        mov     ax,dx
        sub     ax,si
        inc     ax
        cmp     ax,bx
        jb      rle_back
        sub     bx,cx
        rep
        movsb
        add     si,bx
        cmp     di,bp
        jb      rle_next
        jmp     rle_done
rle_back:
        sub     si,#2
rle_done:
        mov     bx,sp
        mov     ax,di
        sub     ax,[bx+14]
        mov     bx,[bx+16]
        mov     [bx],ax
        mov     bx,sp
        mov     ax,si
        sub     ax,[bx+10]
        pop     es
        pop     di
        pop     si
        pop     bp
        ret
! The runs of one a loop may take without a check: CX the fewer of the whole codes
! from SI to DX and the room from DI to BP, as each takes two bytes and a pixel.
rle_ones_bound:
        mov     cx,dx
        sub     cx,si
        inc     cx
        shr     cx,#1
        mov     ax,bp
        sub     ax,di
        cmp     ax,cx
        jae     rle_ones_bounded
        mov     cx,ax
rle_ones_bounded:
        ret
! dos_rle4_codes with codes, length, line, column, room and tables: as
! dos_rle8_codes, into a line of two pixels a byte, the left one high, where a
! byte whose right pixel is not set yet holds 0 in its low nibble; BP on the line's
! byte of column room (rounded down to an even column), BX on the page of the tables:
! [BX] a byte's high nibble in its low four bits, [BX+256] the byte with its
! nibbles swapped. The loop is written twice, for a column that starts a byte
! (even) and one that ends it (odd), so that the parity is where the code runs
! rather than a test a code. At an even column a run is REP STOSB of its byte and
! an absolute stretch REP MOVSB of its bytes; at an odd one a run's first pixel
! ends the byte and the rest is REP STOSB of the swapped byte, and a stretch's
! bytes are each a word shifted by four. Runs of one after a run of one that ends
! a byte go two codes a byte through a loop bounded as in dos_rle8_codes.
export _dos_rle4_codes
_dos_rle4_codes:
        push    bp
        push    si
        push    di
        push    es
        push    ds
        pop     es
        mov     bx,sp
        mov     si,[bx+10]
        mov     dx,[bx+12]
        add     dx,si
        dec     dx
        mov     di,[bx+14]
        mov     bp,[bx+18]
        shr     bp,#1
        add     bp,di
        mov     ax,[bx+16]
        mov     bx,[bx+20]
        xchg    bx,ax
        mov     cx,[bx]
        mov     bx,ax
        cld
        shr     cx,#1
        jc      rle4_start_odd
        add     di,cx
        xor     cx,cx
        jmp     rle4_even
rle4_start_odd:
        add     di,cx
        xor     cx,cx
        jmp     rle4_odd
rle4_even:
        cmp     si,dx
        jae     rle4_even_done
        lodsw
rle4_even_code:
        mov     cl,al
        jcxz    rle4_even_escape
        mov     al,ah
        shr     cx,#1
        rep
        stosb
        jc      rle4_even_half
        cmp     di,bp
        jb      rle4_even
        jmp     rle4_even_done
! The run's last pixel is AL's high nibble, in a byte of its own.
rle4_even_half:
        and     al,#$F0
        mov     [di],al
        cmp     di,bp
        jae     rle4_odd_done
rle4_odd:
        cmp     si,dx
        jae     rle4_odd_done
        lodsw
rle4_odd_code:
        mov     cl,al
        jcxz    rle4_odd_escape
        mov     bl,ah
        mov     al,[bx]
        or      [di],al
        inc     di
        mov     al,[bx+256]
        shr     cx,#1
        jnc     rle4_odd_even_count
        jcxz    rle4_odd_one
        rep
        stosb
        cmp     di,bp
        jb      rle4_even
        jmp     rle4_even_done
! An even count from an odd column: the bytes after the first pixel, and the last
! pixel, the low nibble of the run, in a byte of its own.
rle4_odd_even_count:
        dec     cx
        rep
        stosb
        jmp     rle4_even_half
rle4_odd_one:
        cmp     di,bp
        jae     rle4_even_done
        cmp     byte ptr [si],#1
        jne     rle4_even
        br      rle4_ones
rle4_even_escape:
        br      rle4_even_stretch
rle4_odd_escape:
        br      rle4_odd_stretch
rle4_even_back:
        sub     si,#2
rle4_even_done:
        xor     ax,ax
        jmp     rle4_end
rle4_odd_back:
        sub     si,#2
rle4_odd_done:
        mov     ax,#1
rle4_end:
        mov     bx,sp
        sub     di,[bx+14]
        shl     di,#1
        add     ax,di
        mov     di,[bx+16]
        mov     [di],ax
        mov     ax,si
        sub     ax,[bx+10]
        pop     es
        pop     di
        pop     si
        pop     bp
        ret
! An absolute stretch from an even column.
rle4_even_stretch:
        cmp     ah,#3
        jb      rle4_even_back
        mov     cl,ah
        call    rle4_stretch_end
        cmp     ax,dx
        ja      rle4_even_back
        inc     ax
        shr     cx,#1
        rep
        movsb
        jc      rle4_even_stretch_half
        mov     si,ax
        cmp     di,bp
        jae     rle4_even_done
        br      rle4_even
rle4_even_stretch_half:
        mov     cl,[si]
        and     cl,#$F0
        mov     [di],cl
        mov     si,ax
        cmp     di,bp
        jae     rle4_odd_done
        br      rle4_odd
! From an odd column: the first pixel ends the byte, and each byte after it is the
! low nibble of one byte of the stretch and the high nibble of the next.
rle4_odd_stretch:
        cmp     ah,#3
        jb      rle4_odd_back
        mov     cl,ah
        call    rle4_stretch_end
        cmp     ax,dx
        ja      rle4_odd_back
        inc     ax
        push    dx
        push    ax
        push    cx
        mov     dx,cx
        dec     dx
        shr     dx,#1
        mov     cl,#4
        mov     al,[si]
        shr     al,cl
        or      [di],al
        inc     di
        or      dx,dx
        jz      rle4_shifted_done
rle4_shifted:
        mov     ax,[si]
        inc     si
        xchg    al,ah
        shr     ax,cl
        stosb
        dec     dx
        jnz     rle4_shifted
rle4_shifted_done:
        pop     cx
        test    cl,#1
        jnz     rle4_shifted_even
        mov     al,[si]
        mov     cl,#4
        shl     al,cl
        mov     [di],al
        pop     si
        pop     dx
        cmp     di,bp
        jae     rle4_odd_stop
        br      rle4_odd
rle4_shifted_even:
        pop     si
        pop     dx
        cmp     di,bp
        jae     rle4_even_stop
        br      rle4_even
! Runs of one from an even column, two codes a byte.
rle4_ones:
        mov     cx,dx
        sub     cx,si
        inc     cx
        shr     cx,#1
        shr     cx,#1
        mov     ax,bp
        sub     ax,di
        cmp     ax,cx
        jae     rle4_pairs_bounded
        mov     cx,ax
rle4_pairs_bounded:
        jcxz    rle4_pairs_none
        push    dx
rle4_pair:
        lodsw
        dec     al
        jnz     rle4_pair_first
        and     ah,#$F0
        mov     dl,ah
        lodsw
        dec     al
        jnz     rle4_pair_second
        mov     bl,ah
        mov     al,[bx]
        or      al,dl
        stosb
        loop    rle4_pair
        pop     dx
        cmp     di,bp
        jae     rle4_even_stop
rle4_pairs_none:
        br      rle4_even
rle4_pair_first:
        pop     dx
        inc     al
        xor     ch,ch
        br      rle4_even_code
rle4_pair_second:
        mov     [di],dl
        pop     dx
        inc     al
        xor     ch,ch
        br      rle4_odd_code
rle4_even_stop:
        br      rle4_even_done
rle4_odd_stop:
        br      rle4_odd_done
! AX the last byte of an absolute stretch of CX pixels whose data starts at SI,
! with the padding that keeps the codes on even bytes.
rle4_stretch_end:
        mov     ax,cx
        inc     ax
        shr     ax,#1
        inc     ax
        and     al,#$FE
        add     ax,si
        dec     ax
        ret
! dos_rle8_ones with codes, groups, line, planes and tables: each group of eight
! runs of one, its palette indices (the odd bytes of the codes) copied to the line at DI
! and its plane bytes made as dos_whole_groups_8bit makes them, to planes at BP;
! the count of groups left in memory, since the registers hold the rest. Stops at
! a code that is not a run of one; returns the groups made.
export _dos_rle8_ones
_dos_rle8_ones:
        push    bp
        push    si
        push    di
        mov     bx,sp
        mov     si,[bx+8]
        mov     ax,[bx+10]
        mov     [ones_left],ax
        mov     di,[bx+12]
        mov     bp,[bx+14]
        mov     bx,[bx+16]
        jmp     next_ones
ones_stop_early:
        br      ones_stop
next_ones:
        cmp     byte ptr [si],#1
        jne     ones_stop_early
        mov     bl,[si+1]
        mov     [di],bl
        mov     bl,[bx]
        mov     dx,[bx+256]
        mov     cx,[bx+258]
        cmp     byte ptr [si+2],#1
        jne     ones_stop_early
        mov     bl,[si+3]
        mov     [di+1],bl
        mov     bl,[bx]
        or      dx,[bx+320]
        or      cx,[bx+322]
        cmp     byte ptr [si+4],#1
        jne     ones_stop_early
        mov     bl,[si+5]
        mov     [di+2],bl
        mov     bl,[bx]
        or      dx,[bx+384]
        or      cx,[bx+386]
        cmp     byte ptr [si+6],#1
        jne     ones_stop_early
        mov     bl,[si+7]
        mov     [di+3],bl
        mov     bl,[bx]
        or      dx,[bx+448]
        or      cx,[bx+450]
        cmp     byte ptr [si+8],#1
        jne     ones_stop
        mov     bl,[si+9]
        mov     [di+4],bl
        mov     bl,[bx]
        or      dx,[bx+512]
        or      cx,[bx+514]
        cmp     byte ptr [si+10],#1
        jne     ones_stop
        mov     bl,[si+11]
        mov     [di+5],bl
        mov     bl,[bx]
        or      dx,[bx+576]
        or      cx,[bx+578]
        cmp     byte ptr [si+12],#1
        jne     ones_stop
        mov     bl,[si+13]
        mov     [di+6],bl
        mov     bl,[bx]
        or      dx,[bx+640]
        or      cx,[bx+642]
        cmp     byte ptr [si+14],#1
        jne     ones_stop
        mov     bl,[si+15]
        mov     [di+7],bl
        mov     bl,[bx]
        or      dx,[bx+704]
        or      cx,[bx+706]
        mov     [bp],dl
        mov     [bp+80],dh
        mov     [bp+160],cl
        mov     [bp+240],ch
        add     si,#16
        add     di,#8
        inc     bp
        dec     word ptr [ones_left]
        jz      ones_stop
        br      next_ones
ones_stop:
        mov     bx,sp
        mov     ax,bp
        sub     ax,[bx+14]
        pop     di
        pop     si
        pop     bp
        ret
! dos_rle4_ones with codes, groups, planes and tables (the 4-bit ones): each group
! of eight runs of one, two codes a pixel pair: the tables behind the pair tables
! give the high nibble of the first code as a colour number in the high nibble and
! of the second in the low one, the pair tables their plane bits, as
! dos_whole_groups_4bit takes them. Stops at a code that is not a run of one;
! returns the groups made.
export _dos_rle4_ones
_dos_rle4_ones:
        push    bp
        push    si
        push    di
        mov     bx,sp
        mov     si,[bx+8]
        mov     ax,[bx+10]
        mov     [ones_left],ax
        mov     bp,[bx+12]
        mov     bx,[bx+14]
        jmp     next_ones_4bit
ones_4bit_stop_early:
        br      ones_4bit_stop
next_ones_4bit:
        cmp     byte ptr [si],#1
        jne     ones_4bit_stop_early
        cmp     byte ptr [si+2],#1
        jne     ones_4bit_stop_early
        mov     bl,[si+1]
        mov     al,[bx+4352]
        mov     bl,[si+3]
        or      al,[bx+4608]
        mov     bl,al
        mov     dl,[bx+256]
        mov     dh,[bx+512]
        mov     cl,[bx+768]
        mov     ch,[bx+1024]
        cmp     byte ptr [si+4],#1
        jne     ones_4bit_stop_early
        cmp     byte ptr [si+6],#1
        jne     ones_4bit_stop_early
        mov     bl,[si+5]
        mov     al,[bx+4352]
        mov     bl,[si+7]
        or      al,[bx+4608]
        mov     bl,al
        or      dl,[bx+1280]
        or      dh,[bx+1536]
        or      cl,[bx+1792]
        or      ch,[bx+2048]
        cmp     byte ptr [si+8],#1
        jne     ones_4bit_stop
        cmp     byte ptr [si+10],#1
        jne     ones_4bit_stop
        mov     bl,[si+9]
        mov     al,[bx+4352]
        mov     bl,[si+11]
        or      al,[bx+4608]
        mov     bl,al
        or      dl,[bx+2304]
        or      dh,[bx+2560]
        or      cl,[bx+2816]
        or      ch,[bx+3072]
        cmp     byte ptr [si+12],#1
        jne     ones_4bit_stop
        cmp     byte ptr [si+14],#1
        jne     ones_4bit_stop
        mov     bl,[si+13]
        mov     al,[bx+4352]
        mov     bl,[si+15]
        or      al,[bx+4608]
        mov     bl,al
        or      dl,[bx+3328]
        or      dh,[bx+3584]
        or      cl,[bx+3840]
        or      ch,[bx+4096]
        mov     [bp],dl
        mov     [bp+80],dh
        mov     [bp+160],cl
        mov     [bp+240],ch
        add     si,#16
        inc     bp
        dec     word ptr [ones_left]
        jz      ones_4bit_stop
        br      next_ones_4bit
ones_4bit_stop:
        mov     bx,sp
        mov     ax,bp
        sub     ax,[bx+12]
        pop     di
        pop     si
        pop     bp
        ret
        .bss
ones_left:
        .blkw   1
        .text
#endasm
                                                       /* clang-format on */
