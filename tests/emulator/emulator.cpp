// The emulated sensor module beneath the libusb 0.1 calls. See emulator.h.
#include "emulator.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

// The handle type that <usb.h> leaves opaque.
struct usb_dev_handle {
    // A handle works on the module only while generation equals State::generation. Reset, an
    // unplug and a vanishing read raise that counter, so handles opened earlier fail with -ENODEV
    // for good, even after the module is plugged in again.
    struct usb_device* device;
    unsigned generation;  // the module's plug-in generation when opened
    // Set only by usb_claim_interface and cleared by usb_release_interface and Reset. A claim left
    // on a stale handle no longer blocks others, because usb_claim_interface compares generations
    // too.
    bool claimed;
};

// libusb 0.1 publishes the bus list in this variable as well.
struct usb_bus* usb_busses = nullptr;

namespace zelemu {
namespace {

constexpr std::uint16_t kModuleVendor = 0x0483;
constexpr std::uint16_t kModuleProduct = 0x5710;
// Record pops the oldest entry as soon as one push takes the transcript above this size, so it
// holds at most 65536 entries.
constexpr std::size_t kTranscriptLimit = 65536;

// Timeout fails the read and leaves the queued replies untouched. Short delivers only the first
// bytes of the next reply. Vanish unplugs the module before anything is read.
enum class ReadFault { Timeout, Short, Vanish };

struct ScheduledRead {
    ReadFault fault;
    // Used only by Short; ShortReadAt clamps it to 0..kPageSize, so a read never copies beyond the
    // page.
    int bytes;
};

// The fixed topology: bus 001 holds a hub and a device of the same vendor
// with another product; bus 002 holds a device with the module's product id
// under another vendor, then the module. Only the module is unplugged.
struct Topology {
    usb_bus buses[2]{};
    struct usb_device hub{}, sameVendor{}, sameProduct{}, module{};
    usb_endpoint_descriptor endpoints[2]{};
    usb_interface_descriptor altsetting{};
    usb_interface interface{};
    usb_config_descriptor config{};
    bool busesListed = false;
    bool moduleListed = false;
};

// Every field is guarded by mutex. It is recursive because usb_bulk_write calls the command
// handlers while holding it, and a handler may call control functions such as QueueReply, which
// lock it again on the same thread.
struct State {
    std::recursive_mutex mutex;
    Topology topo;
    bool present = true;
    unsigned generation = 1;
    bool claimRefused = false;
    std::set<usb_dev_handle*> handles;
    // Pages waiting on endpoint 0x81; usb_bulk_read takes them from the front, one page per read.
    std::deque<Page> replies;
    bool repliesQueuedByTest = false;  // the next command is answered by them
    std::deque<TranscriptEntry> transcript;
    std::map<std::pair<std::uint8_t, std::uint8_t>, CommandHandler> handlers;
    CommandHandler defaultHandler;
    // Each transfer that passes CheckTransfer takes the next index, even one that then fails
    // through a scheduled fault. The fault maps are keyed by this absolute index: after three
    // writes, FailWriteAt(0) stores key 3 and hits the very next write. Reset does not rewind the
    // counters.
    long writeCount = 0;
    long readCount = 0;
    std::map<long, int> writeFaults;  // write index -> error
    // An entry is erased when it fires, so each scheduled fault hits once.
    std::map<long, ScheduledRead> readFaults;
};

State& S()
{
    static State* state = new State;  // never destroyed: calls may come during exit
    return *state;
}

// Per thread, so usb_strerror() gives the text of the calling thread's own last failure, kept
// until a later failure on that thread overwrites it.
thread_local char t_error[128] = "No error";

// Takes a negative errno, stores the text for its positive value and hands the same negative value
// back, so a caller can write return Fail(r). Fail(-ENODEV) stores the text of ENODEV and returns
// -ENODEV.
int Fail(int error)
{
    std::snprintf(t_error, sizeof t_error, "%s", std::strerror(-error));
    return error;
}

void InitDevice(struct usb_device& d, usb_bus& bus, const char* name, std::uint16_t vendor, std::uint16_t product,
                std::uint8_t number)
{
    // Fills the device descriptor only; config stays null here, and BuildTopology gives a
    // configuration to the module alone.
    std::snprintf(d.filename, sizeof d.filename, "%s", name);
    d.bus = &bus;
    d.descriptor.bLength = USB_DT_DEVICE_SIZE;
    d.descriptor.bDescriptorType = USB_DT_DEVICE;
    d.descriptor.bcdUSB = 0x0200;
    d.descriptor.bMaxPacketSize0 = 64;
    d.descriptor.idVendor = vendor;
    d.descriptor.idProduct = product;
    d.descriptor.bNumConfigurations = 1;
    d.devnum = number;
}

void BuildTopology(Topology& t)
{
    // A non-empty bus name means the topology is already built, so of the calls from usb_init and
    // usb_find_busses only the first does the work.
    if (t.buses[0].dirname[0] != '\0')
        return;
    std::snprintf(t.buses[0].dirname, sizeof t.buses[0].dirname, "001");
    std::snprintf(t.buses[1].dirname, sizeof t.buses[1].dirname, "002");
    t.buses[0].location = 1;
    t.buses[1].location = 2;
    t.buses[0].next = &t.buses[1];
    t.buses[1].prev = &t.buses[0];
    // Bus 001 gets filenames 001 and 002 and bus 002 gets 001 and 003, so only the pair of bus
    // name and filename tells the devices apart.
    InitDevice(t.hub, t.buses[0], "001", 0x1D6B, 0x0002, 1);
    InitDevice(t.sameVendor, t.buses[0], "002", kModuleVendor, 0x5740, 2);
    InitDevice(t.sameProduct, t.buses[1], "001", 0x1234, kModuleProduct, 1);
    InitDevice(t.module, t.buses[1], "003", kModuleVendor, kModuleProduct, 3);
    t.buses[0].root_dev = &t.hub;
    t.buses[1].root_dev = &t.sameProduct;

    // Both endpoints are bulk with 64-byte packets: 0x01 carries commands out and 0x81 carries
    // replies in, the same numbers CheckTransfer demands.
    t.endpoints[0] = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, kEndpointOut, USB_ENDPOINT_TYPE_BULK, 64, 0, 0, 0, nullptr, 0};
    t.endpoints[1] = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, kEndpointIn, USB_ENDPOINT_TYPE_BULK, 64, 0, 0, 0, nullptr, 0};
    t.altsetting.bLength = USB_DT_INTERFACE_SIZE;
    t.altsetting.bDescriptorType = USB_DT_INTERFACE;
    t.altsetting.bNumEndpoints = 2;
    t.altsetting.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    t.altsetting.endpoint = t.endpoints;
    t.interface.altsetting = &t.altsetting;
    t.interface.num_altsetting = 1;
    t.config.bLength = USB_DT_CONFIG_SIZE;
    t.config.bDescriptorType = USB_DT_CONFIG;
    t.config.bNumInterfaces = 1;
    t.config.bConfigurationValue = 1;
    t.config.interface = &t.interface;
    // Only the module has a configuration, so a finder that walks config, interface and endpoints
    // sees them on the module alone.
    t.module.config = &t.config;
}

