// The payload of ovrin://ai-progress, and that delivery failures stay with the emitter.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "separation/ai_progress.h"
#include "separation/model_files.h"
#include "text/json_text.h"

namespace ovrin {
namespace {

// Each case compares the whole JSON text, so key order, number formatting and the fixed backend
// name are all part of the contract. An absent size and an infinite one both come out as null,
// while a known zero stays 0.0.
TEST(SeparationProgress, ExactPayloads) {
    struct Case { AiProgressEvent event; std::string text; };
    const Case cases[] = {
        {ai_progress("checking-cache", 2, std::nullopt, kStandardModelBytes / 1048576.0),
         R"({"stage":"checking-cache","percent":2,"downloadedMb":null,"totalMb":61.57439422607422,"chunk":null,"totalChunks":null,"backend":"native-onnx"})"},
        {ai_progress("verifying", 44, 0.0, 0.0),
         R"({"stage":"verifying","percent":44,"downloadedMb":0.0,"totalMb":0.0,"chunk":null,"totalChunks":null,"backend":"native-onnx"})"},
        {ai_progress("downloading", 17, 1.5, std::numeric_limits<double>::infinity()),
         R"({"stage":"downloading","percent":17,"downloadedMb":1.5,"totalMb":null,"chunk":null,"totalChunks":null,"backend":"native-onnx"})"},
        {ai_progress("separating", 95, std::nullopt, std::nullopt, 40, 41),
         R"({"stage":"separating","percent":95,"downloadedMb":null,"totalMb":null,"chunk":40,"totalChunks":41,"backend":"native-onnx"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(serialize_ai_progress(c.event), c.text);
    std::string out;
    // The helper writes the bare field with no comma or braces, and 255 passes through unclamped
    // although percentages normally end at 100.
    append_percent_field(out, 255);
    EXPECT_EQ(out, R"("percent":255)");
}

class ThrowingEmitter : public Emitter {
public:
    void emit(std::string_view, const std::string&) override {
        // Counting comes before the throw, so a failed delivery still leaves a trace for the test
        // to check.
        ++calls;
        throw std::runtime_error("no web view");
    }
    int calls = 0;
};

TEST(SeparationProgress, UndeliverableEventsAreDropped) {
    ThrowingEmitter emitter;
    report_ai_progress(&emitter, ai_progress("done", 100));
    // A null emitter is accepted and adds no call, which is why the count below stays at 1.
    report_ai_progress(nullptr, ai_progress("done", 100));
    EXPECT_EQ(emitter.calls, 1);
}

}  // namespace
}  // namespace ovrin
