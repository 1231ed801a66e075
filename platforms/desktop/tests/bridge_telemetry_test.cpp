/*
 * Checks how engine state becomes JSON telemetry events and when those events go out. The tests
 * work outwards: the serialiser alone, telemetry_pump_step on hand-made records,
 * telemetry_pump_cycle on a real engine lock, then the whole telemetry_pump loop, first on a fake
 * clock in one thread and last on the real clock in a thread of its own. Emitter subclasses at the
 * receiving end note what arrives. TelemetryPumpState carries what was last seen from step to
 * step, so the order of the steps within a test matters.
 */
#include "bridge/telemetry_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core_bridge.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;

struct SentEvent {
    std::string name;
    std::string payload;
};

// Keeps every event it is given. The last test emits from the pump's thread while the test thread
// reads, so both sides go through the mutex.
class RecordingEmitter : public Emitter {
public:
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload_json});
    }
    // Returns a copy, so the caller can walk through the list while the pump goes on adding to it.
    std::vector<SentEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Leaves the locking to events(): std::mutex is not recursive, and one thread must not take it
    // twice.
    std::size_t count() const { return events().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
};

class ThrowingEmitter : public Emitter {
public:
    void emit(std::string_view, const std::string&) override {
        // Counted before the throw, so a failed send still shows up as an attempt.
        ++attempts;
        throw std::runtime_error("web view gone");
    }
    int attempts = 0;
};

EngineTelemetry record(std::int64_t playhead, std::int64_t total, std::int32_t phase,
                       double speed = 1.0) {
    // Value-initialised, so the fields not set here are zero and two records differ only by the
    // arguments.
    EngineTelemetry t{};
    t.playheadFrame = playhead;
    t.totalFrames = total;
    t.effectiveSpeed = speed;
    t.phase = phase;
    return t;
}

std::string serialized(const EngineTelemetry& t) {
    std::string out;
    serialize_transport_telemetry(t, out);
    return out;
}

// ---- JSON -------------------------------------------------------------------

TEST(BaseTelemetryJsonTest, WritesEveryFieldInOrder) {
    EngineTelemetry t{};
    t.playheadFrame = 1234;
    t.totalFrames = 2646000;
    t.effectiveSpeed = 0.75;
    t.totalSemitones = -1.5;
    t.phase = 2;
    t.countInBeatsLeft = 3;
    t.completedLoops = 4;
    t.currentBarIndex = -1;
    t.currentBeatInBar = 0;
    EXPECT_EQ(serialized(t),
              "{\"playheadFrame\":1234,\"totalFrames\":2646000,\"effectiveSpeed\":0.75,"
              "\"totalSemitones\":-1.5,\"phase\":2,\"countInBeatsLeft\":3,\"completedLoops\":4,"
              "\"currentBarIndex\":-1,\"currentBeatInBar\":0}");
}

TEST(BaseTelemetryJsonTest, FloatsInShortestRoundTripForm) {
    EngineTelemetry t{};
    t.effectiveSpeed = 1.0;
    // In double precision this sum is not 0.3; the expected text is the shortest that reads back
    // as the same value. The whole number 1.0 keeps its ".0".
    t.totalSemitones = 0.1 + 0.2;
    EXPECT_EQ(serialized(t),
              "{\"playheadFrame\":0,\"totalFrames\":0,\"effectiveSpeed\":1.0,"
              "\"totalSemitones\":0.30000000000000004,\"phase\":0,\"countInBeatsLeft\":0,"
              "\"completedLoops\":0,\"currentBarIndex\":0,\"currentBeatInBar\":0}");
}

