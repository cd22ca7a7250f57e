/*
 * Reads how the machine and its user are named. `deviceName` feeds machine-info text to
 * `prettyHostname`, which uses a small shell-style unquoter, and falls back to gethostname.
 * `preferredLanguage` reads LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, through an injectable
 * reader, and turns each value into a tag with `languageTag`.
 */
#include "Nuvel/platform/system/HostIdentity.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace nuvel::HostIdentity {

namespace {

// Newline is not included because callers have already split the text into lines.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// One shell-style value: quoted parts, escapes, and plain text up to unquoted white space.
std::string unquote(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i];
        if (c == '\'') {
            std::size_t end = value.find('\'', i + 1);
            if (end == std::string_view::npos)
                end = value.size();
            out.append(value.substr(i + 1, end - i - 1));
            // When the quote is unterminated, i passes the end, which ends the loop.
            i = end + 1;
        } else if (c == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                // Inside double quotes only \", \\, \` and \$ are escapes; any other backslash is
                // kept, so "a\nb" stays a\nb.
                if (value[i] == '\\' && i + 1 < value.size() &&
                    std::string_view("\"\\`$").find(value[i + 1]) != std::string_view::npos)
                    ++i;
                out.push_back(value[i++]);
            }
            // Steps over the closing quote, or past the end when it is missing.
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            out.push_back(value[i + 1]);
            i += 2;
        } else if (isSpace(c)) {
            break; // an unquoted blank ends the value
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool isLetters(std::string_view text) {
    for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool isDigits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::optional<std::string> prettyHostname(std::string_view text) {
    std::optional<std::string> found;
    std::size_t start = 0;
    // The `<=` also reads a last line that has no trailing newline; after a final newline, an
    // empty line is checked and ignored.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Leading blanks are allowed. The key is case-sensitive and takes no space before '='.
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.substr(0, key.size()) == key)
            found = unquote(line.substr(key.size())); // the last one wins
    }
    // An empty value counts as missing, so PRETTY_HOSTNAME="" gives none and gethostname is tried.
    if (!found || found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> deviceName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto pretty = prettyHostname(text.str()))
            return pretty;
    }
    char host[HOST_NAME_MAX + 1] = {};
    // Passing size-1 keeps the zeroed last byte as a terminator even if the name is truncated.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return std::string(host);
    return std::nullopt;
}

std::optional<std::string> languageTag(std::string_view name) {
    // Trace: "en_US.UTF-8@euro" becomes "en_US", which splits into "en" and "US" and gives
    // "en-US"; "es_419" gives "es-419".
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    std::size_t split = name.find_first_of("_-");
    std::string_view language = name.substr(0, split);
    std::string_view territory =
        split == std::string_view::npos ? std::string_view() : name.substr(split + 1);
    // The language must be 2 to 8 letters.
    if (language.size() < 2 || language.size() > 8 || !isLetters(language))
        return std::nullopt;
    if (language == "C" || language == "POSIX")
        return std::nullopt;
    std::string tag;
    for (char c : language)
        tag.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    // Only a two-letter or three-digit territory is kept; any other territory is dropped and the
    // language alone is returned.
    if ((territory.size() == 2 && isLetters(territory)) || (territory.size() == 3 && isDigits(territory))) {
        tag.push_back('-');
        for (char c : territory)
            tag.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    return tag;
}

std::optional<std::string> preferredLanguage(const EnvironmentReader& environment) {
    auto read = [&](const char* name) -> std::string_view {
        // With no reader given, the process environment is read through getenv.
        const char* value = environment ? environment(name) : std::getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    // LANGUAGE is a list by preference: "ar:en_US".
    std::string_view list = read("LANGUAGE");
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        // Entries that give no tag are skipped: "C:fr_FR" gives "fr-FR".
        if (auto tag = languageTag(list.substr(0, colon)))
            return tag;
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    // The first of these variables that is set decides, even when it gives no tag: LC_ALL=C gives
    // none whatever LANG says.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view value = read(name);
        if (!value.empty())
            return languageTag(value);
    }
    return std::nullopt;
}

} // namespace nuvel::HostIdentity
