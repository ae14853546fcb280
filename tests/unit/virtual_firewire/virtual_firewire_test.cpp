// The virtual FireWire bus through the real libraw1394, librom1394, libavc1394 and libiec61883
// only: what each library sees of the devices, their registers, their streams and the bus.

#include "media/dv/dv_frame.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

#include <libavc1394/avc1394.h>
#include <libavc1394/avc1394_vcr.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/csr.h>
#include <libraw1394/raw1394.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::testing::vfw {
namespace {

using namespace std::chrono_literals;

constexpr nodeid_t kBusMask = 0xffc0;

struct HandleCloser {
    void operator()(raw1394handle_t handle) const { raw1394_destroy_handle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<raw1394handle_t>, HandleCloser>;

Handle openPort() {
    Handle handle(raw1394_new_handle());
    if (!handle) return handle;
    raw1394_portinfo ports[4];
    if (raw1394_get_port_info(handle.get(), ports, 4) < 1 || raw1394_set_port(handle.get(), 0) != 0)
        return {};
    return handle;
}

// Runs libraw1394's event loop for whatever its descriptor has ready.
void drain(raw1394handle_t handle) {
    pollfd fd{raw1394_get_fd(handle), POLLIN, 0};
    while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) raw1394_loop_iterate(handle);
}

class VirtualFirewire : public ::testing::Test {
  protected:
    void SetUp() override {
        bus().clear();
        bus().setUdevDelay(20ms);
    }
    void TearDown() override { bus().clear(); }

    // Advances the clock in steps, running the handles' loops between them.
    void run(Clock::Duration total, std::vector<raw1394handle_t> handles = {},
             Clock::Duration step = 5ms) {
        for (Clock::Duration done{0}; done < total; done += step) {
            clock_.advance(step);
            for (raw1394handle_t handle : handles) drain(handle);
        }
    }

    VirtualClock clock_;
    VirtualClockPump pump_{clock_};
};

TEST_F(VirtualFirewire, RomShowsEachDeviceAsAvcWithItsVendorModelAndGuid) {
    struct Case {
        DeviceKind kind;
        std::string vendor, model;
        std::uint64_t guid;
    };
    const std::vector<Case> cases = {
        {DeviceKind::DvCamcorder, "Sony", "DCR-TRV900", 0x080046010203a1b2ULL},
        {DeviceKind::DvDeck, "Panasonic", "AG-DV2500", 0x0080450000112233ULL},
        {DeviceKind::HdvCamcorder, "Canon", "HV20", 0x0000850001020304ULL},
    };
    std::vector<DeviceId> ids;
    for (const Case& c : cases) {
        DeviceDescription description;
        description.kind = c.kind;
        description.guid = c.guid;
        description.vendor = c.vendor;
        description.model = c.model;
        ids.push_back(bus().add(description));
    }

    Handle handle = openPort();
    ASSERT_TRUE(handle);
    // Three devices plus the controller make four nodes; the controller itself holds physical id
    // 0, which the local id's low six bits show.
    ASSERT_EQ(raw1394_get_nodecount(handle.get()), 4);  // the controller too
    EXPECT_EQ(raw1394_get_local_id(handle.get()) & 0x3f, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].model);
        const int phy = bus().phyId(ids[i]);
        rom1394_directory dir{};
        ASSERT_EQ(rom1394_get_directory(handle.get(), static_cast<nodeid_t>(phy), &dir), 0);
        EXPECT_EQ(rom1394_get_node_type(&dir), ROM1394_NODE_TYPE_AVC);
        ASSERT_NE(dir.label, nullptr);
        // The label is vendor and model joined by one blank, e.g. "Sony DCR-TRV900".
        EXPECT_EQ(std::string(dir.label), cases[i].vendor + " " + cases[i].model);
        rom1394_free_directory(&dir);
        EXPECT_EQ(rom1394_get_guid(handle.get(), static_cast<nodeid_t>(phy)), cases[i].guid);
    }
}