TEST(BaseTelemetryJsonTest, NonFiniteAsNullAndExtremeIntegers) {
    EngineTelemetry t{};
    t.playheadFrame = std::numeric_limits<std::int64_t>::min();
    t.totalFrames = std::numeric_limits<std::int64_t>::max();
    // JSON has no NaN or infinity, so both are written as null. The 64-bit limits above must not
    // pass through a double, which holds all whole numbers exactly only up to 2^53.
    t.effectiveSpeed = std::numeric_limits<double>::quiet_NaN();
    t.totalSemitones = -std::numeric_limits<double>::infinity();
    t.phase = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(serialized(t),
              "{\"playheadFrame\":-9223372036854775808,\"totalFrames\":9223372036854775807,"
              "\"effectiveSpeed\":null,\"totalSemitones\":null,\"phase\":-2147483648,"
              "\"countInBeatsLeft\":0,\"completedLoops\":0,\"currentBarIndex\":0,"
              "\"currentBeatInBar\":0}");
}

TEST(BaseTelemetryJsonTest, AppendsToWhatTheBufferHolds) {
    std::string out = "[";
    serialize_transport_telemetry(record(1, 2, 0), out);
    // One character was there before and 17 are new, so the serialiser adds to the buffer without
    // clearing it.
    EXPECT_EQ(out.substr(0, 18), "[{\"playheadFrame\":");
}

// ---- Send rules -------------------------------------------------------------

TEST(BaseTelemetrySendRulesTest, FollowsTheTransport) {
    RecordingEmitter emitter;
    TelemetryPumpState state;
    struct Step {
        const char* what;
        EngineTelemetry record;
        bool sends;
    };
    // The first record is sent even though it is all zeros. After that a record goes out when its
    // phase is not 0, when the phase before it was not 0, or when the playhead or length has
    // changed. Speed alone is no reason, so the change to 0.5 at rest stays quiet. With the
    // playhead standing at 2600, one record is still sent because it is playing, and the next
    // because it is the first stopped one.
    const std::vector<Step> steps = {
        {"first cycle after start-up", record(0, 0, 0), true},
        {"idle, nothing changed", record(0, 0, 0), false},
        {"still idle", record(0, 0, 0), false},
        {"a load changes the length", record(0, 44100, 0), true},
        {"idle after the load", record(0, 44100, 0), false},
        {"a seek while stopped", record(1000, 44100, 0), true},
        {"speed change while stopped", record(1000, 44100, 0, 0.5), false},
        {"play starts (playhead not moved yet)", record(1000, 44100, 1), true},
        {"playing", record(2600, 44100, 1), true},
        {"playing, playhead unchanged", record(2600, 44100, 1), true},
        {"first cycle that sees the pause", record(2600, 44100, 0), true},
        {"paused", record(2600, 44100, 0), false},
        {"count-in", record(2600, 44100, 2), true},
        {"count-in goes on", record(2600, 44100, 2), true},
        {"stopped after count-in", record(2600, 44100, 0), true},
        {"quiet again", record(2600, 44100, 0), false},
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        telemetry_pump_step(state, step.record, emitter);
        expected += step.sends ? 1 : 0;
        // The running total catches a missing event as well as an extra one. The assert ends the
        // test at the first mismatch, since one wrong step would put the later totals out, and
        // back() below needs at least one event.
        ASSERT_EQ(emitter.count(), expected) << step.what;
        if (step.sends) {
            const SentEvent last = emitter.events().back();
            EXPECT_EQ(last.name, "ovrin://telemetry");
            EXPECT_EQ(last.payload, serialized(step.record)) << step.what;
        }
    }
}

TEST(BaseTelemetrySendRulesTest, FailedSendStillCountsAsSent) {
    ThrowingEmitter emitter;
    TelemetryPumpState state;
    telemetry_pump_step(state, record(500, 1000, 0), emitter);
    // The first call stored 500 and 1000 although emit threw, and kept the exception to itself.
    // The same record therefore looks unchanged and no second attempt is made.
    telemetry_pump_step(state, record(500, 1000, 0), emitter);
    EXPECT_EQ(emitter.attempts, 1);
    EXPECT_EQ(state.last_playhead_frame, 500);
    EXPECT_EQ(state.last_total_frames, 1000);
}

