// Control interface of the emulated sensor module.
//
// The library zel_usb_emulator exports the libusb 0.1 calls of <usb.h> and
// answers them from a software model of the module: two buses, the module
// (vendor 0x0483, product 0x5710, interface 0, bulk endpoints 0x01 OUT and
// 0x81 IN) among other devices that a finder must skip. Tests link it in
// place of -lusb; LD_PRELOAD of the same library runs the real program
// against it. Errors follow libusb 0.1: negative errno values, a text from
// usb_strerror().
//
// Every command page written to 0x01 is answered through a handler (by
// command family and code, or a catch-all); without one, a command gets one
// status page F0 00, unless the test queued replies since the last command:
// those are its answer. Faults are scheduled by
// counting calls from now: 0 is the next call of that kind.
//
// All functions are safe to call from any thread, also from inside a command
// handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace zelemu {

constexpr std::size_t kPageSize = 512;
constexpr std::size_t kDataBlockPages = 50;
constexpr int kEndpointOut = 0x01;
constexpr int kEndpointIn = 0x81;

using Page = std::array<std::uint8_t, kPageSize>;

enum class Direction { HostToDevice, DeviceToHost };

// One transfer that reached or left the module.
struct TranscriptEntry {
    Direction direction;
    int endpoint;
    std::vector<std::uint8_t> bytes;  // what was moved (shorter than a page for a short read)
    bool zeroLength;                  // a zero-length write, which ends a transfer on the device side
};

// Decides the answer to one command page: the pages to queue (possibly none),
// or nullopt to leave it to the default answer.
using CommandHandler = std::function<std::optional<std::vector<Page>>(const Page& command)>;

// Back to a present, unclaimed module with no queued replies, no faults, no
// handlers and an empty transcript. Handles opened before become stale and
// fail with -ENODEV.
void Reset();

// Plugs the module in or out. Unplugging makes every handle on it fail with
// -ENODEV (also after plugging in again: a new handle is needed) and drops it
// from the device list at the next usb_find_devices().
void SetPresent(bool present);

// Another program holds interface 0: claims fail with -EBUSY and transfers on
// an unclaimed handle fail the same way.
void SetClaimRefused(bool refused);

// The n-th bulk write from now (zero-length writes count) fails with error.
void FailWriteAt(int n, int error = -5 /* -EIO */);
// The n-th bulk read from now times out (-ETIMEDOUT) and consumes nothing.
void ReadTimeoutAt(int n);
// The n-th bulk read from now delivers only the first bytes of its page.
void ShortReadAt(int n, int bytes);
// The module is unplugged just before the n-th bulk read from now.
void VanishAtRead(int n);

// Replies waiting to be read from 0x81, in order.
void QueueReply(const Page& page);
void QueueReplies(std::span<const Page> pages);
std::size_t PendingReplies();

// Handlers: by command family (byte 0) and code (byte 1), and a catch-all
// asked when no specific handler exists. An empty function removes one.
void SetCommandHandler(std::uint8_t family, std::uint8_t code, CommandHandler handler);
void SetDefaultHandler(CommandHandler handler);

// Every transfer in both directions, oldest first (the oldest entries are
// dropped beyond a large limit, so a long run under LD_PRELOAD stays bounded).
std::vector<TranscriptEntry> Transcript();
void ClearTranscript();

// Number of handles open on the module, and whether one has claimed interface 0.
int OpenModuleHandles();
bool InterfaceClaimed();

// Reply builders.
// A status page: F0, status, then data from byte 2, the rest 0x00.
Page StatusPage(std::uint8_t status, std::span<const std::uint8_t> data = {});
// A page whose first bytes are given, the rest filled with fill.
Page MakePage(std::initializer_list<std::uint8_t> head, std::uint8_t fill = 0x00);
// A data answer: per 25,600 bytes of data one status page F0 00 (carrying
// statusData from byte 2) and 50 pages of data, the last padded with 0xFF.
std::vector<Page> DataAnswer(std::span<const std::uint8_t> data, std::span<const std::uint8_t> statusData = {});

}  // namespace zelemu