TEST_F(VirtualFirewire, SubunitsAndTheDeckAnswerAvc) {
    const DeviceId camcorder = bus().add(dvCamcorder());
    // The deck is made with the same flag that selects the 625-50 system elsewhere, which the mode
    // query below expects, and its tape moves 25 frames per simulated second.
    const DeviceId deck = bus().add(dvDeck(true));
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    // Maps a DeviceId to the physical id the AV/C calls take, looked up afresh on each call.
    const auto node = [](DeviceId id) { return static_cast<nodeid_t>(bus().phyId(id)); };

    EXPECT_TRUE(
        avc1394_check_subunit_type(handle.get(), node(camcorder), AVC1394_SUBUNIT_TYPE_VCR));
    EXPECT_TRUE(avc1394_check_subunit_type(handle.get(), node(camcorder),
                                           AVC1394_SUBUNIT_TYPE_VIDEO_CAMERA));
    EXPECT_TRUE(avc1394_check_subunit_type(handle.get(), node(deck), AVC1394_SUBUNIT_TYPE_VCR));
    EXPECT_FALSE(
        avc1394_check_subunit_type(handle.get(), node(deck), AVC1394_SUBUNIT_TYPE_VIDEO_CAMERA));

    // STATUS OUTPUT SIGNAL MODE: SD 625-50
    const quadlet_t mode = avc1394_transaction(handle.get(), node(deck), 0x012078ff, 1);
    EXPECT_EQ(mode, 0x0c207880u);

    EXPECT_EQ(avc1394_vcr_is_playing(handle.get(), node(deck)), 0);
    avc1394_vcr_play(handle.get(), node(deck));
    EXPECT_EQ(bus().transportState(deck), Transport::Playing);
    EXPECT_EQ(avc1394_vcr_is_playing(handle.get(), node(deck)), AVC1394_VCR_OPERAND_PLAY_FORWARD);
    run(1s);
    // One second of play at 25 frames a second moves the tape 25 frames, so the time code reads
    // exactly one second.
    EXPECT_EQ(bus().tapePosition(deck), 25);
    char timecode[12] = {};
    ASSERT_EQ(avc1394_vcr_get_timecode2(handle.get(), node(deck), timecode), 0);
    EXPECT_STREQ(timecode, "00:00:01:00");
    avc1394_vcr_stop(handle.get(), node(deck));
    EXPECT_EQ(bus().transportState(deck), Transport::Stopped);
    EXPECT_GE(bus().counters(deck).avcCommands[0xc3], 1);
}

TEST_F(VirtualFirewire, AvcAnswersAsTheDeviceChooses) {
    struct Case {
        AvcAnswers answers;
        quadlet_t response;  // to STATUS TRANSPORT STATE of a stopped deck
    };
    // Each answer mode must give its own reply to the same status command on the same stopped
    // deck; the mode is switched between calls without adding the deck again.
    const std::vector<Case> cases = {
        {AvcAnswers::Normal, 0x0c20c460},
        {AvcAnswers::Rejected, 0x0a20d07f},
        {AvcAnswers::NotImplemented, 0x0820d07f},
        {AvcAnswers::Silent, 0xffffffff},  // libavc1394's failure
    };
    const DeviceId deck = bus().add(dvDeck());
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    const auto node = static_cast<nodeid_t>(bus().phyId(deck));
    for (const Case& c : cases) {
        bus().setAvcAnswers(deck, c.answers);
        EXPECT_EQ(avc1394_vcr_status(handle.get(), node), c.response);
    }
    // A control command answered INTERIM first: libavc1394 waits for the final answer.
    bus().setAvcAnswers(deck, AvcAnswers::InterimFirst, 0ms);
    // With the 0 ms given above, no run() is needed before the final answer arrives; the transport
    // state checked next shows the command was carried out, not only acknowledged.
    const quadlet_t play = avc1394_transaction(handle.get(), node,
                                               AVC1394_CTYPE_CONTROL | AVC1394_SUBUNIT_TYPE_VCR |
                                                   AVC1394_SUBUNIT_ID_0 | AVC1394_VCR_COMMAND_PLAY |
                                                   AVC1394_VCR_OPERAND_PLAY_FORWARD,
                                               0);
    EXPECT_EQ(play, 0x0920c375u);
    EXPECT_EQ(bus().transportState(deck), Transport::Playing);
}

