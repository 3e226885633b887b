// The USB connection to one sensor module and the three ways of exchanging
// pages with it: one page without reply, a command with a status reply, a
// command with a data answer; plus the manual send and receive of the panel.
//
// One ModuleLink per open handle. Its mutex serialises each whole transaction
// (command page, zero-length write and all its reads), so a command from the
// GUI thread never interleaves with a worker's; the GUI thread waits at most
// for the transaction under way. The log sink and the callbacks are never
// called with the mutex held, so a sink that marshals to the GUI thread
// cannot deadlock against a transaction.
//
// Every transfer has a time-out of kTransferTimeoutMs. A failed transfer
// (USB error, time-out, short page) ends its transaction at once, without
// retry, and sets CaptureState to 2, which stops a running capture.
//
// A module whose answer was broken off still holds the rest of it and would
// hand those pages to the next command. So opening the module and the first
// command after a failed transaction first discard whatever answer pages are
// waiting (reads with kDiscardTimeoutMs until none comes), then send.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "ui_api.h"

struct usb_dev_handle;  // libusb 0.1's opaque device handle

namespace zel {

// Texts written to the log (with their own line ends) or shown in boxes.
inline constexpr std::string_view kTextOpenFailed = "Open device failed!\r\n";
inline constexpr std::string_view kTextOpenSucceeded = "Open device successfully!\r\n";
inline constexpr std::string_view kTextClaimFailed =
    "Capture device interface failed! please keep application single!!\r\n";
inline constexpr std::string_view kTextDeviceRestarted = "启动设备成功\r\n";
inline constexpr std::string_view kTextTransmissionInterruption = "Transmission interruption\r\n";
inline constexpr std::string_view kTextFailedWriting = "Failed writing\r\n";
inline constexpr std::string_view kTextSendSuccess = "Send success\r\n";
inline constexpr std::string_view kTextFileOpenFailed = "文件打开失败！\r\n";
inline constexpr std::string_view kTextFileWriteFailed = "文件写入失败！\r\n";
inline constexpr std::string_view kTextPleaseOpenDevice = "Please open device!";
// Appended to the log after a successful open; empty.
inline constexpr std::string_view kDeviceOpenNote = "";

// Time-out of the reads that discard stale answer pages, and how many pages
// they discard at most (more than the largest answer).
constexpr int kDiscardTimeoutMs = 50;
constexpr int kDiscardPagesMax = 4096;

// Pages read by one receive: one when the panel's "null" box 1125 is
// checked, else this many.
constexpr int kReceivePagesMany = 100;

// Walks libusb's bus list and each bus's device list in order and opens the
// first device with the module's vendor and product; null when there is none
// (or it cannot be opened). The caller has run usb_init, usb_find_busses and
// usb_find_devices.
usb_dev_handle* FindSensorDevice();

// A page typed as hexadecimal text: byte pairs at characters 0, 3, 6, ...,
// one separator character between pairs (any character but a hex digit),
// at most kPageSize pairs (further text is ignored), the rest of the page
// 0xFF. Blanks and line ends around the text are ignored; a last pair may be
// a single digit. Anything else is refused: nullopt, and *error (when given)
// says what is wrong and where.
std::optional<Page> ParseHexPage(std::string_view text, std::string* error = nullptr);

// The log's page dumps: 512 × "%02x " with "\r\n" after every 32nd byte, and
// 256 × "%02x%02x " on one line.
std::string FormatPageBytes(const Page& page);
std::string FormatPageWords(const Page& page);

// Swaps the two bytes of every 16-bit pixel (frames that arrive big-endian).
// An odd last byte stays.
void SwapFrameBytes(std::span<std::uint8_t> frame);

// The sensor shapes of the menu and the panel. Choosing one sets the main
// frame's six shape flags (the check marks of menu entries 32797, 32798,
// 32799 and radio buttons 1033, 1034, 1037) and edits 1015 and 1016, then
// restarts the link (ModuleLink::Restart).
enum class SensorShape { Round, Racetrack };
struct SensorShapeSettings {
    std::array<int, 6> flags;
    std::string_view edit1015;
    std::string_view edit1016;
};
constexpr SensorShapeSettings ShapeSettings(SensorShape shape)
{
    return shape == SensorShape::Round ? SensorShapeSettings{{1, 0, 0, 1, 0, 0}, "128", "200"}
                                       : SensorShapeSettings{{0, 1, 0, 0, 1, 0}, "128", "200"};
}

enum class ToggleResult {
    Closed,      // it was open and is now closed: show the closed state
    Opened,      // opened and claimed: show the opened state
    OpenFailed,  // not found, or found but the claim failed (then IsOpen() stays true)
};

// What one manual receive reads and where it puts it.
struct ReceiveRequest {
    bool onePage = false;                // check box 1125 "null": 1 page, else 100
    std::span<std::uint8_t> frame{};     // the raw frame buffer, width × height × 2 bytes
    bool saveFrames = false;             // the save-received-frames flag
    std::string rawFilePath{};           // the current raw file, appended to when saving
    std::function<void()> redisplay{};   // run after a frame arrived in image mode (may be empty)
};

struct ReceiveResult {
    int pagesRead = 0;          // pages stored before the end or the failure
    bool complete = false;      // every page arrived
    bool frameReceived = false; // image mode: the frame was byte-swapped and redisplayed
    bool saved = false;         // the frame was appended to the raw file
};

// The libusb result and text of the last failed transfer.
struct TransferError {
    int code = 0;
    std::string text;
};

class ModuleLink {
public:
    explicit ModuleLink(LogSink& log);
    ~ModuleLink();  // releases the interface and closes an open handle
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    // Clears the log, initialises libusb, finds busses and devices, opens the
    // module and claims interface 0, logging each result. True only when the
    // module was found, opened and claimed; then CaptureState is 2 (idle). A
    // refused claim keeps the handle and the open flag, so a later Close
    // releases it and transfers fail with their own messages. A handle still
    // open from before is closed first.
    bool Open();
    // Releases interface 0, closes the handle, clears the open flag.
    void Close();
    // The Open/Close button: closes when open, else opens.
    ToggleResult Toggle();
    // Closes when open, then opens; on success logs kTextDeviceRestarted.
    // Also what a change of sensor shape runs.
    bool Restart();

