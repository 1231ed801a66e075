/*
 * Tests a latch that sits between event senders and the page and holds one chosen event until the
 * page subscribes to it. An emit before page_listens goes into a single slot, which page_listens
 * empties into the page; later emits go straight on. Events with other names bypass the slot. The
 * last two tests check the same rule with two threads and with the loading of a launch file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_services.h"
#include "shell/pending_event.h"
#include "track_source_fixtures.h"
#include "tracks/local_files.h"

namespace ovrin {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kOpened = "ovrin://file-opened";

struct LatchFixture : ::testing::Test {
    // Declared before the latch, whose initializer reads it; members are built in order of
    // declaration.
    std::shared_ptr<test::RecordingEmitter> page = std::make_shared<test::RecordingEmitter>();
    PendingEventLatch latch{kOpened, page};
};

TEST_F(LatchFixture, EventBeforeTheListenerArrivesOnceWhenItListens) {
    latch.emit(kOpened, R"({"title":"launch"})");
    EXPECT_TRUE(page->events().empty());
    latch.page_listens(kOpened);
    EXPECT_EQ(page->events(), (Events{{kOpened, R"({"title":"launch"})"}}));
    // Delivery empties the slot, so subscribing again must not repeat the event.
    latch.page_listens(kOpened);
    EXPECT_EQ(page->events().size(), 1u);
}

TEST_F(LatchFixture, OnlyTheNewestEarlyEventIsKept) {
    latch.emit(kOpened, "1");
    latch.emit(kOpened, "2");
    latch.page_listens(kOpened);
    EXPECT_EQ(page->events(), (Events{{kOpened, "2"}}));
}

TEST_F(LatchFixture, NothingKeptMeansNothingDelivered) {
    latch.page_listens(kOpened);
    EXPECT_TRUE(page->events().empty());
}

TEST_F(LatchFixture, AfterListeningEventsPassStraightThrough) {
    latch.page_listens(kOpened);
    latch.emit(kOpened, "a");
    latch.emit(kOpened, "b");
    EXPECT_EQ(page->events(), (Events{{kOpened, "a"}, {kOpened, "b"}}));
}

TEST_F(LatchFixture, OtherEventsAreNeverHeld) {
    latch.emit("ovrin://telemetry", "{}");
    // Listening to another event must not open the latch: kOpened is still held afterwards.
    latch.page_listens("ovrin://telemetry");
    latch.emit(kOpened, "kept");
    EXPECT_EQ(page->events(), (Events{{"ovrin://telemetry", "{}"}}));
    latch.page_listens(kOpened);
    EXPECT_EQ(page->events().back(), (std::pair<std::string, std::string>{kOpened, "kept"}));
}

// The launch file's event racing the page's subscription: delivered exactly once.
TEST_F(LatchFixture, RacingEmitAndListenDeliverExactlyOnce) {
    for (int round = 0; round < 200; ++round) {
        auto target = std::make_shared<test::RecordingEmitter>();
        PendingEventLatch racing(kOpened, target);
        // If emit runs first, the event is kept and page_listens releases it; if it runs second,
        // the event passes through. Both threads use locals by reference, so they are joined
        // before the round ends.
        std::thread launch([&] { racing.emit(kOpened, "launch"); });
        std::thread page_thread([&] { racing.page_listens(kOpened); });
        launch.join();
        page_thread.join();
        ASSERT_EQ(target->events(), (Events{{kOpened, "launch"}})) << "round " << round;
    }
}

// The launch file opened before the page subscribed: its track info reaches
// the page once it listens, and only then.
TEST(LaunchFileEvent, ReachesAPageThatSubscribesLate) {
    test::ScratchDir dir;
    test::EngineState engine;
    const auto song = dir.path() / "Launch Song.wav";
    test::write_file(song, test::wav_bytes(4410));
    auto page = std::make_shared<test::RecordingEmitter>();
    auto latch = std::make_shared<PendingEventLatch>(kOpened, page);
    // Aliasing constructor with an empty owner: the pointer reaches engine.state but never deletes
    // it. engine is declared earlier and so outlives it.
    std::shared_ptr<AppAudioState> state(std::shared_ptr<AppAudioState>{}, &engine.state);
    const LocalFileServices app{state, latch, nullptr};

    open_launch_file_task(app, song, begin_load(engine.state));
    ASSERT_NE(engine.current(), nullptr);
    EXPECT_TRUE(page->events().empty());

    latch->page_listens(kOpened);
    const auto events = page->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kOpened);
    // The expected title is the file name without its extension.
    EXPECT_NE(events[0].second.find("\"title\":\"Launch Song\""), std::string::npos) << events[0].second;
}

}  // namespace
}  // namespace ovrin
