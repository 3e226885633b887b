// The emulated module driven through the plain libusb 0.1 calls, as the link
// and the real program see it.
#include <gtest/gtest.h>

#include <usb.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/emulator.h"

namespace {

using zelemu::Direction;
using zelemu::Page;

// Rescans every call, so a module removed or restored through zelemu::SetPresent shows up at once.
// A device counts only when both the vendor 0x0483 and the product 0x5710 match, and the first
// such device wins. With no match it returns nullptr.
struct usb_device* FindModule()
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (dev->descriptor.idVendor == 0x0483 && dev->descriptor.idProduct == 0x5710)
                return dev;
    return nullptr;
}

class Emulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the lookup and the open, so the handle belongs to the state this
        // test starts from. The interface is not claimed here; the tests that need a claim make it
        // themselves.
        zelemu::Reset();
        struct usb_device* dev = FindModule();
        ASSERT_NE(dev, nullptr);
        handle = usb_open(dev);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        // An ASSERT that fails in SetUp returns early and can leave handle null, so close only a
        // handle that was actually opened.
        if (handle != nullptr)
            usb_close(handle);
    }

    // Always a whole 512-byte page to OUT endpoint 0x01 with a 12000 ms time-out. The result is
    // the byte count, or a negative errno such as -ENODEV, -EBUSY or -EIO.
    int Write(const Page& page) { return usb_bulk_write(handle, 0x01, reinterpret_cast<const char*>(page.data()), 512, 12000); }
    // A zero-length write on the same OUT endpoint; the emulator marks it zeroLength in the
    // transcript.
    int WriteZero() { return usb_bulk_write(handle, 0x01, nullptr, 0, 12000); }
    // Reads at most one page from IN endpoint 0x81. It returns 512, a shorter count for a
    // scheduled short read, or a negative errno.
    int Read(Page& page) { return usb_bulk_read(handle, 0x81, reinterpret_cast<char*>(page.data()), 512, 12000); }

    usb_dev_handle* handle = nullptr;
};

// The emulated bus must hold decoys: one device with the module's vendor and another product, and
// one with the module's product under another vendor. A finder that matches on a single id would
// then pick the wrong device.
TEST_F(Emulator, EnumerationShowsOneModuleAmongForeignDevices)
{
    std::vector<std::pair<int, int>> seen;
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            // Each device's bus back-pointer must name the bus whose list holds it, as libusb 0.1
            // callers expect.
            EXPECT_EQ(dev->bus, bus);
            seen.emplace_back(int{dev->descriptor.idVendor}, int{dev->descriptor.idProduct});
        }
    EXPECT_EQ(usb_get_busses(), usb_busses);
    ASSERT_GE(seen.size(), 3u);
    int modules = 0, sameVendor = 0, sameProduct = 0;
    for (auto [vid, pid] : seen) {
        // Each bool adds 0 or 1, so these count the exact match and the two kinds of decoy
        // separately.
        modules += vid == 0x0483 && pid == 0x5710;
        sameVendor += vid == 0x0483 && pid != 0x5710;
        sameProduct += vid != 0x0483 && pid == 0x5710;
    }
    EXPECT_EQ(modules, 1);
    EXPECT_GE(sameVendor, 1) << "a device of the module's vendor with another product must be skipped";
    EXPECT_GE(sameProduct, 1) << "a device with the module's product id under another vendor must be skipped";
    // The module is not the first device: a finder that takes the first one fails.
    EXPECT_NE(usb_get_busses()->devices->descriptor.idProduct, 0x5710);

    // Its interface and bulk endpoints.
    struct usb_device* dev = FindModule();
    // The configuration must exist before interface[0].altsetting[0] is indexed.
    ASSERT_NE(dev->config, nullptr);
    const usb_interface_descriptor& alt = dev->config->interface[0].altsetting[0];
    ASSERT_EQ(alt.bNumEndpoints, 2);
    EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x01);
    EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x81);
    EXPECT_EQ(alt.endpoint[0].bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_BULK);
}

TEST_F(Emulator, UnpluggedModuleLeavesTheListAndKillsItsHandle)
{
    zelemu::SetPresent(false);
    EXPECT_EQ(FindModule(), nullptr);
    Page page{};
    // A handle opened before the unplugging fails with -ENODEV, and usb_strerror gives the text of
    // that last error.
    EXPECT_EQ(Write(page), -ENODEV);
    EXPECT_STREQ(usb_strerror(), "No such device");

    zelemu::SetPresent(true);
    struct usb_device* dev = FindModule();
    ASSERT_NE(dev, nullptr);
    // Plugging back in does not revive the old handle. Only a handle opened from a fresh lookup
    // can claim, release and close, each of which returns 0.
    EXPECT_EQ(Write(page), -ENODEV) << "a handle from before the unplugging stays dead";
    usb_dev_handle* fresh = usb_open(dev);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(usb_claim_interface(fresh, 0), 0);
    EXPECT_EQ(usb_release_interface(fresh, 0), 0);
    EXPECT_EQ(usb_close(fresh), 0);
}