// ---- Cycles on the engine lock ----------------------------------------------

TEST(BaseTelemetryCycleTest, BusyLockSkipsTheCycle) {
    EngineHandle engine = make_engine_handle(nullptr, 44100.0);
    RecordingEmitter emitter;
    TelemetryPumpState state;
    {
        // The thread that runs the cycle holds this guard itself, so the cycle has to try the lock
        // and give up; waiting would never end.
        auto load = engine->write();
        telemetry_pump_cycle(state, *engine, emitter);
    }
    EXPECT_EQ(emitter.count(), 0u);
    EXPECT_EQ(state.previous_phase, -1);  // the skipped cycle left no trace
    // The state is still as it was at the start, so this cycle counts as the first and sends, even
    // though the handle was made with a null engine.
    telemetry_pump_cycle(state, *engine, emitter);
    EXPECT_EQ(emitter.count(), 1u);
}

// A receiver that, while handling the event, needs what a setter needs: the
// engine's write lock. With the read lock still held, a setter waiting for it
// would deadlock the pump; here the try shows whether the lock is free.
class LockTakingEmitter : public Emitter {
public:
    explicit LockTakingEmitter(EngineLock& engine) : engine_(engine) {}
    void emit(std::string_view, const std::string&) override {
        ++sends;
        // The result of try_write() is a temporary that ends with the condition, so a lock taken
        // here is released before the counter goes up.
        if (engine_.try_write()) {
            ++writes_taken;
        }
    }
    int sends = 0;
    int writes_taken = 0;

private:
    EngineLock& engine_;
};

TEST(BaseTelemetryCycleTest, SendsAfterReleasingTheLock) {
    EngineHandle engine = make_engine_handle(nullptr, 44100.0);
    LockTakingEmitter emitter(*engine);
    TelemetryPumpState state;
    telemetry_pump_cycle(state, *engine, emitter);
    EXPECT_EQ(emitter.sends, 1);
    // The write lock could be taken during the one event, so the pump had already let go of its
    // read lock.
    EXPECT_EQ(emitter.writes_taken, 1);
}

TEST(BaseTelemetryCycleTest, PoisonedLockSkipsTheCycle) {
    EngineHandle engine = make_engine_handle(nullptr, 44100.0);
    try {
        // The exception leaves this block while the write guard is alive; destroying the guard
        // during unwinding is what poisons the lock.
        auto load = engine->write();
        throw std::runtime_error("load failed half-way");
    } catch (const std::runtime_error&) {
    }
    RecordingEmitter emitter;
    TelemetryPumpState state;
    telemetry_pump_cycle(state, *engine, emitter);
    EXPECT_EQ(emitter.count(), 0u);
}

// ---- The pump on a fake clock -------------------------------------------------

// Time passes only when the pump sleeps. Before each cycle the clock runs the
// script's step for that cycle (numbered from 1): the user, the loader and
// the audio device acting between two cycles.
class FakeClock : public TelemetryClock {
public:
    explicit FakeClock(std::function<void(int cycle)> script) : script_(std::move(script)) {}
    void sleep_for(std::chrono::milliseconds period) override {
        periods.push_back(period);
        now += period;
        // Goes up before the script runs, so the script and the events of the cycle that follows
        // see the same number.
        ++cycle;
        script_(cycle);
    }
    std::chrono::milliseconds now{0};
    int cycle = 0;
    std::vector<std::chrono::milliseconds> periods;

private:
    std::function<void(int)> script_;
};

// Notes the cycle in which each event went out.
class CycleEmitter : public Emitter {
public:
    explicit CycleEmitter(const FakeClock& clock) : clock_(clock) {}
    void emit(std::string_view event, const std::string& payload_json) override {
        EXPECT_EQ(event, "ovrin://telemetry");
        // The clock, the script and the pump share one thread in this test, so no lock is needed
        // here.
        cycles.push_back(clock_.cycle);
        payloads.push_back(payload_json);
    }
    std::vector<int> cycles;
    std::vector<std::string> payloads;

private:
    const FakeClock& clock_;
};

