/*
 * Holds a failed service answer. The constructor runs the code through normalizedCode and the
 * delay through usableDelay before storing them, so the message, code() and retryAfter() only ever
 * see filtered values. parseRetryAfter trims spaces and tabs, checks the text against a strict
 * decimal grammar, converts it with from_chars and passes the result through the same usableDelay
 * filter. fromService and saysGone compare only the filtered code and the status.
 */
#include "NuvelKit/service/APIError.hpp"

#include <charconv>
#include <cmath>

namespace nuvel {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool isDecimalNumber(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts the digits on both sides of the point, so "5." and ".5" pass, while ".", "+" or ""
    // give 0 and fail.
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // An exponent mark needs a digit after it, so "1e" and "1e+" fail.
        if (digits() == 0)
            return false;
    }
    return i == s.size();
}

std::string describe(int status, const std::string& code) {
    return "service answered " + std::to_string(status) + " (" + code + ")";
}

} // namespace

APIError::APIError(int status, std::string_view code, std::optional<double> retryAfter)
    : Error(describe(status, normalizedCode(code))), status_(status), code_(normalizedCode(code)),
      retryAfter_(usableDelay(retryAfter)) {}

std::string APIError::normalizedCode(std::string_view candidate) {
    if (candidate.empty() || candidate.size() > 64)
        return "unknown";
    for (char c : candidate)
        if (!(c >= 'a' && c <= 'z') && c != '_')
            return "unknown";
    return std::string(candidate);
}

std::optional<double> APIError::usableDelay(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    return *seconds + 0.0; // -0 becomes +0
}

std::optional<double> APIError::parseRetryAfter(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // The grammar check comes first because from_chars alone would also read "inf" and "nan". An
    // empty value fails here too, so front() below never sees one.
    if (!isDecimalNumber(value))
        return std::nullopt;
    // from_chars takes no leading "+".
    if (value.front() == '+')
        value.remove_prefix(1);
    double seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return usableDelay(seconds);
}

bool APIError::fromService(std::string_view code) noexcept {
    return code != "unknown";
}

bool APIError::saysGone(int status, std::string_view code) noexcept {
    return (status == 404 && code == "not_found") || (status == 403 && code == "forbidden");
}

} // namespace nuvel
