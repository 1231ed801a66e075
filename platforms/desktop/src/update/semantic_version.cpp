/*
 * Turns version text into a SemanticVersion, writes it back as text and decides which of two
 * versions comes later. The parser cuts the text from the back: build metadata first, then the
 * pre-release, then the three numbers, and the first broken rule ends it with an error that quotes
 * the input. Ordering relies on what parsing guarantees, above all that numeric pre-release
 * identifiers carry no leading zeros, so a SemanticVersion filled in by other means has to keep
 * that rule too.
 */
#include "update/semantic_version.h"

#include <charconv>

namespace ovrin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string does not count as a number, although the loop finds no offending character in
// it.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) {
        return std::unexpected(std::string(what) + " is not a number");
    }
    // A lone "0" passes and "01" does not, so each number has just one spelling.
    if (part.size() > 1 && part[0] == '0') {
        return std::unexpected(std::string(what) + " has a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // After the digit check, only a value beyond 64 bits can fail here: 18446744073709551615
    // passes, 18446744073709551616 does not.
    if (ec != std::errc() || end != part.data() + part.size()) {
        return std::unexpected(std::string(what) + " is too large");
    }
    return value;
}

// Splits at '.', checking every identifier; numeric ones may not have leading
// zeros where `numeric_rule` says so.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                       std::string_view what,
                                                                       bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches empty text, doubled dots and a trailing dot. For "a." the second round starts at
        // 2, the end of the text, where substr still gives a valid empty view. So "1.2.3-" and
        // "1.2.3+" are refused.
        if (id.empty()) {
            return std::unexpected(std::string(what) + " has an empty identifier");
        }
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return std::unexpected(std::string(what) + " has an invalid character");
            }
        }
        // "0" and "0a" pass, "01" does not. Build metadata is parsed without this rule, so "+001"
        // is fine.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') {
            return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    // Numbers are compared as text, so an identifier of any length is ordered without overflow:
    // "9" comes before "10" because it is shorter, and digits of equal length sort the same as
    // text and as numbers.
    if (a_num && b_num) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain byte order, so upper case comes first: "Beta" before "alpha".
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out += (i == 0 ? "-" : ".");
        out += pre_release[i];
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    // At most 64 bytes of the input are quoted, which keeps the error short however long the text
    // is.
    const std::string quoted = "\"" + std::string(text.substr(0, 64)) + "\"";
    auto fail = [&](const std::string& cause) {
        return std::unexpected("invalid version " + quoted + ": " + cause);
    };
    SemanticVersion v;
    std::string_view rest = text;
    // The "+" must be looked for before the "-", because build metadata may contain hyphens:
    // "1.2.3+a-b" has build "a-b" and no pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
        if (!build) return fail(build.error());
        // The split identifiers served only as a check; the build is kept as one text because it
        // takes no part in ordering.
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    // Only the first "-" separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
        if (!pre) return fail(pre.error());
        v.pre_release = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major version", "minor version", "patch version"};
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return fail("expected MAJOR.MINOR.PATCH");
        }
        auto number = parse_number(rest.substr(0, dot), names[i]);
        if (!number) return fail(number.error());
        *parts[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release follows its pre-releases.
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // With all shared identifiers equal, the longer list comes later: "beta" before "beta.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

// Stricter than a tie in compare_precedence: "1.0.0+a" and "1.0.0+b" rank equal there but differ
// here.
bool same_version(const SemanticVersion& a, const SemanticVersion& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
           a.pre_release == b.pre_release && a.build == b.build;
}

}  // namespace ovrin
