#include "core/utf8.hpp"
#include "shell/outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace quorvala;
using namespace quorvala::shell;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> b64decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = val(c);
        if (v < 0) break;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// One batch as the page reads it: the items, and the chunks of every channel
// run sliced from the batch's bytes in item order (chunks[i] belongs to the
// i-th item; empty for items that are not runs).
struct Delivered {
    Json items;
    std::vector<std::vector<std::vector<uint8_t>>> chunks;
};

Delivered read_batch(const Outbox::Batch& batch) {
    Delivered out;
    out.items = Json::parse(batch.header);
    EXPECT_TRUE(out.items.is_array());
    const auto all = b64decode(batch.data);
    size_t off = 0;
    for (const auto& item : out.items) {
        out.chunks.emplace_back();
        if (item["t"] != "c") continue;
        for (const auto& l : item["l"]) {
            const size_t n = l.get<size_t>();
            EXPECT_LE(off + n, all.size());
            if (off + n > all.size()) break;
            out.chunks.back().emplace_back(all.begin() + off, all.begin() + off + n);
            off += n;
        }
    }
    EXPECT_EQ(off, all.size()) << "every byte of the batch belongs to a run";
    return out;
}

}  // namespace

TEST(Outbox, DeliversAnswersEventsAndChunksInOrderInOneBatchPerTurn) {
    int scheduled = 0;
    Outbox box([&] { ++scheduled; });
    const uint64_t gen = box.generation();
    auto ch = box.open_channel(3);
    ASSERT_TRUE(ch);
    EXPECT_EQ(box.find_channel(gen, 3), ch);
    EXPECT_EQ(box.open_channel(3), ch);

    box.push_event("bee:status:b1", "{\"status\":\"running\"}");
    const uint8_t a[] = {104, 105}, b[] = {0, 255, 10};
    EXPECT_TRUE(ch->send(a, sizeof a));
    EXPECT_TRUE(ch->send(b, sizeof b));
    box.push_answer(gen, 12, true, "{\"id\":\"b1\"}");
    box.push_event("metrics:update", "not json at all");
    box.push_answer(gen, 13, false, "\"Process not found: b1\"");
    EXPECT_EQ(scheduled, 1);  // one main-loop turn for all of it

    auto batch = box.take();
    ASSERT_TRUE(batch);
    const Delivered got = read_batch(*batch);
    const Json& items = got.items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], Json::parse(R"({"t":"e","n":"bee:status:b1","p":{"status":"running"}})"));
    EXPECT_EQ(items[1]["t"], "c");
    EXPECT_EQ(items[1]["id"], 3);
    EXPECT_EQ(got.chunks[1], (std::vector<std::vector<uint8_t>>{{104, 105}, {0, 255, 10}}));
    EXPECT_EQ(items[2], Json::parse(R"({"t":"r","id":12,"ok":true,"v":{"id":"b1"}})"));
    EXPECT_EQ(items[3]["p"], nullptr);  // an invalid payload never breaks the batch
    EXPECT_EQ(items[4], Json::parse(R"({"t":"r","id":13,"ok":false,"v":"Process not found: b1"})"));

    EXPECT_FALSE(box.take());
    box.push_event("x", "1");
    EXPECT_EQ(scheduled, 2);
}

