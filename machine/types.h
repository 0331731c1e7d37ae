/* The fixed-width integers of both builds: the host's <stdint.h>, and for the 8086
   (bcc, small model: 16-bit int, 32-bit long) the same names made by hand. Also the
   type of a file position, and the largest block the programs read at once, which
   differ between the two because a DOS program's data shares one 64 KiB segment.
   Shared code is written in the common subset of C89 and C++. */
#ifndef MACHINE_TYPES_H
#define MACHINE_TYPES_H

#ifdef __BCC__

/* bcc's compiler has no const qualifier: the shared code's const is for the host's
   compiler, which checks it. */
#define const

typedef unsigned char uint8_t;
typedef signed char int8_t;
typedef unsigned int uint16_t;
typedef int int16_t;
typedef unsigned long uint32_t;
typedef long int32_t;

/* DOS files stay below 2 GiB: a position is a long. */
typedef long FileOffset;
#define file_offset_max 0x7FFFFFFFL

/* A read of this many bytes leaves room in the segment for everything else. */
#define read_block_size 512

/* The most a bitmap's block of file bytes takes, when the data segment has room:
   the C library takes a size of 32 KB or more to malloc or read as a negative
   int. */
#define input_block_most 30720L

/* bcc keeps a local out of memory only when it is a pointer declared register (in
   SI or DI): the innermost loops walk their bytes that way. */
#define in_register register

#else

#include <stdint.h>

/* Bitmaps up to the format's 4 GiB and the rows such a header can place past it. */
typedef int64_t FileOffset;
#define file_offset_max INT64_MAX

#define read_block_size 65536L

#define input_block_most 65536L

/* C++ has no register storage class; the host's compiler chooses for itself. */
#define in_register

#endif

#endif
