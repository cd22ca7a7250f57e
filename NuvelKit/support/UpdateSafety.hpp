#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvel {

// The configuration an updater may run under: a signed HTTPS feed, a well-formed Ed25519
// public key, signatures checked before anything is unpacked, and no silent installation; and
// where the links of what it unpacks may lead.
namespace UpdateSafety {

struct Configuration {
    std::optional<std::string> feedURL;     // "SUFeedURL"
    std::optional<std::string> publicEDKey; // "SUPublicEDKey"
    bool requireSignedFeed = false;         // "SURequireSignedFeed"
    bool verifyBeforeExtraction = false;    // "SUVerifyUpdateBeforeExtraction"
    bool automaticallyUpdate = true;        // "SUAutomaticallyUpdate"
    bool updatesEnabled = false;            // "NuvelEnableUpdates" is exactly "YES"
    bool allowsAutomaticUpdates = true;     // "SUAllowsAutomaticUpdates"
};

// An address the updater may fetch from (the feed and each release's archive): https with a
// host, or plain http to this machine only (a local test server), as the service clients take
// it; no user, password or fragment, no "$" or white space. A file:// or other scheme is refused.
bool isUpdateAddress(std::string_view address);

// True only when every rule holds; the rules are tried in order and the first that fails
// decides.
bool validate(const Configuration& configuration);

// Whether the symbolic link `link`, found in the folder `top` (a real path), ends inside `top`
// whatever `top` is called and wherever it lies. Its own text must not be absolute nor climb with
// ".." above `top`, taken from the folder that holds the link; and followed as the file system
// follows it, through every link on its way as far as the path exists, no step may climb above
// `top` either, so a link to something missing is judged by where it leads. A loop, or a link
// that cannot be read, does not end inside.
bool linkEndsInside(const std::filesystem::path& link, const std::filesystem::path& top);

// Whether the path `steps`, followed by its text alone from a folder `depth` levels below a top,
// stays at or below that top: no absolute text, and no `..` that climbs above it.
bool staysBelowTop(const std::filesystem::path& steps, std::ptrdiff_t depth);

} // namespace UpdateSafety

} // namespace nuvel