// Rebuilds the device lists from what is plugged in; returns the number of
// devices that appeared or went away.
int RelistDevices(State& s)
{
    Topology& t = s.topo;
    int changes = 0;
    // Nothing is listed before usb_find_busses has published the buses. The first call after that
    // counts the hub and sameVendor (2), sameProduct (1) and, if present, the module (1), giving
    // 4. Later calls count only the module appearing or going away, 1 or 0. The links are
    // rewritten each time, splicing the module in or out behind sameProduct.
    if (!t.busesListed)
        return 0;
    if (t.buses[0].devices == nullptr)
        changes += 2;
    t.buses[0].devices = &t.hub;
    t.hub.prev = nullptr;
    t.hub.next = &t.sameVendor;
    t.sameVendor.prev = &t.hub;
    t.sameVendor.next = nullptr;
    if (t.buses[1].devices == nullptr)
        changes += 1;
    t.buses[1].devices = &t.sameProduct;
    t.sameProduct.prev = nullptr;
    t.sameProduct.next = s.present ? &t.module : nullptr;
    t.module.prev = s.present ? &t.sameProduct : nullptr;
    t.module.next = nullptr;
    // moduleListed remembers what the last listing showed, so a change of present is counted once,
    // at the next listing, not at SetPresent.
    if (t.moduleListed != s.present)
        ++changes;
    t.moduleListed = s.present;
    return changes;
}

void Record(State& s, Direction direction, int endpoint, const std::uint8_t* bytes, std::size_t size)
{
    // zeroLength marks only host-to-device entries of size 0; a short read of 0 bytes has empty
    // bytes but zeroLength false.
    s.transcript.push_back(TranscriptEntry{direction, endpoint, std::vector<std::uint8_t>(bytes, bytes + size),
                                           direction == Direction::HostToDevice && size == 0});
    if (s.transcript.size() > kTranscriptLimit)
        s.transcript.pop_front();
}

