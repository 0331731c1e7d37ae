/* Reading the bitmap file. A file with a size is moved on by seeking and read at an
   offset by the machine's own call, or through its block; a forward stream counts
   what it has read. */
#include "viewer/bitmap_input.h"

#include <stdlib.h>
#include <string.h>

#include "machine/file_read.h"
#include "machine/system_error.h"

/* The smallest block worth a fill of its own, and the steps a block shrinks by
   when memory is short. */
#define block_least 1024L
#define block_step 1024L
/* What the drawing may still need once the block is taken: of the stack (rows,
   line planes and the C library's calls) and of the heap (the machine's tables
   for the depth), a few KB. */
#define drawing_room 10240L

/* What a skip on a forward stream reads into and drops. */
static uint8_t discard[read_block_size];

void input_open(BitmapInput* input, FILE* stream) {
    input->stream = stream;
    input->size = file_size(stream);
    input->position = 0;
    input->error = 0;
    input->kept = 0;
    input->mapping.bytes = 0;
    input->mapping.size = 0;
    input->block = 0;
    input->block_size = 0;
    input->block_length = 0;
    input->block_start = 0;
    input->step = 0;
    if (input->size != file_size_unknown) {
        file_map(stream, &input->mapping);
    }
    /* Taken at once, so that the headers and the colour table come in the first
       fill with the rows after them. */
    input_take_block(input, (FileOffset)0);
}

void input_close(BitmapInput* input) {
    file_unmap(&input->mapping);
    free(input->block);
    input->block = 0;
    fclose(input->stream);
}

/* 1 when `size` bytes can be had with `room` more behind them (each below 32 KB,
   as the C library's malloc takes them). */
static int16_t memory_left(int32_t size, int32_t room) {
    void* block = malloc((size_t)size);
    void* behind = block != 0 ? malloc((size_t)room) : 0;
    const int16_t left = behind != 0;
    free(behind);
    free(block);
    return left;
}

/* The largest block that leaves the drawing its room, 0 when even the smallest
   does not fit. Given back before the export, it leaves the export's plane buffer
   room in its place. */
static int32_t block_size_left(void) {
    int32_t size;
    for (size = input_block_most; size >= block_least; size -= block_step) {
        if (memory_left(size, drawing_room)) {
            return size;
        }
    }
    return 0;
}

void input_take_block(BitmapInput* input, FileOffset step) {
    int32_t size;
    input->step = step;
    if (input->block != 0 || input->mapping.bytes != 0 || input->size == file_size_unknown) {
        return;
    }
    size = block_size_left();
    input->block = size > 0 ? (uint8_t*)malloc((size_t)size) : 0;
    input->block_size = input->block != 0 ? size : 0;
    input->block_length = 0;
    input->block_start = 0;
}

static FileOffset sector_below(FileOffset position) {
    return position - position % input_sector_size;
}

static FileOffset sector_above(FileOffset position) {
    return sector_below(position + input_sector_size - 1);
}

/* Fills the block with whole sectors around the `length` bytes at `position`
   (fewer than the block holds): on from them when the reads go forward, back
   from them when they go back, and no more than they take when the next read
   lies further on than a block reaches. */
static void fill_block(BitmapInput* input, FileOffset position, int32_t length) {
    const FileOffset size = (FileOffset)input->block_size;
    const FileOffset step = input->step;
    FileOffset start = sector_below(position);
    FileOffset end = start + size;
    int error;
    if (step < 0 && -step < size) {
        end = sector_above(position + length);
        /* Never past the read's own first sector, though its sectors outgrow the
           block: the block then holds its start and the rest is read on. */
        if (end - size < start) {
            start = end - size > 0 ? end - size : 0;
        }
    } else if (step >= size || -step >= size) {
        end = sector_above(position + length);
    }
    if (end - start > size) {
        end = start + size;
    }
    if (end > input->size) {
        end = input->size;
    }
    input->block_start = start;
    input->block_length =
        file_read_at(input->stream, start, input->block, (int32_t)(end - start), &error);
    if (error != 0 && input->error == 0) {
        input->error = error;
    }
}

const uint8_t* input_block_bytes(BitmapInput* input, FileOffset position, int32_t length) {
    FileOffset end = position + length;
    if (input->block == 0 || length >= input->block_size || end > input->size) {
        return 0;
    }
    if (position < input->block_start || end > input->block_start + input->block_length) {
        fill_block(input, position, length);
        if (position < input->block_start || end > input->block_start + input->block_length) {
            return 0;
        }
    }
    input->position = end;
    return input->block + (size_t)(position - input->block_start);
}

const uint8_t* input_block_from(BitmapInput* input, int32_t* length) {
    const FileOffset at = input->position;
    FileOffset held;
    if (input->block == 0) {
        return 0;
    }
    held = input->block_start + input->block_length - at;
    if ((at < input->block_start || held <= 0) && at < input->size) {
        fill_block(input, at, input->block_size);
        held = input->block_start + input->block_length - at;
    }
    if (at < input->block_start || held <= 0) {
        *length = 0;
        return input->block;
    }
    *length = (int32_t)held;
    input->position = at + held;
    return input->block + (size_t)(at - input->block_start);
}

