// The emulated PC1512 driven through its ports, BIOS calls and display memory.
#include "machine/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "machine/emulated/pc1512.h"
#include "tests/support/programs.h"

namespace {

// Drives the emulated machine through ports, BIOS calls and display memory, then compares what
// comes back with the fields of the global `machine`. That state is shared, so each test resets
// the machine to the kind it needs before using it. Plane contents go through put and get, which
// load a plane register and then access memory, leaving the register changed for whatever follows.
// The checks on recorded events and on the key-wait screen also need the recording flags, which a
// global test environment turns on.
constexpr uint16_t port_adaptor_id = 0x37A;
constexpr uint16_t port_mode_select = 0x3D8;
constexpr uint16_t port_colour_select = 0x3D9;
constexpr uint16_t port_status = 0x3DA;
constexpr uint16_t port_write_mask = 0x3DD;
constexpr uint16_t port_read_select = 0x3DE;
constexpr uint16_t port_border = 0x3DF;

// Writes `value` at `offset` of the planes in `mask`, through the write mask.
void put(uint8_t mask, uint16_t offset, uint8_t value) {
    // The mask stays in force after the call, so a bare video_write that follows in the 16-colour
    // mode reaches the same planes.
    port_out(port_write_mask, mask);
    video_write(offset, value);
}

// Leaves read select on `plane`. A test that wants to know what read select was before must use
// video_read first, because calling this overwrites it.
uint8_t get(uint8_t plane, uint16_t offset) {
    port_out(port_read_select, plane);
    return video_read(offset);
}

}  // namespace

TEST(Machine, StartsInColourTextModeWithPcBiosValues) {
    machine_reset(MachineKind::pc1512);
    EXPECT_EQ(bios_get_video_mode(), 3);
    // Bytes 0x65 and 0x66 of the BIOS data are the stored copies of the two registers. Copy and
    // register are checked separately, so neither can change without the other.
    EXPECT_EQ(bios_data_read(0x65), 0x29);
    EXPECT_EQ(bios_data_read(0x66), 0x30);
    EXPECT_EQ(machine.mode_select, 0x29);
    EXPECT_EQ(machine.colour_select, 0x30);
    EXPECT_TRUE(machine.interrupts_enabled);
}

// The BIOS clears text modes to spaces in attribute 7, through every plane and on to
// the last byte, at power-on as at a mode set after the graphics mode's zeros: what
// a program reads there, and all it does not write over.
TEST(Machine, TextModesClearDisplayMemoryToSpacesInAttribute7) {
    // An odd offset, where an attribute byte lies, so 'A' can't be mistaken for a cleared value.
    // Offset 999, read back below, is odd too and must give 7.
    constexpr uint16_t written = 1001;
    machine_reset(MachineKind::pc1512);
    for (const bool after_graphics : {false, true}) {
        SCOPED_TRACE(after_graphics ? "after mode 6" : "at power-on");
        if (after_graphics) {
            bios_set_video_mode(6);
            bios_set_video_mode(3);
        }
        EXPECT_EQ(video_read(0), ' ');
        video_write(written, 'A');
        EXPECT_EQ(video_read(written - 2), 0x07);
        // The reads and the write above come before this call, so they must already see cleared
        // memory, and the call must keep the 'A'. Only after it are the planes inspected directly.
        machine_make_text_clear();
        for (int plane = 0; plane < plane_count; ++plane) {
            for (int offset = 0; offset < plane_bytes; ++offset) {
                const uint8_t want = offset == written ? 'A' : offset % 2 ? 0x07 : ' ';
                ASSERT_EQ(machine.planes[plane][offset], want)
                    << "plane " << plane << " offset " << offset;
            }
        }
    }
}

