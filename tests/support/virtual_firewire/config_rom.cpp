// Configuration ROMs as IEEE 1212 lays them out: the bus information block, the root directory,
// and for an AV/C device a unit directory and textual leaves for the vendor and the model.

#include "bus.h"

namespace tavrel::testing::vfw::detail {
namespace {

std::uint16_t crc16(const std::vector<Quadlet>& rom, std::size_t first, std::size_t count) {
    std::uint32_t crc = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            const std::uint32_t sum = ((crc >> 12) ^ (rom[i] >> shift)) & 0xf;
            crc = (crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum;
        }
        crc &= 0xffff;
    }
    return static_cast<std::uint16_t>(crc);
}

// Closes a directory or leaf that starts at `header`: its length and CRC.
void seal(std::vector<Quadlet>& rom, std::size_t header) {
    const std::size_t length = rom.size() - header - 1;
    rom[header] = static_cast<Quadlet>(length) << 16 | crc16(rom, header + 1, length);
}

void textualLeaf(std::vector<Quadlet>& rom, const std::string& text) {
    const std::size_t header = rom.size();
    rom.push_back(0);
    rom.push_back(0);  // textual descriptor, specifier id 0
    rom.push_back(0);  // minimal ASCII
    for (std::size_t i = 0; i < text.size(); i += 4) {
        Quadlet q = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            q |= static_cast<Quadlet>(c) << (24 - 8 * k);
        }
        rom.push_back(q);
    }
    seal(rom, header);
}

std::vector<Quadlet> busInfo(std::uint64_t guid, Quadlet options) {
    return {0, 0x31333934, options, static_cast<Quadlet>(guid >> 32), static_cast<Quadlet>(guid)};
}

void sealBusInfo(std::vector<Quadlet>& rom) {
    const std::size_t covered = rom.size() - 1;
    rom[0] = 4u << 24 | static_cast<Quadlet>(covered) << 16 | crc16(rom, 1, covered);
}

Quadlet offsetEntry(Quadlet key, std::size_t at, std::size_t target) {
    return key << 24 | static_cast<Quadlet>(target - at);
}

}  // namespace

std::vector<Quadlet> deviceRom(const Device& device) {
    // isc, cyc_clk_acc 100 ppm, max_rec 512 bytes, S100
    std::vector<Quadlet> rom = busInfo(device.guid, 0x20648000);
    const std::size_t root = rom.size();
    rom.resize(root + 7);
    const Quadlet vendor = device.description.vendorId & 0xffffff;
    const Quadlet model = device.description.modelId & 0xffffff;
    rom[root + 1] = 0x03u << 24 | vendor;
    rom[root + 3] = 0x0cu << 24 | 0x0083c0;
    rom[root + 4] = 0x17u << 24 | model;

    const std::size_t unit = rom.size();
    rom.resize(unit + 1);
    rom.push_back(0x12u << 24 | 0x00a02d);  // AV/C
    rom.push_back(0x13u << 24 | 0x010001);
    rom.push_back(0x17u << 24 | model);
    seal(rom, unit);

    const std::size_t vendorLeaf = rom.size();
    textualLeaf(rom, device.description.vendor);
    const std::size_t modelLeaf = rom.size();
    std::string name = device.description.model;
    if (name.empty()) {
        name = device.description.kind == DeviceKind::DvDeck           ? "DV Deck"
               : device.description.kind == DeviceKind::HdvCamcorder   ? "HDV Camcorder"
               : device.description.kind == DeviceKind::DvConverter    ? "DV Converter"
               : device.description.kind == DeviceKind::AudioInterface ? "Audio Interface"
                                                                       : "DV Camcorder";
    }
    textualLeaf(rom, name);

    rom[root + 2] = offsetEntry(0x81, root + 2, vendorLeaf);
    rom[root + 5] = offsetEntry(0x81, root + 5, modelLeaf);
    rom[root + 6] = offsetEntry(0xd1, root + 6, unit);
    // The root directory's six entries, now that the offsets are known.
    rom[root] = 6u << 16 | crc16(rom, root + 1, 6);
    sealBusInfo(rom);
    return rom;
}

std::vector<Quadlet> controllerRom(std::uint64_t guid) {
    // irmc, cmc, isc, bmc; max_rec 2048 bytes, S400
    std::vector<Quadlet> rom = busInfo(guid, 0xf000a002);
    const std::size_t root = rom.size();
    rom.push_back(0);
    rom.push_back(0x03u << 24 | static_cast<Quadlet>(guid >> 40));
    rom.push_back(0x0cu << 24 | 0x0083c0);
    seal(rom, root);
    sealBusInfo(rom);
    return rom;
}

}  // namespace tavrel::testing::vfw::detail
