// What the tool's non-widget code (module link, test bench) needs from the
// user interface: a log to append to, prompts to ask, a clock to wait on.
// Plain C++ interfaces: the Qt implementations live beside this header, the
// tests use scripted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The running log (the panel's edit 1009). Texts carry their own "\r\n".
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Append(std::string_view text) = 0;
    virtual void Clear() = 0;
};

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgAnswer { Ok, Cancel, Yes, No };

// Message boxes and file pickers. Paths are UTF-8; an empty optional means
// the user cancelled.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual MsgAnswer Message(std::string_view text, MsgButtons buttons = MsgButtons::Ok,
                              std::string_view caption = {}) = 0;
    virtual std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) = 0;
    virtual std::optional<std::string> SaveFile(std::string_view title, std::string_view filter,
                                                std::string_view suggested) = 0;
    virtual std::optional<std::string> PickFolder(std::string_view title) = 0;
};

// Monotonic milliseconds and sleeps; tests make the sleeps instant.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;
    virtual void SleepMs(unsigned ms) = 0;
};

}  // namespace zel
