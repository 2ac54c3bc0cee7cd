#include "shell/outbox.hpp"

#include "core/base64.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <thread>
#include <utility>

namespace quorvala::shell {

namespace {

struct ChannelState {
    uint64_t id = 0;
    uint64_t generation = 0;
    size_t queued = 0;    // bytes waiting for the next batch
    size_t inflight = 0;  // bytes in batches the page has not run yet
    size_t unacked = 0;   // bytes the page has, and has not yet taken in

    size_t held() const { return queued + inflight + unacked; }
    bool closed = false;
};

struct Item {
    enum class Type { Answer, Event, Data };
    Type type = Type::Answer;
    uint64_t generation = 0;
    uint64_t id = 0;
    bool ok = false;
    std::string name;
    std::string json;  // answer value, event payload
    std::shared_ptr<ChannelState> channel;
    std::string data;
    std::vector<uint32_t> lens;
};

}  // namespace

struct Outbox::Core {
    mutable std::mutex m;
    std::condition_variable cv;
    std::function<void()> schedule;
    size_t window;
    size_t batch_bytes;
    size_t max_inflight;
    std::thread::id main_thread = std::this_thread::get_id();
    bool scheduled = false;
    uint64_t generation = 1;
    uint64_t next_token = 1;
    std::deque<Item> pending;
    struct Registered {
        std::shared_ptr<OutputChannel> channel;
        std::shared_ptr<ChannelState> state;
    };
    std::map<std::pair<uint64_t, uint64_t>, Registered> channels;
    std::map<uint64_t, std::vector<std::pair<std::shared_ptr<ChannelState>, size_t>>> inflight;

    // Marks the queue as needing a flush; returns whether the caller must ask
    // the main loop (done outside the lock).
    bool need_flush() {
        if (scheduled) return false;
        scheduled = true;
        return true;
    }
};

namespace {

class ShellChannel : public OutputChannel {
public:
    ShellChannel(std::shared_ptr<Outbox::Core> core, std::shared_ptr<ChannelState> st)
        : core_(std::move(core)), st_(std::move(st)) {}

