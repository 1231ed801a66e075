/*
 * Binds ONNX Runtime through dlopen and its C function table, and runs models on it.
 * library_slot() loads the library through OrtLibrary::load and keeps the outcome, instance()
 * hands it out, and shared_env() adds the environment when the first session is made.
 * create_ort_session packs the session, its output names and a memory description into Handles,
 * which OrtModelSession::run then uses for call after call. Library calls that can fail return a
 * status; take_status turns it into text and frees it, so errors travel as std::expected values.
 */
#include "separation/ort_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ovrin {
namespace {

// The binary interface of ONNX Runtime's C API, version 31, as far as it is used:
// opaque handles and the slot numbers of its append-only function table.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtRunOptions;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;

// The refusal text in load() spells this number out as well, so the two have to change together.
constexpr std::uint32_t kApiVersion = 31;
// Put in front of the reason by instance() and probe_ort_library(); load() itself returns the bare
// reason.
const std::string kOrtUnavailable = "AI runtime not available: ";
// These numbers cross the C interface as plain ints in place of its enums, so they must equal the
// library's own values.
constexpr int kLoggingLevelError = 3;
constexpr int kGraphOptimizationLevel = 3;
constexpr int kElementFloat = 1;
constexpr int kAllocatorDevice = 0;
constexpr int kMemTypeDefault = 0;
constexpr int kDeviceCpu = 0;
constexpr int kEpPolicyPreferCpu = 1;

// Mirrors the struct that OrtGetApiBase returns, so the order and types of the two pointers are
// fixed by the library.
struct OrtApiBase {
    const void* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};

// A slot counts whole pointers from the start of the table: with 8-byte pointers, kRun = 9 is read
// at byte 72. The compiler cannot notice a wrong number; the call would simply land in another
// function.
enum Slot : std::size_t {
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kDisableCpuMemArena = 19,
    kSetGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kSessionGetOutputCount = 31,
    kSessionGetOutputName = 37,
    kCreateTensorWithDataAsOrtValue = 49,
    kIsTensor = 50,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
    kGetTensorMemoryInfo = 194,
    kMemoryInfoGetDeviceType = 225,
    kSessionOptionsSetEpSelectionPolicy = 305,
};

class OrtLibrary {
public:
    // The caller spells out the full C signature as Fn. Nothing checks it against the table, so it
    // must match the library's declaration for that slot exactly.
    template <typename Fn>
    Fn* slot(Slot index) const {
        return reinterpret_cast<Fn*>(table_[index]);
    }

    // Empty on success, else the library's message; the status is released.
    std::string take_status(OrtStatus* status) const {
        // The C API reports success as a null status, so there is nothing to release here.
        if (status == nullptr) {
            return {};
        }
        // The message text belongs to the status, so it is copied into a string before the status
        // is released.
        const char* message = slot<const char*(const OrtStatus*)>(kGetErrorMessage)(status);
        std::string text = message != nullptr && message[0] != '\0' ? message : "unknown ONNX Runtime error";
        slot<void(OrtStatus*)>(kReleaseStatus)(status);
        return text;
    }

    static std::expected<const OrtLibrary*, std::string> instance();

    std::string version;
    // Kept after loading because create_ort_session looks up one more exported symbol through it.
    void* handle = nullptr;
    // The library's default allocator, borrowed and not released here; it also frees the output
    // names that were allocated with it.
    OrtAllocator* allocator = nullptr;
    OrtEnv* env = nullptr;  // created on first session; never released

    static std::expected<std::unique_ptr<OrtLibrary>, std::string> load(
        const std::vector<std::filesystem::path>& candidates);

private:
    const void* const* table_ = nullptr;
};

std::filesystem::path executable_dir() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which makes library_candidates() leave this place out.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path();
}

std::vector<std::filesystem::path> library_candidates() {
    std::vector<std::filesystem::path> out;
    if (auto dir = executable_dir(); !dir.empty()) {
        out.push_back(dir / "libonnxruntime.so.1");
    }
#ifdef OVRIN_ORT_BUILD_LIBRARY
    out.emplace_back(OVRIN_ORT_BUILD_LIBRARY);
#endif
    // Tried last, so the variable does not override an earlier candidate that loads. Set but empty
    // counts as unset.
    if (const char* setting = std::getenv(kOrtLibraryEnv); setting != nullptr && setting[0] != '\0') {
        out.emplace_back(setting);
    }
    return out;
}