// A specific handler for bytes 0 and 1 shadows the default handler even when it returns nullopt.
// Returned pages go after any replies already queued. With nullopt and no test-queued replies, one
// status page F0 00 is added; with test-queued replies nothing is added. Clearing the flag
// afterwards limits those replies to answering this one command.
void Answer(State& s, const Page& command)
{
    std::optional<std::vector<Page>> pages;
    auto it = s.handlers.find({command[0], command[1]});
    if (it != s.handlers.end())
        pages = it->second(command);
    else if (s.defaultHandler)
        pages = s.defaultHandler(command);
    if (pages)
        s.replies.insert(s.replies.end(), pages->begin(), pages->end());
    else if (!s.repliesQueuedByTest)
        s.replies.push_back(StatusPage(0));
    s.repliesQueuedByTest = false;
}

bool IsModuleHandle(const State& s, const usb_dev_handle* h) { return h->device == &s.topo.module; }

// Checks a handle before a transfer or claim; 0 when usable.
int CheckHandle(State& s, usb_dev_handle* h)
{
    // The order decides the error: an unknown or closed handle gives -EINVAL first, a handle on
    // another device -EIO, and a module handle that is unplugged or from an older generation
    // -ENODEV.
    if (h == nullptr || s.handles.count(h) == 0)
        return -EINVAL;
    if (!IsModuleHandle(s, h))
        return -EIO;  // the model only speaks for the module
    if (!s.present || h->generation != s.generation)
        return -ENODEV;
    return 0;
}

// Checks a bulk transfer's arguments; 0 when it may go ahead.
int CheckTransfer(State& s, usb_dev_handle* h, int ep, int expectedEp, const void* bytes, int size)
{
    if (int r = CheckHandle(s, h); r != 0)
        return r;
    // Only the low byte of ep is compared with the expected endpoint. A zero size may come with a
    // null buffer; a non-zero size may not.
    if ((ep & 0xFF) != expectedEp || size < 0 || (size > 0 && bytes == nullptr))
        return -EINVAL;
    // An unclaimed handle may transfer freely unless SetClaimRefused is on; a claimed one goes
    // through either way.
    if (!h->claimed && s.claimRefused)
        return -EBUSY;
    return 0;
}

// Lets other threads run between transfers, so that callers which do not
// serialise their transactions show it in the transcript.
void LetOthersRun() { std::this_thread::yield(); }

}  // namespace

void Reset()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.present = true;
    // Raising the generation makes every open handle stale, yet handles stay in the set until
    // usb_close, so OpenModuleHandles still counts them. The transfer counters keep running; only
    // the scheduled faults are dropped.
    ++s.generation;
    s.claimRefused = false;
    for (usb_dev_handle* h : s.handles)
        h->claimed = false;
    s.replies.clear();
    s.repliesQueuedByTest = false;
    s.transcript.clear();
    s.handlers.clear();
    s.defaultHandler = nullptr;
    s.writeFaults.clear();
    s.readFaults.clear();
    // Unlike SetPresent, which waits for usb_find_devices, Reset puts the module back in the list
    // at once when the buses have been listed.
    RelistDevices(s);
}

void SetPresent(bool present)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Only a present-to-absent change raises the generation and drops replies. Plugging in again
    // keeps the new generation, so handles from before the unplug stay stale. Repeating the same
    // state changes nothing.
    if (s.present && !present) {
        ++s.generation;
        s.replies.clear();
        s.repliesQueuedByTest = false;
    }
    s.present = present;
}

void SetClaimRefused(bool refused)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.claimRefused = refused;
}

void FailWriteAt(int n, int error)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The key is absolute: with writeCount 5, FailWriteAt(2, -EPIPE) fails the write with index 7,
    // the third from now.
    s.writeFaults[s.writeCount + n] = error;
}

void ReadTimeoutAt(int n)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readFaults[s.readCount + n] = {ReadFault::Timeout, 0};
}

void ShortReadAt(int n, int bytes)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Out-of-range byte counts are clamped: ShortReadAt(0, 600) delivers 512 bytes and
    // ShortReadAt(0, -3) delivers 0.
    s.readFaults[s.readCount + n] = {ReadFault::Short, std::clamp(bytes, 0, static_cast<int>(kPageSize))};
}

void VanishAtRead(int n)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readFaults[s.readCount + n] = {ReadFault::Vanish, 0};
}

void QueueReply(const Page& page)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.replies.push_back(page);
    // From now on the next command gets no default status page; these pages are its answer.
    s.repliesQueuedByTest = true;
}

