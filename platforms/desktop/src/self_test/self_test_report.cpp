/*
 * Turns a finished report into indented JSON and saves it. write_self_test_report walks the record
 * in a fixed order and feeds PrettyJson, which appends to one string and tracks nesting and commas
 * itself. Its callers must pair each open with a close and follow each key with exactly one value.
 * Keys and texts go through json_quoted. Saving is a separate step that takes the ready text.
 */
#include "self_test/self_test_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/json_text.h"
#include "text/path_text.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

// Builds the pretty text member by member; `indent` is the nesting level.
class PrettyJson {
public:
    // The new container has no members yet, so its first one gets no comma.
    void open(char bracket) {
        out_ += bracket;
        ++level_;
        first_ = true;
    }

    // The level drops before the line break, so the bracket lines up with the line that opened it.
    // An empty container skips the break and prints as "[]" or "{}".
    void close(char bracket) {
        --level_;
        if (!first_) {
            newline();
        }
        out_ += bracket;
        // The enclosing container now holds at least this one, so its next member needs a comma.
        // That is why a single flag serves all levels.
        first_ = false;
    }

    void key(std::string_view name) {
        next_member();
        out_ += json_quoted(name);
        out_ += ": ";
    }

    // Starts an array item, which takes a comma and a new line but no key.
    void element() { next_member(); }

    void text(std::string_view value) { out_ += json_quoted(value); }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void number(std::uint32_t value) { out_ += std::to_string(value); }

    void member(std::string_view name, std::string_view value) {
        key(name);
        text(value);
    }
    // A string literal passed as the value would choose this overload, because pointer to bool is
    // a standard conversion and beats string_view. Pass a std::string or string_view for text.
    void member(std::string_view name, bool value) {
        key(name);
        boolean(value);
    }
    void member(std::string_view name, std::uint32_t value) {
        key(name);
        number(value);
    }

    // Moves the text out, so the builder is finished after this call.
    std::string take() { return std::move(out_); }

private:
    void next_member() {
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
        newline();
    }

    void newline() {
        out_ += '\n';
        // Two spaces per level: a check's own fields sit at level 3 and start after six spaces.
        out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }

    std::string out_;
    int level_ = 0;
    bool first_ = true;
};

void write_check(PrettyJson& json, const SelfTestCheck& check) {
    json.element();
    json.open('{');
    json.member("name", check.name);
    json.member("passed", check.passed);
    json.member("detail", check.detail);
    json.close('}');
}

void write_artifacts(PrettyJson& json, const SelfTestArtifacts& artifacts) {
    json.key("artifacts");
    json.open('{');
    json.member("source_non_ascii_wav", artifacts.source_non_ascii_wav);
    json.member("export_070x_pitchlock_wav", artifacts.export_070x_pitchlock_wav);
    json.member("export_plus2st_wav", artifacts.export_plus2st_wav);
    json.member("export_solo_bass_wav", artifacts.export_solo_bass_wav);
    json.member("corrupted_input_path", artifacts.corrupted_input_path);
    json.close('}');
}

}  // namespace

std::string json_quoted(std::string_view text) {
    std::string out;
    // Conversion to display text comes first, so the escaping works on its result and not on the
    // raw bytes.
    append_json_string(out, to_display_text(text));
    return out;
}

std::string write_self_test_report(const SelfTestReport& report) {
    PrettyJson json;
    json.open('{');
    json.member("ok", report.ok);
    json.member("version", report.version);
    json.member("os", report.os);
    json.member("arch", report.arch);
    json.member("strict_packaged", report.strict_packaged);
    json.member("sample_rate", report.sample_rate);
    json.member("work_dir", report.work_dir);
    json.key("checks");
    json.open('[');
    for (const SelfTestCheck& check : report.checks) {
        write_check(json, check);
    }
    json.close(']');
    write_artifacts(json, report.artifacts);
    json.close('}');
    return json.take();
}

std::expected<void, std::string> write_self_test_report_file(const std::filesystem::path& path,
                                                             std::string_view json_text) {
    const auto fail = [](int error) {
        return std::unexpected("Write report failed: " + std::generic_category().message(error));
    };
    // A bare name such as report.json has no parent, so there is no folder to create.
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // O_TRUNC drops an older report first, so a shorter new one leaves no old text at its end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(errno);
    }
    // The returned error is kept apart from errno, which the close could change.
    if (const int error = write_all(fd, json_text.data(), json_text.size()); error != 0) {
        ::close(fd);
        return fail(error);
    }
    // A write error can surface only at close, so the report counts as written only after this
    // succeeds.
    if (::close(fd) != 0) {
        return fail(errno);
    }
    return {};
}

}  // namespace ovrin
