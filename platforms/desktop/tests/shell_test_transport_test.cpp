// Every engine command through the window-less transport program: the real
// start-up (without an output device) and the real dispatcher.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio_file_fixtures.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace ovrin {
namespace {

using json = nlohmann::ordered_json;

// Output lines sorted by kind, each list in order of arrival. `other_lines` takes what isn't JSON,
// so a test can demand that nothing stray was printed.
struct TransportRun {
    std::vector<json> answers;
    std::vector<json> events;
    std::vector<std::string> other_lines;
    int exit_code = -1;
};

// The transport program without an output device, with more arguments and
// environment; its standard input and output are returned as pipe ends.
pid_t spawn_transport(const std::vector<std::string>& extra_args,
                      const std::vector<std::pair<std::string, std::string>>& env, int& input,
                      int& output) {
    // In each pair, index 0 is the reading end and index 1 the writing end.
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    // This branch runs in the child, which either becomes the transport program or leaves with
    // 127. It never returns into the test code.
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        // Set after the fork, so the variables reach the transport through execv while the test
        // process keeps its own environment.
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<std::string> args{OVRIN_TEST_TRANSPORT, "--no-audio-device"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        // execv wants a list of plain pointers ended by null. They point into `args`, which
        // therefore mustn't change once they are taken.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent has closed its copies of the child's ends by now. If it kept the writing end of
    // the output pipe, reading would never come to an end of file.
    input = to_child[1];
    output = from_child[0];
    return pid;
}

// Runs a whole script in one go: write all requests, keep the input open for `hold_input_ms`,
// close it, then collect everything the program prints. Nothing is read until the input is closed,
// so this suits short scripts; TransportSession serves longer exchanges.
TransportRun run_transport(const std::string& input, int hold_input_ms = 0) {
    int to_child = -1, from_child = -1;
    const pid_t pid = spawn_transport({}, {}, to_child, from_child);
    EXPECT_EQ(::write(to_child, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::usleep(static_cast<useconds_t>(hold_input_ms) * 1000);
    ::close(to_child);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // A read of 0 means that the program has closed its output. Waiting for the process comes
    // after this loop, since a program blocked on a full pipe could never exit.
    while ((n = ::read(from_child, buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_child);
    int status = 0;
    ::waitpid(pid, &status, 0);
    TransportRun run;
    // Ending by a signal gives -1, which no normal exit code can equal.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t at = 0;
    while (at < output.size()) {
        // The last line may lack its newline. `end` is then npos, so substr takes the rest of the
        // output, and `at` jumps to the end to stop the loop.
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        // With exceptions switched off, text that isn't JSON gives a discarded value. That must be
        // tested first, before the value is asked for its keys.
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
    // Sixteen lines give fifteen answers: fourteen carry ids, "not json" is answered with a null
    // id, and the empty line gets no answer. The last request has no newline and must still be
    // read when the input closes.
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
        // The key is the id as JSON text, so the string id becomes `"two"` with its quotes and the
        // unreadable line becomes `null`. Looking answers up this way leaves the order of their
        // arrival open.
        by_id[answer["id"].dump()] = answer;
    }
    ASSERT_EQ(run.answers.size(), 15u);
    EXPECT_EQ(by_id["1"]["value"],
              json::parse(R"({"version":"1.0.4","os":"linux","arch":"x86_64","sampleRate":44100,)"
                          R"("audioDevice":"headless","audioActive":false})"));
    // Comparing the dumped text pins the order of the keys and the exact form of the line, beyond
    // the values checked above.
    EXPECT_EQ(by_id["1"].dump(),
              R"({"id":1,"ok":true,"value":{"version":"1.0.4","os":"linux","arch":"x86_64",)"
              R"("sampleRate":44100,"audioDevice":"headless","audioActive":false}})");
    // Id 5 sends 1e39, which is finite as a double but above the largest float, about 3.4e38,
    // hence the non-finite text. Id 7 sends 2^32, which must be refused and not wrap round to stem
    // 0. Id 9 differs from a real command only in one capital letter, and id 10 has a `bytes`
    // member where `args` belongs. Playing is refused for id "two", as no track is loaded.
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
    // Stopping is accepted without a track, although starting is not. The pan of 5 in id 4 is
    // accepted as well, so the refusal of id 5 concerns the non-finite value. Id 12 shows that
    // null will do as `args` for a command that needs none.
    for (const char* id : {"3", "4", "12", "13"}) {
        EXPECT_EQ(by_id[id]["ok"], true) << id;
        EXPECT_TRUE(by_id[id]["value"].is_null()) << id;
    }
    EXPECT_EQ(by_id["11"]["value"]["phase"], 0);
    EXPECT_EQ(by_id["11"]["value"]["totalFrames"], 0);
}

TEST(TestTransportTest, TelemetryArrivesAsEventLines) {
    // The input stays open long enough for many 33 ms pump cycles, also when
    // a loaded machine slows the start-up; the first cycle always reports,
    // later idle ones do not.
    const auto run =
        run_transport(R"({"id":1,"cmd":"cmd_set_speed","args":{"speed":0.5}})" "\n", 2000);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.answers.size(), 1u);
    // Two seconds hold about sixty cycles of 33 ms, yet at most two events may arrive: an idle
    // engine must not repeat itself in each cycle.
    ASSERT_GE(run.events.size(), 1u);
    EXPECT_LE(run.events.size(), 2u);
    EXPECT_EQ(run.events[0]["event"], "ovrin://telemetry");
    EXPECT_EQ(run.events[0]["payload"]["phase"], 0);
    EXPECT_TRUE(run.events[0]["payload"].contains("playheadFrame"));
}

// Closing the input is the signal to stop, so with no requests at all the program still starts,
// ends by itself and returns 0.
TEST(TestTransportTest, EmptyInputEndsAtOnce) {
    const auto run = run_transport("");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.answers.empty());
}


// The transport as a conversation: one request at a time, its answer awaited.
class TransportSession {
public:
    TransportSession(const std::vector<std::string>& extra_args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
        int output = -1;
        pid_ = spawn_transport(extra_args, env, in_, output);
        // fdopen hands the descriptor to the stream, so the fclose in the destructor closes it and
        // no separate close is needed.
        out_ = ::fdopen(output, "r");
    }
    ~TransportSession() {
        ::close(in_);
        // The input is closed first, which tells the program to end. Reading its remaining output
        // keeps it from blocking on a full pipe, and only then is it safe to wait for the process
        // without a deadlock.
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out_) != nullptr) {
        }
        std::fclose(out_);
        ::waitpid(pid_, nullptr, 0);
    }

    // The answer to `cmd` with `args`; events seen meanwhile are kept.
    json request(const std::string& cmd, const json& args) {
        // Ids start at 1 and rise with each request. Some tests compare a whole answer, id
        // included, so adding a request ahead of such a check shifts the number it must expect.
        const int id = ++next_id_;
        const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string text;
        char buffer[1 << 16];
        // fgets returns at most one buffer, while an answer holding a mix can be far longer than
        // 64 KiB. Pieces are collected in `text` until one ends in a newline.
        while (std::fgets(buffer, sizeof buffer, out_) != nullptr) {
            text += buffer;
            if (text.empty() || text.back() != '\n') continue;
            const auto parsed = json::parse(text, nullptr, false);
            text.clear();
            if (parsed.is_discarded()) continue;
            if (parsed.contains("event")) {
                // Telemetry comes at times of its own and would make the list unpredictable.
                // Leaving it out lets a test count the events that its commands caused.
                if (parsed["event"] != "ovrin://telemetry") events.push_back(parsed);
                continue;
            }
            if (parsed.value("id", -1) == id) return parsed;
        }
        // Reached when the output ends without a matching answer. ADD_FAILURE marks the test as
        // failed but doesn't leave the function, so a null value goes back to the caller.
        ADD_FAILURE() << "the transport ended before answering " << cmd;
        return json();
    }

    std::vector<json> events;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::FILE* out_ = nullptr;
    int next_id_ = 0;
};

// A TCP port on 127.0.0.1 that counts the connections made to it.
class ConnectionCounter {
public:
    ConnectionCounter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero initialisation leaves the port at 0, which asks the system for any free port;
        // getsockname then tells which one it chose. Test runs beside each other therefore don't
        // fight over a fixed number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The socket is already listening when the thread starts, so a connection made straight
        // after construction waits in the queue and is still counted.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                // accept fails once the destructor has shut the socket down. The flag also covers
                // a connection that arrives at that very moment: it is closed without being
                // counted.
                if (client < 0 || stopping_) {
                    if (client >= 0) ::close(client);
                    return;
                }
                // Raised before the close, so a client that has seen its connection end finds it
                // already counted.
                ++count_;
                ::close(client);
            }
        });
    }
    ~ConnectionCounter() {
        // The flag goes up before the shutdown that wakes the blocked accept, so the thread sees
        // it on waking. Joining before the shutdown would wait for a connection that may never
        // come.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // The scheme is https, but the port closes each connection without a TLS reply. Any request
    // made to it is therefore counted and then fails.
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int count() const { return count_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sends the program's data folder and home into the scratch directory, so a test neither finds nor
// changes the user's own files, and points the content base at the counter.
std::vector<std::pair<std::string, std::string>> private_env(const test::ScratchDir& scratch,
                                                             const std::string& content_base) {
    return {{"XDG_DATA_HOME", (scratch.path() / "data").string()},
            {"HOME", scratch.path().string()},
            {"OVRIN_CONTENT_BASE", content_base}};
}

TEST(TestTransportTest, FourUrlsOfOneShippedTrackStayLocalOtherSetsGoToTheNetwork) {
    test::ScratchDir scratch;
    ConnectionCounter content;
    TransportSession session({}, private_env(scratch, content.base()));
    const std::string prefix = content.base() + "/tracks/";
    for (const std::string id : {"funk-em-106", "bossa-dm-124"}) {
        json urls = json::array();
        for (const char* stem : {"vocals.m4a", "other.m4a", "bass.m4a", "drums.m4a"}) {
            // The version query must not keep the program from recognising a shipped track.
            urls.push_back(prefix + id + "/" + stem + "?v=2");
        }
        const auto answer = session.request("cmd_load_remote_stem_urls",
                                            {{"urls", urls}, {"title", "Demo " + id}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        EXPECT_EQ(answer["value"]["title"], "Demo " + id);
        EXPECT_EQ(answer["value"]["sampleRate"], 44100);
        // More than one second of audio at 44100 Hz, so a real track was loaded and not an empty
        // one.
        EXPECT_GT(answer["value"]["totalFrames"].get<std::int64_t>(), 44100);
        EXPECT_EQ(answer["value"]["isLocalFile"], false);
    }
    // The answers are in, so the loads are finished, and neither of them opened a connection.
    EXPECT_EQ(content.count(), 0);
    // Three of them are no whole shipped track: they go to the network (and fail there).
    const auto three = session.request(
        "cmd_load_remote_stem_urls",
        {{"urls", {prefix + "funk-em-106/vocals.m4a", prefix + "funk-em-106/other.m4a",
                   prefix + "funk-em-106/bass.m4a"}}});
    // The default is true, so an answer without an `ok` member also fails this check.
    EXPECT_FALSE(three.value("ok", true)) << three.dump();
    EXPECT_GT(content.count(), 0);
    // The number of attempts isn't fixed, so it is remembered here; the blocked URL below mustn't
    // add to it.
    const int after_three = content.count();
    const auto blocked = session.request("cmd_load_remote_stem_urls",
                                         {{"urls", {"http://127.0.0.1/tracks/a/vocals.m4a"}}});
    EXPECT_EQ(blocked["error"], "Blocked non-allowlisted stem URL: http://127.0.0.1/tracks/a/vocals.m4a");
    EXPECT_EQ(content.count(), after_three);
}

TEST(TestTransportTest, FourDemoUrlsMakeZeroRequests) {
    test::ScratchDir scratch;
    ConnectionCounter content;
    TransportSession session({}, private_env(scratch, content.base()));
    json urls = json::array();
    for (const char* stem : {"vocals.m4a", "other.m4a", "bass.m4a", "drums.m4a"}) {
        urls.push_back(content.base() + "/tracks/jazz-bb-132/" + stem);
    }
    // No title is sent, so the answer must fall back on the track's folder name in the URL.
    const auto answer = session.request("cmd_load_remote_stem_urls", {{"urls", urls}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_EQ(answer["value"]["title"], "jazz-bb-132");
    // A short wait after the answer, so that a request started in the background would still be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(content.count(), 0);
}

TEST(TestTransportTest, ACancelledSaveAnswersNotSavedWithTheTracksRate) {
    test::ScratchDir scratch;
    ConnectionCounter content;
    const auto target = scratch.path() / "out" / "practice take.wav";
    // The two options line up answers for the save dialog: the first is cancelled and the second
    // gets `target`.
    TransportSession session({"--save-cancel", "--save-file", target.string()},
                             private_env(scratch, content.base()));
    // `solos` is empty and `pans` has two entries for a four-stem track, and the export still goes
    // through. The path inside `suggestedName` has no effect on where the file lands, since the
    // dialog's answer decides.
    const json req = {{"speed", 0.75}, {"semitones", 2}, {"cents", 0}, {"formant", true},
                      {"gains", {1, 0.5, 1, 1}}, {"mutes", {false, false, false, true}},
                      {"solos", json::array()}, {"pans", {0, -0.5}},
                      {"startFrame", 0}, {"endFrame", 44100}, {"suggestedName", "../x/take.wav"}};
    // Refused before the dialog is asked: the lined-up cancel is still there for the first export
    // after the load.
    const auto none = session.request("cmd_export_wav", {{"req", req}});
    EXPECT_EQ(none["error"], "No audio loaded for export");
    const auto loaded = session.request("cmd_load_builtin_groove", {{"trackId", "slowblues-gm-68"}});
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump();
    const auto cancelled = session.request("cmd_export_wav", {{"req", req}});
    ASSERT_TRUE(cancelled.value("ok", false)) << cancelled.dump();
    // Cancelling is a success with `saved` false and not an error. The rate is still the loaded
    // track's.
    EXPECT_EQ(cancelled["value"].dump(), R"({"saved":false,"path":null,"frames":0,"sampleRate":44100})");
    EXPECT_FALSE(std::filesystem::exists(target));

    const auto saved = session.request("cmd_export_wav", {{"req", req}});
    ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
    EXPECT_EQ(saved["value"]["saved"], true);
    EXPECT_EQ(saved["value"]["path"], target.string());
    EXPECT_EQ(saved["value"]["sampleRate"], 44100);
    // 44100 frames at 0.75 times speed come to 58800; the check below allows 64 frames either way.
    const auto frames = saved["value"]["frames"].get<std::int64_t>();
    // One second of the track at 0.75 times speed.
    EXPECT_NEAR(static_cast<double>(frames), 44100 / 0.75, 64);
    ASSERT_TRUE(std::filesystem::is_regular_file(target));
    // At 58800 frames the file would be 44 + 58800 * 4 = 235244 bytes. The size is worked out from
    // the reported count, so file and answer must agree exactly.
    const auto bytes = test::read_file(target);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    // 16-bit stereo: four bytes a frame after the 44-byte header.
    EXPECT_EQ(bytes.size(), 44u + static_cast<std::size_t>(frames) * 4);
    // Only `speed` is spoilt, so the error must come from reading the arguments, before any
    // rendering or dialog.
    json bad_req = req;
    bad_req["speed"] = "fast";
    const auto bad = session.request("cmd_export_wav", {{"req", bad_req}});
    EXPECT_EQ(bad["error"],
              "invalid args `req` for command `cmd_export_wav`: invalid type: string \"fast\", expected f64");
}

TEST(TestTransportTest, APickedFileLoadsAndACancelledPickAnswersNull) {
    test::ScratchDir scratch;
    ConnectionCounter content;
    // Uses a bundled stem beside the transport program as an ordinary audio file. Its title is
    // then the file name without the extension.
    const auto picked = std::filesystem::path(OVRIN_TEST_TRANSPORT).parent_path() / "resources" /
                        "bundled_tracks" / "blues-a-108" / "bass.m4a";
    TransportSession session({"--open-cancel", "--open-file", picked.string()},
                             private_env(scratch, content.base()));
    const auto cancelled = session.request("cmd_pick_and_load_audio", json::object());
    // A cancelled pick is a success with a null value. The generation of 1 checked further down
    // shows that it didn't count as a load either.
    EXPECT_EQ(cancelled.dump(), R"({"id":1,"ok":true,"value":null})");
    const auto loaded = session.request("cmd_pick_and_load_audio", json::object());
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump();
    EXPECT_EQ(loaded["value"]["title"], "bass");
    EXPECT_EQ(loaded["value"]["isLocalFile"], true);
    // A local file hands its mix to the page; a commit of an older generation is refused.
    const auto mix = session.request("cmd_get_local_stereo_for_ai", json::object());
    ASSERT_TRUE(mix.value("ok", false)) << mix.dump().substr(0, 200);
    EXPECT_EQ(mix["value"]["generation"], 1);
    EXPECT_EQ(mix["value"]["sampleRate"], 44100);
    // Both lists are empty, which is wrong too, but the old generation is what gets reported.
    const auto stale = session.request(
        "cmd_commit_ai_stems",
        {{"req", {{"generation", 0}, {"leftB64", json::array()}, {"rightB64", json::array()}}}});
    EXPECT_EQ(stale["error"], "Track changed during AI separation");
    // Four short stems of the page's own making.
    std::vector<float> samples(4096);
    // A repeating ramp from 0 up to just below 1, which gives finite, varied samples.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 97.0f;
    // The text holds the raw bytes of the floats: 4096 samples make 16384 bytes before encoding.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(samples.data()),
                                     samples.size() * sizeof(float));
    // Copied into a string first, because GLib's buffer has to be released with g_free.
    const std::string text = encoded;
    g_free(encoded);
    const auto committed = session.request(
        "cmd_commit_ai_stems",
        {{"req", {{"generation", 1}, {"leftB64", {text, text, text, text}},
                  {"rightB64", {text, text, text, text}}}}});
    // The fifth request of this session, after the cancelled pick, the load, the mix and the stale
    // commit.
    EXPECT_EQ(committed.dump(), R"({"id":5,"ok":true,"value":null})");
    const auto after = session.request("cmd_get_telemetry", json::object());
    // The engine now reports the length of the committed stems and no longer that of the picked
    // file.
    EXPECT_EQ(after["value"]["totalFrames"], 4096);
}

TEST(TestTransportTest, ModelTheoryLinkAndReviewCommandsAnswer) {
    test::ScratchDir scratch;
    ConnectionCounter content;
    TransportSession session({}, private_env(scratch, content.base()));
    // The content base leads only to closed connections, and the list must still come back with
    // entries.
    const auto models = session.request("cmd_list_ai_models", {{"forceRefresh", nullptr}});
    ASSERT_TRUE(models.value("ok", false)) << models.dump();
    ASSERT_TRUE(models["value"].is_array());
    ASSERT_FALSE(models["value"].empty());
    for (const auto& row : models["value"]) {
        std::vector<std::string> keys;
        for (const auto& item : row.items()) keys.push_back(item.key());
        // ordered_json keeps the order of the answer, so a renamed, missing, added or moved key
        // fails here.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "tier", "version", "priority", "displayName",
                                                  "summary", "bytes", "cached", "installedVersion",
                                                  "installedSha256", "remoteSha256",
                                                  "updateAvailable"}));
        // The data folder is new and empty, so no model can be in it yet.
        EXPECT_EQ(row["cached"], false);
    }
    EXPECT_EQ(session.request("cmd_ai_model_status", {{"tier", "hd"}, {"modelId", "v3"}})["value"], false);
    // A model id that climbs out of its folder is refused by name.
    EXPECT_EQ(session.request("cmd_clear_ai_model", {{"modelId", "../x"}})["error"],
              "Unsafe AI model id: ../x");
    EXPECT_EQ(session.request("cmd_separate_active_track_ai", json::object())["error"],
              "No local audio file loaded");
    EXPECT_EQ(session.request("cmd_tuning_hint", {{"semitones", -1}})["value"], "Eb Standard (-1 ST)");
    // C raised by two semitones is D, whose pitch class counted from C is 2, the target key given
    // here.
    EXPECT_EQ(session.request("cmd_transpose_chord", {{"symbol", "C"}, {"semitones", 2},
                                                      {"targetKeyPc", 2}, {"targetIsMinor", false}})["value"],
              "D");
    // The seventh request of this session, hence the id. The host of the content base is accepted,
    // while the one below is not.
    EXPECT_EQ(session.request("cmd_open_external_url", {{"url", content.base() + "/help"}}).dump(),
              R"({"id":7,"ok":true,"value":null})");
    EXPECT_EQ(session.request("cmd_open_external_url", {{"url", "https://example.org/"}})["error"],
              "External URL host is not allowlisted");
    // Opening a URL shows up as an event with the address as its payload. Two URLs were sent and
    // one was refused, so there must be exactly one event.
    ASSERT_EQ(session.events.size(), 1u);
    EXPECT_EQ(session.events[0]["payload"], content.base() + "/help");
    // The value is false, yet the delivery is recorded: the file checked below must exist.
    EXPECT_EQ(session.request("cmd_record_review_delivery",
                              {{"exit", "export_wav"}, {"artifactId", "a1"}})["value"],
              false);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path() / "data" / "ovrin" / "review_funnel_v1.json"));
    const auto update = session.request("cmd_check_app_update", json::object());
    // rfind with position 0 matches only at the start. What follows the prefix depends on how the
    // check failed and is left open.
    EXPECT_EQ(update["error"].get<std::string>().rfind("Update check failed: ", 0), 0u) << update.dump();
}

}  // namespace
}  // namespace ovrin
