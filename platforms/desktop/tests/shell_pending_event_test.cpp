#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_services.h"
#include "shell/pending_event.h"

namespace ovrin {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kOpened = "ovrin://file-opened";

struct LatchFixture : ::testing::Test {
    std::shared_ptr<test::RecordingEmitter> page = std::make_shared<test::RecordingEmitter>();
    PendingEventLatch latch{kOpened, page};
};

TEST_F(LatchFixture, EventBeforeTheListenerArrivesOnceWhenItListens) {
    latch.emit(kOpened, R"({"title":"launch"})");
    EXPECT_TRUE(page->events().empty());
    latch.page_listens(kOpened);
    EXPECT_EQ(page->events(), (Events{{kOpened, R"({"title":"launch"})"}}));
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
        std::thread launch([&] { racing.emit(kOpened, "launch"); });
        std::thread page_thread([&] { racing.page_listens(kOpened); });
        launch.join();
        page_thread.join();
        ASSERT_EQ(target->events(), (Events{{kOpened, "launch"}})) << "round " << round;
    }
}

}  // namespace
}  // namespace ovrin
