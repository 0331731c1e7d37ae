/* The programs' streams on DOS, in place of the C library's buffered ones: each
   stream is a DOS handle with no buffer of its own. The programs read and write
   their files in blocks they size themselves (whole sectors for a floppy), so a
   buffer would only add a copy, and the library's streams, its formatted output
   and the 32-bit number conversions behind them are some 4 KB of each .COM file
   that a floppy has to load. Each fread or fwrite is one DOS call of the size
   asked for; a message goes to standard error in one write. A stream is moved by
   its handle (machine/dos/file_read.c). The handles come from the C library's
   open, read, write and close, which set _doserrno from DOS's extended error on a
   failure. */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "machine/types.h"

/* A message is gathered and written in one call, each "\n" as carriage return
   and line feed; one longer than the room goes out in pieces. */
#define message_room 256

/* A stream in use has a mode of __MODE_READ or __MODE_WRITE. */
FILE stderr[1] = {{0, 0, 0, 0, 0, 2, __MODE_WRITE}};
/* The bitmap or plane image file and the export's temporary file. */
static FILE streams[2];

/* The message being gathered, and whether a write of it failed. */
static char message[message_room];
static uint16_t message_length;
static int message_failed;

static void write_message(FILE* stream) {
    if (write(stream->fd, message, message_length) != message_length) {
        message_failed = 1;
    }
    message_length = 0;
}

static void add_character(FILE* stream, char character) {
    if (message_length + 2 > message_room) {
        write_message(stream);
    }
    if (character == '\n') {
        message[message_length++] = '\r';
    }
    message[message_length++] = character;
}

static void add_text(FILE* stream, const char* text) {
    while (*text != 0) {
        add_character(stream, *text++);
    }
}

/* Returns 0, or EOF when a write failed. */
static int end_message(FILE* stream) {
    write_message(stream);
    if (message_failed) {
        message_failed = 0;
        return EOF;
    }
    return 0;
}

/* "rb" reads a file; "wb" creates it, or empties the one there. */
FILE* fopen(char* name, char* mode) {
    FILE* stream = streams[0].mode == 0 ? &streams[0] : &streams[1];
    if (stream->mode != 0) {
        return 0;
    }
    if (mode[0] == 'w') {
        stream->fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        stream->mode = __MODE_WRITE;
    } else {
        stream->fd = open(name, O_RDONLY);
        stream->mode = __MODE_READ;
    }
    if (stream->fd < 0) {
        stream->mode = 0;
        return 0;
    }
    return stream;
}

int fclose(FILE* stream) {
    int result = close(stream->fd);
    stream->mode = 0;
    return result < 0 ? EOF : 0;
}

/* The streams have no buffer to set. */
int setvbuf(FILE* stream, char* buffer, int mode, size_t size) {
    (void)stream;
    (void)buffer;
    (void)mode;
    (void)size;
    return 0;
}

/* One read call: fewer bytes than asked are the end of the file. */
size_t fread(void* bytes, size_t size, size_t count, FILE* stream) {
    size_t want = size * count;
    size_t got;
    if (want == 0) {
        return 0;
    }
    got = read(stream->fd, (char*)bytes, want);
    if (got == (size_t)-1) {
        stream->mode |= __MODE_ERR;
        return 0;
    }
    if (got < want) {
        stream->mode |= __MODE_EOF;
    }
    return got / size;
}

/* One write call: DOS writes fewer bytes than asked, without an error, only when
   the disk is full. */
size_t fwrite(void* bytes, size_t size, size_t count, FILE* stream) {
    size_t got;
    if (size * count == 0) {
        return 0;
    }
    got = write(stream->fd, (char*)bytes, size * count);
    if (got == (size_t)-1) {
        stream->mode |= __MODE_ERR;
        return 0;
    }
    return got / size;
}

int fputs(char* text, FILE* stream) {
    add_text(stream, text);
    return end_message(stream);
}

/* The messages' formats: text and %s. */
int fprintf(FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    for (; *format != 0; ++format) {
        if (format[0] == '%' && format[1] == 's') {
            add_text(stream, va_arg(arguments, const char*));
            ++format;
        } else {
            add_character(stream, *format);
        }
    }
    va_end(arguments);
    return end_message(stream);
}
