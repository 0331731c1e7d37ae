// The web page's disks, for its worker: what goes on each disk and the mtools runs
// that make it, decided by picprep's own disk layout, so that the page's mtools (the
// host's version, built for WebAssembly) makes the bytes `picprep --disk` makes. The
// worker hands over the DOS programs, an empty disk's image (for the room a disk
// has) and each prepared picture with its name, in their order, and gets back
// bundles it reads as described below.
#include <cstdint>
#include <string>
#include <vector>

#include "picprep/disk_layout.h"
#include "picprep/dos_names.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define EXPORTED extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define EXPORTED extern "C"
#endif

// The prepared file of `product` (preparation_exports.cpp).
extern "C" const uint8_t* product_bytes(int product);
extern "C" int product_size(int product);

namespace {

// What the worker hands over, by number.
enum DiskInput { viewer_input, loader_input, empty_image_input, name_input, input_count };

// The folder the runs work in, inside the mtools module's own file system.
constexpr const char* run_dir = "/work";

struct Disks {
    std::vector<uint8_t> inputs[input_count];
    std::vector<DiskPicture> pictures;
    std::vector<uint8_t> bundle;
};

Disks disks;

// A bundle: 32-bit little-endian counts and lengths. It starts with the runs'
// environment (a count, then NAME=VALUE strings) and the mtools configuration (a
// string), then holds a count of disks and for each its files (a count, then a name
// and the bytes for each) and its runs (a count, then for each a count of strings:
// the tool, then its arguments).
void put_number(size_t n) {
    for (int i = 0; i < 4; ++i) {
        disks.bundle.push_back(uint8_t(n >> (8 * i)));
    }
}

void put_bytes(const uint8_t* bytes, size_t size) {
    put_number(size);
    disks.bundle.insert(disks.bundle.end(), bytes, bytes + size);
}

void put_text(const std::string& text) {
    put_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void start_bundle(size_t disk_count) {
    disks.bundle.clear();
    const std::vector<std::string> environment = mtools_environment(run_dir);
    put_number(environment.size());
    for (const std::string& entry : environment) {
        put_text(entry);
    }
    put_text(mtools_configuration);
    put_number(disk_count);
}

void put_disk(int kilobytes, const std::string& label, const std::vector<DiskFile>& files) {
    put_number(files.size());
    for (const DiskFile& file : files) {
        put_text(file.name);
        put_bytes(file.bytes.data(), file.bytes.size());
    }
    const std::vector<ToolRun> runs =
        image_runs(kilobytes, volume_serial(kilobytes, files), label, files);
    put_number(runs.size());
    for (const ToolRun& run : runs) {
        put_number(run.arguments.size() + 1);
        put_text(run.tool);
        for (const std::string& argument : run.arguments) {
            put_text(argument);
        }
    }
}

DiskFile program(DiskInput input, const char* name) {
    return {name, disks.inputs[input]};
}

}  // namespace

// Memory for input `which` (0 PICSHOW.COM, 1 SCRSHOW.COM, 2 an empty disk's image,
// 3 the next picture's name as given) of `size` bytes.
EXPORTED uint8_t* disk_input(int which, int size) {
    std::vector<uint8_t>& input = disks.inputs[which];
    input.assign(size_t(size > 0 ? size : 0), 0);
    return input.data();
}

// The bundle of an empty disk of `kilobytes`, whose boot sector says the room a disk
// has, as picprep finds it; returns the bundle's size.
EXPORTED int empty_disk(int kilobytes) {
    start_bundle(1);
    put_disk(kilobytes, "EMPTY", {});
    return int(disks.bundle.size());
}

// Forgets the pictures added.
EXPORTED void clear_disk_pictures() {
    disks.pictures.clear();
}

// Adds the prepared file of `product` (0 the bitmap, 1 the plane image file) as the
// next picture, under the name given as input 3.
EXPORTED void add_disk_picture(int product) {
    const std::vector<uint8_t>& name = disks.inputs[name_input];
    const uint8_t* bytes = product_bytes(product);
    disks.pictures.push_back({std::string(name.begin(), name.end()), "",
                              std::vector<uint8_t>(bytes, bytes + product_size(product))});
}

// The bundle of the disks of every picture added, each a file of `product`'s kind, at
// `kilobytes`; returns the bundle's size, or 0 when a picture fits on no disk of that
// size.
EXPORTED int picture_disks(int kilobytes, int product) {
    const OutputKind kind = product == 1 ? OutputKind::plane_image : OutputKind::bitmap;
    DiskRoom room;
    if (disks.pictures.empty() || !room_of_empty_image(disks.inputs[empty_image_input], &room)) {
        return 0;
    }
    std::vector<std::string> given;
    for (const DiskPicture& p : disks.pictures) {
        given.push_back(p.picture);
    }
    const std::vector<std::string> names = dos_names(given, kind);
    for (size_t i = 0; i < disks.pictures.size(); ++i) {
        disks.pictures[i].name = names[i];
    }
    const DiskPrograms programs = {program(viewer_input, "PICSHOW.COM"),
                                   program(loader_input, "SCRSHOW.COM")};
    DiskPlan plan;
    if (!plan_disks(disks.pictures, programs, room, kind, &plan)) {
        return 0;
    }
    start_bundle(plan.size());
    for (size_t d = 0; d < plan.size(); ++d) {
        put_disk(kilobytes, disk_label(d, plan.size()),
                 disk_files(disks.pictures, programs, plan, d, kind));
    }
    return int(disks.bundle.size());
}

EXPORTED const uint8_t* disk_bundle() {
    return disks.bundle.data();
}