TEST_F(Emulator, ClaimRefusedWhileAnotherProgramHoldsTheInterface)
{
    zelemu::SetClaimRefused(true);
    // A refused claim gives -EBUSY and leaves the emulator recording no claim.
    EXPECT_EQ(usb_claim_interface(handle, 0), -EBUSY);
    EXPECT_STREQ(usb_strerror(), "Device or resource busy");
    EXPECT_FALSE(zelemu::InterfaceClaimed());
    Page page{};
    EXPECT_EQ(Write(page), -EBUSY) << "transfers on an unclaimed handle fail too";

    zelemu::SetClaimRefused(false);
    // Once the refusal is lifted, the same handle can claim without being reopened.
    EXPECT_EQ(usb_claim_interface(handle, 0), 0);
    EXPECT_TRUE(zelemu::InterfaceClaimed());
    // A second handle of this process cannot claim it either.
    usb_dev_handle* second = usb_open(FindModule());
    // While the first handle holds interface 0 a second handle gets -EBUSY. An interface number
    // the module lacks gives -ENOENT.
    EXPECT_EQ(usb_claim_interface(second, 0), -EBUSY);
    usb_close(second);
    EXPECT_EQ(usb_claim_interface(handle, 1), -ENOENT);
}

TEST_F(Emulator, ReadsTimeOutWhenNothingIsQueuedOrOnRequest)
{
    Page page{};
    // With nothing queued a read ends at once with -ETIMEDOUT instead of waiting.
    EXPECT_EQ(Read(page), -ETIMEDOUT);
    EXPECT_STREQ(usb_strerror(), "Connection timed out");

    zelemu::QueueReply(zelemu::MakePage({0xF0, 0x00, 0x01}));
    zelemu::QueueReply(zelemu::MakePage({0xF0, 0x00, 0x02}));
    // As the reads below show, the time-out lands on the second read made after this call, between
    // the two queued replies.
    zelemu::ReadTimeoutAt(1);
    EXPECT_EQ(Read(page), 512);
    EXPECT_EQ(page[2], 0x01);
    EXPECT_EQ(Read(page), -ETIMEDOUT);
    EXPECT_EQ(Read(page), 512) << "a time-out consumes no reply";
    EXPECT_EQ(page[2], 0x02);
    EXPECT_EQ(zelemu::PendingReplies(), 0u);
}

TEST_F(Emulator, ShortReadDeliversPartOfThePage)
{
    // The second argument fills the page after the head bytes, so byte 99 is 0xAB.
    zelemu::QueueReply(zelemu::MakePage({0xF0, 0x00}, 0xAB));
    zelemu::ShortReadAt(0, 100);
    Page page;
    page.fill(0x11);
    // Only 100 bytes reach the caller: byte 100 keeps the 0x11 fill, and the transcript records
    // just the 100 delivered bytes.
    EXPECT_EQ(Read(page), 100);
    EXPECT_EQ(page[99], 0xAB);
    EXPECT_EQ(page[100], 0x11);
    auto t = zelemu::Transcript();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].bytes.size(), 100u);
}

TEST_F(Emulator, TranscriptFlagsZeroLengthWritesAndDefaultAnswer)
{
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    Page command;
    command.fill(0xFF);
    command[0] = 0x55;
    command[1] = 0x03;
    // With no queued reply and no handler, the command 0x55 0x03 is answered by the emulator's
    // default: a single status page starting F0 00.
    EXPECT_EQ(Write(command), 512);
    EXPECT_EQ(WriteZero(), 0);
    Page reply;
    EXPECT_EQ(Read(reply), 512);
    EXPECT_EQ(reply[0], 0xF0);
    EXPECT_EQ(reply[1], 0x00);
    EXPECT_EQ(Read(reply), -ETIMEDOUT) << "one status page per command";

    auto t = zelemu::Transcript();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].direction, Direction::HostToDevice);
    EXPECT_EQ(t[0].endpoint, 0x01);
    EXPECT_FALSE(t[0].zeroLength);
    // The transcript keeps all 512 written bytes, not just the command head.
    EXPECT_EQ(std::vector<std::uint8_t>(command.begin(), command.end()), t[0].bytes);
    EXPECT_EQ(t[1].direction, Direction::HostToDevice);
    EXPECT_TRUE(t[1].zeroLength);
    EXPECT_TRUE(t[1].bytes.empty());
    EXPECT_EQ(t[2].direction, Direction::DeviceToHost);
    EXPECT_EQ(t[2].endpoint, 0x81);
    EXPECT_FALSE(t[2].zeroLength);
}