// Takes the first candidate that dlopen accepts. If that library then lacks the interface or the
// API version, the load fails without going on to the next candidate.
std::expected<std::unique_ptr<OrtLibrary>, std::string> OrtLibrary::load(
    const std::vector<std::filesystem::path>& candidates) {
    std::string tried;
    void* handle = nullptr;
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The error_code overload keeps a file system error from throwing; such a path is reported
        // as not found.
        if (!std::filesystem::is_regular_file(candidate, error)) {
            tried += (tried.empty() ? "" : "; ") + candidate.string() + ": not found";
            continue;
        }
        // RTLD_NOW resolves the functions here, so an unresolved symbol becomes a load error
        // instead of ending the process at a later call. RTLD_LOCAL keeps the library's symbols
        // from serving libraries loaded afterwards.
        handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            break;
        }
        // Read before another dl call is made, since that would replace the message.
        const char* why = ::dlerror();
        tried += (tried.empty() ? "" : "; ") + candidate.string() + ": " + (why ? why : "cannot load");
    }
    // Every failed candidate adds its reason, as in "/a/x.so: not found; /b/x.so: cannot load", so
    // the text is empty only when there were no candidates.
    if (handle == nullptr) {
        return std::unexpected(tried.empty() ? std::string("libonnxruntime.so.1 not found") : tried);
    }
    // The handle stays open for the process: the library's own threads and
    // static state must outlive every caller.
    using GetApiBase = const OrtApiBase*();
    auto* get_base = reinterpret_cast<GetApiBase*>(::dlsym(handle, "OrtGetApiBase"));
    if (get_base == nullptr) {
        return std::unexpected("OrtGetApiBase missing from the library");
    }
    const OrtApiBase* base = get_base();
    if (base == nullptr || base->get_api == nullptr) {
        return std::unexpected("OrtGetApiBase returned no interface");
    }
    // The library answers null when it is too old to know the requested version.
    const void* api = base->get_api(kApiVersion);
    if (api == nullptr) {
        return std::unexpected("the library does not offer API version 31");
    }
    auto library = std::make_unique<OrtLibrary>();
    // Must be set before the first slot() call, which follows just below.
    library->table_ = static_cast<const void* const*>(api);
    library->handle = handle;
    library->version = base->get_version_string ? base->get_version_string() : "";
    const std::string failed = library->take_status(
        library->slot<OrtStatus*(OrtAllocator**)>(kGetAllocatorWithDefaultOptions)(&library->allocator));
    if (!failed.empty()) {
        return std::unexpected("no default allocator: " + failed);
    }
    return library;
}

// Guards both the one-time load and the creation of the shared environment.
std::mutex g_library_mutex;
// Loaded once and kept for the process; never released at exit.
std::expected<OrtLibrary*, std::string>* g_library = nullptr;

// A failure is stored just like a success, so a library that did not load is not tried again until
// the program restarts. The stored value is never replaced or deleted, which keeps the returned
// reference valid after the lock is gone.
std::expected<OrtLibrary*, std::string>& library_slot() {
    std::lock_guard lock(g_library_mutex);
    if (g_library == nullptr) {
        auto loaded = OrtLibrary::load(library_candidates());
        g_library = loaded ? new std::expected<OrtLibrary*, std::string>(loaded->release())
                           : new std::expected<OrtLibrary*, std::string>(std::unexpected(loaded.error()));
    }
    return *g_library;
}

std::expected<const OrtLibrary*, std::string> OrtLibrary::instance() {
    auto& slot = library_slot();
    if (!slot) {
        return std::unexpected(kOrtUnavailable + slot.error());
    }
    return *slot;
}

// Takes the same non-recursive mutex as library_slot(), so it must not be called with that lock
// held. Unlike a failed load, a failed creation leaves env null and the next session tries again.
std::expected<OrtEnv*, std::string> shared_env(const OrtLibrary& library) {
    std::lock_guard lock(g_library_mutex);
    // The cast is sound because load() creates the object non-const; only the shared view of it is
    // const.
    auto& mutable_library = const_cast<OrtLibrary&>(library);
    if (mutable_library.env == nullptr) {
        OrtEnv* env = nullptr;
        const std::string failed = library.take_status(
            library.slot<OrtStatus*(int, const char*, OrtEnv**)>(kCreateEnv)(kLoggingLevelError, "ovrin", &env));
        if (!failed.empty()) {
            return std::unexpected("ORT env init failed: " + failed);
        }
        mutable_library.env = env;
    }
    return library.env;
}

}  // namespace