TEST_F(VirtualFirewire, ConnectionTakesAChannelThatThePlugShowsAndTheStreamUses) {
    const DeviceId camcorder = bus().add(dvCamcorder());
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    // Before any connection the camcorder sends on channel 63, the broadcast channel.
    EXPECT_EQ(bus().outputChannel(camcorder), 63);
    int oplug = -1, iplug = -1, bandwidth = 1;
    const auto node = static_cast<nodeid_t>(kBusMask | bus().phyId(camcorder));
    // The plug numbers passed as -1 let libiec61883 choose the plugs and write them back;
    // bandwidth is written back with the allocation made.
    const int channel = iec61883_cmp_connect(
        handle.get(), node, &oplug, raw1394_get_local_id(handle.get()), &iplug, &bandwidth);
    ASSERT_EQ(channel, 0);
    EXPECT_EQ(oplug, 0);
    EXPECT_GT(bandwidth, 0);
    EXPECT_EQ(bus().outputChannel(camcorder), 0);
    // The six bits from bit 24 of the plug register are its point-to-point count: 1 after
    // connecting, 0 again after the disconnect below.
    EXPECT_EQ((bus().outputPlug(camcorder) >> 24) & 0x3f, 1u);  // one point-to-point connection

    quadlet_t opcr = 0;
    // Reads the first output plug register over the bus; the quadlet arrives big-endian, hence
    // ntohl before comparing it with the bus's own view.
    ASSERT_EQ(raw1394_read(handle.get(), node, CSR_REGISTER_BASE + 0x904, 4, &opcr), 0);
    EXPECT_EQ(ntohl(opcr), bus().outputPlug(camcorder));

    EXPECT_EQ(iec61883_cmp_disconnect(handle.get(), node, oplug, raw1394_get_local_id(handle.get()),
                                      iplug, channel, bandwidth),
              0);
    EXPECT_EQ((bus().outputPlug(camcorder) >> 24) & 0x3f, 0u);
}

// What a receiver makes of a second of a device's stream.
struct Received {
    // Every packet handed to the callback, empty ones included.
    int packets = 0;
    // Packets that carried frame data (DV) or at least one source packet (HDV).
    int dataPackets = 0;
    // Times a packet's data block counter did not continue from the previous one.
    int dbcJumps = 0;
    // Data blocks skipped across those jumps, counted modulo 256 like the counter itself.
    int lostBlocks = 0;
    // Cleared by the first packet whose header or length does not fit the format, and never set
    // back.
    bool cipValid = true;
    std::vector<int> frames;  // the numbers of the whole frames reassembled
    int malformed = 0;        // of those, frames whose DIF blocks are not where DV puts them
    // Bytes of the frame being reassembled; emptied when a frame completes or is broken.
    std::vector<std::uint8_t> frame;
    // Counter value the next packet should carry; -1 until the first packet, so the first can
    // never count as a jump.
    int nextDbc = -1;
    // Set by the test before reception starts: the DV system the stream should have, and whether
    // it is HDV.
    bool pal = false;
    bool hdv = false;
    // MPEG transport packets seen across all HDV packets.
    int tsPackets = 0;
};