TEST_F(Emulator, QueuedRepliesAndHandlersReplaceTheDefaultAnswer)
{
    Page command;
    command.fill(0xFF);
    command[0] = 0x55;
    command[1] = 0x00;
    Page reply;

    // A queued reply replaces the default answer completely, so exactly one page, the F0 01
    // status, can be read.
    zelemu::QueueReply(zelemu::StatusPage(1));
    Write(command);
    EXPECT_EQ(Read(reply), 512);
    EXPECT_EQ(reply[1], 0x01);
    EXPECT_EQ(Read(reply), -ETIMEDOUT) << "a queued reply is the answer, no status page is added";

    // StatusPage places the extra bytes from index 2, so the echoed command byte 0x00 lands at
    // reply[2] and 7 at reply[3].
    zelemu::SetCommandHandler(0x55, 0x00, [](const Page& c) {
        return std::optional<std::vector<Page>>({zelemu::StatusPage(0, std::vector<std::uint8_t>{c[1], 7, 9})});
    });
    Write(command);
    EXPECT_EQ(Read(reply), 512);
    EXPECT_EQ(reply[2], 0x00);
    EXPECT_EQ(reply[3], 7);

    // A handler may answer with nothing at all.
    zelemu::SetDefaultHandler([](const Page&) { return std::optional<std::vector<Page>>(std::vector<Page>{}); });
    // A command byte the 0x55 0x00 handler does not cover sends this command to the default
    // handler, whose empty vector queues no page.
    command[1] = 0x42;
    Write(command);
    EXPECT_EQ(Read(reply), -ETIMEDOUT);
}

TEST_F(Emulator, ScheduledWriteFailureIsNotRecorded)
{
    Page page{};
    // FailWriteAt(1) hits the second write after it, here the zero-length one. The failed write
    // returns -EIO, is left out of the transcript, and the write after it succeeds again.
    zelemu::FailWriteAt(1);
    EXPECT_EQ(Write(page), 512);
    EXPECT_EQ(WriteZero(), -EIO);
    EXPECT_STREQ(usb_strerror(), "Input/output error");
    EXPECT_EQ(WriteZero(), 0);
    auto t = zelemu::Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_FALSE(t[0].zeroLength);
    EXPECT_TRUE(t[1].zeroLength);
}

TEST_F(Emulator, VanishingBeforeAReadFailsItAndEveryLaterTransfer)
{
    zelemu::QueueReply(zelemu::StatusPage(0));
    // The module disappears at the first read. That read fails with -ENODEV, the queued reply is
    // dropped, writes fail, and the module leaves the device list.
    zelemu::VanishAtRead(0);
    Page page{};
    EXPECT_EQ(Read(page), -ENODEV);
    EXPECT_EQ(Write(page), -ENODEV);
    EXPECT_EQ(zelemu::PendingReplies(), 0u);
    EXPECT_EQ(FindModule(), nullptr);
}

TEST_F(Emulator, TwoThreadsKeepEveryTransferWhole)
{
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    constexpr int kRounds = 200;
    // Each thread fills its page with its own marker, so a page made of mixed bytes would show
    // that two writes overlapped.
    auto worker = [this](std::uint8_t marker) {
        Page command;
        command.fill(marker);
        for (int i = 0; i < kRounds; ++i) {
            Write(command);
            WriteZero();
        }
    };
    std::thread a(worker, 0x11), b(worker, 0x22);
    a.join();
    b.join();
    auto t = zelemu::Transcript();
    // 2 threads × 200 rounds × 2 writes (page and zero-length) = 800 entries, none lost.
    ASSERT_EQ(t.size(), 4u * kRounds);
    int pages = 0, zeros = 0;
    for (const auto& e : t) {
        if (e.zeroLength) {
            ++zeros;
            continue;
        }
        // Any page shorter than 512 bytes or mixing markers means two transfers were spliced
        // together.
        ASSERT_EQ(e.bytes.size(), 512u);
        ++pages;
        for (std::uint8_t b : e.bytes)
            ASSERT_EQ(b, e.bytes[0]) << "a page mixed from two writers";
    }
    EXPECT_EQ(pages, 2 * kRounds);
    EXPECT_EQ(zeros, 2 * kRounds);
    // Nothing is read, so each of the 2 × 200 commands leaves its status page waiting in the
    // queue.
    EXPECT_EQ(zelemu::PendingReplies(), static_cast<std::size_t>(2 * kRounds)) << "every command got its status page";
}

}  // namespace
