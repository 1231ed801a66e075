/*
 * Sends named commands with JSON or raw-byte bodies through a Dispatcher and compares the answers
 * as text, so wording, quoting and number formatting are part of what is checked. A request passes
 * from name lookup through argument conversion to the command body, and its outcome returns
 * through a callback. Two helpers turn that callback into a string: one expects it before dispatch
 * returns, the other waits for a pool worker. Later tests call the argument readers directly and
 * register an async command of their own. The engine is headless and has no track loaded, which
 * explains many of the expected refusals.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/studio_commands.h"
#include "state/app_audio_state.h"
#include "ovrin_core.h"

namespace ovrin {
namespace {

using nlohmann::json;

// Builds state around a real engine that has no stems in it. Commands that need a track therefore
// reach the engine and come back with its return code, as cmd_seek does with rc=-2.
std::shared_ptr<AppAudioState> headless_state() {
    auto state = std::make_shared<AppAudioState>();
    state->engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
    return state;
}

// Runs one synchronous request and returns its answer; "<unknown>" when the
// dispatcher does not know the name.
std::string answer_of(const Dispatcher& d, std::string_view cmd, RequestBody body) {
    // This placeholder survives if the callback never runs, so a silent command shows up as a
    // readable mismatch as well as a wrong count.
    std::string answer = "<no answer>";
    int answers = 0;
    // The callback writes to locals by reference, so it must run before dispatch returns. A
    // command that answers from a pool worker has to go through eventual_answer_of instead.
    const bool known = d.dispatch(cmd, std::move(body), [&](CommandOutcome outcome) {
        ++answers;
        answer = outcome ? "ok:" + *outcome : "err:" + outcome.error();
    });
    if (!known) {
        return "<unknown>";
    }
    // Counting the calls catches a command that answers twice, which the text alone would hide
    // because the later answer overwrites the earlier one.
    EXPECT_EQ(answers, 1) << cmd;
    return answer;
}

// Member order matters here. The dispatcher's services receive a pointer to pool_, so pool_ is
// declared first: it is constructed before the dispatcher and destroyed after it. Swapping the two
// would hand out the address of a pool whose lifetime has not begun.
class StudioDispatcherTest : public ::testing::Test {
protected:
    StudioDispatcherTest() : dispatcher_(make_command_services(headless_state(), &pool_)) {
        register_studio_commands(dispatcher_);
    }
    TaskPool pool_{2};
    Dispatcher dispatcher_;
};

// The rows separate three layers of refusal: a missing key, a value of the wrong kind or range,
// and a code returned by the engine. For stem, 4294967296 is 2^32 and fails conversion to i32,
// while -2147483648 just fits, so it gets as far as the engine and yields rc=-1. A whole number
// written as 1.0 is still refused for i64, because the JSON kind decides and not the numeric
// value.
TEST_F(StudioDispatcherTest, ArgumentKindsAndTheirRejections) {
    // The rows run in order against one engine, so an accepted setter stays in force for the rows
    // below it. Two pan rows use 1e39, which is finite as a double but exceeds the float range,
    // hence the non-finite message. Bodies that are an array or a string count as having no keys,
    // and the unknown key "another" is ignored.
    const struct {
        const char* cmd;
        const char* body;
        std::string answer;
    } cases[] = {
        {"cmd_seek", R"({"frame":1.5})",
         "err:invalid args `frame` for command `cmd_seek`: invalid type: floating point `1.5`, expected i64"},
        {"cmd_seek", R"({"frame":1.0})",
         "err:invalid args `frame` for command `cmd_seek`: invalid type: floating point `1.0`, expected i64"},
        {"cmd_seek", R"({"frame":1500})", "err:seek failed rc=-2"},
        {"cmd_seek", R"({"frame":-9223372036854775808})", "err:seek failed rc=-2"},
        {"cmd_seek", R"({"frame":9223372036854775808})",
         "err:invalid args `frame` for command `cmd_seek`: invalid value: integer `9223372036854775808`, expected i64"},
        {"cmd_seek", R"({"frame":"12"})",
         "err:invalid args `frame` for command `cmd_seek`: invalid type: string \"12\", expected i64"},
        {"cmd_set_stem_gain", R"({"stem":4294967296,"gain":1})",
         "err:invalid args `stem` for command `cmd_set_stem_gain`: invalid value: integer `4294967296`, expected i32"},
        {"cmd_set_stem_gain", R"({"stem":-2147483649,"gain":1})",
         "err:invalid args `stem` for command `cmd_set_stem_gain`: invalid value: integer `-2147483649`, expected i32"},
        {"cmd_set_stem_gain", R"({"stem":-2147483648,"gain":1})", "err:set_stem_gain failed rc=-1"},
        {"cmd_set_stem_gain", R"({"gain":1})",
         "err:invalid args `stem` for command `cmd_set_stem_gain`: command cmd_set_stem_gain missing required key stem"},
        {"cmd_set_stem_gain", R"({})",
         "err:invalid args `stem` for command `cmd_set_stem_gain`: command cmd_set_stem_gain missing required key stem"},
        {"cmd_set_stem_gain", R"({"stem":0})",
         "err:invalid args `gain` for command `cmd_set_stem_gain`: command cmd_set_stem_gain missing required key gain"},
        {"cmd_set_stem_gain", R"({"stem":0,"gain":"1"})",
         "err:invalid args `gain` for command `cmd_set_stem_gain`: invalid type: string \"1\", expected f32"},
        {"cmd_set_stem_gain", R"({"stem":4,"gain":1})", "err:set_stem_gain failed rc=-1"},
        {"cmd_set_stem_gain", R"({"stem":0,"gain":1})", "ok:null"},
        {"cmd_set_playing", R"({"playing":null})",
         "err:invalid args `playing` for command `cmd_set_playing`: invalid type: null, expected a boolean"},
        {"cmd_set_playing", R"({"playing":1})",
         "err:invalid args `playing` for command `cmd_set_playing`: invalid type: integer `1`, expected a boolean"},
        {"cmd_set_playing", R"({"playing":"true"})",
         "err:invalid args `playing` for command `cmd_set_playing`: invalid type: string \"true\", expected a boolean"},
        {"cmd_set_playing", R"({"playing":true})", "err:set_playing failed rc=-2"},
        {"cmd_set_playing", R"({"playing":false})", "ok:null"},
        {"cmd_set_speed", R"({"speed":true})",
         "err:invalid args `speed` for command `cmd_set_speed`: invalid type: boolean `true`, expected f64"},
        {"cmd_set_speed", R"({"speed":[1]})",
         "err:invalid args `speed` for command `cmd_set_speed`: invalid type: sequence, expected f64"},
        {"cmd_set_speed", R"({"speed":{"v":1}})",
         "err:invalid args `speed` for command `cmd_set_speed`: invalid type: map, expected f64"},
        {"cmd_set_speed", R"({"speed":1,"another":2})", "ok:null"},
        {"cmd_set_speed", R"({"speed":3})", "ok:null"},
        {"cmd_set_speed", R"([1])",
         "err:invalid args `speed` for command `cmd_set_speed`: command cmd_set_speed missing required key speed"},
        {"cmd_set_speed", R"("speed")",
         "err:invalid args `speed` for command `cmd_set_speed`: command cmd_set_speed missing required key speed"},
        {"cmd_set_pitch", R"({"semitones":1,"cents":null})",
         "err:invalid args `cents` for command `cmd_set_pitch`: invalid type: null, expected f64"},
        {"cmd_set_stem_pan", R"({"stem":0,"pan":1e39})", "err:Non-finite pan rejected"},
        {"cmd_set_stem_pan", R"({"stem":0,"pan":-1e39})", "err:Non-finite pan rejected"},
        {"cmd_set_stem_pan", R"({"stem":0,"pan":5})", "ok:null"},
        {"cmd_set_stem_pan", R"({"stem":7,"pan":0})", "err:set_stem_pan failed rc=-1"},
        {"cmd_set_click", R"({"enabled":true,"gain":0.5,"bpm":120,"beatsPerBar":4})",
         "err:invalid args `downbeatOffset` for command `cmd_set_click`: command cmd_set_click missing required key downbeatOffset"},
        {"cmd_set_click", R"({"enabled":true,"gain":0.5,"bpm":400,"beatsPerBar":4,"downbeatOffset":0})",
         "err:set_click_track failed rc=-1"},
        {"cmd_set_ab_loop", R"({"enabled":false,"startFrame":0,"endFrame":10,"countInBeats":9,"crossfadeMs":4})",
         "err:set_ab_loop failed rc=-1"},
        {"cmd_set_speed_trainer", R"({"enabled":true,"stepRatio":0.05,"loopsPerStep":0,"maxSpeed":1})",
         "err:set_speed_trainer failed rc=-1"},
        {"cmd_set_formant", R"({"enabled":true})", "ok:null"},
        {"cmd_cancel_ai_separation", R"(null)", "ok:null"},
        {"cmd_cancel_ai_separation", R"({})", "ok:null"},
    };
    for (const auto& c : cases) {
        // The last argument lets the parser throw, so a mistyped row fails the test at once
        // instead of passing a discarded value to the command.
        const auto parsed = json::parse(c.body, nullptr, true);
        EXPECT_EQ(answer_of(dispatcher_, c.cmd, parsed), c.answer) << c.cmd << " " << c.body;
    }
}

// A byte payload is an error at the moment a key is looked up, not at dispatch. A command that
// takes no arguments therefore accepts one.
TEST_F(StudioDispatcherTest, BytesBodyIsRefusedOnlyWhereAKeyIsRead) {
    EXPECT_EQ(answer_of(dispatcher_, "cmd_set_speed", RawBytes{"\x01\x02"}),
              "err:invalid args `speed` for command `cmd_set_speed`: command cmd_set_speed "
              "expected a value for key speed but the IPC call used a bytes payload");
    const auto info = answer_of(dispatcher_, "cmd_get_runtime_info", RawBytes{"abc"});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The fields after "os" are left open here.
    EXPECT_EQ(info.rfind("ok:{\"version\":\"1.0.4\",\"os\":\"linux\"", 0), 0u) << info;
}

TEST_F(StudioDispatcherTest, NamesMatchExactly) {
    // The variants cover letter case, a space on either side, a name cut short, the empty name and
    // extra trailing characters. A lookup that trimmed, folded case or matched prefixes would
    // accept at least one of them.
    for (const char* name : {"cmd_Set_speed", "CMD_SEEK", "cmd_seek ", " cmd_seek", "cmd_see",
                             "", "cmd_seekx", "cmd_set_speed_"}) {
        EXPECT_EQ(answer_of(dispatcher_, name, json::object()), "<unknown>") << name;
    }
    // The text repeats the name exactly as the caller spelled it, including its capital letter.
    EXPECT_EQ(command_not_found_text("cmd_Seek"), "Command cmd_Seek not found");
}

// The answer of a request that may be answered later, on a pool worker.
std::string eventual_answer_of(const Dispatcher& d, std::string_view cmd, RequestBody body) {
    // Meeting point of the waiting test thread and whichever thread answers. The mutex guards both
    // the count and the text.
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        int answers = 0;
        std::string answer;
    };
    // Shared ownership keeps the slot alive for a late answer. If the wait below times out and
    // this function returns, the callback still holds its own reference and writes to valid
    // memory.
    auto slot = std::make_shared<Slot>();
    if (!d.dispatch(cmd, std::move(body), [slot](CommandOutcome outcome) {
            std::lock_guard lock(slot->mutex);
            ++slot->answers;
            slot->answer = outcome ? "ok:" + *outcome : "err:" + outcome.error();
            slot->done.notify_all();
        })) {
        return "<unknown>";
    }
    // Works for immediate answers too: if the callback already ran inside dispatch, the predicate
    // is true on entry and the wait returns without blocking. The predicate also covers spurious
    // wakeups.
    std::unique_lock lock(slot->mutex);
    EXPECT_TRUE(slot->done.wait_for(lock, std::chrono::seconds(30), [&] { return slot->answers > 0; }))
        << cmd;
    // The callback needs this mutex to record anything, so holding it through the sleep would
    // block a second answer and hide it from the count.
    lock.unlock();
    // A second answer would arrive right after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    EXPECT_EQ(slot->answers, 1) << cmd;
    return slot->answer;
}

// Matching sizes, distinct names and a successful lookup for each listed name together tie the
// registry to kStudioCommandNames. Adding a command means changing the list and both counts.
TEST_F(StudioDispatcherTest, AllThirtyFiveAreRegisteredAndEachAnswersOnce) {
    EXPECT_EQ(dispatcher_.size(), 35u);
    // A set drops repeats, so a name listed twice would make it smaller than 35.
    std::set<std::string_view> distinct(kStudioCommandNames.begin(), kStudioCommandNames.end());
    EXPECT_EQ(distinct.size(), 35u);
    for (const auto name : kStudioCommandNames) {
        // Stops at the first unregistered name, since sending a request to it would only produce
        // "<unknown>".
        ASSERT_TRUE(dispatcher_.has(name)) << name;
        // The bounds are exact lengths of real names: cmd_seek has 8 characters and
        // cmd_separate_active_track_ai has 28. A shorter or longer new name needs these limits
        // moved.
        EXPECT_GE(name.size(), 8u);
        EXPECT_LE(name.size(), 28u);
        // A raw body stops every command with arguments before its body runs,
        // so nothing here reaches the network or the model folder.
        const auto answer = eventual_answer_of(dispatcher_, name, RawBytes{});
        EXPECT_NE(answer, "err:" + command_not_found_text(name)) << name;
    }
}

// The fixture's services are built from state and a pool alone, so dialog and updater commands
// must answer with an error that names the absent facility. The export rows show the order of
// checks: the request is decoded first, and only a complete one gets as far as the missing track.
// In the capo row, pitch class 1 is one semitone above C, giving fret 1 with the C shape.
TEST_F(StudioDispatcherTest, CommandsWithoutTheirHostFacilitiesSayWhatIsMissing) {
    const struct {
        const char* cmd;
        const char* body;
        std::string answer;
    } cases[] = {
        {"cmd_pick_and_load_audio", "{}", "err:File dialog wait failed: this host has no file dialogs"},
        {"cmd_export_wav", R"({"req":{}})",
         "err:invalid args `req` for command `cmd_export_wav`: missing field `speed`"},
        {"cmd_export_wav",
         R"({"req":{"speed":1,"semitones":0,"cents":0,"formant":false,"gains":[],"mutes":[],)"
         R"("solos":[],"pans":[]}})",
         "err:No audio loaded for export"},
        {"cmd_export_wav", R"({"req":[1]})",
         "err:invalid args `req` for command `cmd_export_wav`: invalid type: sequence, expected struct "
         "ExportWavRequest"},
        {"cmd_check_app_update", "{}", "err:Updater unavailable: this host has no updater"},
        {"cmd_install_app_update", "{}", "err:Updater unavailable: this host has no updater"},
        {"cmd_get_local_stereo_for_ai", "{}", "err:No local audio file loaded"},
        {"cmd_commit_ai_stems", R"({"req":{"generation":0,"leftB64":[],"rightB64":[]}})",
         "err:Expected exactly 4 stereo stems"},
        {"cmd_separate_active_track_ai", "{}", "err:No local audio file loaded"},
        {"cmd_key_name", R"({"keyPc":3,"isMinor":true})", "ok:\"Eb Minor\""},
        {"cmd_suggest_capo", R"({"targetKeyPc":1,"targetIsMinor":false})",
         R"(ok:{"fret":1,"shape":"C"})"},
        {"cmd_open_external_url", R"({"url":"http://ovrin.app/"})",
         "err:External URL host is not allowlisted"},
    };
    // The waiting helper serves the whole table, so a row need not say whether its command answers
    // inline or from the pool.
    for (const auto& c : cases) {
        EXPECT_EQ(eventual_answer_of(dispatcher_, c.cmd, json::parse(c.body)), c.answer) << c.cmd;
    }
}

TEST(ArgumentKindTest, StringsListsOptionalsAndRecords) {
    // The record name is passed as a pointer template argument, which must refer to an object with
    // static storage. A string literal or an automatic array would not compile there.
    static constexpr char kRecord[] = "ExportWavRequest";
    // "u" holds 2^64-1, the largest unsigned 64-bit value. "big" is 10^20, beyond any 64-bit
    // integer, so the JSON parser stores it as a double and the I64Arg error below speaks of a
    // floating point.
    const RequestBody body = json::parse(R"({
        "s":"ä\"b", "n":null, "i":5, "list":["a","b"], "badList":["a",1], "notList":"a",
        "yes":true, "u":18446744073709551615, "neg":-1, "rec":{"x":1}, "recBad":[1],
        "big":100000000000000000000
    })");
    EXPECT_EQ(*read_command_arg<StringArg>("c", "s", body), "ä\"b");
    EXPECT_EQ(read_command_arg<StringArg>("c", "i", body).error(),
              "invalid args `i` for command `c`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_command_arg<StringArg>("c", "n", body).error(),
              "invalid args `n` for command `c`: invalid type: null, expected a string");
    // The result has two layers: the outer one says whether reading succeeded, the inner one
    // whether a value was given. Null and an absent key both succeed with an empty inner value,
    // while a value of the wrong kind is still an error.
    EXPECT_EQ(*read_command_arg<OptStringArg>("c", "n", body), std::nullopt);
    EXPECT_EQ(*read_command_arg<OptStringArg>("c", "absent", body), std::nullopt);
    EXPECT_EQ(**read_command_arg<OptStringArg>("c", "s", body), "ä\"b");
    EXPECT_EQ(read_command_arg<OptStringArg>("c", "i", body).error(),
              "invalid args `i` for command `c`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(*read_command_arg<OptBoolArg>("c", "n", body), std::nullopt);
    EXPECT_EQ(**read_command_arg<OptBoolArg>("c", "yes", body), true);
    // The quoted value is escaped again inside the message, so its inner quote gains a backslash,
    // while the non-ASCII letter is kept as it is.
    EXPECT_EQ(read_command_arg<OptBoolArg>("c", "s", body).error(),
              "invalid args `s` for command `c`: invalid type: string \"ä\\\"b\", expected a boolean");
    EXPECT_EQ(*read_command_arg<StringListArg>("c", "list", body),
              (std::vector<std::string>{"a", "b"}));
    // The error describes the offending element, the integer 1, but names the key of the whole
    // list and gives no index.
    EXPECT_EQ(read_command_arg<StringListArg>("c", "badList", body).error(),
              "invalid args `badList` for command `c`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_command_arg<StringListArg>("c", "notList", body).error(),
              "invalid args `notList` for command `c`: invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(*read_command_arg<U64Arg>("c", "u", body), 18446744073709551615ull);
    EXPECT_EQ(read_command_arg<U64Arg>("c", "neg", body).error(),
              "invalid args `neg` for command `c`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(read_command_arg<I64Arg>("c", "big", body).error(),
              "invalid args `big` for command `c`: invalid type: floating point `1e20`, expected i64");
    // Integers are accepted for a floating argument. 2^64-1 has no exact double, so both sides
    // round to 2^64 and compare equal.
    EXPECT_EQ(*read_command_arg<F64Arg>("c", "u", body), 18446744073709551615.0);
    EXPECT_EQ((*read_command_arg<RecordArg<kRecord>>("c", "rec", body))["x"], 1);
    EXPECT_EQ(read_command_arg<RecordArg<kRecord>>("c", "recBad", body).error(),
              "invalid args `recBad` for command `c`: invalid type: sequence, expected struct "
              "ExportWavRequest");
    EXPECT_EQ(missing_field_text("generation"), "missing field `generation`");
}

TEST(AsyncCommandTest, RunsOnThePoolReadsArgsThereAndTurnsAThrowIntoItsText) {
    // With two workers the three requests below can finish in any order, which is why the answers
    // are compared as a multiset.
    TaskPool pool(2);
    Dispatcher d(make_command_services(headless_state(), &pool));
    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> ran_elsewhere{false};
    // The prefix is put before the text of an exception that escapes the body. The name in braces
    // is the key that supplies the StringArg parameter.
    add_async<StringArg>(d, "cmd_work", "Work panicked: ", {"what"},
                         [&](const CommandServices&, std::string what) -> CommandOutcome {
                             // Written on a worker and read on the test thread, hence the atomic.
                             // The request whose argument is refused never gets here, so the flag
                             // comes from the other two.
                             ran_elsewhere = std::this_thread::get_id() != main_thread;
                             if (what == "throw") {
                                 throw std::runtime_error("task dropped");
                             }
                             return "\"" + what + "\"";
                         });
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> answers;
    // One callback serves the three requests and may run on two workers at once, so the lock
    // protects the vector as it grows.
    auto respond = [&](CommandOutcome outcome) {
        std::lock_guard lock(mutex);
        answers.push_back(outcome ? *outcome : "err:" + outcome.error());
        done.notify_all();
    };
    ASSERT_TRUE(d.dispatch("cmd_work", json{{"what", "fine"}}, respond));
    ASSERT_TRUE(d.dispatch("cmd_work", json{{"what", "throw"}}, respond));
    ASSERT_TRUE(d.dispatch("cmd_work", json{{"what", 3}}, respond));
    std::unique_lock lock(mutex);
    // Waiting for the count rather than for one notification matters, because some answers may
    // arrive before this thread starts to wait.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 3; }));
    std::multiset<std::string> got(answers.begin(), answers.end());
    // Only the thrown exception carries the "Work panicked" prefix. The argument error keeps the
    // dispatcher's usual wording, so a caller can tell the two apart.
    EXPECT_EQ(got, (std::multiset<std::string>{
                       "\"fine\"", "err:Work panicked: task dropped",
                       "err:invalid args `what` for command `cmd_work`: invalid type: integer `3`, "
                       "expected a string"}));
    EXPECT_TRUE(ran_elsewhere);
}

}  // namespace
}  // namespace ovrin