    // The device-open flag: set once the module was found and opened, before
    // the claim; the module operations test it before they talk.
    bool IsOpen() const { return open_.load(); }
    bool IsClaimed() const { return claimed_.load(); }
    // True when open; otherwise shows the box text (default "Please open
    // device!") and returns false.
    bool RequireOpen(Prompter& prompter, std::string_view text = kTextPleaseOpenDevice) const;

    // Writes one command page and its zero-length write, no reply. Clears the
    // log and dumps the page first; logs "Send success" or "Failed writing".
    // Returns 1, or 0 when not open or the write failed.
    int SendPages(const Page& page);

    // One command with a status reply read into reply: kCommandOk,
    // kCommandRefused, kCommandFailed (transfer failure, no device, status 2)
    // or another value (see CommandResult). Does not log.
    int TransactCommand(const Page& page, Page& reply);

    // One command with a data answer of dest.size() bytes, read in DataBlocks
    // (a status page F0 00 and 50 data pages per 25,600 bytes) through the
    // bulk data buffer. Returns 1 with dest filled and reply holding block 0's
    // status bytes 2..511 at 0..509 and 0xFF at 510..511; returns 0 on a
    // transfer failure, a status page other than F0 00, no device or an
    // answer larger than kBulkDataBufferBytes, leaving dest untouched. Does
    // not log.
    int TransactData(const Page& page, Page& reply, std::span<std::uint8_t> dest);

    // The Send button: parses the hex text (ParseHexPage), clears the log,
    // dumps the page, writes it; after a successful write logs "Send success"
    // and sets image mode when the page begins FC FF, else clears it. Text
    // that is not hex logs what is wrong and sends nothing. False when not
    // open, refused or failed.
    bool SendHexText(std::string_view text);

    // The Receive button and the register dialog: reads pages into
    // request.frame at 512 × i (as far as the frame reaches). Outside image
    // mode each page is logged in hexadecimal; in image mode, after the last
    // page, the frame is byte-swapped, redisplayed, "%d Pages,Receive
    // Success" logged and, when saving, appended to the raw file. A failed
    // read logs "Transmission interruption" and stops; pages read stay.
    ReceiveResult ReceivePages(const ReceiveRequest& request);

    // Image mode: ReceivePages treats what it receives as a frame.
    bool ImageMode() const { return imageMode_.load(); }
    void SetImageMode(bool on) { imageMode_.store(on); }

    // Appends text and "\r\n" to the log.
    void AppendLog(std::string_view text);
    LogSink& Log() { return log_; }

    TransferError LastError() const;

private:
    struct LogBatch;
    bool OpenLocked(LogBatch& out);
    void CloseLocked();
    void Flush(LogBatch& out);
    bool WritePageLocked(const std::uint8_t* page);
    void WriteZeroLengthLocked();
    bool ReadPageLocked(std::uint8_t* page);
    void NoteFailure(int code, std::string text);
    // Reads and drops answer pages until none comes; clears resync_.
    void DiscardStaleLocked();
    // Before a command is written: discards what a failed transaction left.
    void ResyncLocked();
    bool WriteWithLog(const Page& page, LogBatch& out);

    LogSink& log_;
    std::mutex mutex_;  // one transaction at a time on the handle
    usb_dev_handle* handle_ = nullptr;
    std::atomic<bool> open_{false};
    std::atomic<bool> claimed_{false};
    std::atomic<bool> imageMode_{false};
    bool resync_ = false;  // a transaction failed; discard before the next command (under mutex_)
    std::vector<std::uint8_t> bulkData_;  // the bulk data buffer, kBulkDataBufferBytes

    mutable std::mutex errorMutex_;
    TransferError lastError_;
};

}  // namespace zel
