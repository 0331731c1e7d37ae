// Writing picprep's outputs on the command line: the preview as a PNG, and every
// file through the safe replacement, as picshow's export writes.
#include <png.h>

#include <cstdio>
#include <mutex>

#include "machine/file_replace.h"
#include "machine/system_error.h"
#include "picprep/outputs.h"

namespace {

int write_bytes(std::FILE* file, void* context) {
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
    if (std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size()) {
        return failed_call_error();
    }
    return 0;
}

}  // namespace

std::vector<uint8_t> preview_png(const Screen& screen, int width, int height) {
    const std::vector<uint32_t> argb = preview_pixels(screen, width, height);
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[3 * i] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        return {};
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

int write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The file replacement keeps one temporary name for a fatal signal to remove:
    // the batch's threads write one file at a time.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> hold(one_at_a_time);
    return machine_replace_file(path.c_str(), write_bytes,
                                const_cast<std::vector<uint8_t>*>(&bytes));
}