// Owns what one session holds in the library. The library pointer is borrowed and must be set
// before the other handles, because the destructor releases nothing without it.
struct OrtModelSession::Handles {
    const OrtLibrary* library = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    OrtValue* last_output = nullptr;
    std::vector<std::string> output_names;

    // Ends the validity of the span that the last run returned. Clearing the pointer makes a
    // second call harmless.
    void release_output() {
        if (last_output != nullptr) {
            library->slot<void(OrtValue*)>(kReleaseValue)(last_output);
            last_output = nullptr;
        }
    }
    ~Handles() {
        if (library == nullptr) {
            return;
        }
        release_output();
        if (memory != nullptr) {
            library->slot<void(OrtMemoryInfo*)>(kReleaseMemoryInfo)(memory);
        }
        if (session != nullptr) {
            library->slot<void(OrtSession*)>(kReleaseSession)(session);
        }
    }
};

OrtModelSession::OrtModelSession(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
// Defined here, where Handles is complete, because unique_ptr needs the full type to delete it.
OrtModelSession::~OrtModelSession() = default;

int inference_thread_count(unsigned processors) {
    if (processors == 0) {
        return 4;
    }
    // For example, 1 processor gives 2 threads, 4 give 4 and 16 give 6.
    return static_cast<int>(std::clamp(processors, 2u, 6u));
}

// Calls load() directly and so leaves g_library untouched. The version is copied out before the
// temporary OrtLibrary object is destroyed.
std::expected<std::string, std::string> probe_ort_library(const std::vector<std::filesystem::path>& candidates) {
    auto library = OrtLibrary::load(candidates);
    if (!library) {
        return std::unexpected(kOrtUnavailable + library.error());
    }
    return (*library)->version;
}

std::expected<std::string, std::string> ort_version() {
    auto library = OrtLibrary::instance();
    if (!library) {
        return std::unexpected(library.error());
    }
    return (*library)->version;
}

// Options are completed first, since the session takes its settings from them at creation.
// Failures of the policy, optimisation level or thread count end the call, while those of the
// arena and the provider append are ignored.
std::expected<std::unique_ptr<OrtModelSession>, std::string> create_ort_session(
    const std::filesystem::path& model_path, int intra_op_threads) {
    auto loaded = OrtLibrary::instance();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const OrtLibrary& api = **loaded;
    auto env = shared_env(api);
    if (!env) {
        return std::unexpected(env.error());
    }
    OrtSessionOptions* options = nullptr;
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(OrtSessionOptions**)>(kCreateSessionOptions)(&options));
        !failed.empty()) {
        return std::unexpected("ORT session builder failed: " + failed);
    }
    // Releases the options on every way out from here, success included; the finished session no
    // longer needs them.
    struct OptionsGuard {
        const OrtLibrary& api;
        OrtSessionOptions* options;
        ~OptionsGuard() { api.slot<void(OrtSessionOptions*)>(kReleaseSessionOptions)(options); }
    } options_guard{api, options};

    if (auto failed = api.take_status(api.slot<OrtStatus*(OrtSessionOptions*, int)>(
            kSessionOptionsSetEpSelectionPolicy)(options, kEpPolicyPreferCpu));
        !failed.empty()) {
        return std::unexpected("ORT PreferCPU policy failed: " + failed);
    }
    // The CPU provider without its arena: chunk buffers are returned at once
    // instead of being kept for the session's life. Where that cannot be set,
    // the default arena serves.
    (void)api.take_status(api.slot<OrtStatus*(OrtSessionOptions*)>(kDisableCpuMemArena)(options));
    using AppendCpu = OrtStatus*(OrtSessionOptions*, int);
    // This function is an exported symbol and not a table slot, so it is looked up by name. If it
    // is absent or refuses, the session is still created.
    if (auto* append = reinterpret_cast<AppendCpu*>(
            ::dlsym(api.handle, "OrtSessionOptionsAppendExecutionProvider_CPU"))) {
        (void)api.take_status(append(options, 0));
    }
    if (auto failed = api.take_status(api.slot<OrtStatus*(OrtSessionOptions*, int)>(
            kSetGraphOptimizationLevel)(options, kGraphOptimizationLevel));
        !failed.empty()) {
        return std::unexpected("ORT opt level failed: " + failed);
    }
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(OrtSessionOptions*, int)>(kSetIntraOpNumThreads)(options, intra_op_threads));
        !failed.empty()) {
        return std::unexpected("ORT threads failed: " + failed);
    }

    // Created ahead of the session so that any early return below releases what has been made so
    // far.
    auto handles = std::make_unique<OrtModelSession::Handles>();
    handles->library = &api;
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(
                kCreateSession)(*env, model_path.c_str(), options, &handles->session));
        !failed.empty()) {
        // Makes sure the destructor does not release a session that the failed call never
        // completed.
        handles->session = nullptr;
        return std::unexpected("Failed loading neural model: " + failed);
    }
    std::size_t outputs = 0;
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(const OrtSession*, std::size_t*)>(kSessionGetOutputCount)(handles->session, &outputs));
        !failed.empty()) {
        return std::unexpected("Failed loading neural model: " + failed);
    }
    // The names are read once and kept, because run() has to pass them with each call.
    for (std::size_t i = 0; i < outputs; ++i) {
        char* name = nullptr;
        if (auto failed = api.take_status(
                api.slot<OrtStatus*(const OrtSession*, std::size_t, OrtAllocator*, char**)>(
                    kSessionGetOutputName)(handles->session, i, api.allocator, &name));
            !failed.empty()) {
            return std::unexpected("Failed loading neural model: " + failed);
        }
        // Copied first, then the original goes back to the allocator that produced it.
        handles->output_names.emplace_back(name);
        (void)api.take_status(api.slot<OrtStatus*(OrtAllocator*, void*)>(kAllocatorFree)(api.allocator, name));
    }
    // Describes ordinary processor memory; run() needs it to wrap the caller's buffer as a tensor.
    if (auto failed = api.take_status(api.slot<OrtStatus*(int, int, OrtMemoryInfo**)>(kCreateCpuMemoryInfo)(
            kAllocatorDevice, kMemTypeDefault, &handles->memory));
        !failed.empty()) {
        handles->memory = nullptr;
        return std::unexpected("ORT session builder failed: " + failed);
    }
    // The constructor is private and only this friend may call it, which std::make_unique could
    // not do.
    return std::unique_ptr<OrtModelSession>(new OrtModelSession(std::move(handles)));
}