    bool send(const uint8_t* data, size_t len) override {
        bool ask = false;
        {
            std::unique_lock l(core_->m);
            // Hold a fast producer back until the page has caught up; never
            // on the main thread, which is the one that lets it catch up.
            if (std::this_thread::get_id() != core_->main_thread) {
                core_->cv.wait(l, [&] { return st_->closed || st_->held() < core_->window; });
            }
            if (st_->closed) return false;
            if (len == 0) return true;
            auto& q = core_->pending;
            if (q.empty() || q.back().type != Item::Type::Data || q.back().channel != st_ ||
                q.back().data.size() + len > core_->batch_bytes) {
                Item it;
                it.type = Item::Type::Data;
                it.channel = st_;
                it.generation = st_->generation;
                q.push_back(std::move(it));
            }
            q.back().data.append(reinterpret_cast<const char*>(data), len);
            q.back().lens.push_back(static_cast<uint32_t>(len));
            st_->queued += len;
            ask = core_->need_flush();
        }
        if (ask) core_->schedule();
        return true;
    }
    uint64_t id() const override { return st_->id; }

private:
    std::shared_ptr<Outbox::Core> core_;
    std::shared_ptr<ChannelState> st_;
};

}  // namespace

Outbox::Outbox(std::function<void()> schedule, size_t window, size_t batch_bytes, size_t max_inflight)
    : core_(std::make_shared<Core>()) {
    core_->schedule = std::move(schedule);
    core_->window = window;
    core_->batch_bytes = batch_bytes ? batch_bytes : 1;
    core_->max_inflight = max_inflight ? max_inflight : 1;
}

Outbox::~Outbox() { reset(); }

uint64_t Outbox::generation() const {
    std::lock_guard g(core_->m);
    return core_->generation;
}

void Outbox::push_answer(uint64_t generation, uint64_t callback, bool ok, std::string json) {
    bool ask;
    {
        std::lock_guard g(core_->m);
        if (generation != core_->generation) return;  // asked by a page that is gone
        Item it;
        it.type = Item::Type::Answer;
        it.generation = generation;
        it.id = callback;
        it.ok = ok;
        // The page parses the batch's header as JSON text: it must stay valid
        // UTF-8 whatever a command answered.
        it.json = utf8::valid(json) ? std::move(json) : utf8::sanitize(json);
        core_->pending.push_back(std::move(it));
        ask = core_->need_flush();
    }
    if (ask) core_->schedule();
}

void Outbox::push_event(const std::string& name, std::string payload_json) {
    // The payload goes into the page's script as it is: it must be JSON.
    if (!json::parse(payload_json)) payload_json = "null";
    bool ask;
    {
        std::lock_guard g(core_->m);
        Item it;
        it.type = Item::Type::Event;
        it.name = name;
        it.json = std::move(payload_json);
        core_->pending.push_back(std::move(it));
        ask = core_->need_flush();
    }
    if (ask) core_->schedule();
}

std::shared_ptr<OutputChannel> Outbox::open_channel(uint64_t id) {
    std::lock_guard g(core_->m);
    auto key = std::make_pair(core_->generation, id);
    auto it = core_->channels.find(key);
    if (it != core_->channels.end()) return it->second.channel;
    auto st = std::make_shared<ChannelState>();
    st->id = id;
    st->generation = core_->generation;
    auto ch = std::make_shared<ShellChannel>(core_, st);
    core_->channels[key] = {ch, st};
    return ch;
}

void Outbox::close_channel(uint64_t id) {
    std::lock_guard g(core_->m);
    auto it = core_->channels.find({core_->generation, id});
    if (it == core_->channels.end()) return;
    auto st = it->second.state;
    st->closed = true;
    st->queued = st->unacked = 0;
    core_->channels.erase(it);
    // Its queued runs go; runs on their way are accounted for when they land.
    std::erase_if(core_->pending, [&](const Item& item) { return item.channel == st; });
    core_->cv.notify_all();
}

size_t Outbox::channel_count() const {
    std::lock_guard g(core_->m);
    return core_->channels.size();
}

std::shared_ptr<OutputChannel> Outbox::find_channel(uint64_t generation, uint64_t id) const {
    std::lock_guard g(core_->m);
    auto it = core_->channels.find({generation, id});
    return it == core_->channels.end() ? nullptr : it->second.channel;
}

void Outbox::reset() {
    std::lock_guard g(core_->m);
    ++core_->generation;
    for (auto& [_, reg] : core_->channels) {
        reg.state->closed = true;
        reg.state->queued = reg.state->inflight = reg.state->unacked = 0;
    }
    core_->channels.clear();
    core_->pending.clear();
    core_->inflight.clear();
    core_->cv.notify_all();
}

namespace {

void append_number(std::string& s, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

}  // namespace

std::optional<Outbox::Batch> Outbox::take() {
    std::vector<Item> items;
    Batch batch;
    size_t data_bytes = 0;
    {
        std::lock_guard g(core_->m);
        core_->scheduled = false;
        if (core_->pending.empty()) return std::nullopt;
        auto& q = core_->pending;
        // What arrives while the page is busy gathers into the next batches,
        // so a busy channel costs one call per batch, not per chunk.
        // delivered() asks for the next flush.
        const bool full = core_->inflight.size() >= core_->max_inflight;
        if (!full) {
            while (!q.empty()) {
                Item& it = q.front();
                if (it.type == Item::Type::Data) {
                    if (data_bytes > 0 && data_bytes + it.data.size() > core_->batch_bytes) break;
                    data_bytes += it.data.size();
                }
                items.push_back(std::move(it));
                q.pop_front();
            }
        }
        // Answers, and the output of other channels, do not wait behind the
        // output a busy channel has queued (a keystroke's echo behind a
        // flood): they go with this batch, even while the most batches are on
        // their way. Each channel keeps its own order, and events keep their
        // place: nothing goes ahead of an event, so a bee's end is never
        // seen before its last output.
        std::vector<const ChannelState*> left_behind;
        size_t ahead_bytes = 0;
        for (auto it = q.begin(); it != q.end();) {
            if (it->type == Item::Type::Event) break;
            if (it->type == Item::Type::Data) {
                const ChannelState* st = it->channel.get();
                const bool may_go = std::ranges::find(left_behind, st) == left_behind.end() &&
                                    (!full || st->inflight == 0) &&
                                    ahead_bytes + it->data.size() <= core_->batch_bytes / 4;
                if (!may_go) {
                    left_behind.push_back(st);
                    ++it;
                    continue;
                }
                ahead_bytes += it->data.size();
                data_bytes += it->data.size();
            }
            items.push_back(std::move(*it));
            it = q.erase(it);
        }
        if (items.empty()) return std::nullopt;
        batch.token = core_->next_token++;
        auto& acct = core_->inflight[batch.token];
        for (auto& it : items) {
            if (it.type != Item::Type::Data) continue;
            it.channel->queued -= it.data.size();
            it.channel->inflight += it.data.size();
            acct.emplace_back(it.channel, it.data.size());
        }
    }
    std::string& h = batch.header;
    size_t header_size = 2;
    for (const auto& it : items) header_size += 48 + it.json.size() + it.name.size() + it.lens.size() * 5;
    h.reserve(header_size);
    h += '[';
    const Item* only_run = nullptr;
    size_t runs = 0;
    for (const auto& it : items) {
        if (h.size() > 1) h += ',';
        switch (it.type) {
            case Item::Type::Answer:
                h += "{\"t\":\"r\",\"id\":";
                append_number(h, it.id);
                h += it.ok ? ",\"ok\":true,\"v\":" : ",\"ok\":false,\"v\":";
                h += it.json;
                h += '}';
                break;
            case Item::Type::Event:
                h += "{\"t\":\"e\",\"n\":";
                h += json::dump(Json(it.name));
                h += ",\"p\":";
                h += it.json;
                h += '}';
                break;
            case Item::Type::Data:
                h += "{\"t\":\"c\",\"id\":";
                append_number(h, it.channel->id);
                h += ",\"l\":[";
                for (size_t i = 0; i < it.lens.size(); ++i) {
                    if (i) h += ',';
                    append_number(h, it.lens[i]);
                }
                h += "]}";
                only_run = &it;
                ++runs;
                break;
        }
    }
    h += ']';
    if (runs == 1) {
        batch.data = base64::encode(only_run->data);
    } else if (runs > 1) {
        std::string all;
        all.reserve(data_bytes);
        for (const auto& it : items)
            if (it.type == Item::Type::Data) all += it.data;
        batch.data = base64::encode(all);
    }
    return batch;
}

void Outbox::delivered(uint64_t token) {
    bool ask = false;
    {
        std::lock_guard g(core_->m);
        auto it = core_->inflight.find(token);
        if (it == core_->inflight.end()) return;
        // The page has the bytes now; they count against the channel's
        // window until it says it has taken them in.
        for (auto& [st, bytes] : it->second) {
            st->inflight -= bytes;
            if (!st->closed) st->unacked += bytes;
        }
        core_->inflight.erase(it);
        if (!core_->pending.empty()) ask = core_->need_flush();
    }
    if (ask) core_->schedule();
}

void Outbox::acknowledge(uint64_t id, size_t bytes) {
    std::lock_guard g(core_->m);
    auto it = core_->channels.find({core_->generation, id});
    if (it == core_->channels.end()) return;
    auto& st = *it->second.state;
    st.unacked -= std::min(bytes, st.unacked);
    core_->cv.notify_all();
}

size_t Outbox::unacknowledged(uint64_t id) const {
    std::lock_guard g(core_->m);
    auto it = core_->channels.find({core_->generation, id});
    if (it == core_->channels.end()) return 0;
    return it->second.state->held();
}

void acknowledge_from_page(Outbox& outbox, std::string_view body) {
    // "id:bytes,id:bytes,..."; anything malformed ends the reading.
    while (!body.empty()) {
        const size_t colon = body.find(':');
        if (colon == std::string_view::npos) return;
        const size_t comma = body.find(',', colon);
        const std::string_view id_text = body.substr(0, colon);
        const std::string_view n_text = body.substr(colon + 1, comma == std::string_view::npos ? std::string_view::npos : comma - colon - 1);
        uint64_t id = 0, n = 0;
        auto r1 = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        auto r2 = std::from_chars(n_text.data(), n_text.data() + n_text.size(), n);
        if (r1.ec != std::errc() || r1.ptr != id_text.data() + id_text.size() || r2.ec != std::errc() ||
            r2.ptr != n_text.data() + n_text.size())
            return;
        outbox.acknowledge(id, static_cast<size_t>(n));
        if (comma == std::string_view::npos) return;
        body.remove_prefix(comma + 1);
    }
}

}  // namespace quorvala::shell