TEST(Outbox, ABusyChannelTravelsInBoundedBatchesWithSeveralOnTheirWayAndHoldsUpNeitherAnswersNorOtherChannels) {
    int scheduled = 0;
    const size_t batch_bytes = 10000;
    Outbox box([&] { ++scheduled; }, /*window=*/1 << 20, batch_bytes, /*max_inflight=*/2);
    const uint64_t gen = box.generation();
    auto one = box.open_channel(1);
    auto two = box.open_channel(2);

    // Queued: channel 1's ten chunks; after the sixth an answer, three more
    // bytes of channel 1 and another answer; a byte of channel 2 after the
    // seventh, then an event, and after it another byte of channel 2.
    std::vector<std::string> sent(10);
    std::vector<uint8_t> chunk(4096);
    for (int i = 0; i < 10; ++i) {
        for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = uint8_t(i * 31 + j);
        ASSERT_TRUE(one->send(chunk.data(), chunk.size()));  // this thread never blocks
        sent[i] = "1:" + std::string(chunk.begin(), chunk.end());
        if (i == 5) {
            box.push_answer(gen, 9, true, "\"done\"");
            const uint8_t small[] = {'s', 'm', 'l'};
            ASSERT_TRUE(one->send(small, sizeof small));
            box.push_answer(gen, 10, true, "\"done\"");
        }
        if (i == 6) {
            const uint8_t b = 0xfe;
            ASSERT_TRUE(two->send(&b, 1));
            box.push_event("bee:status:b2", "{\"status\":\"stopped\"}");
        }
        if (i == 7) {
            const uint8_t b = 0xff;
            ASSERT_TRUE(two->send(&b, 1));
        }
    }
    EXPECT_EQ(scheduled, 1);
    // The answers and channel 2's first byte go with the first batch, ahead
    // of channel 1's queued chunks, which keep their order (the three small
    // bytes too); the event keeps its place: after everything queued before
    // it, before everything queued after it.
    const std::vector<std::string> expected = {sent[0], sent[1], "r:9",     "r:10",           "2:\xfe", sent[2],
                                               sent[3], sent[4], sent[5],   "1:sml",          sent[6],  "e:bee:status:b2",
                                               sent[7], "2:\xff", sent[8], sent[9]};

    std::vector<std::string> seen;
    std::vector<uint64_t> on_the_way;
    bool shared_batch = false;
    for (int turn = 0; turn < 20 && seen.size() < expected.size(); ++turn) {
        while (auto batch = box.take()) {
            on_the_way.push_back(batch->token);
            EXPECT_LE(on_the_way.size(), 2u) << "no more batches on their way than allowed";
            const Delivered got = read_batch(*batch);
            size_t bytes = 0;
            std::set<uint64_t> channels;
            for (size_t i = 0; i < got.items.size(); ++i) {
                const Json& it = got.items[i];
                if (it["t"] == "r") seen.push_back("r:" + std::to_string(it["id"].get<int>()));
                if (it["t"] == "e") seen.push_back("e:" + it["n"].get<std::string>());
                if (it["t"] != "c") continue;
                channels.insert(it["id"].get<uint64_t>());
                for (const auto& c : got.chunks[i]) {
                    seen.push_back(std::to_string(it["id"].get<int>()) + ":" + std::string(c.begin(), c.end()));
                    bytes += c.size();
                }
            }
            EXPECT_LE(bytes, batch_bytes + batch_bytes / 4);
            shared_batch |= channels.size() > 1;
        }
        ASSERT_FALSE(on_the_way.empty()) << "nothing on its way, yet not everything arrived";
        // The oldest batch is done: the next flush is asked for while more waits.
        const int before = scheduled;
        box.delivered(on_the_way.front());
        on_the_way.erase(on_the_way.begin());
        if (seen.size() < expected.size()) {
            EXPECT_EQ(scheduled, before + 1);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(shared_batch) << "runs of two channels share one batch's bytes";
    for (uint64_t t : on_the_way) box.delivered(t);
    // With the page, not yet taken in: they count until the page says so.
    EXPECT_EQ(box.unacknowledged(1), 40963u);
    EXPECT_EQ(box.unacknowledged(2), 2u);
    acknowledge_from_page(box, "1:40003,2:2");
    EXPECT_EQ(box.unacknowledged(1), 960u);
    EXPECT_EQ(box.unacknowledged(2), 0u);
    // A malformed acknowledgement ends the reading; what came before counts,
    // and more than was sent acknowledges all of it.
    acknowledge_from_page(box, "1:900,x:2,1:60");
    EXPECT_EQ(box.unacknowledged(1), 60u);
    acknowledge_from_page(box, "1:99999999,7:5");
    EXPECT_EQ(box.unacknowledged(1), 0u);
}

TEST(Outbox, AnswersAndQuietChannelsGoEvenWhileTheMostBatchesAreOnTheirWay) {
    int scheduled = 0;
    Outbox box([&] { ++scheduled; }, /*window=*/1 << 20, /*batch_bytes=*/5000, /*max_inflight=*/2);
    const uint64_t gen = box.generation();
    auto busy = box.open_channel(1);
    auto quiet = box.open_channel(2);
    std::vector<uint8_t> chunk(4096, 'x');
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(busy->send(chunk.data(), chunk.size()));
    auto first = box.take();
    auto second = box.take();
    ASSERT_TRUE(first && second);

    // A keystroke's answer and its echo on another channel go at once; the
    // busy channel's output does not, however small.
    const uint8_t echo = 'a';
    box.push_answer(gen, 5, true, "null");
    ASSERT_TRUE(busy->send(chunk.data(), 10));
    ASSERT_TRUE(quiet->send(&echo, 1));
    auto ahead = box.take();
    ASSERT_TRUE(ahead);
    const Delivered got = read_batch(*ahead);
    ASSERT_EQ(got.items.size(), 2u) << ahead->header;
    EXPECT_EQ(got.items[0], Json::parse(R"({"t":"r","id":5,"ok":true,"v":null})"));
    EXPECT_EQ(got.items[1]["id"], 2);
    EXPECT_EQ(got.chunks[1], (std::vector<std::vector<uint8_t>>{{'a'}}));
    EXPECT_FALSE(box.take());

    // An event waits for its turn, and so does what is queued after it.
    box.push_event("bee:status:b1", "{}");
    box.push_answer(gen, 6, true, "null");
    EXPECT_FALSE(box.take());
    box.delivered(first->token);
    box.delivered(second->token);
    box.delivered(ahead->token);
    std::vector<std::string> rest;
    while (auto batch = box.take()) {
        const Delivered d = read_batch(*batch);
        for (size_t i = 0; i < d.items.size(); ++i) {
            const Json& it = d.items[i];
            if (it["t"] == "c")
                for (const auto& c : d.chunks[i]) rest.push_back(std::to_string(it["id"].get<int>()) + ":" + std::to_string(c.size()));
            else
                rest.push_back(it["t"].get<std::string>());
        }
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"1:10", "e", "r"}));
}

