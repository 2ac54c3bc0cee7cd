// A recording stand-in for the window shell, for tests of code that emits
// events, sends to output channels or asks for dialogs.
#pragma once

#include "core/app.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvala::test {

// Keeps what is sent, chunk by chunk, so that a test can check either the division into chunks or
// the joined text. m_ guards the chunks and the closed flag, since the sender may be on another
// thread; the readers hand out copies.
class FakeChannel : public OutputChannel {
public:
    explicit FakeChannel(uint64_t id = 1) : id_(id) {}
    bool send(const uint8_t* data, size_t len) override {
        std::lock_guard g(m_);
        // After close() nothing more is stored and the sender is told so by false; chunks that
        // came earlier stay readable.
        if (closed_) return false;
        chunks_.emplace_back(data, data + len);
        cv_.notify_all();
        return true;
    }
    uint64_t id() const override { return id_; }
    void close() {
        std::lock_guard g(m_);
        closed_ = true;
    }
    std::vector<std::vector<uint8_t>> chunks() const {
        std::lock_guard g(m_);
        return chunks_;
    }
    std::string text() const {
        std::lock_guard g(m_);
        std::string s;
        for (auto& c : chunks_) s.append(c.begin(), c.end());
        return s;
    }
    // Waits until the received text contains `needle`.
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock l(m_);
        // The condition is tested before any waiting, so text that has already arrived returns at
        // once. All chunks are joined anew at each wake-up, which finds a needle split over two
        // sends: "ab" then "cd" contains "bc". False means the time ran out.
        return cv_.wait_for(l, timeout, [&] {
            std::string s;
            for (auto& c : chunks_) s.append(c.begin(), c.end());
            return s.find(needle) != std::string::npos;
        });
    }

private:
    uint64_t id_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> chunks_;
    bool closed_ = false;
};

struct RecordedEvent {
    std::string name;
    std::string payload;  // JSON text as emitted
};

// Calls made by the code under test are recorded or answered from preset values, and the test
// reads them back through the accessors below. Nothing reaches a real window, dialog or clipboard.
class FakeApp : public App {
public:
    void emit_text(const std::string& event, std::string payload_json) override {
        std::lock_guard g(m_);
        events_.push_back({event, std::move(payload_json)});
        cv_.notify_all();
    }
    // Runs at once on the calling thread, before returning. m_ is not held here, so `fn` may
    // itself emit events or call other methods of this fake.
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::shared_ptr<OutputChannel> channel(uint64_t id) override {
        std::lock_guard g(m_);
        auto it = channels_.find(id);
        // An id that was never added gives null. The shared pointer keeps a channel alive for its
        // holder even if the map entry is replaced.
        return it == channels_.end() ? nullptr : it->second;
    }
    // Only notes the code and lets the test process go on; a later call overwrites an earlier one.
    void exit(int code) override {
        std::lock_guard g(m_);
        exit_code_ = code;
    }
    bool close_window(const std::string&) override { return false; }
    // Answers immediately with the preset reply, which is yes unless a test changes it. Title and
    // text are stored as one string with a newline between them, and the level is not kept.
    bool confirm_dialog(DialogLevel, const std::string& title, const std::string& text) override {
        std::lock_guard g(m_);
        dialogs_.push_back(title + "\n" + text);
        return confirm_answer_;
    }
    Result<void, std::string> notify(const std::string& title, const std::string& body) override {
        std::lock_guard g(m_);
        // A failing notification returns before it is recorded, so notifications() lists only
        // those that succeeded.
        if (notify_error_) return *notify_error_;
        notifications_.push_back({title, body});
        return {};
    }
    // An empty optional is a success that means there is no text; this fake never returns an error
    // here. Text and image are separate fields, so setting one leaves the other in place.
    Result<std::optional<std::string>, std::string> clipboard_text() override { return clip_text_; }
    Result<std::optional<RgbaImage>, std::string> clipboard_image() override { return clip_image_; }
    Result<void, std::string> set_clipboard_image(const RgbaImage& image) override {
        clip_image_ = image;
        return {};
    }

    // Test controls.
    std::shared_ptr<FakeChannel> add_channel(uint64_t id) {
        auto c = std::make_shared<FakeChannel>(id);
        std::lock_guard g(m_);
        // Adding an id again replaces the channel for later lookups.
        channels_[id] = c;
        return c;
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard g(m_);
        return events_;
    }
    std::vector<RecordedEvent> events_named(const std::string& name) const {
        std::lock_guard g(m_);
        std::vector<RecordedEvent> out;
        for (auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits until an event of this name has been emitted `count` times.
    bool wait_for_event(const std::string& name, size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock l(m_);
        // Counts from the first recorded event, not from the start of the wait. To wait for a
        // second event after one has been seen, pass a count of 2.
        return cv_.wait_for(l, timeout, [&] {
            size_t n = 0;
            for (auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }
    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard g(m_);
        return notifications_;
    }
    std::vector<std::string> dialogs() const {
        std::lock_guard g(m_);
        return dialogs_;
    }
    // Empty until exit() is called, which tells "never asked to exit" from an exit with code 0.
    std::optional<int> exit_code() const {
        std::lock_guard g(m_);
        return exit_code_;
    }
    void set_confirm_answer(bool ok) { confirm_answer_ = ok; }
    // Notifications fail with this text from now on (nullopt: they are shown).
    void set_notify_error(std::optional<std::string> why) {
        std::lock_guard g(m_);
        notify_error_ = std::move(why);
    }
    void set_clipboard_text(std::optional<std::string> t) { clip_text_ = std::move(t); }
    // Takes an optional so that a test can also empty the clipboard with nullopt. A plain
    // RgbaImage goes to the override above instead, as the closer match.
    void set_clipboard_image(std::optional<RgbaImage> i) { clip_image_ = std::move(i); }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
    std::map<uint64_t, std::shared_ptr<FakeChannel>> channels_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<std::string> dialogs_;
    std::optional<int> exit_code_;
    bool confirm_answer_ = true;
    std::optional<std::string> notify_error_;
    std::optional<std::string> clip_text_;
    std::optional<RgbaImage> clip_image_;
};

}  // namespace quorvala::test
