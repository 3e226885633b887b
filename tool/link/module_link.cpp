/*
 * Drives the module over libusb bulk endpoints on behalf of every panel operation. One mutex_
 * serialises all use of the handle. A command writes one page, then a zero-length write, then
 * reads the reply pages while still holding the lock. Any failed or suspect transfer sets resync_,
 * and the next transaction first drains up to kDiscardPagesMax stale pages. Log text is gathered
 * into a LogBatch while the lock is held and handed to the sink only after the lock is released.
 * The hex-text parser and the page formatters here feed the send and receive log lines.
 */
#include "module_link.h"

#include <usb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "globals.h"

namespace zel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, std::uint8_t b)
{
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Opens the first device on any bus whose vendor and product IDs match. The bus and device lists
// must already be filled by usb_find_busses and usb_find_devices, as OpenLocked does before
// calling this.
usb_dev_handle* FindSensorDevice()
{
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (dev->descriptor.idVendor == kModuleVendor && dev->descriptor.idProduct == kModuleProduct)
                return usb_open(dev);
    return nullptr;
}

std::optional<Page> ParseHexPage(std::string_view text, std::string* error)
{
    auto refuse = [&](std::string why) -> std::optional<Page> {
        if (error != nullptr)
            *error = std::move(why);
        return std::nullopt;
    };
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return refuse("nothing to send");

    Page page;
    page.fill(0xFF);
    std::size_t count = 0;
    // Bytes start every three characters. For example, "01 AB" fills page[0] = 0x01 and page[1] =
    // 0xAB, and the rest stays 0xFF. Text after kPageSize bytes is ignored.
    for (std::size_t pos = 0; pos < text.size() && count < kPageSize; pos += 3) {
        // At the end of the text the pair can be a single character, so a final "A" gives 0x0A.
        std::string_view pair = text.substr(pos, 2);
        int value = 0;
        for (char c : pair) {
            int digit = HexDigitValue(c);
            if (digit < 0)
                return refuse("byte " + std::to_string(count + 1) + " at character " + std::to_string(pos + 1) +
                              " is not two hex digits");
            value = value * 16 + digit;
        }
        // Any character that is not a hex digit counts as a separator. For example, "0102" is
        // refused with "no separator after byte 1 at character 3".
        if (pos + 2 < text.size() && HexDigitValue(text[pos + 2]) >= 0)
            return refuse("no separator after byte " + std::to_string(count + 1) + " at character " +
                          std::to_string(pos + 3));
        page[count++] = static_cast<std::uint8_t>(value);
    }
    return page;
}

std::string FormatPageBytes(const Page& page)
{
    std::string out;
    // Three characters per byte, plus two for the CRLF after every 32 bytes.
    out.reserve(kPageSize * 3 + kPageSize / 16);
    for (std::size_t i = 0; i < kPageSize; ++i) {
        AppendHexByte(out, page[i]);
        out += ' ';
        if ((i + 1) % 32 == 0)
            out += "\r\n";
    }
    return out;
}

std::string FormatPageWords(const Page& page)
{
    std::string out;
    out.reserve(kPageSize / 2 * 5);
    for (std::size_t i = 0; i < kPageSize; i += 2) {
        AppendHexByte(out, page[i]);
        AppendHexByte(out, page[i + 1]);
        out += ' ';
    }
    return out;
}

void SwapFrameBytes(std::span<std::uint8_t> frame)
{
    // An odd last byte is left where it is.
    for (std::size_t i = 0; i + 1 < frame.size(); i += 2)
        std::swap(frame[i], frame[i + 1]);
}

// What an operation writes to the log, gathered while the handle is locked
// and handed to the sink afterwards.
struct ModuleLink::LogBatch {
    // Tells Flush to clear the sink before appending the text.
    bool clear = false;
    std::string text;
    LogBatch& operator+=(std::string_view s)
    {
        text += s;
        return *this;
    }
};

// The bulk data buffer is sized once, for the largest answer that TransactData accepts.
ModuleLink::ModuleLink(LogSink& log) : log_(log), bulkData_(kBulkDataBufferBytes, 0xFF) {}

ModuleLink::~ModuleLink()
{
    // Holds the lock so that closing cannot overlap a transaction still running on another thread.
    std::lock_guard lock(mutex_);
    CloseLocked();
}

void ModuleLink::Flush(LogBatch& out)
{
    if (out.clear)
        log_.Clear();
    if (!out.text.empty())
        log_.Append(out.text);
    // Resets the batch, so flushing it a second time writes nothing.
    out = LogBatch{};
}

void ModuleLink::AppendLog(std::string_view text)
{
    std::string line(text);
    line += "\r\n";
    log_.Append(line);
}

bool ModuleLink::RequireOpen(Prompter& prompter, std::string_view text) const
{
    if (IsOpen())
        return true;
    prompter.Message(text);
    return false;
}

TransferError ModuleLink::LastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void ModuleLink::NoteFailure(int code, std::string text)
{
    // Stores 2 before taking the error lock. This stops a running capture whichever thread hit the
    // failure.
    CaptureState.store(2);
    std::lock_guard lock(errorMutex_);
    lastError_ = {code, std::move(text)};
}

bool ModuleLink::WritePageLocked(const std::uint8_t* page)
{
    if (handle_ == nullptr) {
        NoteFailure(0, "no device");
        return false;
    }
    int r = usb_bulk_write(handle_, kEndpointOut, reinterpret_cast<const char*>(page), kPageSize, kTransferTimeoutMs);
    if (r == static_cast<int>(kPageSize))
        return true;
    // A negative result is described by usb_strerror. A short write records how many bytes got
    // through.
    NoteFailure(r, r < 0 ? usb_strerror() : "short write of " + std::to_string(r) + " bytes");
    return false;
}

void ModuleLink::WriteZeroLengthLocked()
{
    // Ends the transfer on the device side; its result does not matter, a
    // device that went away shows at the next read.
    if (handle_ != nullptr)
        usb_bulk_write(handle_, kEndpointOut, nullptr, 0, kTransferTimeoutMs);
}

bool ModuleLink::ReadPageLocked(std::uint8_t* page)
{
    if (handle_ == nullptr) {
        NoteFailure(0, "no device");
        return false;
    }
    int r = usb_bulk_read(handle_, kEndpointIn, reinterpret_cast<char*>(page), kPageSize, kTransferTimeoutMs);
    if (r == static_cast<int>(kPageSize))
        return true;
    // A page is all or nothing: a short read is a failed transfer.
    NoteFailure(r, r < 0 ? usb_strerror() : "short read of " + std::to_string(r) + " bytes");
    return false;
}

void ModuleLink::DiscardStaleLocked()
{
    // resync_ is cleared first, even when there is no handle to drain.
    resync_ = false;
    if (handle_ == nullptr)
        return;
    // Not a transaction: a time-out here is the expected end and is neither
    // noted nor allowed to stop a run.
    std::array<char, kPageSize> page;
    // Makes at most kDiscardPagesMax reads, each waiting kDiscardTimeoutMs, and stops at the first
    // read that returns nothing or fails.
    for (int i = 0; i < kDiscardPagesMax; ++i)
        if (usb_bulk_read(handle_, kEndpointIn, page.data(), kPageSize, kDiscardTimeoutMs) <= 0)
            break;
}

void ModuleLink::ResyncLocked()
{
    if (resync_)
        DiscardStaleLocked();
}

bool ModuleLink::OpenLocked(LogBatch& out)
{
    // Closes any earlier handle first, so reopening does not leave the old one claimed.
    CloseLocked();
    usb_init();
    usb_find_busses();
    usb_find_devices();
    handle_ = FindSensorDevice();
    if (handle_ == nullptr) {
        out += kTextOpenFailed;
        open_ = false;
        return false;
    }
    out += kTextOpenSucceeded;
    open_ = true;
    out += kDeviceOpenNote;
    // If the claim fails, the success line and open_ = true are already set, claimed_ stays false,
    // and false is returned.
    if (usb_claim_interface(handle_, kModuleInterface) < 0) {
        out += kTextClaimFailed;
        return false;
    }
    claimed_ = true;
    DiscardStaleLocked();  // what the module still held from before
    // Marks the run state idle once the module is open and has been drained.
    CaptureState.store(2);
    return true;
}

void ModuleLink::CloseLocked()
{
    if (handle_ != nullptr) {
        usb_release_interface(handle_, kModuleInterface);
        usb_close(handle_);
        handle_ = nullptr;
    }
    open_ = false;
    claimed_ = false;
    resync_ = false;
}

bool ModuleLink::Open()
{
    LogBatch out;
    // Every Open clears the log before its result lines are written.
    out.clear = true;
    bool ok;
    {
        std::lock_guard lock(mutex_);
        // The lock is released before Flush, so the sink never runs while mutex_ is held.
        ok = OpenLocked(out);
    }
    Flush(out);
    return ok;
}

void ModuleLink::Close()
{
    std::lock_guard lock(mutex_);
    CloseLocked();
}

ToggleResult ModuleLink::Toggle()
{
    if (IsOpen()) {
        Close();
        return ToggleResult::Closed;
    }
    return Open() ? ToggleResult::Opened : ToggleResult::OpenFailed;
}

bool ModuleLink::Restart()
{
    // Open closes whatever handle is still open before it looks again.
    bool ok = Open();
    // Appended after Open has flushed its own lines, so it lands after them in the cleared log.
    if (ok)
        log_.Append(kTextDeviceRestarted);
    return ok;
}

bool ModuleLink::WriteWithLog(const Page& page, LogBatch& out)
{
    bool ok;
    {
        std::lock_guard lock(mutex_);
        ResyncLocked();
        ok = WritePageLocked(page.data());
        if (ok)
            WriteZeroLengthLocked();
        else
            resync_ = true;
    }
    out += ok ? kTextSendSuccess : kTextFailedWriting;
    return ok;
}

int ModuleLink::SendPages(const Page& page)
{
    if (!IsOpen())
        return 0;
    LogBatch out;
    out.clear = true;
    out += "发送电文：[ ";
    out += FormatPageBytes(page);
    out += "]\r\n";
    bool ok = WriteWithLog(page, out);
    Flush(out);
    return ok ? 1 : 0;
}

// The lock is held from the write through the read, so another thread's pages cannot slip between
// a command and its reply.
int ModuleLink::TransactCommand(const Page& page, Page& reply)
{
    std::lock_guard lock(mutex_);
    // With no handle this fails without calling NoteFailure, so lastError_ and CaptureState stay
    // as they were.
    if (handle_ == nullptr)
        return kCommandFailed;
    ResyncLocked();
    if (!WritePageLocked(page.data())) {
        resync_ = true;
        return kCommandFailed;
    }
    WriteZeroLengthLocked();
    if (!ReadPageLocked(reply.data())) {
        resync_ = true;
        return kCommandFailed;
    }
    // A page that is no status page is most likely left over from an
    // earlier answer: look for more before the next command.
    if (!IsStatusPage(reply))
        resync_ = true;
    // The result still comes from CommandResult even when the page was not a status page.
    return CommandResult(reply);
}

int ModuleLink::TransactData(const Page& page, Page& reply, std::span<std::uint8_t> dest)
{
    const std::size_t n = dest.size();
    if (n > kBulkDataBufferBytes)
        return 0;  // more than one answer can carry; nothing is sent
    // Rounds up to whole blocks: n = kDataBlockBytes + 1 needs 2 blocks, and each block is one
    // status page followed by kDataBlockPages data pages.
    const std::size_t blocks = (n + kDataBlockBytes - 1) / kDataBlockBytes;

    std::lock_guard lock(mutex_);
    if (handle_ == nullptr)
        return 0;
    ResyncLocked();
    // Any failure from here on may leave the rest of the answer in the module.
    auto fail = [this] {
        resync_ = true;
        return 0;
    };
    if (!WritePageLocked(page.data()))
        return fail();
    WriteZeroLengthLocked();

    std::fill(bulkData_.begin(), bulkData_.end(), 0xFF);
    Page head;  // block 0's status bytes 2..511, moved to the front
    head.fill(0xFF);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (!ReadPageLocked(reply.data()))
            return fail();
        // A non-status page or a nonzero status aborts in the middle of the answer, and the rest
        // of it is drained at the next transaction.
        if (!IsStatusPage(reply) || ReplyStatus(reply) != 0)
            return fail();
        // Only block 0's status bytes are kept, and they move to the front of the page.
        if (b == 0)
            std::copy(reply.begin() + 2, reply.end(), head.begin());
        for (std::size_t k = 0; k < kDataBlockPages; ++k)
            if (!ReadPageLocked(bulkData_.data() + (b * kDataBlockPages + k) * kPageSize))
                return fail();
    }
    // Only the first n bytes reach dest; the rest of the last block is dropped.
    std::copy_n(bulkData_.begin(), n, dest.begin());
    // With n = 0 no block is read, and reply becomes an all-0xFF page.
    reply = head;
    return 1;
}