void QueueReplies(std::span<const Page> pages)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.replies.insert(s.replies.end(), pages.begin(), pages.end());
    s.repliesQueuedByTest = true;
}

std::size_t PendingReplies()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.replies.size();
}

void SetCommandHandler(std::uint8_t family, std::uint8_t code, CommandHandler handler)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // An empty function erases the entry, so the default handler is asked again for this family
    // and code.
    if (handler)
        s.handlers[{family, code}] = std::move(handler);
    else
        s.handlers.erase({family, code});
}

void SetDefaultHandler(CommandHandler handler)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.defaultHandler = std::move(handler);
}

std::vector<TranscriptEntry> Transcript()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A copy taken under the lock, so it is not torn by other threads still transferring.
    return {s.transcript.begin(), s.transcript.end()};
}

void ClearTranscript()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.transcript.clear();
}

int OpenModuleHandles()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Counts every open handle on the module, stale ones included, until usb_close removes them.
    return static_cast<int>(std::count_if(s.handles.begin(), s.handles.end(),
                                          [&](const usb_dev_handle* h) { return IsModuleHandle(s, h); }));
}

bool InterfaceClaimed()
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    return std::any_of(s.handles.begin(), s.handles.end(), [&](const usb_dev_handle* h) {
        // Only a claim made in the current generation counts; one on a handle from before an
        // unplug or Reset does not.
        return IsModuleHandle(s, h) && h->claimed && h->generation == s.generation;
    });
}

Page StatusPage(std::uint8_t status, std::span<const std::uint8_t> data)
{
    // Value-initialised, so bytes after the data are 0x00; data beyond 510 bytes is cut off.
    Page page{};
    page[0] = 0xF0;
    page[1] = status;
    std::copy_n(data.begin(), std::min(data.size(), kPageSize - 2), page.begin() + 2);
    return page;
}

Page MakePage(std::initializer_list<std::uint8_t> head, std::uint8_t fill)
{
    Page page;
    page.fill(fill);
    // Bytes of head beyond the page size are ignored; an empty head leaves the whole page at fill.
    std::copy_n(head.begin(), std::min(head.size(), kPageSize), page.begin());
    return page;
}

std::vector<Page> DataAnswer(std::span<const std::uint8_t> data, std::span<const std::uint8_t> statusData)
{
    constexpr std::size_t blockBytes = kDataBlockPages * kPageSize;
    std::vector<Page> pages;
    // Each started block of 25,600 bytes gives one status page and always 50 data pages. For
    // 30,000 bytes, block one takes 25,600 bytes and block two holds 4,400: its pages 0 to 7 are
    // full, page 8 has 304 bytes then 0xFF, and pages 9 to 49 are all 0xFF, 102 pages in all.
    // Empty data gives no pages.
    for (std::size_t start = 0; start < data.size(); start += blockBytes) {
        pages.push_back(StatusPage(0, statusData));
        for (std::size_t k = 0; k < kDataBlockPages; ++k) {
            Page page;
            page.fill(0xFF);
            std::size_t from = start + k * kPageSize;
            if (from < data.size())
                std::copy_n(data.begin() + from, std::min(kPageSize, data.size() - from), page.begin());
            pages.push_back(page);
        }
    }
    return pages;
}

}  // namespace zelemu

using namespace zelemu;

extern "C" {

void usb_init(void)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Builds the devices only; usb_busses stays null until usb_find_busses publishes the buses.
    BuildTopology(s.topo);
}

void usb_set_debug(int) {}

int usb_find_busses(void)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    BuildTopology(s.topo);
    // Only the first call publishes the buses and returns 2, the number of new buses; later calls
    // return 0. Devices appear only with usb_find_devices.
    if (s.topo.busesListed)
        return 0;
    s.topo.busesListed = true;
    usb_busses = &s.topo.buses[0];
    return 2;
}

int usb_find_devices(void)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    return RelistDevices(s);
}

// Null until usb_find_busses has run.
struct usb_bus* usb_get_busses(void) { return usb_busses; }

usb_dev_handle* usb_open(struct usb_device* dev)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    Topology& t = s.topo;
    // A device is accepted only by its address, so a copy of a usb_device struct is refused with
    // -EINVAL.
    bool known = dev == &t.hub || dev == &t.sameVendor || dev == &t.sameProduct || dev == &t.module;
    if (!known) {
        Fail(-EINVAL);
        return nullptr;
    }
    // Only the module can be absent; the other devices always open. The new handle takes the
    // current generation and starts unclaimed.
    if (dev == &t.module && !s.present) {
        Fail(-ENODEV);
        return nullptr;
    }
    // The handle lives on the heap and in handles until usb_close deletes it.
    auto* h = new usb_dev_handle{dev, s.generation, false};
    s.handles.insert(h);
    return h;
}