// libraw1394 calls this for each received packet; it reaches the test's Received through the
// handle's user data, so raw1394_set_userdata must come before reception starts. It checks each
// CIP header, follows the data block counter across packets, and for DV rebuilds frames from the
// payloads, recording their numbers and any that do not check as DV.
raw1394_iso_disposition receive(raw1394handle_t handle, unsigned char* data, unsigned int length,
                                unsigned char channel, unsigned char tag, unsigned char sy,
                                unsigned int cycle, unsigned int dropped) {
    auto& r = *static_cast<Received*>(raw1394_get_userdata(handle));
    ++r.packets;
    if (length < 8) {
        r.cipValid = false;
        return RAW1394_ISO_OK;
    }
    // The two CIP header quadlets arrive in network byte order.
    const quadlet_t q0 = ntohl(reinterpret_cast<const quadlet_t*>(data)[0]);
    const quadlet_t q1 = ntohl(reinterpret_cast<const quadlet_t*>(data)[1]);
    const int dbs = (q0 >> 16) & 0xff;
    const int dbc = q0 & 0xff;
    const int fmt = (q1 >> 24) & 0x3f;
    const int fdf = (q1 >> 16) & 0xff;
    if (r.hdv) {
        // An HDV packet must declare 24-byte data blocks, have the two bits at 14 and the bit at
        // 10 set, use format 0x20, and every 192-byte source packet must hold the 0x47 sync byte
        // just after its 4-byte header.
        r.cipValid &= dbs == 6 && ((q0 >> 14) & 3) == 3 && ((q0 >> 10) & 1) == 1 && fmt == 0x20;
        const int sourcePackets = static_cast<int>((length - 8) / 192);
        for (int i = 0; i < sourcePackets; ++i) r.cipValid &= data[8 + 192 * i + 4] == 0x47;
        if (r.nextDbc >= 0 && dbc != r.nextDbc) ++r.dbcJumps;
        // A 192-byte source packet is 8 blocks of 24 bytes, so the counter moves 8 per source
        // packet: three of them at dbc 250 expect 250 + 24 = 274, wrapped to 18.
        r.nextDbc = (dbc + 8 * sourcePackets) & 0xff;
        r.tsPackets += sourcePackets;
        if (sourcePackets) ++r.dataPackets;
        return RAW1394_ISO_OK;
    }
    // A DV packet must declare 480-byte data blocks (0x78 quadlets), format 0, a field byte
    // matching the system (0x80 for PAL, 0x00 for NTSC) and the top two bits of the second quadlet
    // equal to 2.
    r.cipValid &= dbs == 0x78 && fmt == 0 && fdf == (r.pal ? 0x80 : 0x00) && (q1 >> 30) == 2;
    if (r.nextDbc >= 0 && dbc != r.nextDbc) {
        ++r.dbcJumps;
        // Example: expecting 254 and getting 4 counts (4 - 254) & 0xff = 6 blocks lost.
        r.lostBlocks += (dbc - r.nextDbc) & 0xff;
        r.frame.clear();  // a frame with a hole is no frame
    }
    // A full packet is 8 header bytes plus 480 bytes of frame data, six 80-byte DIF blocks; any
    // other packet must be an empty 8-byte one.
    if (length == 488) {
        ++r.dataPackets;
        r.nextDbc = (dbc + 1) & 0xff;
        // The first DIF block of a frame: section type 0, sequence 0, block number 0.
        const bool header = data[8] >> 5 == 0 && (data[9] >> 4) == 0 && data[10] == 0;
        if (header && !r.frame.empty()) r.frame.clear();  // a frame cut short
        r.frame.insert(r.frame.end(), data + 8, data + 488);
        // A PAL frame of 144000 bytes completes after 300 full packets, an NTSC frame of 120000
        // after 250.
        if (r.frame.size() == dvFrameSize(r.pal)) {
            r.frames.push_back(syntheticFrameNumber(r.frame.data(), r.frame.size()));
            auto system = tavrel::media::checkFrame(r.frame);
            if (!system ||
                *system != (r.pal ? tavrel::media::DvSystem::Pal : tavrel::media::DvSystem::Ntsc) ||
                tavrel::media::badBlockIds(r.frame) != 0)
                ++r.malformed;
            r.frame.clear();
        }
    } else {
        r.cipValid &= length == 8 && (q1 & 0xffff) == 0xffff;
        // An empty packet carries the counter value the next data packet will use, so it is taken
        // as expected without advancing.
        r.nextDbc = dbc;
    }
    return RAW1394_ISO_OK;
}

