/* Reading the bitmap file. A file with a size is moved on by seeking and read at an
   offset by the machine's own call; a forward stream counts what it has read. */
#include "viewer/bitmap_input.h"

#include "machine/file_read.h"
#include "machine/system_error.h"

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
    if (input->size != file_size_unknown) {
        file_map(stream, &input->mapping);
    }
}

void input_close(BitmapInput* input) {
    file_unmap(&input->mapping);
    fclose(input->stream);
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
    if (input->mapping.bytes != 0) {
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
