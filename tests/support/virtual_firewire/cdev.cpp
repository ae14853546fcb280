// The firewire-core character device: open, read, ioctl, mmap and close on /dev/fwN, with the
// semantics of the kernel's core-cdev.c as libraw1394's firewire backend relies on them.

#include "bus.h"

#include "real_libc.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tavrel::testing::vfw::detail {
namespace {

// An event as read() gives it: the fixed part up to the flexible array (which starts before the
// end of the struct's padding), then the data.
template <typename Event>
std::vector<std::uint8_t> eventBytes(const Event& event, std::size_t fixed = sizeof(Event),
                                     const void* data = nullptr, std::size_t length = 0) {
    // The fixed part is copied byte for byte from the struct and the data follows it directly, so
    // the vector's size is what read() returns. For a response, fixed is offsetof(data), so 12
    // bytes of data give an event of offsetof(data) + 12 bytes, with no trailing struct padding in
    // between.
    std::vector<std::uint8_t> bytes(fixed + length);
    std::memcpy(bytes.data(), &event, fixed);
    if (length) std::memcpy(bytes.data() + fixed, data, length);
    return bytes;
}

// The 64-bit address fields of the ioctl structs are turned straight into pointers in this
// process, because the client and the bus share one address space.
template <typename T>
T* userPointer(std::uint64_t address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

}  // namespace

// Errors are checked in a fixed order: ENOENT, then EACCES, then EIO. The descriptor handed back
// is the read end of a fresh pipe, and the write end is kept as the client's signal. A byte in the
// pipe is what makes poll or epoll on the descriptor report it readable.
int Bus::openNode(int minor, int flags) {
    Lock lock(mutex_);
    auto node = nodes_.find(minor);
    if (node == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    // Any access mode other than O_RDONLY or O_WRONLY, O_RDWR included, asks for both read and
    // write permission.
    const int access = (flags & O_ACCMODE) == O_RDONLY   ? R_OK
                       : (flags & O_ACCMODE) == O_WRONLY ? W_OK
                                                         : R_OK | W_OK;
    if (!userMayOpen(node->second, access)) {
        errno = EACCES;
        return -1;
    }
    if (card(node->second.card).broken) {
        errno = EIO;
        return -1;
    }
    int fds[2];
    // Both ends are non-blocking, so the single signal byte written by push and drained by readFd
    // never blocks while the mutex is held. O_CLOEXEC is taken over from the caller's flags.
    if (::pipe2(fds, O_NONBLOCK | (flags & O_CLOEXEC)) != 0) return -1;
    auto client = std::make_unique<Client>();
    client->fd = fds[0];
    client->signalFd = fds[1];
    client->minor = minor;
    client->card = node->second.card;
    client->nonBlocking = (flags & O_NONBLOCK) != 0;
    clients_[fds[0]] = std::move(client);
    // This flag is what the interposed read() and close() check without a lock, so it is set only
    // once the client is in clients_.
    markOurs(fds[0], true);
    return fds[0];
}

// Descriptors that are not in clients_ go to the real close. For a client, the signal end is
// closed, the descriptor is unmarked and the client is erased. Readers blocked in readFd are then
// woken so they find it gone and fail with EBADF.
int Bus::closeFd(int fd) {
    Lock lock(mutex_);
    auto found = clients_.find(fd);
    if (found == clients_.end()) return vfw_real()->close(fd);
    Client& client = *found->second;
    if (client.signalFd >= 0) vfw_real()->close(client.signalFd);
    markOurs(fd, false);
    clients_.erase(found);
    eventArrived_.notify_all();
    return vfw_real()->close(fd);
}

// Callers hold mutex_. Events for a client that has hung up are dropped. Only the first event of a
// non-empty queue writes a byte, so the pipe holds at most one byte whatever the queue length.
// readFd drains that byte when it empties the queue.
void Bus::push(Client& client, std::vector<std::uint8_t> event) {
    if (client.gone) return;
    client.events.push_back(std::move(event));
    if (!client.signalled && client.signalFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(client.signalFd, &byte, 1);
        client.signalled = true;
    }
    eventArrived_.notify_all();
}

// The node went: the descriptor hangs up (EPOLLHUP), as the kernel's poll says of a device that
// was shut down, and every call but close fails with ENODEV.
void Bus::hangUp(Client& client) {
    // gone is set before the wake-up, so a woken reader sees it. Closing the signal end is what
    // makes the read end report a hang-up.
    client.gone = true;
    if (client.signalFd >= 0) {
        vfw_real()->close(client.signalFd);
        client.signalFd = -1;
    }
    eventArrived_.notify_all();
}

// Each call returns exactly one queued event. Events still queued after a hang-up are delivered
// first, and ENODEV comes only once the queue is empty. The loop looks the client up again after
// every wait, because closeFd may have erased it meanwhile.
ssize_t Bus::readFd(int fd, void* buffer, std::size_t count) {
    Lock lock(mutex_);
    for (;;) {
        auto found = clients_.find(fd);
        if (found == clients_.end()) {
            errno = EBADF;
            return -1;
        }
        Client& client = *found->second;
        if (!client.events.empty()) {
            std::vector<std::uint8_t> event = std::move(client.events.front());
            client.events.pop_front();
            // The byte is drained only when the last event leaves, so poll keeps reporting the
            // descriptor readable while events remain.
            if (client.events.empty() && client.signalled) {
                char byte;
                [[maybe_unused]] const ssize_t drained = vfw_real()->read(client.fd, &byte, 1);
                client.signalled = false;
            }
            // An event longer than the buffer is truncated and the rest is lost. With count 16 and
            // a 40-byte event, 16 is returned and 24 bytes are gone.
            const std::size_t length = std::min(count, event.size());
            std::memcpy(buffer, event.data(), length);
            return static_cast<ssize_t>(length);
        }
        if (client.gone) {
            errno = ENODEV;
            return -1;
        }
        if (client.nonBlocking || (::fcntl(fd, F_GETFL) & O_NONBLOCK)) {
            errno = EAGAIN;
            return -1;
        }
        // wait releases mutex_ while blocked. Each push, hangUp or closeFd wakes all waiters.
        eventArrived_.wait(lock);
    }
}

// ioctlLocked reports failure as a negative errno, which is turned here into errno and -1. Zero
// and positive results pass through, for example the packet count of QUEUE_ISO.
int Bus::ioctlFd(int fd, unsigned long request, void* argument) {
    Lock lock(mutex_);
    auto found = clients_.find(fd);
    if (found == clients_.end()) {
        errno = EBADF;
        return -1;
    }
    Client& client = *found->second;
    if (client.gone) {
        errno = ENODEV;
        return -1;
    }
    const int result = ioctlLocked(client, request, argument);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

// Called with mutex_ held. Unknown requests give ENOTTY.
int Bus::ioctlLocked(Client& client, unsigned long request, void* argument) {
    switch (request) {
        case FW_CDEV_IOC_GET_INFO: {
            auto& info = *static_cast<fw_cdev_get_info*>(argument);
            const Device* d = deviceOnNode(client.minor);
            // The ROM of the device on this client's node if there is one, otherwise the
            // controller's own ROM.
            const std::vector<Quadlet>& rom = d ? d->rom : card(client.card).rom;
            const std::size_t romBytes = rom.size() * 4;
            // At most rom_length bytes are copied, and then the full size is reported back. A
            // 20-quadlet ROM with rom_length 64 copies 64 bytes and sets rom_length to 80, so the
            // caller can ask again with a larger buffer.
            if (info.rom != 0)
                std::memcpy(userPointer<void>(info.rom), rom.data(),
                            std::min<std::size_t>(info.rom_length, romBytes));
            info.rom_length = static_cast<std::uint32_t>(romBytes);
            // This closure is kept for the bus reset events the client is sent later.
            client.resetClosure = info.bus_reset_closure;
            if (info.bus_reset != 0) {
                const fw_cdev_event_bus_reset event = resetEvent(client);
                std::memcpy(userPointer<void>(info.bus_reset), &event, sizeof event);
            }
            info.version = kKernelAbiVersion;
            info.card = static_cast<std::uint32_t>(client.card);
            client.linked = true;
            return 0;
        }
        case FW_CDEV_IOC_SEND_REQUEST:
            return sendRequest(client, *static_cast<fw_cdev_send_request*>(argument));
        case FW_CDEV_IOC_ALLOCATE:
            return allocate(client, *static_cast<fw_cdev_allocate*>(argument));
        case FW_CDEV_IOC_DEALLOCATE: {
            const auto& a = *static_cast<fw_cdev_deallocate*>(argument);
            // erase returns the number of entries removed, so an unknown or already freed handle
            // gives EINVAL.
            return client.allocations.erase(a.handle) ? 0 : -EINVAL;
        }
        case FW_CDEV_IOC_SEND_RESPONSE: {
            // Requests to the FCP registers are answered by the kernel itself; the response a
            // client sends for them only releases the request.
            const auto& r = *static_cast<fw_cdev_send_response*>(argument);
            return client.inboundRequests.erase(r.handle) ? 0 : -EINVAL;
        }
        case FW_CDEV_IOC_INITIATE_BUS_RESET:
            resetLocked(client.card, false);
            return 0;
        case FW_CDEV_IOC_CREATE_ISO_CONTEXT:
            return createIso(client, *static_cast<fw_cdev_create_iso_context*>(argument));
        case FW_CDEV_IOC_QUEUE_ISO:
            return queueIso(client, *static_cast<fw_cdev_queue_iso*>(argument));
        case FW_CDEV_IOC_START_ISO: {
            const auto& s = *static_cast<fw_cdev_start_iso*>(argument);
            // A client has at most one iso context, and its handle is always 0.
            if (!client.iso || s.handle != 0) return -EINVAL;
            // A receive context needs tags between 1 and 15.
            if (client.iso->type == FW_CDEV_ISO_CONTEXT_RECEIVE && (s.tags == 0 || s.tags > 15))
                return -EINVAL;
            client.iso->running = true;
            client.iso->startCycle = s.cycle;
            client.iso->tags = s.tags;
            return 0;
        }
        case FW_CDEV_IOC_STOP_ISO: {
            const auto& s = *static_cast<fw_cdev_stop_iso*>(argument);
            if (!client.iso || s.handle != 0) return -EINVAL;
            client.iso->running = false;
            // Stopping drops the queued receive slots and any headers not yet flushed.
            client.iso->slots.clear();
            client.iso->headers.clear();
            return 0;
        }
        case FW_CDEV_IOC_FLUSH_ISO: {
            const auto& f = *static_cast<fw_cdev_flush_iso*>(argument);
            if (!client.iso || f.handle != 0) return -EINVAL;
            flushIso(client, *client.iso);
            return 0;
        }
        case FW_CDEV_IOC_GET_CYCLE_TIMER: {
            auto& t = *static_cast<fw_cdev_get_cycle_timer*>(argument);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            // Realtime in microseconds: 2 s and 500000123 ns give 2500000.
            t.local_time = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                           static_cast<std::uint64_t>(now.tv_nsec / 1000);
            t.cycle_timer = cycleTimer();
            return 0;
        }
        case FW_CDEV_IOC_GET_CYCLE_TIMER2: {
            auto& t = *static_cast<fw_cdev_get_cycle_timer2*>(argument);
            timespec now{};
            // clock_gettime fails for an unknown clk_id, and that failure becomes EINVAL.
            if (::clock_gettime(t.clk_id, &now) != 0) return -EINVAL;
            t.tv_sec = now.tv_sec;
            t.tv_nsec = static_cast<std::int32_t>(now.tv_nsec);
            t.cycle_timer = cycleTimer();
            return 0;
        }
        case FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE:
            return isoResource(client, *static_cast<fw_cdev_allocate_iso_resource*>(argument),
                               true);
        case FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE:
            return isoResource(client, *static_cast<fw_cdev_allocate_iso_resource*>(argument),
                               false);
        case FW_CDEV_IOC_GET_SPEED:
            return deviceOnNode(client.minor) ? 0 /* S100 */ : 2 /* S400 */;
        default:
            return -ENOTTY;
    }
}

// The request completes at once: its response event is queued before the ioctl returns. Reads
// carry no outgoing data. Writes and locks copy request.length bytes from the caller.
int Bus::sendRequest(Client& client, fw_cdev_send_request& request) {
    const int tcode = static_cast<int>(request.tcode);
    const bool reads = tcode == TCODE_READ_QUADLET_REQUEST || tcode == TCODE_READ_BLOCK_REQUEST;
    // Payloads over 4096 bytes give EIO, and a quadlet write needs at least 4 bytes.
    if (request.length > 4096) return -EIO;
    if (tcode == TCODE_WRITE_QUADLET_REQUEST && request.length < 4) return -EINVAL;
    std::vector<std::uint8_t> data;
    if (!reads && request.length > 0) {
        const auto* in = userPointer<const std::uint8_t>(request.data);
        data.assign(in, in + request.length);
    }
    std::vector<std::uint8_t> response;
    int rcode = RCODE_COMPLETE;
    Device* d = deviceOnNode(client.minor);
    std::vector<std::uint8_t> fcpFrame;
    Card& bus = card(client.card);
    // A device that resets the bus again as its ROM is read: the read goes out in a generation
    // already past.
    if (d && reads && request.offset >= kConfigRom && request.offset < kConfigRomEnd &&
        resetsOnRomReads_ > 0) {
        --resetsOnRomReads_;
        resetLocked(client.card, false);
    }
    if (d && request.offset == kOutputPlug0 && tcode >= TCODE_LOCK_MASK_SWAP &&
        resetsOnPlugLocks_ > 0) {
        --resetsOnPlugLocks_;
        resetLocked(client.card, false);
    }
    // The first matching case decides the rcode: a stale generation, then a device gone from the
    // bus, then the device's own handling, then the controller ROM, and otherwise an address
    // error.
    if (request.generation != bus.generation) {
        rcode = RCODE_GENERATION;  // the link drops a packet of an old generation
    } else if (d && !d->onBus()) {
        rcode = RCODE_NO_ACK;  // the node of a device gone from the bus
    } else if (d) {
        rcode = deviceRequest(*d, tcode, request.offset, request.length, data, response);
        if (rcode == RCODE_COMPLETE && request.offset == kFcpCommand &&
            (tcode == TCODE_WRITE_QUADLET_REQUEST || tcode == TCODE_WRITE_BLOCK_REQUEST))
            fcpFrame = data;
    } else if (reads && request.offset >= kConfigRom &&
               request.offset + request.length <= kConfigRom + bus.rom.size() * 4) {
        // The controller's own ROM; nothing else of the local node's address space is there
        // unless a client allocated it, which the bus does not model.
        for (std::uint64_t at = request.offset; at < request.offset + request.length; at += 4) {
            std::uint8_t q[4];
            // Each quadlet is looked up by its index from kConfigRom and sent big-endian. A read
            // of 8 bytes at kConfigRom + 4 gives ROM quadlets 1 and 2.
            storeBe(q, bus.rom[(at - kConfigRom) / 4]);
            response.insert(response.end(), q, q + 4);
        }
    } else {
        rcode = RCODE_ADDRESS_ERROR;
    }
    // Any rcode other than complete comes back with no data.
    if (rcode != RCODE_COMPLETE) response.clear();
    fw_cdev_event_response event{};
    event.closure = request.closure;
    event.type = FW_CDEV_EVENT_RESPONSE;
    event.rcode = static_cast<std::uint32_t>(rcode);
    event.length = static_cast<std::uint32_t>(response.size());
    push(client, eventBytes(event, offsetof(fw_cdev_event_response, data), response.data(),
                            response.size()));
    // The frame is set only by a completed write to kFcpCommand. It is handed to the device after
    // the response event is queued, so the client sees the write's completion first.
    if (!fcpFrame.empty()) fcpCommand(*d, fcpFrame);
    return 0;
}

// end is region_end when that is given, otherwise offset plus length. Allocations inside the FCP
// range keep the requested offset and may overlap any other allocation. Elsewhere, the offset
// slides past each overlapping allocation of every client until a full pass moves nothing. With a
// request at 0x1000 of length 0x100 and existing [0x1000, 0x1080) and [0x1100, 0x1200), it moves
// to 0x1080 and then to 0x1200.
int Bus::allocate(Client& client, fw_cdev_allocate& request) {
    const std::uint64_t end =
        request.region_end ? request.region_end : request.offset + request.length;
    const bool fcp = request.offset >= kFcpCommand && end <= kFcpEnd;
    std::uint64_t offset = request.offset;
    if (!fcp) {
        // Anywhere in the region that no other client holds.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& [fd, other] : clients_)
                for (const auto& [handle, a] : other->allocations)
                    if (offset < a.end && a.offset < offset + request.length) {
                        offset = a.end;
                        moved = true;
                    }
        }
        if (offset + request.length > end) return -EBUSY;
    }
    // Handles come from one counter for the whole bus, so they are unique across clients.
    const std::uint32_t handle = nextHandle_++;
    client.allocations[handle] = Allocation{offset, offset + request.length, request.closure};
    request.offset = offset;
    request.handle = handle;
    return 0;
}

int Bus::createIso(Client& client, fw_cdev_create_iso_context& request) {
    // One context per client. Multichannel receive is refused, and channels run from 0 to 63.
    if (client.iso) return -EBUSY;
    if (request.type == FW_CDEV_ISO_CONTEXT_RECEIVE_MULTICHANNEL) return -EINVAL;
    if (request.channel > 63) return -EINVAL;
    if (request.type == FW_CDEV_ISO_CONTEXT_RECEIVE) {
        // A receive header size must be a positive multiple of 4.
        if (request.header_size < 4 || request.header_size % 4) return -EINVAL;
        // The controller gives a channel to one receive context only.
        for (const auto& [fd, other] : clients_) {
            if (other->card == client.card && other->iso &&
                other->iso->type == FW_CDEV_ISO_CONTEXT_RECEIVE &&
                other->iso->channel == static_cast<int>(request.channel)) {
                // Each refusal for a busy channel is counted in refused_.
                ++refused_;
                return -EBUSY;
            }
        }
    }
    IsoContext context;
    context.type = static_cast<int>(request.type);
    context.channel = static_cast<int>(request.channel);
    context.headerSize = request.header_size;
    context.closure = request.closure;
    client.iso = std::move(context);
    request.handle = 0;
    return 0;
}

// Walks the packet descriptors. Each begins with a control quadlet holding the payload length in
// the low 16 bits and the header length in the top 8. Transmit headers follow the quadlet inline.
// Payloads lie back to back in the mapped buffer from request.data onward. Only receive slots are
// recorded. packets, size and data are advanced past what was consumed, and the packet count is
// returned.
int Bus::queueIso(Client& client, fw_cdev_queue_iso& request) {
    if (!client.iso || request.handle != 0) return -EINVAL;
    if (client.buffer == nullptr && request.data != 0) return -EINVAL;
    IsoContext& context = *client.iso;
    const auto* base = client.buffer;
    std::size_t payload = request.data ? userPointer<std::uint8_t>(request.data) - base : 0;
    const auto packets = request.packets;
    std::uint64_t at = request.packets;
    const std::uint64_t end = request.packets + request.size;
    int count = 0;
    // Fewer than 4 bytes left at the end are not consumed.
    while (at + 4 <= end) {
        const Quadlet control = *userPointer<const Quadlet>(at);
        IsoSlot slot;
        // A control quadlet of 0x08000100 gives a header length of 8 and a payload of 256 bytes.
        slot.payloadLength = control & 0xffff;
        slot.interrupt = (control & FW_CDEV_ISO_INTERRUPT) != 0;
        slot.skip = (control & FW_CDEV_ISO_SKIP) != 0;
        const std::uint32_t headerLength = control >> 24;
        std::uint64_t next = at + 4;
        if (context.type == FW_CDEV_ISO_CONTEXT_TRANSMIT) {
            if (headerLength & 3) return -EINVAL;
            next += headerLength;
        } else if (!slot.skip && (headerLength == 0 || headerLength % context.headerSize)) {
            return -EINVAL;
        }
        if (next > end) return -EINVAL;
        if (payload + slot.payloadLength > client.bufferSize) return -EINVAL;
        slot.offset = payload;
        if (context.type == FW_CDEV_ISO_CONTEXT_RECEIVE) context.slots.push_back(slot);
        payload += slot.payloadLength;
        at = next;
        ++count;
    }
    // With size 64 and three 12-byte transmit descriptors, size becomes 28 and packets moves on by
    // 36.
    request.size -= static_cast<std::uint32_t>(at - packets);
    request.packets = at;
    request.data = reinterpret_cast<std::uintptr_t>(base) + payload;
    return count;
}

// The result always comes as an event and the ioctl returns 0. The channel is the lowest one in
// the mask whose state differs from what is wanted: free when allocating, taken when deallocating.
// With a mask of 0b110 where channel 1 is taken, allocating picks 2.
int Bus::isoResource(Client& client, fw_cdev_allocate_iso_resource& request, bool allocateIt) {
    fw_cdev_event_iso_resource event{};
    event.closure = request.closure;
    event.type =
        allocateIt ? FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED : FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED;
    event.handle = static_cast<std::uint32_t>(-1);
    event.channel = -1;
    event.bandwidth = 0;
    // The channel first, then the bandwidth, as the kernel's IRM work does: a failure of either
    // leaves nothing taken.
    Card& bus = card(client.card);
    int channel = -1;
    if (request.channels != 0) {
        for (int c = 0; c < 64; ++c) {
            if (!(request.channels & (1ULL << c))) continue;
            const bool taken = (bus.channelsTaken >> c) & 1;
            if (allocateIt != taken) {
                channel = c;
                break;
            }
        }
        if (channel < 0) {
            // With no channel available, the event carries -EBUSY as its channel and 0 bandwidth.
            event.channel = -EBUSY;
            push(client, eventBytes(event));
            return 0;
        }
    }
    const int bandwidth = static_cast<int>(request.bandwidth);
    // Bandwidth is checked only when allocating. When it is short, a channel already chosen is not
    // marked taken, and it is reported as -EBUSY.
    if (bandwidth > 0 && allocateIt && bandwidth > bus.bandwidthLeft) {
        event.channel = channel >= 0 ? -EBUSY : -1;
        push(client, eventBytes(event));
        return 0;
    }
    if (channel >= 0) {
        if (allocateIt)
            bus.channelsTaken |= 1ULL << channel;
        else
            bus.channelsTaken &= ~(1ULL << channel);
        event.channel = channel;
    }
    if (bandwidth > 0) {
        bus.bandwidthLeft += allocateIt ? -bandwidth : bandwidth;
        // Giving bandwidth back never raises it above kBandwidthUnits.
        bus.bandwidthLeft = std::min(bus.bandwidthLeft, kBandwidthUnits);
        event.bandwidth = bandwidth;
    }
    push(client, eventBytes(event));
    return 0;
}

// All pending headers go out as one interrupt event stamped with the last timestamp. Nothing is
// sent when there are none.
void Bus::flushIso(Client& client, IsoContext& context) {
    if (context.headers.empty()) return;
    fw_cdev_event_iso_interrupt event{};
    event.closure = context.closure;
    event.type = FW_CDEV_EVENT_ISO_INTERRUPT;
    event.cycle = context.lastTimestamp;
    event.header_length = static_cast<std::uint32_t>(context.headers.size() * 4);
    push(client, eventBytes(event, offsetof(fw_cdev_event_iso_interrupt, header),
                            context.headers.data(), context.headers.size() * 4));
    context.headers.clear();
}

// The cycle timer: seconds (7 bits), cycles (13 bits), offset in 24.576 MHz ticks (12 bits).
Quadlet Bus::cycleTimer() const {
    // Seconds wrap modulo 128, and the offset field is always 0. A cycle of 3 * kCyclesPerSecond +
    // 5 gives 3 << 25 | 5 << 12.
    const std::uint64_t cycle = cycle_;
    return static_cast<Quadlet>(((cycle / kCyclesPerSecond) & 0x7f) << 25 |
                                (cycle % kCyclesPerSecond) << 12);
}

// Only offset 0, a non-zero length and one buffer per client are accepted. The memory is an
// anonymous shared mapping, always readable and writable whatever prot asks. queueIso measures
// payload offsets from its start.
void* Bus::mapFd(int fd, std::size_t length, int prot, int flags, off_t offset) {
    Lock lock(mutex_);
    auto found = clients_.find(fd);
    if (found == clients_.end() || offset != 0 || length == 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    Client& client = *found->second;
    if (client.buffer != nullptr) {
        errno = EBUSY;
        return MAP_FAILED;
    }
    void* memory = vfw_real()->mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return MAP_FAILED;
    client.buffer = static_cast<std::uint8_t*>(memory);
    client.bufferSize = length;
    // mapMutex_ is taken here inside mutex_. unmap takes it alone and releases it before taking
    // mutex_, so the two are never nested the other way.
    std::lock_guard mapLock(mapMutex_);
    mappings_[client.buffer] = length;
    return memory;
}

// Only the exact start of a buffer the bus mapped is matched, and the whole recorded length is
// unmapped, whatever length is passed. Any other address returns false untouched.
bool Bus::unmap(void* address, std::size_t length) {
    // Asked for every munmap of the process: a lock of its own, never the bus's first.
    std::size_t mapped = 0;
    {
        std::lock_guard mapLock(mapMutex_);
        auto found = mappings_.find(static_cast<std::uint8_t*>(address));
        if (found == mappings_.end()) return false;
        mapped = found->second;
        mappings_.erase(found);
    }
    {
        Lock lock(mutex_);
        for (auto& [fd, client] : clients_) {
            if (client->buffer == address) {
                client->buffer = nullptr;
                client->bufferSize = 0;
                // Receive slots are offsets into the buffer that is being unmapped, so they are
                // dropped with it.
                if (client->iso) client->iso->slots.clear();
            }
        }
    }
    vfw_real()->munmap(address, mapped);
    return true;
}

}  // namespace tavrel::testing::vfw::detail