TEST(Machine, KindsAnswerTheSystemQueryAndTheAdaptorPort) {
    struct Case {
        const char* name;
        bool carry;
        bool bx_non_zero;
        bool adaptor_bit;
    };
    const Case cases[] = {
        {"pc1512", false, true, true},
        {"pc1512-no-adaptor", false, true, false},
        {"pc", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineKind kind;
        // Must stop the test on failure, since `kind` has no value until the name has been
        // recognised.
        ASSERT_EQ(machine_kind_from_name(c.name, &kind), 1);
        machine_reset(kind);
        const SystemQuery query = bios_system_query();
        EXPECT_EQ(query.carry, c.carry);
        if (!c.carry) {  // port 0x37A only means something once the query found a PC1512
            EXPECT_EQ(query.bx != 0, c.bx_non_zero);
            EXPECT_EQ((port_in(port_adaptor_id) & 0x20) != 0, c.adaptor_bit);
        }
    }
    MachineKind kind = MachineKind::pc;
    // Names must match exactly: an empty name, other capitals, a trailing space and an unknown
    // model are each refused with 0.
    for (const char* bad : {"", "PC1512", "pc1512 ", "pc1640"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(machine_kind_from_name(bad, &kind), 0);
    }
}

TEST(Machine, SettingAModeStoresAndWritesItsRegisterValues) {
    struct Case {
        uint8_t mode;
        uint8_t mode_select;
        uint8_t colour_select;
    };
    const Case cases[] = {{6, 0x1E, 0x3F}, {3, 0x29, 0x30}, {4, 0x2A, 0x30}, {0, 0x2C, 0x30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        machine_reset(MachineKind::pc1512);
        bios_set_video_mode(c.mode == 3 ? 6 : 3);  // come from another mode
        bios_set_video_mode(c.mode);
        EXPECT_EQ(bios_get_video_mode(), c.mode);
        EXPECT_EQ(bios_data_read(0x65), c.mode_select);
        EXPECT_EQ(bios_data_read(0x66), c.colour_select);
        EXPECT_EQ(machine.mode_select, c.mode_select);
        EXPECT_EQ(machine.colour_select, c.colour_select);
        // Guards the index below. Event 0 is the earlier mode set, so event 1 must be the one
        // under test, with no other event between them.
        ASSERT_GE(machine.record.size(), 2u);
        const MachineEvent& set = machine.record[1];
        EXPECT_EQ(set.kind, EventKind::bios_call);
        EXPECT_EQ(set.number, 0x10);
        // The recorded value carries the function number in its high byte. Setting a mode is
        // function 0, so the value equals the mode alone.
        EXPECT_EQ(set.value, c.mode);
    }
}

TEST(Machine, Mode6ClearsEveryByteOfAllPlanesAndResetsThePlaneRegisters) {
    machine_reset(MachineKind::pc1512);
    // Fills every plane with a non-zero pattern first, so that a byte the mode set fails to clear
    // shows up.
    for (int offset = 0; offset < plane_bytes; ++offset) {
        put(0x0F, uint16_t(offset), 0xA5);
    }
    // Moves both registers away from the values expected after the mode set; otherwise the checks
    // would pass even if it left them alone.
    port_out(port_write_mask, 0x02);
    port_out(port_read_select, 3);
    bios_set_video_mode(6);
    EXPECT_EQ(machine.write_mask, 0x0F);
    // Has to be checked before the loop, because get writes read select itself.
    EXPECT_EQ(machine.read_select, 0);
    for (int plane = 0; plane < plane_count; ++plane) {
        for (int offset = 0; offset < plane_bytes; ++offset) {
            if (get(uint8_t(plane), uint16_t(offset)) != 0) {
                ADD_FAILURE() << "plane " << plane << " offset " << offset;
                return;
            }
        }
    }
}

TEST(Machine, WritesLandInTheMaskedPlanesAndReadsComeFromTheSelectedOne) {
    struct Case {
        uint8_t mask;
        uint8_t planes_written;  // bit k: plane k holds the byte afterwards
    };
    // Bit k of the mask opens plane k, so 0x06 writes planes 1 and 2. The upper four bits are
    // ignored: 0xF5 acts as 0x5, planes 0 and 2.
    const Case cases[] = {{0x00, 0x0}, {0x01, 0x1}, {0x06, 0x6},
                          {0x08, 0x8}, {0x0F, 0xF}, {0xF5, 0x5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mask));
        machine_reset(MachineKind::pc1512);
        bios_set_video_mode(6);
        // Offset 16383 is the last byte of a plane, so the end of the range is covered as well.
        put(c.mask, 16383, 0x3C);
        for (uint8_t plane = 0; plane < plane_count; ++plane) {
            const bool written = c.planes_written & (1 << plane);
            EXPECT_EQ(get(plane, 16383), written ? 0x3C : 0x00) << "plane " << int(plane);
        }
    }
}

// Outside the 16-colour mode (graphics and high resolution both set in 0x3D8) the
// plane registers take no writes, a write reaches all four planes and a read comes
// from plane 0; leaving the mode points reads back at plane 0.
TEST(Machine, OutsideThe16ColourModeThePlaneRegistersDoNothing) {
    struct Case {
        const char* name;
        uint8_t mode_select;
    };
    // The 16-colour mode needs both 0x02 and 0x10. The values 0x29, 0x2A and 0x2E lack 0x10, while
    // 0x19 has it but lacks 0x02.
    const Case cases[] = {
        {"80-column text", 0x29},
        {"320-dot graphics", 0x2A},
        {"320-dot graphics, no burst", 0x2E},
        {"high resolution without graphics", 0x19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine_reset(MachineKind::pc1512);
        bios_set_video_mode(6);
        // Each plane gets a different byte at offset 10, so the value read back tells which plane
        // it came from.
        put(0x01, 10, 0x11);
        put(0x02, 10, 0x22);
        put(0x04, 10, 0x44);
        put(0x08, 10, 0x88);
        port_out(port_read_select, 2);
        port_out(port_mode_select, c.mode_select);
        EXPECT_FALSE(machine_planar_mode());
        // Asks for plane 3, which holds 0x88, but must get plane 0's 0x11 because the register is
        // not listening.
        EXPECT_EQ(get(3, 10), 0x11);
        // A working mask of 0x01 would change plane 0 alone. All four planes are later expected to
        // hold 0x5A, which shows the mask was ignored.
        put(0x01, 20, 0x5A);
        port_out(port_mode_select, 0x1A);
        ASSERT_TRUE(machine_planar_mode());
        // Uses video_read because get would select a plane first. Had the earlier selection of
        // plane 2 survived, this would read 0x44.
        EXPECT_EQ(video_read(10), 0x11) << "read select survived the CGA mode";
        for (uint8_t plane = 0; plane < plane_count; ++plane) {
            EXPECT_EQ(get(plane, 20), 0x5A) << "plane " << int(plane);
        }
    }
}

// Switching 0x3D8 into the 16-colour mode opens all planes to writes and sets the
// border to 0; a write that keeps the mode, or one that leaves it, touches neither.
TEST(Machine, SwitchingIntoThe16ColourModeResetsTheWriteMaskAndTheBorder) {
    machine_reset(MachineKind::pc1512);
    bios_set_video_mode(6);
    port_out(port_border, 0x09);
    port_out(port_write_mask, 0x02);
    port_out(port_mode_select, 0x1A);  // still the 16-colour mode
    // A bare write, since put would load a new mask and hide the one being tested. Only plane 1
    // may take the byte, as mask 0x02 is still in force.
    video_write(30, 0x66);
    EXPECT_EQ(get(0, 30), 0x00);
    EXPECT_EQ(get(1, 30), 0x66);
    EXPECT_EQ(machine.border, 0x09);
    port_out(port_mode_select, 0x29);
    EXPECT_EQ(machine.border, 0x09);
    // This is a real entry from text mode, unlike the change from 0x1E to 0x1A above, so here the
    // border and the mask are reset.
    port_out(port_mode_select, 0x1A);
    EXPECT_EQ(machine.border, 0x00);
    video_write(31, 0x55);
    for (uint8_t plane = 0; plane < plane_count; ++plane) {
        EXPECT_EQ(get(plane, 31), 0x55) << "plane " << int(plane);
    }
}

TEST(Machine, WithoutTheAdaptorThereIsOnePlaneAndThePlanePortsDoNothing) {
    for (MachineKind kind : {MachineKind::pc, MachineKind::pc1512_no_adaptor}) {
        SCOPED_TRACE(int(kind));
        machine_reset(kind);
        bios_set_video_mode(6);
        // With the adaptor, mask 0x04 would leave plane 0 untouched. Here the byte lands in the
        // single plane, and selecting plane 0 or 2 reads that same byte.
        put(0x04, 100, 0x81);
        port_out(port_border, 0x09);
        EXPECT_EQ(get(0, 100), 0x81);
        EXPECT_EQ(get(2, 100), 0x81);
        EXPECT_EQ(machine.border, 0);
        EXPECT_FALSE(machine_planar_mode());
    }
    // The counterpart: with the adaptor the same border write takes effect, so the 0 above comes
    // from the kind of machine.
    machine_reset(MachineKind::pc1512);
    port_out(port_border, 0x09);
    EXPECT_EQ(machine.border, 0x09);
}

TEST(Machine, TheMonitorFormsColoursFromThePlanesTheColourSelectEnables) {
    // Pixel (9, 0) is set in all four planes, pixel (639, 199), the last of the odd
    // bank, in planes 1 and 3 only.
    struct Case {
        uint8_t colour_select;
        uint8_t all_four;
        uint8_t planes_1_and_3;
    };
    // The colour is the pixel's plane bits ANDed with the low four bits of the colour select. For
    // 0x05, 15 gives 5 and 10 gives 0; 0x3F acts like 0x0F.
    const Case cases[] = {
        {0x0F, 15, 10}, {0x3F, 15, 10}, {0x05, 5, 0}, {0x0A, 10, 10}, {0x00, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.colour_select));
        machine_reset(MachineKind::pc1512);
        bios_set_video_mode(6);
        // Byte 1 holds pixels 8 to 15 with the leftmost in the top bit, so 0x40 is pixel 9.
        put(0x0F, 1, 0x40);
        put(0x0A, 16191, 0x01);
        // Written after the mode set, which loads its own colour select and would undo this one.
        port_out(port_colour_select, c.colour_select);
        ASSERT_TRUE(machine_planar_mode());
        const Bytes colours = machine_screen_colours();
        ASSERT_EQ(colours.size(), size_t(screen_width * screen_height));
        EXPECT_EQ(colours[9], c.all_four);
        EXPECT_EQ(colours[199 * 640 + 639], c.planes_1_and_3);
        EXPECT_EQ(colours[8], 0);
        EXPECT_EQ(colours[199 * 640 + 638], 0);
        EXPECT_EQ(colours[1 * 640 + 9], 0);  // line 1 lies in the odd bank
    }
    // Without the high-resolution bit the mode is not the 16-colour one.
    port_out(port_mode_select, 0x0A);
    EXPECT_FALSE(machine_planar_mode());
}

TEST(Machine, StatusPortShowsRetraceRepeatedlyAndDeterministically) {
    machine_reset(MachineKind::pc1512);
    std::string first;
    for (int read = 0; read < 64; ++read) {
        first += (port_in(port_status) & 0x08) ? 'R' : '.';
    }
    // Both the start and the end of a retrace must appear within the 64 reads, and no 16 reads in
    // a row may lack one, so a loop that polls for either edge finishes.
    EXPECT_NE(first.find(".R"), std::string::npos);
    EXPECT_NE(first.find("R."), std::string::npos);
    EXPECT_EQ(first.find("................"), std::string::npos) << first;  // within a frame
    // A reset must also restart the retrace sequence; otherwise the second string would begin part
    // way through a frame and differ.
    machine_reset(MachineKind::pc1512);
    std::string second;
    for (int read = 0; read < 64; ++read) {
        second += (port_in(port_status) & 0x08) ? 'R' : '.';
    }
    EXPECT_EQ(first, second);
}

TEST(Machine, RecordCarriesTheInterruptFlagAtEachEvent) {
    machine_reset(MachineKind::pc1512);
    interrupts_off();
    port_out(port_mode_select, 0x1E);
    (void)port_in(port_status);
    console_wait_key();
    interrupts_on();
    bios_set_video_mode(3);
    // Turning interrupts off and on adds no events of its own; they show only in the flag stored
    // with the four others. The exact count also protects the fixed indexes below.
    ASSERT_EQ(machine.record.size(), 4u);
    EXPECT_EQ(machine.record[0].kind, EventKind::port_write);
    EXPECT_EQ(machine.record[0].value, 0x1E);
    EXPECT_EQ(machine.record[1].kind, EventKind::port_read);
    EXPECT_EQ(machine.record[1].number, port_status);
    EXPECT_EQ(machine.record[2].kind, EventKind::key_wait);
    EXPECT_EQ(machine.record[3].kind, EventKind::bios_call);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(machine.record[size_t(i)].interrupts_enabled) << i;
    }
    EXPECT_TRUE(machine.record[3].interrupts_enabled);
    EXPECT_EQ(machine.key_waits, 1);
}

// A key wait takes exactly one byte of a non-terminal standard input, and the end
// of input counts as a key.
TEST(Machine, KeyWaitTakesOneByteOfStandardInput) {
    struct Case {
        std::string input;
        std::string left;
    };
    const Case cases[] = {{"ab", "b"}, {"", ""}};
    // Standard input belongs to the whole test process, so it is kept here and put back after the
    // loop.
    const int saved_stdin = dup(STDIN_FILENO);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        ASSERT_EQ(write(pipe_ends[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
        // With the write end closed, reading past the last byte reports the end of input. Left
        // open, the empty case and the read of what remains could block.
        close(pipe_ends[1]);
        dup2(pipe_ends[0], STDIN_FILENO);
        close(pipe_ends[0]);
        machine_reset(MachineKind::pc1512);
        machine.key_source = KeySource::terminal;
        console_wait_key();
        char rest[8];
        const ssize_t got = read(STDIN_FILENO, rest, sizeof rest);
        // A result of 0 or -1 becomes an empty string, so a negative count is never turned into a
        // huge size. A wait that took both bytes of "ab" would leave "" and fail.
        EXPECT_EQ(std::string(rest, size_t(got > 0 ? got : 0)), c.left);
    }
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
}

TEST(Machine, KeyWaitWritesTheScreenAsAPng) {
    const std::string dir = make_temp_dir();
    machine_reset(MachineKind::pc1512);
    bios_set_video_mode(6);
    put(0x0F, 0, 0xFF);   // line 0, pixels 0 to 7: colour 15
    put(0x04, 80, 0xF0);  // line 2, pixels 0 to 3: colour 4
    machine.screenshot_path = dir + "/shot.png";
    console_wait_key();
    const Screenshot shot = read_screenshot(dir + "/shot.png");
    ASSERT_TRUE(shot.ok);
    EXPECT_EQ(shot.width, 640u);
    EXPECT_EQ(shot.height, 200u);
    // The file must decode to the same colour numbers that the machine kept at the key wait, not
    // merely to a similar picture.
    EXPECT_EQ(shot.pixels, machine.key_wait_screen);
    EXPECT_EQ(shot.pixels[7], 15);
    EXPECT_EQ(shot.pixels[2 * 640 + 3], 4);
    EXPECT_EQ(shot.pixels[2 * 640 + 4], 0);
    remove_tree(dir);
}

TEST(Machine, ScreenshotThatCannotBeWrittenFailsWithTheSystemError) {
    const std::string dir = make_temp_dir();
    machine_reset(MachineKind::pc1512);
    struct Case {
        std::string path;
        int error;
    };
    // A missing parent directory and a path that is itself a directory fail differently, and the
    // system's own error number must be returned for each.
    const Case cases[] = {{dir + "/missing/shot.png", ENOENT}, {dir, EISDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(machine_write_screenshot(c.path.c_str()), c.error);
    }
    remove_tree(dir);
}
