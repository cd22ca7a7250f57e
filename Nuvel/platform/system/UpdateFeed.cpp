/*
 * Opens the signed update feed and picks a release from it. open parses the envelope and
 * base64-decodes the feed and its signature. It verifies the Ed25519 signature over the feed bytes
 * and only then parses the items. JSON errors at either step become UpdateError::feedUnreadable.
 * compareVersions orders dotted versions through numbers, and newest uses it to choose among the
 * items.
 */
#include "Nuvel/platform/system/UpdateFeed.hpp"

#include "NuvelKit/support/Crypto.hpp"
#include "NuvelKit/support/Ed25519.hpp"
#include "NuvelKit/support/Json.hpp"
#include "NuvelKit/support/UpdateSafety.hpp"

#include <charconv>

namespace nuvel::UpdateFeed {

namespace {

// The caller picks the error code, so an undecodable envelope signature reports feedSignature
// while an undecodable feed reports feedUnreadable.
Bytes decoded(const std::string& text, UpdateError::Code code, const char* what) {
    std::optional<Bytes> bytes = base64Decode(text);
    if (!bytes)
        throw UpdateError(code, std::string(what) + " is not base64");
    return *bytes;
}

// The numbers of a dotted version, or none when it is not one.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Rejects empty parts, characters other than digits and values beyond uint64. For example,
        // "1..2", "1.2." and "1.2a" all give none.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

} // namespace

std::vector<UpdateItem> open(ByteView envelope, ByteView publicKey) {
    Bytes feed;
    Bytes signature;
    try {
        const json::Value value = json::parse(envelope);
        const json::Reader outer(value);
        feed = decoded(outer.string("feed"), UpdateError::Code::feedUnreadable, "the feed");
        signature =
            decoded(outer.string("signature"), UpdateError::Code::feedSignature, "the feed's signature");
    } catch (const json::JsonError& error) {
        throw UpdateError(UpdateError::Code::feedUnreadable, error.what());
    }
    // The signature is checked before the feed is parsed, so bytes that are not signed under the
    // key never reach the JSON reader.
    if (!ed25519::verify(publicKey, feed, signature))
        throw UpdateError(UpdateError::Code::feedSignature, "the feed's signature does not hold");
    try {
        const json::Value value = json::parse(feed);
        const json::Reader document(value);
        return document.objectList<UpdateItem>("items", [](const json::Reader& item) {
            UpdateItem result;
            result.version = item.string("version");
            result.url = item.string("url");
            // One item with a bad address fails the whole feed; it is not merely skipped.
            if (!UpdateSafety::isUpdateAddress(result.url))
                throw UpdateError(UpdateError::Code::feedUnreadable, "an archive address that is not https");
            // The length is read as signed and checked before the cast, so -1 cannot turn into
            // 2^64-1.
            const std::int64_t length = item.int64("length");
            if (length < 0)
                throw UpdateError(UpdateError::Code::feedUnreadable, "a negative archive length");
            result.length = static_cast<std::uint64_t>(length);
            result.signature =
                decoded(item.string("signature"), UpdateError::Code::feedUnreadable, "a signature");
            return result;
        });
    } catch (const json::JsonError& error) {
        throw UpdateError(UpdateError::Code::feedUnreadable, error.what());
    }
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = numbers(a);
    const auto right = numbers(b);
    // A side that is not a version loses. If only the left side parses, the result is 1; if
    // neither parses, the result is 0.
    if (!left || !right)
        return left ? 1 : (right ? -1 : 0);
    // The shorter list is padded with zeros. "1.4" against "1.4.0" gives 0; "1.4" against "1.4.1"
    // gives -1 at the third number (0 < 1).
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t l = i < left->size() ? (*left)[i] : 0;
        const std::uint64_t r = i < right->size() ? (*right)[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view currentVersion) {
    const UpdateItem* best = nullptr;
    for (const UpdateItem& item : items) {
        // Items not newer than the running version are skipped. Among the newer ones, an item
        // replaces the best only when strictly newer, so of two equal versions the first in feed
        // order wins.
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (best == nullptr || compareVersions(item.version, best->version) > 0)
            best = &item;
    }
    if (best == nullptr)
        return std::nullopt;
    // The chosen item is returned as a copy, so the result does not depend on `items` staying
    // alive.
    return *best;
}

} // namespace nuvel::UpdateFeed
