#pragma once

// ONNX Runtime, loaded at run time: the library is looked for next to the
// executable, then in the build tree, then at OVRIN_ORT_LIBRARY. A library
// that cannot be found or loaded is an error value, never a crash.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ovrin {

inline constexpr const char* kOrtLibraryEnv = "OVRIN_ORT_LIBRARY";

// One session over a model file, on the CPU provider. Not shareable between
// threads; the session cache serialises its users.
class OrtModelSession {
public:
    ~OrtModelSession();
    OrtModelSession(const OrtModelSession&) = delete;
    OrtModelSession& operator=(const OrtModelSession&) = delete;

    // Runs the model on one input tensor of 32-bit floats with the given shape,
    // fed as `input_name`, and returns the first output's values; they stay
    // valid until the next run or the session's end. `chunk_number` (from 1)
    // only names the chunk in the error text.
    std::expected<std::span<const float>, std::string> run(const char* input_name,
                                                           std::span<float> input,
                                                           std::span<const std::int64_t> shape,
                                                           std::size_t chunk_number);

private:
    friend std::expected<std::unique_ptr<OrtModelSession>, std::string> create_ort_session(
        const std::filesystem::path& model_path, int intra_op_threads);
    struct Handles;
    explicit OrtModelSession(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// Loads the library (once per process), creates the process-wide environment
// "ovrin" on first use and a session with the CPU provider, its memory arena
// off, graph optimisation level 3 and the given intra-op thread count.
std::expected<std::unique_ptr<OrtModelSession>, std::string> create_ort_session(
    const std::filesystem::path& model_path, int intra_op_threads);

// "1.31.1", or "AI runtime not available: " and the reason.
std::expected<std::string, std::string> ort_version();

// The same for the first of `candidates` that loads, without touching the
// library the program uses.
std::expected<std::string, std::string> probe_ort_library(const std::vector<std::filesystem::path>& candidates);

// Intra-op threads from the processor count: 4 when it is unknown, else 2..6.
int inference_thread_count(unsigned processors);

}  // namespace ovrin
