// A device's address space as a transaction reaches it: the configuration ROM, the FCP
// registers, and the CMP plug registers that only lock (compare-swap) changes (IEC 61883-1).

#include "bus.h"

#include <cstddef>
#include <cstring>

namespace tavrel::testing::vfw::detail {
namespace {

bool isRead(int tcode) {
    return tcode == TCODE_READ_QUADLET_REQUEST || tcode == TCODE_READ_BLOCK_REQUEST;
}
bool isWrite(int tcode) {
    return tcode == TCODE_WRITE_QUADLET_REQUEST || tcode == TCODE_WRITE_BLOCK_REQUEST;
}
bool isLock(int tcode) {
    // Spans the lock tcodes from mask-swap through 0x17; among them, lockPlug accepts only
    // compare-swap.
    return tcode >= TCODE_LOCK_MASK_SWAP && tcode <= 0x17;
}

}  // namespace

// Dispatches by address: reads of the ROM, writes to the FCP registers whose payload is only
// size-checked, and quadlet reads and locks of the four plug registers. Any other address is an
// address error, and a wrong kind of request is a type error.
int Bus::deviceRequest(Device& d, int tcode, std::uint64_t offset, std::uint32_t length,
                       const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& response) {
    if (offset >= kConfigRom && offset < kConfigRomEnd) {
        if (!isRead(tcode)) return RCODE_TYPE_ERROR;
        // Offset and length must be quadlet-aligned and end inside the ROM: with 20 quadlets, 8
        // bytes at kConfigRom + 72 read quadlets 18 and 19, while 8 bytes at + 76 fail.
        if ((offset & 3) || (length & 3) || offset + length > kConfigRom + d.rom.size() * 4)
            return RCODE_ADDRESS_ERROR;
        response.resize(length);
        for (std::uint32_t at = 0; at < length; at += 4)
            storeBe(response.data() + at, d.rom[(offset - kConfigRom + at) / 4]);
        return RCODE_COMPLETE;
    }
    if (offset >= kFcpCommand && offset < kFcpEnd) {
        if (!isWrite(tcode)) return RCODE_TYPE_ERROR;
        if (offset != kFcpCommand && offset != kFcpResponse) return RCODE_ADDRESS_ERROR;
        if (data.size() > 512) return RCODE_DATA_ERROR;
        return RCODE_COMPLETE;
    }
    Quadlet* plug = offset == kOutputMaster  ? &d.outputMaster
                    : offset == kOutputPlug0 ? &d.outputPlug
                    : offset == kInputMaster ? &d.inputMaster
                    : offset == kInputPlug0  ? &d.inputPlug
                                             : nullptr;
    if (plug == nullptr) return RCODE_ADDRESS_ERROR;
    if (tcode == TCODE_READ_QUADLET_REQUEST) {
        response.resize(4);
        storeBe(response.data(), *plug);
        return RCODE_COMPLETE;
    }
    // Locks on the output plug are counted even when refused; refusesConnections refuses only the
    // output plug.
    if (isLock(tcode)) {
        if (plug == &d.outputPlug) {
            ++d.counters.plugLocks;
            if (d.description.refusesConnections) return RCODE_TYPE_ERROR;
        }
        const int rcode = lockPlug(*plug, tcode, data, response);
        // awaitingRestore is cleared when the output plug ends the lock with kP2pMask bits set,
        // whether or not the swap happened.
        if (plug == &d.outputPlug && (d.outputPlug & kP2pMask)) d.awaitingRestore = false;
        return rcode;
    }
    return RCODE_TYPE_ERROR;
}

// Accepts only compare-swap with 8 bytes (compare, then swap, both big-endian); the old value is
// always returned and is replaced only if it equalled compare: plug 5, compare 5, swap 9 returns 5
// and stores 9, and repeating it returns 9 and stores nothing.
int Bus::lockPlug(Quadlet& plug, int tcode, const std::vector<std::uint8_t>& data,
                  std::vector<std::uint8_t>& response) {
    if (tcode != TCODE_LOCK_COMPARE_SWAP) return RCODE_TYPE_ERROR;
    if (data.size() != 8) return RCODE_DATA_ERROR;
    const Quadlet compare = loadBe(data.data());
    const Quadlet swap = loadBe(data.data() + 4);
    response.resize(4);
    storeBe(response.data(), plug);
    if (plug == compare) plug = swap;
    return RCODE_COMPLETE;
}

// An interim answer goes out at once; a delayed final answer is sent by a scheduled task that
// looks the device up again by id and sends only if it is still on the bus.
void Bus::fcpCommand(Device& d, const std::vector<std::uint8_t>& frame) {
    AvcReply reply = answerAvc(d, frame);
    if (!reply.interim.empty()) fcpResponse(d, reply.interim);
    if (reply.final.empty()) return;
    if (reply.finalDelay <= Nanos::zero()) {
        fcpResponse(d, reply.final);
        return;
    }
    const DeviceId id = d.id;
    schedule(reply.finalDelay, [this, id, final = std::move(reply.final)] {
        auto found = devices_.find(id);
        if (found != devices_.end() && found->second->onBus()) fcpResponse(*found->second, final);
    });
}

// The device writes its answer into the controller's FCP response register: every client that
// listens there (an allocation over it) gets the request, whichever command it sent.
void Bus::fcpResponse(const Device& d, const std::vector<std::uint8_t>& frame) {
    // Goes to every live client with a node on the device's controller, once per allocation that
    // holds the whole frame: an 8-byte frame needs a.offset <= kFcpResponse and kFcpResponse + 8
    // <= a.end.
    const int index = d.description.controller;
    for (auto& [fd, client] : clients_) {
        if (client->gone || client->minor < 0 || client->card != index) continue;
        for (const auto& [handle, a] : client->allocations) {
            if (kFcpResponse < a.offset || kFcpResponse + frame.size() > a.end) continue;
            fw_cdev_event_request2 event{};
            event.closure = a.closure;
            event.type = FW_CDEV_EVENT_REQUEST2;
            event.tcode =
                frame.size() == 4 ? TCODE_WRITE_QUADLET_REQUEST : TCODE_WRITE_BLOCK_REQUEST;
            event.offset = kFcpResponse;
            event.source_node_id = nodeIdOf(d.minor);
            event.destination_node_id = localNodeId(index);
            event.card = static_cast<std::uint32_t>(index);
            event.generation = card(index).generation;
            // Each delivery takes a fresh handle, kept in inboundRequests; the header up to data
            // is copied, then the frame, so length equals the payload size.
            event.handle = nextHandle_++;
            event.length = static_cast<std::uint32_t>(frame.size());
            client->inboundRequests.insert(event.handle);
            constexpr std::size_t fixed = offsetof(fw_cdev_event_request2, data);
            std::vector<std::uint8_t> bytes(fixed + frame.size());
            std::memcpy(bytes.data(), &event, fixed);
            std::memcpy(bytes.data() + fixed, frame.data(), frame.size());
            push(*client, std::move(bytes));
        }
    }
}

}  // namespace tavrel::testing::vfw::detail