TEST(Outbox, TheBatchHeaderStaysValidJsonWhateverTheAnswersHold) {
    Outbox box([] {});
    const uint64_t gen = box.generation();
    box.push_answer(gen, 1, true, "\"caf\xC3\"");          // a cut UTF-8 sequence
    box.push_event("e", "\"\xff\xfe\"");                  // invalid UTF-8 in a payload
    box.push_event("n\xe9", "{}");                         // and in an event name
    auto batch = box.take();
    ASSERT_TRUE(batch);
    EXPECT_TRUE(utf8::valid(batch->header));
    const Json items = Json::parse(batch->header);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["v"], "caf\xEF\xBF\xBD");
    EXPECT_TRUE(items[1]["p"].is_null() || items[1]["p"].is_string());
    EXPECT_EQ(items[2]["n"], "n\xEF\xBF\xBD");
    EXPECT_TRUE(batch->data.empty());
}

TEST(Outbox, ChannelSendBlocksUntilThePageCatchesUp) {
    std::atomic<int> scheduled{0};
    Outbox box([&] { ++scheduled; }, /*window=*/8192);
    auto ch = box.open_channel(1);
    std::vector<uint8_t> chunk(4096, 'x');
    std::atomic<int> sent{0};
    std::thread producer([&] {
        for (int i = 0; i < 4; ++i) {
            if (!ch->send(chunk.data(), chunk.size())) return;
            ++sent;
        }
    });
    auto wait_sent = [&](int n) {
        for (int i = 0; i < 400 && sent < n; ++i) std::this_thread::sleep_for(5ms);
        return sent.load();
    };
    EXPECT_EQ(wait_sent(2), 2);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 2);  // the window is full: the producer waits
    EXPECT_EQ(box.unacknowledged(1), 8192u);

    auto first = box.take();  // on its way to the page, still unacknowledged
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 2);
    box.delivered(first->token);  // the page has it, and has not taken it in yet
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(box.unacknowledged(1), 8192u);
    box.acknowledge(1, 4096);  // half taken in: one more chunk fits
    EXPECT_EQ(wait_sent(3), 3);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 3);
    box.acknowledge(1, 4096);
    EXPECT_EQ(wait_sent(4), 4);
    producer.join();
    auto second = box.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(read_batch(*second).chunks[0].size(), 2u);
    box.delivered(second->token);
    box.acknowledge(1, 8192);
    EXPECT_EQ(box.unacknowledged(1), 0u);
}

