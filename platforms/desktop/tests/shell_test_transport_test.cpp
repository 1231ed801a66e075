// Every engine command through the window-less transport program: the real
// start-up (without an output device) and the real dispatcher.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovrin {
namespace {

using json = nlohmann::ordered_json;

struct TransportRun {
    std::vector<json> answers;
    std::vector<json> events;
    std::vector<std::string> other_lines;
    int exit_code = -1;
};

TransportRun run_transport(const std::string& input, int hold_input_ms = 0) {
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        std::vector<std::string> args{OVRIN_TEST_TRANSPORT, "--no-audio-device"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    EXPECT_EQ(::write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::usleep(static_cast<useconds_t>(hold_input_ms) * 1000);
    ::close(to_child[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from_child[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    TransportRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        const auto parsed = json::parse(line, nullptr, false);
        if (parsed.is_discarded()) {
            run.other_lines.push_back(line);
        } else if (parsed.contains("event")) {
            run.events.push_back(parsed);
        } else {
            run.answers.push_back(parsed);
        }
    }
    return run;
}

TEST(TestTransportTest, EngineCommandsAnswerByIdWithTheirTexts) {
    const std::string input =
        R"({"id":1,"cmd":"cmd_get_runtime_info","args":{}})" "\n"
        R"({"id":"two","cmd":"cmd_set_playing","args":{"playing":true}})" "\n"
        R"({"id":3,"cmd":"cmd_set_playing","args":{"playing":false}})" "\n"
        R"({"id":4,"cmd":"cmd_set_stem_pan","args":{"stem":0,"pan":5}})" "\n"
        R"({"id":5,"cmd":"cmd_set_stem_pan","args":{"stem":0,"pan":1e39}})" "\n"
        R"({"id":6,"cmd":"cmd_seek","args":{"frame":1.5}})" "\n"
        R"({"id":7,"cmd":"cmd_set_stem_gain","args":{"stem":4294967296,"gain":1}})" "\n"
        R"({"id":8,"cmd":"cmd_export_wav","args":{}})" "\n"
        R"({"id":9,"cmd":"cmd_Get_runtime_info"})" "\n"
        R"({"id":10,"cmd":"cmd_set_speed","bytes":"\u0001"})" "\n"
        R"({"id":11,"cmd":"cmd_get_telemetry"})" "\n"
        R"({"id":12,"cmd":"cmd_cancel_ai_separation","args":null})" "\n"
        R"({"id":13,"cmd":"cmd_set_speed","args":{"speed":3}})" "\n"
        "not json\n"
        "\n"
        R"({"id":14,"cmd":"cmd_set_pitch","args":{"semitones":1,"cents":"x"}})";
    const auto run = run_transport(input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.other_lines.empty());
    std::map<std::string, json> by_id;
    for (const auto& answer : run.answers) {
        by_id[answer["id"].dump()] = answer;
    }
    ASSERT_EQ(run.answers.size(), 15u);
    EXPECT_EQ(by_id["1"]["value"],
              json::parse(R"({"version":"1.0.4","os":"linux","arch":"x86_64","sampleRate":44100,)"
                          R"("audioDevice":"headless","audioActive":false})"));
    EXPECT_EQ(by_id["1"].dump(),
              R"({"id":1,"ok":true,"value":{"version":"1.0.4","os":"linux","arch":"x86_64",)"
              R"("sampleRate":44100,"audioDevice":"headless","audioActive":false}})");
    const std::map<std::string, std::string> errors = {
        {"\"two\"", "set_playing failed rc=-2"},
        {"5", "Non-finite pan rejected"},
        {"6", "invalid args `frame` for command `cmd_seek`: invalid type: floating point `1.5`, "
              "expected i64"},
        {"7", "invalid args `stem` for command `cmd_set_stem_gain`: invalid value: integer "
              "`4294967296`, expected i32"},
        {"8", "invalid args `req` for command `cmd_export_wav`: command cmd_export_wav missing required key req"},
        {"9", "Command cmd_Get_runtime_info not found"},
        {"10", "invalid args `speed` for command `cmd_set_speed`: command cmd_set_speed expected a "
               "value for key speed but the IPC call used a bytes payload"},
        {"null", "invalid request line: expected {\"id\", \"cmd\", \"args\"}"},
        {"14", "invalid args `cents` for command `cmd_set_pitch`: invalid type: string \"x\", "
               "expected f64"},
    };
    for (const auto& [id, text] : errors) {
        ASSERT_TRUE(by_id.contains(id)) << id;
        EXPECT_EQ(by_id[id]["ok"], false) << id;
        EXPECT_EQ(by_id[id]["error"], text) << id;
    }
    for (const char* id : {"3", "4", "12", "13"}) {
        EXPECT_EQ(by_id[id]["ok"], true) << id;
        EXPECT_TRUE(by_id[id]["value"].is_null()) << id;
    }
    EXPECT_EQ(by_id["11"]["value"]["phase"], 0);
    EXPECT_EQ(by_id["11"]["value"]["totalFrames"], 0);
}

TEST(TestTransportTest, TelemetryArrivesAsEventLines) {
    // The input stays open long enough for several 33 ms pump cycles; the
    // first cycle always reports, later idle ones do not.
    const auto run =
        run_transport(R"({"id":1,"cmd":"cmd_set_speed","args":{"speed":0.5}})" "\n", 600);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.answers.size(), 1u);
    ASSERT_GE(run.events.size(), 1u);
    EXPECT_LE(run.events.size(), 2u);
    EXPECT_EQ(run.events[0]["event"], "ovrin://telemetry");
    EXPECT_EQ(run.events[0]["payload"]["phase"], 0);
    EXPECT_TRUE(run.events[0]["payload"].contains("playheadFrame"));
}

TEST(TestTransportTest, EmptyInputEndsAtOnce) {
    const auto run = run_transport("");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.answers.empty());
}

}  // namespace
}  // namespace ovrin