bool ModuleLink::SendHexText(std::string_view text)
{
    if (!IsOpen())
        return false;
    LogBatch out;
    out.clear = true;
    std::string error;
    std::optional<Page> page = ParseHexPage(text, &error);
    if (!page) {
        // On a parse error nothing is sent. The log is cleared and shows only the reason.
        out += "Hex text not sent: " + error + "\r\n";
        Flush(out);
        return false;
    }
    out += "发送电文：[ ";
    out += FormatPageWords(*page);
    out += "]\r\n";
    bool ok = WriteWithLog(*page, out);
    if (ok)
        SetImageMode((*page)[0] == 0xFC && (*page)[1] == 0xFF);
    Flush(out);
    return ok;
}

ReceiveResult ModuleLink::ReceivePages(const ReceiveRequest& request)
{
    ReceiveResult result;
    if (!IsOpen())
        return result;
    const int count = request.onePage ? 1 : kReceivePagesMany;
    // The mode is read once, before the lock, and holds for the whole receive.
    const bool image = ImageMode();
    std::span<std::uint8_t> frame = request.frame;
    LogBatch out;
    {
        std::lock_guard lock(mutex_);
        Page page;
        for (int i = 0; i < count; ++i) {
            // Stops at the first failed read. The pages read before it stay in the frame and in
            // pagesRead.
            if (!ReadPageLocked(page.data())) {
                out += "Transmission interruption";
                resync_ = true;
                break;
            }
            std::size_t offset = kPageSize * static_cast<std::size_t>(i);
            // When the frame is shorter than the pages, the extra bytes are dropped. When it is
            // longer, its tail is left untouched.
            if (offset < frame.size())
                std::copy_n(page.begin(), std::min(kPageSize, frame.size() - offset), frame.begin() + offset);
            ++result.pagesRead;
            // In image mode the per-page dump is not logged; only the summary line is.
            if (!image) {
                out += "Receive Success\r\n";
                out += "Receive Success\r\n接收电文：[ ";
                out += FormatPageBytes(page);
                out += "]\r\n";
            }
        }
    }
    result.complete = result.pagesRead == count;
    // An incomplete receive, or one outside image mode, is logged and returned without swapping,
    // redisplaying or saving.
    if (!result.complete || !image) {
        Flush(out);
        return result;
    }

    // The bytes are swapped before redisplay and before saving, so both use the swapped order.
    SwapFrameBytes(frame);
    if (request.redisplay)
        request.redisplay();
    result.frameReceived = true;
    out += std::to_string(count) + " Pages,Receive Success\r\n";
    if (request.saveFrames) {
        // "ab+" appends each new frame to the raw file.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(request.rawFilePath.c_str(), "ab+"),
                                                              &std::fclose);
        if (!file) {
            out += kTextFileOpenFailed;
        } else {
            bool written = std::fwrite(frame.data(), 1, frame.size(), file.get()) == frame.size();
            // The file is released before fclose, so a failed close counts as a failed write and
            // the unique_ptr does not close it a second time.
            written = std::fclose(file.release()) == 0 && written;
            if (written)
                result.saved = true;
            else
                out += kTextFileWriteFailed;
        }
    }
    Flush(out);
    return result;
}

}  // namespace zel