TEST_F(VirtualFirewire, ASecondOfStreamHasTheRightPacketsAndReassemblesToTheSourceFrames) {
    struct Case {
        std::string name;
        DeviceKind kind;
        bool pal;
        int lose;
        int dataPackets;  // in the second
    };
    // Data packets per 8000 cycles: 300 per PAL frame × 25 = 7500, and 250 per NTSC frame at about
    // 29.97 frames a second is about 7493. HDV is checked by its transport packets instead.
    const std::vector<Case> cases = {
        {"NTSC DV", DeviceKind::DvCamcorder, false, 0, 7493},
        {"PAL DV", DeviceKind::DvCamcorder, true, 0, 7500},
        {"PAL DV with a run of lost packets", DeviceKind::DvCamcorder, true, 40, 7463},
        {"HDV", DeviceKind::HdvCamcorder, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again on an empty bus, since SetUp runs only once for the whole test.
        bus().clear();
        DeviceDescription description = dvCamcorder(c.pal);
        description.kind = c.kind;
        const DeviceId id = bus().add(description);
        Handle handle = openPort();
        ASSERT_TRUE(handle);
        Received r;
        r.pal = c.pal;
        r.hdv = c.kind == DeviceKind::HdvCamcorder;
        raw1394_set_userdata(handle.get(), &r);
        // A 2000-packet buffer with an interrupt every 100 packets, listening on channel 63, where
        // an unconnected camcorder sends.
        ASSERT_EQ(raw1394_iso_recv_init(handle.get(), receive, 2000, 1024, 63,
                                        RAW1394_DMA_PACKET_PER_BUFFER, 100),
                  0);
        ASSERT_EQ(raw1394_iso_recv_start(handle.get(), -1, -1, 0), 0);
        // The losses begin 100 ms in, so they land mid-stream once the counter is already being
        // followed.
        if (c.lose) {
            run(100ms, {handle.get()});
            bus().loseNextPackets(id, c.lose);
            run(900ms, {handle.get()});
        } else {
            run(1s, {handle.get()});
        }
        // Flushing and a last drain hand over packets still buffered before reception is shut
        // down.
        raw1394_iso_recv_flush(handle.get());
        drain(handle.get());
        raw1394_iso_shutdown(handle.get());

        EXPECT_TRUE(r.cipValid);
        // A second holds 8000 isochronous cycles, one packet each, less those the bus was told to
        // lose.
        EXPECT_NEAR(r.packets, 8000 - c.lose, 2);
        if (r.hdv) {
            // 25 Mbit/s of 188-byte packets
            EXPECT_NEAR(r.tsPackets, 16622, 4);
            EXPECT_EQ(r.dbcJumps, 0);
            continue;
        }
        EXPECT_NEAR(r.dataPackets, c.dataPackets, 2);
        const DeviceCounters sent = bus().counters(id);
        EXPECT_EQ(sent.packetsLost, c.lose);
        EXPECT_EQ(r.dbcJumps, c.lose ? 1 : 0);
        // The frames come whole and in order; a run of losses takes the frame it hit.
        ASSERT_FALSE(r.frames.empty());
        for (std::size_t i = 1; i < r.frames.size(); ++i) {
            // The difference is taken modulo 30, so a frame number 29 followed by 0 still counts
            // as a step of 1.
            const int step = (r.frames[i] - r.frames[i - 1] + 30) % 30;
            EXPECT_TRUE(step == 1 || (c.lose && step == 2)) << i;
        }
        // A run of losses can take one more frame, so the margin widens from 1 to 2.
        EXPECT_NEAR(static_cast<int>(r.frames.size()), c.pal ? 25 : 30, c.lose ? 2 : 1);
        EXPECT_EQ(r.malformed, 0);
    }
}

TEST_F(VirtualFirewire, DeckPlaysItsTapeToTheEndAndStops) {
    // A PAL deck holding ten frames; at 25 frames a second it reaches the end 400 ms into the
    // second of play.
    const DeviceId deck = bus().add(dvDeck(true, syntheticDvFrames(true, 10)));
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    Received r;
    r.pal = true;
    raw1394_set_userdata(handle.get(), &r);
    ASSERT_EQ(raw1394_iso_recv_init(handle.get(), receive, 2000, 1024, 63,
                                    RAW1394_DMA_PACKET_PER_BUFFER, 250),
              0);
    ASSERT_EQ(raw1394_iso_recv_start(handle.get(), -1, -1, 0), 0);
    run(100ms, {handle.get()});
    EXPECT_EQ(r.packets, 0);  // stopped: silent
    bus().press(deck, Button::Play);
    run(1s, {handle.get()});
    raw1394_iso_recv_flush(handle.get());
    drain(handle.get());
    raw1394_iso_shutdown(handle.get());
    EXPECT_EQ(bus().transportState(deck), Transport::Stopped);
    EXPECT_TRUE(bus().atEndOfTape(deck));
    EXPECT_EQ(bus().tapePosition(deck), 10);
    // Each frame arrives once and in tape order, with nothing after the end.
    EXPECT_EQ(r.frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(VirtualFirewire, BusResetRenumbersAndARequestOfTheOldGenerationFails) {
    const DeviceId camcorder = bus().add(dvCamcorder());
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    const int before = bus().phyId(camcorder);
    const auto generation = raw1394_get_generation(handle.get());
    EXPECT_EQ(static_cast<int>(generation), bus().generation());

    // Renumbering moves the camcorder to a new physical id, so its old id now points elsewhere.
    bus().busReset({.renumber = true});
    const int after = bus().phyId(camcorder);
    EXPECT_NE(after, before);
    quadlet_t value = 0;
    errno = 0;
    // The handle has not yet seen the reset and still holds the old generation, so the request is
    // refused with EAGAIN.
    EXPECT_EQ(raw1394_read(handle.get(), kBusMask | before, CSR_REGISTER_BASE + 0x900, 4, &value),
              -1);
    EXPECT_EQ(errno, EAGAIN);

    drain(handle.get());  // the reset events: the handle follows the new generation
    EXPECT_EQ(static_cast<int>(raw1394_get_generation(handle.get())), bus().generation());
    // After renumbering the controller itself is physical id 1.
    EXPECT_EQ(raw1394_get_local_id(handle.get()) & 0x3f, 1);
    ASSERT_EQ(raw1394_read(handle.get(), kBusMask | after, CSR_REGISTER_BASE + 0x900, 4, &value),
              0);
    EXPECT_EQ(ntohl(value), 0x3f000001u);  // oMPR: S100, broadcast base 63, one plug
}

// Each controller is a port of its own to libraw1394: its own nodes, ids and generation; one
// broken counts as no port until it is mended, one taken out hangs its handles up.
TEST_F(VirtualFirewire, EachControllerIsAPortWithABusOfItsOwn) {
    const int second = bus().addController();
    DeviceDescription deck = dvDeck();
    deck.controller = second;
    const DeviceId deckId = bus().add(deck);
    bus().add(dvCamcorder());
    bus().add(dvCamcorder());
    // Counts ports through a fresh handle each time, so a broken, mended or removed controller
    // shows at once; a null buffer of size 0 asks only for the count.
    const auto ports = [] {
        Handle probe(raw1394_new_handle());
        return probe ? raw1394_get_port_info(probe.get(), nullptr, 0) : -1;
    };
    EXPECT_EQ(ports(), 2);

    Handle first = openPort();
    Handle other(raw1394_new_handle_on_port(1));
    ASSERT_TRUE(first && other);
    // Three on the first bus (controller and two camcorders), two on the second (controller and
    // the deck at physical id 1).
    EXPECT_EQ(raw1394_get_nodecount(first.get()), 3);
    EXPECT_EQ(raw1394_get_nodecount(other.get()), 2);
    EXPECT_EQ(bus().phyId(deckId), 1);
    const auto generation = raw1394_get_generation(first.get());
    rom1394_directory directory{};
    ASSERT_EQ(rom1394_get_directory(other.get(), 1, &directory), 0);
    EXPECT_EQ(rom1394_get_guid(other.get(), 1), bus().guid(deckId));
    rom1394_free_directory(&directory);

    // A reset on the second bus leaves the first one's generation alone.
    bus().busReset({.controller = second});
    drain(first.get());
    drain(other.get());
    EXPECT_EQ(raw1394_get_generation(first.get()), generation);

    bus().setControllerBroken(second, true);
    EXPECT_EQ(ports(), 1);
    bus().setControllerBroken(second, false);
    EXPECT_EQ(ports(), 2);

    bus().removeController(second);
    EXPECT_EQ(ports(), 1);
    // The removed controller's handle must read as ready or hung up, so a program polling it wakes
    // instead of waiting.
    pollfd fd{raw1394_get_fd(other.get()), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 0), 1);
    EXPECT_TRUE(fd.revents & (POLLIN | POLLHUP));
    int nodes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        if (entry.path().filename().string().starts_with("fw")) ++nodes;
    EXPECT_EQ(nodes, 3);  // the first controller's and its two camcorders'
}

TEST_F(VirtualFirewire, NodesOpenAsTheirOwnerAndGroupAllow) {
    struct Case {
        User user;
        bool afterUdev;
        bool controllerOpens, deviceOpens;
    };
    // The controller's node opens only for root, even after udev; the device's node opens for a
    // member of the group only once udev has set it.
    const std::vector<Case> cases = {
        {User::Root, false, true, true},
        {User::VideoMember, false, false, false},  // udev has not set the group yet
        {User::VideoMember, true, false, true},
        {User::NoGroup, true, false, false},
    };
    for (const Case& c : cases) {
        bus().clear();
        bus().setUdevDelay(20ms);
        const DeviceId id = bus().add(dvCamcorder());
        if (c.afterUdev) run(50ms);
        bus().setUser(c.user);
        const std::string device = bus().nodePath(id);
        // Each case tries the controller's node and the device's node, with both open and access.
        for (const auto& [path, expected] : {std::pair{std::string("/dev/fw0"), c.controllerOpens},
                                             std::pair{device, c.deviceOpens}}) {
            SCOPED_TRACE(path + " as user " + std::to_string(static_cast<int>(c.user)) +
                         (c.afterUdev ? " after udev" : ""));
            errno = 0;
            const int fd = ::open(path.c_str(), O_RDWR);
            EXPECT_EQ(fd >= 0, expected);
            if (fd >= 0)
                ::close(fd);
            else
                EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(::access(path.c_str(), R_OK | W_OK) == 0, expected);
        }
    }
}

TEST_F(VirtualFirewire, ASecondReceiverOnTheChannelIsRefused) {
    bus().add(dvCamcorder());
    Handle first = openPort();
    Handle second = openPort();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(raw1394_iso_recv_init(first.get(), receive, 100, 1024, 63,
                                    RAW1394_DMA_PACKET_PER_BUFFER, 10),
              0);
    errno = 0;
    EXPECT_EQ(raw1394_iso_recv_init(second.get(), receive, 100, 1024, 63,
                                    RAW1394_DMA_PACKET_PER_BUFFER, 10),
              -1);
    EXPECT_EQ(errno, EBUSY);
    // The bus counts the refused receiver once.
    EXPECT_EQ(bus().receiversRefused(), 1);
    raw1394_iso_shutdown(first.get());
    // Once the channel is free a receiver gets it, but not on the refused handle: libraw1394
    // keeps the descriptor it closed and says EBUSY to that handle from then on.
    EXPECT_EQ(raw1394_iso_recv_init(second.get(), receive, 100, 1024, 63,
                                    RAW1394_DMA_PACKET_PER_BUFFER, 10),
              -1);
    Handle third = openPort();
    ASSERT_TRUE(third);
    EXPECT_EQ(raw1394_iso_recv_init(third.get(), receive, 100, 1024, 63,
                                    RAW1394_DMA_PACKET_PER_BUFFER, 10),
              0);
    raw1394_iso_shutdown(third.get());
}

TEST_F(VirtualFirewire, PluggedDeviceAppearsToAWatchOnDevAndItsHandle) {
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    EXPECT_EQ(raw1394_get_nodecount(handle.get()), 1);
    const DeviceId id = bus().add(dvDeck());
    drain(handle.get());  // the reset and the new node, through libraw1394's own inotify watch
    EXPECT_EQ(raw1394_get_nodecount(handle.get()), 2);
    quadlet_t value = 0;
    // Reading the new node's output plug register shows it is reachable in the handle's current
    // generation.
    EXPECT_EQ(raw1394_read(handle.get(), kBusMask | bus().phyId(id), CSR_REGISTER_BASE + 0x904, 4,
                           &value),
              0);
    bus().unplug(id);
    drain(handle.get());
    EXPECT_EQ(raw1394_get_nodecount(handle.get()), 1);
}

TEST_F(VirtualFirewire, DevListsTheNodesAsCharacterDevicesWithUdevsGroup) {
    const DeviceId id = bus().add(dvDeck());
    // Drops the leading "/dev/" (five characters), leaving the node's file name.
    const std::string name = bus().nodePath(id).substr(5);
    std::set<std::string> listed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("fw", 0) == 0) listed.insert(file);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"fw0", name}));
    EXPECT_TRUE(std::filesystem::exists("/sys/bus/firewire"));
    EXPECT_FALSE(std::filesystem::exists("/dev/raw1394"));

    struct Case {
        std::string path;
        bool afterUdev;
        mode_t mode;
        gid_t gid;
    };
    // The device node is 0600 and root's before udev, 0660 in group 44 after; the controller's
    // stays 0600 and root's. The 50 ms runs add up, so the third case is 100 ms in.
    for (const Case& c : {Case{"/dev/" + name, false, 0600, 0}, Case{"/dev/fw0", true, 0600, 0},
                          Case{"/dev/" + name, true, 0660, 44}}) {
        SCOPED_TRACE(c.path + (c.afterUdev ? " after udev" : ""));
        if (c.afterUdev) run(50ms);
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, c.gid);
    }
}

}  // namespace
}  // namespace tavrel::testing::vfw