int usb_close(usb_dev_handle* dev)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Stale handles close normally; an unknown or already-closed pointer gets -EINVAL instead of a
    // second delete.
    if (dev == nullptr || s.handles.erase(dev) == 0)
        return Fail(-EINVAL);
    delete dev;
    return 0;
}

struct usb_device* usb_device(usb_dev_handle* dev)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Stale handles still give their device back; only closed or unknown ones give null.
    return (dev != nullptr && s.handles.count(dev) != 0) ? dev->device : nullptr;
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (int r = CheckHandle(s, dev); r != 0)
        return Fail(r);
    if (interface != 0)
        return Fail(-ENOENT);
    // claimRefused wins over everything after the handle check. After that, a current-generation
    // claim on another handle gives -EBUSY, while claiming twice with the same handle succeeds.
    if (s.claimRefused)
        return Fail(-EBUSY);
    for (usb_dev_handle* other : s.handles)
        if (other != dev && other->claimed && other->generation == s.generation)
            return Fail(-EBUSY);
    dev->claimed = true;
    return 0;
}

int usb_release_interface(usb_dev_handle* dev, int interface)
{
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (int r = CheckHandle(s, dev); r != 0)
        return Fail(r);
    // Releasing an interface the handle never claimed gives -ENOENT.
    if (interface != 0 || !dev->claimed)
        return Fail(-ENOENT);
    dev->claimed = false;
    return 0;
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int /*timeout*/)
{
    // Yields before taking the lock, so another thread's transfer can slip in between two of this
    // thread's.
    LetOthersRun();
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (int r = CheckTransfer(s, dev, ep, kEndpointOut, bytes, size); r != 0)
        return Fail(r);
    // A write that fails through a scheduled fault still uses its index, but is neither recorded
    // nor answered.
    long index = s.writeCount++;
    if (auto it = s.writeFaults.find(index); it != s.writeFaults.end()) {
        int error = it->second;
        s.writeFaults.erase(it);
        return Fail(error);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    Record(s, Direction::HostToDevice, ep, data, static_cast<std::size_t>(size));
    // Only a write of exactly one page is a command; zero-length writes and other sizes are
    // recorded but get no answer.
    if (static_cast<std::size_t>(size) == kPageSize) {
        Page command;
        std::copy_n(data, kPageSize, command.begin());
        Answer(s, command);
    }
    return size;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int /*timeout*/)
{
    LetOthersRun();
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (int r = CheckTransfer(s, dev, ep, kEndpointIn, bytes, size); r != 0)
        return Fail(r);
    long index = s.readCount++;
    std::optional<ScheduledRead> fault;
    if (auto it = s.readFaults.find(index); it != s.readFaults.end()) {
        fault = it->second;
        s.readFaults.erase(it);
    }
    // Same effect as SetPresent(false): the generation rises, replies are dropped, and the module
    // leaves the list at the next usb_find_devices.
    if (fault && fault->fault == ReadFault::Vanish) {
        s.present = false;
        ++s.generation;
        s.replies.clear();
        s.repliesQueuedByTest = false;
        return Fail(-ENODEV);
    }
    // A scheduled timeout wins over queued replies and, like an empty queue, takes nothing from
    // it.
    if ((fault && fault->fault == ReadFault::Timeout) || s.replies.empty())
        return Fail(-ETIMEDOUT);
    Page page = s.replies.front();
    s.replies.pop_front();
    if (s.replies.empty())
        s.repliesQueuedByTest = false;  // read without a command; they answer nothing more
    std::size_t n = kPageSize;
    if (fault && fault->fault == ReadFault::Short)
        n = static_cast<std::size_t>(fault->bytes);
    // The page has already been taken from the queue at this point, so a reply that overflows the
    // buffer is not delivered again.
    if (static_cast<std::size_t>(size) < n)
        return Fail(-EOVERFLOW);  // the device sent more than was asked for
    std::copy_n(page.begin(), n, reinterpret_cast<std::uint8_t*>(bytes));
    // A short read records and returns only the n bytes delivered, which may be 0.
    Record(s, Direction::DeviceToHost, ep, page.data(), n);
    return static_cast<int>(n);
}

// The calling thread's own last error text.
char* usb_strerror(void) { return t_error; }

}  // extern "C"