TEST(Outbox, APageThatGoesAwayReleasesBlockedSendersAndDropsItsAnswers) {
    Outbox box([] {}, 4096);
    const uint64_t old_gen = box.generation();
    auto ch = box.open_channel(5);
    std::vector<uint8_t> chunk(4096, 'y');
    ASSERT_TRUE(ch->send(chunk.data(), chunk.size()));
    std::atomic<int> result{-1};
    std::thread producer([&] { result = ch->send(chunk.data(), chunk.size()) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -1);

    box.reset();
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ch->send(chunk.data(), 1));
    EXPECT_EQ(box.find_channel(old_gen, 5), nullptr);
    EXPECT_NE(box.generation(), old_gen);

    // Nothing of the old page is delivered to the new one; a channel id the
    // new page registers is a new channel.
    box.push_answer(old_gen, 1, true, "null");
    EXPECT_FALSE(box.take());
    auto fresh = box.open_channel(5);
    EXPECT_NE(fresh, ch);
    EXPECT_TRUE(fresh->send(chunk.data(), 10));
    auto batch = box.take();
    ASSERT_TRUE(batch);
    box.delivered(batch->token + 100);  // an unknown batch is ignored
    EXPECT_EQ(box.unacknowledged(5), 10u);
}

TEST(Outbox, TheMainThreadNeverBlocksOnAFullChannel) {
    Outbox box([] {}, 4096);
    auto ch = box.open_channel(1);
    std::vector<uint8_t> chunk(4096, 'z');
    // This thread built the outbox, so it is the one that flushes: a send from
    // it must queue rather than wait for itself.
    EXPECT_TRUE(ch->send(chunk.data(), chunk.size()));
    EXPECT_TRUE(ch->send(chunk.data(), chunk.size()));
    EXPECT_EQ(box.unacknowledged(1), 8192u);
}

TEST(Outbox, AClosedChannelIsForgottenReleasesItsSenderAndDropsWhatItQueued) {
    Outbox box([] {}, 4096);
    auto keep = box.open_channel(1);
    auto ch = box.open_channel(2);
    EXPECT_EQ(box.channel_count(), 2u);
    std::vector<uint8_t> chunk(4096, 'q');
    ASSERT_TRUE(keep->send(chunk.data(), 10));
    ASSERT_TRUE(ch->send(chunk.data(), chunk.size()));
    std::atomic<int> result{-1};
    std::thread producer([&] { result = ch->send(chunk.data(), chunk.size()) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -1);  // the window is full

    box.close_channel(2);
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ch->send(chunk.data(), 1));
    EXPECT_EQ(box.find_channel(box.generation(), 2), nullptr);
    EXPECT_EQ(box.channel_count(), 1u);
    box.close_channel(2);  // twice is harmless
    box.close_channel(99);

    // Only the other channel's bytes are still on their way.
    auto batch = box.take();
    ASSERT_TRUE(batch);
    auto read = read_batch(*batch);
    ASSERT_EQ(read.chunks.size(), 1u);
    ASSERT_EQ(read.chunks[0].size(), 1u);
    EXPECT_EQ(read.chunks[0][0].size(), 10u);
    EXPECT_EQ(box.unacknowledged(1), 10u);
    box.delivered(batch->token);
    EXPECT_FALSE(box.take());

    // Many channels opened and closed leave nothing behind.
    for (uint64_t id = 100; id < 1100; ++id) {
        auto c = box.open_channel(id);
        ASSERT_TRUE(c->send(chunk.data(), 5));
        box.close_channel(id);
    }
    EXPECT_EQ(box.channel_count(), 1u);
    EXPECT_FALSE(box.take());
}