std::expected<std::span<const float>, std::string> OrtModelSession::run(
    const char* input_name, std::span<float> input, std::span<const std::int64_t> shape,
    std::size_t chunk_number) {
    Handles& h = *handles_;
    const OrtLibrary& api = *h.library;
    // Done before anything can fail, so the span from the previous run is invalid even when this
    // run returns an error.
    h.release_output();

    OrtValue* tensor = nullptr;
    // The tensor refers to the caller's samples without copying them, so the input must stay alive
    // and unchanged during the run. The size is in bytes: a shape of {1, 2, 1000} needs 2000
    // floats, or 8000 bytes.
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int,
                                OrtValue**)>(kCreateTensorWithDataAsOrtValue)(
                h.memory, input.data(), input.size_bytes(), shape.data(), shape.size(), kElementFloat, &tensor));
        !failed.empty()) {
        return std::unexpected("ORT input tensor failed: " + failed);
    }
    // Releases the tensor object only; the samples remain the caller's.
    struct ValueGuard {
        const OrtLibrary& api;
        OrtValue* value;
        ~ValueGuard() { api.slot<void(OrtValue*)>(kReleaseValue)(value); }
    } tensor_guard{api, tensor};

    // Without this check, outputs[0] below would read from an empty vector.
    if (h.output_names.empty()) {
        return std::unexpected("ORT inference failed on chunk " + std::to_string(chunk_number) +
                               ": the model has no output");
    }
    // The pointers borrow from output_names, which does not change during the run.
    std::vector<const char*> names;
    for (const auto& name : h.output_names) {
        names.push_back(name.c_str());
    }
    // Null entries ask the library to allocate the outputs itself, and this code then has to
    // release them.
    std::vector<OrtValue*> outputs(names.size(), nullptr);
    const OrtValue* inputs[] = {tensor};
    const char* input_names[] = {input_name};
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                std::size_t, const char* const*, std::size_t, OrtValue**)>(kRun)(
                h.session, nullptr, input_names, inputs, 1, names.data(), names.size(), outputs.data()));
        !failed.empty()) {
        // Some outputs may already be filled when the run fails.
        for (OrtValue* value : outputs) {
            if (value != nullptr) api.slot<void(OrtValue*)>(kReleaseValue)(value);
        }
        return std::unexpected("ORT inference failed on chunk " + std::to_string(chunk_number) + ": " + failed);
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        if (outputs[i] != nullptr) api.slot<void(OrtValue*)>(kReleaseValue)(outputs[i]);
    }
    // Stored before it is examined, so the error returns below need no cleanup: the next run or
    // the destructor releases it.
    h.last_output = outputs[0];
    if (h.last_output == nullptr) {
        return std::unexpected(std::string("ORT output extract failed: no first output"));
    }

    int is_tensor = 0;
    if (auto failed = api.take_status(
            api.slot<OrtStatus*(const OrtValue*, int*)>(kIsTensor)(h.last_output, &is_tensor));
        !failed.empty() || is_tensor == 0) {
        return std::unexpected("ORT output extract failed: " + (failed.empty() ? std::string("not a tensor") : failed));
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto failed = api.take_status(api.slot<OrtStatus*(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(
            kGetTensorTypeAndShape)(h.last_output, &info));
        !failed.empty()) {
        return std::unexpected("ORT output extract failed: " + failed);
    }
    int element_type = 0;
    std::size_t rank = 0;
    // The three queries share one error string and skip ahead after a failure, so info is released
    // at a single place whatever happens.
    std::string failed = api.take_status(
        api.slot<OrtStatus*(const OrtTensorTypeAndShapeInfo*, int*)>(kGetTensorElementType)(info, &element_type));
    if (failed.empty()) {
        failed = api.take_status(
            api.slot<OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(kGetDimensionsCount)(info, &rank));
    }
    std::vector<std::int64_t> dims(rank);
    if (failed.empty() && rank > 0) {
        failed = api.take_status(api.slot<OrtStatus*(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)>(
            kGetDimensions)(info, dims.data(), rank));
    }
    api.slot<void(OrtTensorTypeAndShapeInfo*)>(kReleaseTensorTypeAndShapeInfo)(info);
    if (!failed.empty()) {
        return std::unexpected("ORT output extract failed: " + failed);
    }
    // The data is cast to float below, which would misread any other element type.
    if (element_type != kElementFloat) {
        return std::unexpected("ORT output extract failed: the first output is not a float32 tensor (type " +
                               std::to_string(element_type) + ")");
    }
    // Borrowed from the output value, so it is not released.
    const OrtMemoryInfo* where = nullptr;
    if (auto failed_memory = api.take_status(
            api.slot<OrtStatus*(const OrtValue*, const OrtMemoryInfo**)>(kGetTensorMemoryInfo)(h.last_output, &where));
        !failed_memory.empty()) {
        return std::unexpected("ORT output extract failed: " + failed_memory);
    }
    int device = kDeviceCpu;
    api.slot<void(const OrtMemoryInfo*, int*)>(kMemoryInfoGetDeviceType)(where, &device);
    if (device != kDeviceCpu) {
        return std::unexpected(std::string("ORT output extract failed: the output is not in processor memory"));
    }
    // The product of the dimensions: {1, 4, 2, 1000} gives 8000 values. An output with no
    // dimensions is a single value, and a zero or negative dimension gives an empty span.
    std::size_t count = 1;
    for (std::int64_t d : dims) {
        if (d < 0) {
            count = 0;
            break;
        }
        count *= static_cast<std::size_t>(d);
    }
    void* data = nullptr;
    if (auto failed_data = api.take_status(
            api.slot<OrtStatus*(OrtValue*, void**)>(kGetTensorMutableData)(h.last_output, &data));
        !failed_data.empty()) {
        return std::unexpected("ORT output extract failed: " + failed_data);
    }
    // A null pointer is accepted only for an empty output.
    if (count > 0 && data == nullptr) {
        return std::unexpected(std::string("ORT output extract failed: no data"));
    }
    // Points straight into last_output, without a copy.
    return std::span<const float>(static_cast<const float*>(data), count);
}

}  // namespace ovrin
