// The display adaptor library against the emulated machine: its three states, what
// it asks of the BIOS and the ports in each, and its plane copies.
#include "display/adaptor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/emulated/pc1512.h"

namespace {

using Events = std::vector<std::string>;

// The CGA status port, whose bit 3 (0x08) is set during vertical retrace. describe() leaves its
// value out of the text and status_reads() accepts reads of no other port.
constexpr uint16_t port_status = 0x3DA;

// One event as text: "int10 0F00 on", "out 3D8 1E off", "in 37A 20 off". Status
// reads leave out the value, which depends on where the emulated beam is.
std::string describe(const MachineEvent& e) {
    // Starts empty, so an event of a kind the switch does not handle still yields a valid string
    // and shows up as an odd entry in the list.
    char text[32] = "";
    const char* flag = e.interrupts_enabled ? "on" : "off";
    switch (e.kind) {
        case EventKind::bios_call:
            std::snprintf(text, sizeof text, "int%02X %04X %s", e.number, e.value, flag);
            break;
        case EventKind::port_write:
            std::snprintf(text, sizeof text, "out %03X %02X %s", e.number, e.value, flag);
            break;
        case EventKind::port_read:
            if (e.number == port_status) {
                std::snprintf(text, sizeof text, "in 3DA %s", flag);
            } else {
                std::snprintf(text, sizeof text, "in %03X %02X %s", e.number, e.value, flag);
            }
            break;
        case EventKind::key_wait:
            std::snprintf(text, sizeof text, "key %s", flag);
            break;
    }
    return text;
}

// Keeps every event in order, so comparing the whole list checks the sequence, the interrupt flag
// of each step and that nothing else happened. It does not clear the record; a test does that
// before the calls it wants to examine.
Events recorded() {
    Events events;
    for (const MachineEvent& e : machine.record) {
        events.push_back(describe(e));
    }
    return events;
}

// A fresh machine of `kind` with the library at program start.
void power_on(MachineKind kind) {
    // Machine and library hold separate state. A test that calls machine_reset() alone changes the
    // hardware and leaves what the library has learnt, as PlainCgaIsFinal does.
    machine_reset(kind);
    adaptor_reset();
}

// A fresh machine, detected, with an empty record.
void detected(MachineKind kind) {
    power_on(kind);
    detect_adaptor();
    // Drops the events of the detection itself, so that a test sees only what its own calls cause.
    machine.record.clear();
}

// Reads the status port until the beam is in retrace.
void run_beam_into_retrace() {
    // The read in the condition does all the work. The limit of 1000 keeps a beam that never
    // reaches retrace from hanging the test, and the caller is not told when it is hit. Callers
    // clear the record afterwards.
    for (int read = 0; read < 1000 && !(port_in(port_status) & 0x08); ++read) {
    }
}

// True when `values` are the status reads of one retrace wait: reads in retrace
// (perhaps none), then at least one outside it, then exactly one in retrace.
bool is_one_retrace_wait(const std::vector<uint8_t>& values) {
    // For 08 00 00 08, i stops at 1 and then at 3, the last of four values: true. For 00 08 08 it
    // stops at 1 with two values left: false, as the wait read on after the retrace began. A list
    // with no read outside retrace, or with no retrace at its end, fails too.
    size_t i = 0;
    while (i < values.size() && (values[i] & 0x08)) {
        ++i;
    }
    const size_t first_outside = i;
    while (i < values.size() && !(values[i] & 0x08)) {
        ++i;
    }
    return i > first_outside && i + 1 == values.size();
}

// Takes the half-open range from..to of the record, which must lie within it, and checks each
// event while collecting its value. The checks are EXPECT because the ASSERT macros need a
// function that returns nothing.
std::vector<uint8_t> status_reads(size_t from, size_t to) {
    std::vector<uint8_t> values;
    for (size_t i = from; i < to; ++i) {
        EXPECT_EQ(machine.record[i].kind, EventKind::port_read);
        EXPECT_EQ(machine.record[i].number, port_status);
        EXPECT_TRUE(machine.record[i].interrupts_enabled);
        values.push_back(uint8_t(machine.record[i].value));
    }
    return values;
}

}  // namespace