/* A read of a file through its block: what the block holds is copied, the rest
   filled first, a read as large as the block goes straight to the file. */
static int32_t read_through_block(BitmapInput* input, FileOffset position, uint8_t* bytes,
                                  int32_t length) {
    int32_t got = 0;
    int32_t part;
    int error;
    FileOffset at;
    while (got < length && position + got < input->size) {
        at = position + got;
        if (at < input->block_start || at >= input->block_start + input->block_length) {
            if (length - got >= input->block_size) {
                got += file_read_at(input->stream, at, bytes + got, length - got, &error);
                if (error != 0 && input->error == 0) {
                    input->error = error;
                }
                break;
            }
            fill_block(input, at, length - got);
            if (at >= input->block_start + input->block_length) {
                break;
            }
        }
        part = (int32_t)(input->block_start + input->block_length - at);
        if (part > length - got) {
            part = length - got;
        }
        memcpy(bytes + got, input->block + (size_t)(at - input->block_start), (size_t)part);
        got += part;
    }
    input->position = position + got;
    return got;
}

/* A read from the mapped file, which moves the place the input stands at: the bytes
   read, or -1 when the file has shrunk under the mapping, which is then gone, and
   the read is for the stream. */
static int32_t read_mapped(BitmapInput* input, FileOffset position, uint8_t* bytes,
                           int32_t length) {
    const int32_t got = file_copy_mapped(&input->mapping, position, bytes, length);
    input->position = got >= 0 ? position + got : -1;
    return got;
}

/* Keeps what a forward stream reads near its start. */
static void keep(BitmapInput* input, const uint8_t* bytes, int32_t got) {
    int32_t i;
    for (i = 0; i < got && input->position + i < input_kept_size; ++i) {
        if (input->position + i == input->kept) {
            input->start[input->kept++] = bytes[i];
        }
    }
}

int32_t input_read(BitmapInput* input, uint8_t* bytes, int32_t length) {
    const FileOffset position = input->position;
    int32_t got;
    if (input->block != 0) {
        return read_through_block(input, position, bytes, length);
    }
    if (input->mapping.bytes != 0) {
        got = read_mapped(input, position, bytes, length);
        if (got >= 0) {
            return got;
        }
        /* The stream has not moved while the mapping was read: it goes there now. */
        if (input_seek(input, position) != 0) {
            return 0;
        }
    }
    got = (int32_t)fread(bytes, 1, (size_t)length, input->stream);
    if (ferror(input->stream) && input->error == 0) {
        input->error = failed_call_error();
    }
    if (input->size == file_size_unknown) {
        keep(input, bytes, got);
    }
    if (input->position >= 0) {
        input->position += got;
    }
    return got;
}

int input_skip(BitmapInput* input, FileOffset count) {
    int32_t part;
    if (input->size != file_size_unknown) {
        return input_seek(input, input->position + count);
    }
    while (count > 0) {
        part = count < read_block_size ? (int32_t)count : (int32_t)read_block_size;
        if (input_read(input, discard, part) < part) {
            return input->error;
        }
        count -= part;
    }
    return 0;
}

int input_seek(BitmapInput* input, FileOffset position) {
    int error;
    if (input->mapping.bytes != 0 || input->block != 0) {
        input->position = position;
        return 0;
    }
    if (input->size == file_size_unknown) {
        if (position < input->position) {
            input->error = ESPIPE;
            return ESPIPE;
        }
        return input_skip(input, position - input->position);
    }
    error = file_seek(input->stream, position);
    if (error != 0) {
        input->error = error;
        return error;
    }
    input->position = position;
    return 0;
}

/* A forward stream: the kept bytes first, then what lies ahead, skipped up to. */
static int32_t read_forward_at(BitmapInput* input, FileOffset position, uint8_t* bytes,
                               int32_t length) {
    int32_t got = 0;
    while (got < length && position + got < input->kept) {
        bytes[got] = input->start[position + got];
        ++got;
    }
    if (got == length) {
        return got;
    }
    if (position + got < input->position) {
        /* Behind the stream, past what was kept: a pipe cannot go back. */
        input->error = ESPIPE;
        return got;
    }
    if (input_skip(input, position + got - input->position) != 0) {
        return got;
    }
    return got + input_read(input, bytes + got, (int32_t)(length - got));
}

int32_t input_read_at(BitmapInput* input, FileOffset position, uint8_t* bytes, int32_t length) {
    int32_t got;
    int error;
    if (input->size == file_size_unknown) {
        return read_forward_at(input, position, bytes, length);
    }
    if (input->block != 0) {
        return read_through_block(input, position, bytes, length);
    }
    if (position == input->position) {
        return input_read(input, bytes, length);
    }
    /* Apart from where the input stands (the rows of a bitmap wider than the
       screen), one read at the place costs less than mapping in the pages around
       it, even from a mapped file, which then reads on from the end of this read. */
    got = file_read_at(input->stream, position, bytes, length, &error);
    input->position = input->mapping.bytes != 0 ? position + got : -1;
    if (error != 0 && input->error == 0) {
        input->error = error;
    }
    return got;
}