// Reads one whole-number member without a JSON parser. The quotes and colon in the marker make the
// key match only as a full name, and stoll stops at the first character after the number, so
// "phase":1, gives 1. A missing member fails the test through EXPECT, because ASSERT cannot be
// used in a function that returns a value.
std::int64_t integer_member(const std::string& payload, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = payload.find(marker);
    EXPECT_NE(at, std::string::npos) << key << " in " << payload;
    return at == std::string::npos ? -1 : std::stoll(payload.substr(at + marker.size()));
}

TEST(BaseTelemetryFakeClockTest, SendsOnStartPlayAndPauseOnly) {
    constexpr double kRate = 44100.0;
    constexpr std::int64_t kTrackFrames = 441000;
    // 44,100 frames a second for 0.033 s is 1455.3. The ten playing cycles render 14,550 frames,
    // so the 441,000 frame track does not run out.
    constexpr std::size_t kFramesPerCycle = 1455;  // 33 ms of device buffers
    auto created = engine_create(kRate, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value()) << created.error();
    EngineHandle engine = make_engine_handle(created->engine, created->sample_rate);

    std::atomic<bool> stop{false};
    std::vector<float> left(kFramesPerCycle);
    std::vector<float> right(kFramesPerCycle);
    // Cycles 1-4 idle without a track, 5 a load, 8 a speed change while
    // stopped, 9-18 playing, 19 the pause, 20-24 idle, 25 the end. From the
    // load on, the device renders a cycle's worth of buffers before each cycle,
    // playing or not, as it does in the program.
    const auto script = [&](int cycle) {
        if (cycle == 5) {
            // This guard has to end with the block: the read() further down is called by the same
            // thread and could not succeed while the write lock is held.
            auto load = engine->write();
            const std::vector<StereoStem> stems = {
                StereoStem{std::vector<float>(kTrackFrames, 0.1f),
                           std::vector<float>(kTrackFrames, 0.1f)}};
            ASSERT_TRUE(engine_load_stems(load->engine, stems).has_value());
        }
        auto live = engine->read();
        if (cycle == 8) {
            ASSERT_TRUE(engine_set_speed(live->engine, 0.7).has_value());
        }
        // Set before the device renders, so the playhead has already moved in the event of cycle
        // 9, while the render after the pause in cycle 19 leaves it in place.
        if (cycle == 9 || cycle == 19) {
            ASSERT_TRUE(engine_set_playing(live->engine, cycle == 9).has_value());
        }
        if (cycle >= 5) {
            ASSERT_TRUE(engine_process(live->engine, left, right).has_value());
        }
        if (cycle == 25) {
            stop = true;
        }
    };
    FakeClock clock(script);
    CycleEmitter emitter(clock);
    telemetry_pump(emitter, engine, stop, clock);

    EXPECT_EQ(clock.cycle, 25);
    EXPECT_EQ(clock.now, 25 * 33ms);
    EXPECT_EQ(clock.periods, std::vector<std::chrono::milliseconds>(25, 33ms));

    // Events 0 and 1 come from cycles 1 and 5, events 2 to 11 from the ten playing cycles and
    // event 12 from the pause; the indexes below rely on this. Cycle 8 is absent because a new
    // speed alone sends nothing.
    const std::vector<int> expected_cycles = {1, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(emitter.cycles, expected_cycles);
    const auto& sent = emitter.payloads;
    // At start: no track, stopped.
    EXPECT_EQ(integer_member(sent[0], "totalFrames"), 0);
    EXPECT_EQ(integer_member(sent[0], "phase"), 0);
    // The load, still stopped.
    EXPECT_EQ(integer_member(sent[1], "totalFrames"), kTrackFrames);
    EXPECT_EQ(integer_member(sent[1], "phase"), 0);
    // One per cycle while playing, each further on, at the speed set while stopped.
    for (std::size_t i = 2; i < 12; ++i) {
        EXPECT_EQ(integer_member(sent[i], "phase"), 1) << sent[i];
        // The comma is part of the match; without it 0.75 would pass too.
        EXPECT_NE(sent[i].find("\"effectiveSpeed\":0.7,"), std::string::npos) << sent[i];
        EXPECT_GT(integer_member(sent[i], "playheadFrame"),
                  integer_member(sent[i - 1], "playheadFrame"));
    }
    // Exactly one after the pause, where the playhead stopped.
    EXPECT_EQ(integer_member(sent[12], "phase"), 0);
    EXPECT_EQ(integer_member(sent[12], "playheadFrame"), integer_member(sent[11], "playheadFrame"));
}

TEST(BaseTelemetryPumpTest, OneEventAfterStartUpThenQuietUntilPlay) {
    auto created = engine_create(44100.0, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value()) << created.error();
    EngineHandle engine = make_engine_handle(created->engine, created->sample_rate);
    RecordingEmitter emitter;
    std::atomic<bool> stop{false};
    // The thread uses emitter, engine and stop by reference, so it must be joined before they go
    // out of scope.
    std::thread pump([&] { telemetry_pump(emitter, engine, stop); });

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls instead of sleeping for a fixed time; the deadline keeps a pump that never sends from
    // hanging the test.
    while (emitter.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms);  // about nine more cycles
    const std::vector<SentEvent> idle = emitter.events();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].payload.find("{\"playheadFrame\":0,\"totalFrames\":0,"), 0u)
        << idle[0].payload;
    EXPECT_NE(idle[0].payload.find("\"phase\":0,"), std::string::npos);

    // Playing a track: events flow every cycle with a growing playhead.
    {
        auto live = engine->write();
        const std::vector<StereoStem> stems = {
            StereoStem{std::vector<float>(441000, 0.1f), std::vector<float>(441000, 0.1f)}};
        ASSERT_TRUE(engine_load_stems(live->engine, stems).has_value());
    }
    {
        auto live = engine->read();
        ASSERT_TRUE(engine_set_playing(live->engine, true).has_value());
    }
    // No device here: a stand-in for the audio callback moves the playhead.
    std::atomic<bool> render_stop{false};
    std::thread renderer([&] {
        std::vector<float> left(512), right(512);
        while (!render_stop) {
            // Does not wait: a round that finds the lock taken renders nothing and tries again 10
            // ms later.
            if (auto live = engine->try_read()) {
                (void)engine_process((*live)->engine, left, right);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(400ms);
    render_stop = true;
    renderer.join();
    stop = true;
    pump.join();

    // Every cycle while playing sent an event, and the playhead grew.
    std::vector<long long> playheads;
    for (const SentEvent& event : emitter.events()) {
        // Leaves out the idle event and any event sent for the load alone, which have phase 0.
        if (event.payload.find("\"phase\":1,") != std::string::npos) {
            EXPECT_NE(event.payload.find("\"totalFrames\":441000,"), std::string::npos);
            // The playhead is the first member, so the first colon leads straight to its digits.
            playheads.push_back(std::stoll(event.payload.substr(event.payload.find(':') + 1)));
        }
    }
    ASSERT_GE(playheads.size(), 5u);  // 400 ms of play at one event per 33 ms cycle
    for (std::size_t i = 1; i < playheads.size(); ++i) {
        // Two cycles can fall between two renders and read the same position, so neighbours may be
        // equal; only the last has to lie beyond the first.
        EXPECT_GE(playheads[i], playheads[i - 1]);
    }
    EXPECT_GT(playheads.back(), playheads.front());
}

}  // namespace
}  // namespace ovrin