namespace tavrel::testing::vfw {
namespace {

// The node survives a one-second power cut but not a two-and-a-half-second one, so the delay lies
// between the two.
TEST_F(VirtualFirewire, ANodeOutlivesItsDeviceForTheShutdownDelay) {
    const DeviceId id = bus().add(dvCamcorder());
    Handle handle = openPort();
    ASSERT_TRUE(handle);
    const std::string path = bus().nodePath(id);

    bus().setPowered(id, false);
    drain(handle.get());
    // The device leaves the bus at once, though its node file stays.
    EXPECT_EQ(raw1394_get_nodecount(handle.get()), 1);
    run(1s, {handle.get()});
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);

    // Back within the delay: its old node again, where the handle finds it.
    bus().setPowered(id, true);
    drain(handle.get());
    EXPECT_EQ(bus().nodePath(id), path);
    ASSERT_EQ(raw1394_get_nodecount(handle.get()), 2);
    quadlet_t value = 0;
    EXPECT_EQ(raw1394_read(handle.get(), kBusMask | bus().phyId(id), CSR_REGISTER_BASE + 0x900, 4,
                           &value),
              0);

    // Off for longer: the node goes.
    bus().setPowered(id, false);
    run(2500ms, {handle.get()});
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(bus().nodePath(id), "");
}

// A reset clears the plug's connection count while the camcorder keeps sending on channel 0; a
// reconnect keeps the channel, and without one the camcorder returns to 63 within the 1.5 s run.
TEST_F(VirtualFirewire, AConnectionNotRestoredWithinASecondOfAResetFallsBackToBroadcast) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restored" : "not restored");
        bus().clear();
        const DeviceId camcorder = bus().add(dvCamcorder());
        Handle handle = openPort();
        ASSERT_TRUE(handle);
        const auto node = static_cast<nodeid_t>(kBusMask | bus().phyId(camcorder));
        const nodeid_t local = raw1394_get_local_id(handle.get());
        int oplug = -1, iplug = -1, bandwidth = 1;
        const int channel =
            iec61883_cmp_connect(handle.get(), node, &oplug, local, &iplug, &bandwidth);
        ASSERT_EQ(channel, 0);

        bus().busReset();
        drain(handle.get());
        EXPECT_EQ((bus().outputPlug(camcorder) >> 24) & 0x3f, 0u);  // cleared by the reset
        EXPECT_EQ(bus().outputChannel(camcorder), 0);               // still sending there
        if (restore) {
            EXPECT_EQ(iec61883_cmp_reconnect(handle.get(), node, &oplug, local, &iplug, &bandwidth,
                                             channel),
                      channel);
        }
        // Runs well past the one-second window, so without a restore the fallback has happened by
        // the checks below.
        run(1500ms, {handle.get()});
        EXPECT_EQ(bus().outputChannel(camcorder), restore ? 0 : 63);
        EXPECT_EQ((bus().outputPlug(camcorder) >> 24) & 0x3f, restore ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tavrel::testing::vfw