TEST(Adaptor, DetectionSetsTheStateFromTheQueryAndThePort) {
    struct Case {
        MachineKind kind;
        int16_t result;
        int16_t plain_cga;
        Events events;
    };
    // On the plain PC the BIOS query settles it and no port is touched. The two PC1512 machines
    // give the same events up to the read of 37A, where 20 against 00 makes the difference.
    const Case cases[] = {
        {MachineKind::pc1512, 1, 0, {"int15 06FF on", "in 3DA off", "in 37A 20 off"}},
        {MachineKind::pc1512_no_adaptor, 0, 1, {"int15 06FF on", "in 3DA off", "in 37A 00 off"}},
        {MachineKind::pc, 0, 1, {"int15 06FF on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        power_on(c.kind);
        EXPECT_EQ(detect_adaptor(), c.result);
        EXPECT_EQ(adaptor_probed, 1);
        EXPECT_EQ(plain_cga, c.plain_cga);
        EXPECT_EQ(recorded(), c.events);
        // The port reads run with interrupts off, so detection has to turn them on again before it
        // returns.
        EXPECT_TRUE(machine.interrupts_enabled);
    }
}

// A later failing detection moves PC1512 to plain CGA; nothing moves it back.
TEST(Adaptor, PlainCgaIsFinal) {
    power_on(MachineKind::pc1512);
    ASSERT_EQ(detect_adaptor(), 1);
    // Only the machine is replaced here; power_on() would also reset the library and lose the
    // state under test.
    machine_reset(MachineKind::pc1512_no_adaptor);
    EXPECT_EQ(detect_adaptor(), 0);
    EXPECT_EQ(plain_cga, 1);
    machine_reset(MachineKind::pc1512);
    // The result tells what this detection found, while plain_cga keeps the earlier failure, so
    // the two may disagree.
    EXPECT_EQ(detect_adaptor(), 1);
    EXPECT_EQ(plain_cga, 1);
    EXPECT_EQ(adaptor_probed, 1);
    machine.record.clear();
    // On a PC1512 in its normal state this call writes 3DD. The empty record shows that plain_cga
    // decides, not the latest result.
    select_write_planes(0x0F);
    EXPECT_EQ(recorded(), Events{});
}

TEST(Adaptor, BeforeDetectionOnlyThePort3dfIsReached) {
    power_on(MachineKind::pc1512);
    // With the beam in retrace a real status read would give 8, so the zeros expected from
    // wait_retrace() below can only mean that the port was not read.
    run_beam_into_retrace();
    machine.record.clear();
    enter_graphics();
    leave_graphics();
    select_write_planes(0x0F);
    select_read_plane(1);
    EXPECT_EQ(wait_retrace(0), 0);
    EXPECT_EQ(wait_retrace(1), 0);
    EXPECT_EQ(recorded(), Events{});
    // Still the mode the machine started in: neither enter_graphics() nor leave_graphics() reached
    // the BIOS.
    EXPECT_EQ(bios_get_video_mode(), 3);
    machine.record.clear();
    // Only the low byte goes out: 0x0107 becomes 07.
    write_port_3df(0x0107);
    EXPECT_EQ(recorded(), Events{"out 3DF 07 on"});
    EXPECT_EQ(machine.border, 0x07);
}

TEST(Adaptor, LeavingWithoutEnteringSetsMode0) {
    struct Case {
        MachineKind kind;
        Events events;
    };
    // No enter_graphics() has saved a mode, so mode 0 is set and not the current one. The PC1512
    // first gets all four planes opened for writing and plane 0 chosen for reading.
    const Case cases[] = {
        {MachineKind::pc1512, {"out 3DD 0F on", "out 3DE 00 on", "int10 0000 on"}},
        {MachineKind::pc, {"int10 0000 on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        detected(c.kind);
        leave_graphics();
        EXPECT_EQ(recorded(), c.events);
        EXPECT_EQ(bios_get_video_mode(), 0);
    }
}

TEST(Adaptor, PlaneSelectionWritesTheMaskedValueOnlyOnThePc1512) {
    struct Case {
        std::function<void()> call;
        Events pc1512;
    };
    // Write planes are a mask of four bits, so 0x13 gives 03 and -1 gives 0F. The read plane is a
    // number of two bits, so 6 gives 2. Port 3DF takes the low byte unchanged.
    const Case cases[] = {
        {[] { select_write_planes(0x13); }, {"out 3DD 03 on"}},
        {[] { select_write_planes(0x0F); }, {"out 3DD 0F on"}},
        {[] { select_write_planes(-1); }, {"out 3DD 0F on"}},
        {[] { select_read_plane(6); }, {"out 3DE 02 on"}},
        {[] { select_read_plane(3); }, {"out 3DE 03 on"}},
        {[] { write_port_3df(0x1234); }, {"out 3DF 34 on"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        detected(MachineKind::pc1512);
        c.call();
        EXPECT_EQ(recorded(), c.pc1512);
        // Once plain CGA is detected even write_port_3df() stays silent, although it does reach
        // the port before detection.
        detected(MachineKind::pc1512_no_adaptor);
        c.call();
        EXPECT_EQ(recorded(), Events{});
    }
}

TEST(Adaptor, RetraceQueryReadsTheStatusOnceAndReportsBit3) {
    detected(MachineKind::pc1512);
    bool seen[2] = {false, false};
    for (int call = 0; call < 32; ++call) {
        const size_t before = machine.record.size();
        const int16_t result = wait_retrace(0);
        // Must stop the test on failure: the next line takes the last event to be the read this
        // call made.
        ASSERT_EQ(machine.record.size(), before + 1) << "call " << call;
        EXPECT_EQ(result, machine.record.back().value & 0x08) << "call " << call;
        seen[result == 8] = true;
    }
    // Both states have to turn up within the 32 calls, or the comparison above would have proved
    // only one of the two results.
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
}

TEST(Adaptor, RetraceWaitEndsAtTheStartOfTheNextRetrace) {
    for (bool in_retrace : {false, true}) {
        SCOPED_TRACE(in_retrace);
        detected(MachineKind::pc1512);
        if (in_retrace) {
            run_beam_into_retrace();
        }
        machine.record.clear();
        EXPECT_EQ(wait_retrace(1), 0);
        const std::vector<uint8_t> values = status_reads(0, machine.record.size());
        ASSERT_FALSE(values.empty());
        // Confirms that the wait really began where the case wants it, in retrace or outside.
        // Begun in retrace, it has to sit out the rest of that one and end at the next.
        EXPECT_EQ((values[0] & 0x08) != 0, in_retrace);
        EXPECT_TRUE(is_one_retrace_wait(values));
    }
}

// The mode set and the retrace wait run with interrupts on; only the register and
// BIOS data updates run with them off.
TEST(Adaptor, EnterGraphicsSwitchesThePc1512ToThe16ColourMode) {
    detected(MachineKind::pc1512);
    enter_graphics();
    const Events events = recorded();
    // Two BIOS calls, at least one status read and three port writes. With fewer events the
    // iterator and index arithmetic below would leave the list.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 2),
              (Events{"int10 0F00 on", "int10 0006 on"}));
    EXPECT_TRUE(is_one_retrace_wait(status_reads(2, events.size() - 3)));
    // The mode, then every plane opened for the clear of display memory.
    EXPECT_EQ(Events(events.end() - 3, events.end()),
              (Events{"out 3D8 1E off", "out 3D9 0F off", "out 3DD 0F on"}));
    EXPECT_TRUE(machine.interrupts_enabled);
    EXPECT_EQ(saved_mode, 3);
    // The BIOS data area keeps copies of the mode and colour registers at 65 and 66, so they have
    // to match what went to 3D8 and 3D9.
    EXPECT_EQ(bios_data_read(0x65), 0x1E);
    EXPECT_EQ(bios_data_read(0x66), 0x0F);
    EXPECT_TRUE(machine_planar_mode());
    EXPECT_EQ(machine.colour_select, 0x0F);

    machine.record.clear();
    leave_graphics();
    // A second call repeats the whole sequence, since leaving does not use up the saved mode.
    leave_graphics();
    EXPECT_EQ(recorded(), (Events{"out 3DD 0F on", "out 3DE 00 on", "int10 0003 on",
                                  "out 3DD 0F on", "out 3DE 00 on", "int10 0003 on"}));
    EXPECT_EQ(bios_data_read(0x65), 0x29);
}

TEST(Adaptor, EnterGraphicsOnPlainCgaOnlySetsMode6) {
    detected(MachineKind::pc);
    enter_graphics();
    // The same two BIOS calls as on the PC1512, but no retrace wait and no register writes after
    // them.
    EXPECT_EQ(recorded(), (Events{"int10 0F00 on", "int10 0006 on"}));
    EXPECT_EQ(saved_mode, 3);
    machine.record.clear();
    leave_graphics();
    EXPECT_EQ(recorded(), Events{"int10 0003 on"});
}

TEST(Adaptor, PlaneCopiesCoverOffsets0To16190Only) {
    detected(MachineKind::pc1512);
    enter_graphics();
    for (uint8_t plane = 0; plane < 4; ++plane) {
        // Writing takes one bit per plane, reading a plane number: plane 2 is mask 4 here and
        // select_read_plane(2) below.
        select_write_planes(int16_t(1 << plane));
        for (int offset = 0; offset < plane_image_size; ++offset) {
            // The plane number is part of the pattern, so a copy from the wrong plane is noticed:
            // offset 10 holds 132 in plane 2 and 101 in plane 1.
            video_write(uint16_t(offset), uint8_t(offset * 7 + plane * 31));
        }
        // A marker one byte past the image, checked at the end to show that load_plane() stops in
        // time.
        video_write(uint16_t(plane_image_size), 0x5A);
    }
    PlaneImage image;
    select_read_plane(2);
    save_plane(&image);
    for (int offset = 0; offset < plane_image_size; ++offset) {
        ASSERT_EQ(image.bytes[offset], uint8_t(offset * 7 + 2 * 31)) << offset;
    }
    // Inverting changes every byte, so the comparison after loading cannot pass on what the planes
    // held before.
    for (uint8_t& byte : image.bytes) {
        byte = uint8_t(~byte);
    }
    // With all four planes open, one load puts the same image into each of them.
    select_write_planes(0x0F);
    load_plane(&image);
    for (int plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE(plane);
        for (int offset = 0; offset < plane_image_size; ++offset) {
            ASSERT_EQ(machine.planes[plane][offset], image.bytes[offset]) << offset;
        }
        EXPECT_EQ(machine.planes[plane][plane_image_size], 0x5A);
    }
}
