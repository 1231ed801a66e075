#include "app/self_test_mode.h"

#include <string>

#include "self_test/run_native_self_test.h"

namespace ovrin {
namespace {

// Output that reaches no one (a closed stream) is dropped without error.
void write_line(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

int run_self_test_mode(const SelfTestArgs& args, std::FILE* out, std::FILE* err) {
    const auto report = run_native_self_test(args.strict_packaged, args.report_path, args.work_base);
    if (!report) {
        write_line(err, "OVRIN_SELF_TEST_FAILED: " + report.error());
        return 1;
    }
    write_line(out, write_self_test_report(*report));
    return 0;
}

}  // namespace ovrin
