// The IPC command dispatcher: matches a command name, converts the page's
// camelCase arguments and answers with the command's JSON result or the
// error's display text. Each module adds its own commands (<module>/commands.hpp),
// bound to the shared objects they act on; app/commands.cpp assembles the table.
#pragma once

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvala {

// The prefix of a channel handle as the page sends it: "__CHANNEL__:17".
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Thrown by the argument readers; the dispatcher turns it into the rejection
// text. It never leaves the dispatcher.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Answer;

// Answers an invocation after its command has returned, from any thread,
// exactly once.
using Responder = std::function<void(const Result<std::string>&)>;

struct Invocation {
    std::string command;
    // The payload object; nullptr when the page sent raw bytes.
    const Json* payload = nullptr;
    App* app = nullptr;
    // The owning handle of `app`, for commands whose threads outlive the call
    // (a bee's child watcher emits its events later). When empty, those
    // commands use `app` without owning it.
    std::shared_ptr<App> app_shared = nullptr;
    // Set by a host that can take an answer after the command has returned
    // (the shell's serial command worker); empty otherwise.
    std::function<void(Answer)> answer_later = nullptr;

    // For a command that must not hold the host's command worker while it
    // waits (a write into a program that reads slowly): when the host can
    // take a later answer, the function that gives it, and the dispatcher
    // answers nothing now; empty otherwise, and the command answers by its
    // return value as usual.
    Responder defer() const;
    // Set by defer().
    mutable bool deferred = false;
};

// Reads the payload arguments of one invocation. Each reader throws
// ArgumentError with the page-facing text on a missing or mistyped key.
class Args {
public:
    explicit Args(const Invocation& inv) : inv_(inv) {}
    std::string text(const char* key) const;
    bool boolean(const char* key) const;
    // An optional flag: nullopt when the key is absent or null.
    std::optional<bool> optional_boolean(const char* key) const;
    uint16_t u16(const char* key) const;
    std::vector<uint8_t> bytes(const char* key) const;
    // The channel a handle names; nullptr when the handle is well-formed but
    // the shell knows no such channel (the command then has no live channel).
    std::shared_ptr<OutputChannel> channel(const char* key) const;
    // The raw value of a present key (present and not a bytes payload); the
    // caller converts it and reports failures through fail().
    const Json& raw(const char* key) const;
    // Throws the standard "invalid args" text with this reason.
    [[noreturn]] void fail(const char* key, const std::string& reason) const;

private:
    const Invocation& inv_;
};

// A command's answer: the JSON text of the result, or an error.
using Reply = Result<std::string>;

inline Reply reply_null() { return std::string("null"); }
inline Reply reply(const Json& v) { return json::dump(v); }
inline Reply reply(const OrderedJson& v) { return json::dump(v); }
inline Reply reply_error(const YollError& e) { return e; }

using CommandFn = std::function<Reply(const Invocation&, const Args&)>;

struct Answer {
    bool ok = false;
    std::string json;  // the resolved value, or the rejection value (a JSON string)
    // The command deferred its answer: it comes through answer_later.
    bool later = false;
};

// A command's reply as the answer the page receives.
Answer to_answer(const Reply& r);

// Where a host with a command worker runs a command (see CommandRunner).
struct Placement {
    // The command may take milliseconds (it starts a process, runs git, reads
    // files): it runs off the command worker, which goes on meanwhile.
    bool slow = false;
    // The payload key naming what the command acts on ("beeId", "dir"):
    // commands with the same key and value run one after another, in the
    // order they came. nullptr: the command waits for nothing of that kind.
    const char* lane_key = nullptr;
};

class Dispatcher {
public:
    void add(std::string name, CommandFn fn, Placement where = {});
    bool has(std::string_view name) const;
    // The command's placement; the default one for an unknown name.
    Placement placement(std::string_view name) const;
    // The lane of one invocation: "{key}={value}" when its command has a
    // lane key and the payload gives that key a string; empty otherwise.
    std::string lane(std::string_view name, const Json* payload) const;
    std::vector<std::string> names() const;
    // nullopt when the name matches no command; the shell then answers
    // "Command {} not found".
    std::optional<Answer> dispatch(const Invocation& inv) const;

private:
    struct Entry {
        CommandFn fn;
        Placement where;
    };
    std::unordered_map<std::string, Entry> table_;
};

// "Command {} not found", as a rejection value.
Answer command_not_found(std::string_view name);

}  // namespace quorvala
