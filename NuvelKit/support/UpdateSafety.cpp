#include "NuvelKit/support/UpdateSafety.hpp"

#include "NuvelKit/service/ServiceAddress.hpp"
#include "NuvelKit/support/Crypto.hpp"
#include "NuvelKit/support/Url.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <vector>

namespace nuvel::UpdateSafety {

namespace {

constexpr std::size_t ed25519PublicKeySize = 32;

bool keyIsCanonical(const std::string& key) {
    const std::optional<Bytes> decoded = base64Decode(key);
    if (!decoded || decoded->size() != ed25519PublicKeySize)
        return false;
    return base64Encode(*decoded) == key;
}

} // namespace

bool isUpdateAddress(std::string_view address) {
    if (address.find('$') != std::string_view::npos)
        return false;
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return std::isspace(c) != 0; }))
        return false;
    const std::optional<Url> url = Url::parse(address);
    if (!url || !url->host() || url->host()->empty())
        return false;
    const bool secure = url->scheme() == "https" || (url->scheme() == "http" && isLoopbackHost(*url->host()));
    return secure && !url->user() && !url->password() && !url->fragment();
}

bool validate(const Configuration& c) {
    if (!c.updatesEnabled || !c.feedURL)
        return false;
    if (!isUpdateAddress(*c.feedURL))
        return false;
    if (!c.publicEDKey || !keyIsCanonical(*c.publicEDKey))
        return false;
    if (!c.requireSignedFeed || !c.verifyBeforeExtraction)
        return false;
    return !c.automaticallyUpdate && !c.allowsAutomaticUpdates;
}

bool staysBelowTop(const std::filesystem::path& steps, std::ptrdiff_t depth) {
    if (steps.has_root_path())
        return false;
    for (const std::filesystem::path& step : steps) {
        if (step == "..")
            --depth;
        else if (step != "." && !step.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

bool linkEndsInside(const std::filesystem::path& link, const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = link.parent_path().lexically_relative(top);
    if (folder.empty() || *folder.begin() == "..")
        return false;
    // Where the walk stands, as the real folders below `top` that lead there.
    std::vector<fs::path> at;
    for (const fs::path& step : folder)
        if (step != "." && !step.empty())
            at.push_back(step);

    // The link's own text first: followed lexically from the folder that holds it, it may not
    // climb above `top`. A text that climbs out and comes back in by the folder's own name ends
    // inside only while the folder bears that name, which an installation changes.
    fs::path text = fs::read_symlink(link, error);
    if (error || text.empty() || !staysBelowTop(text, std::ptrdiff_t(at.size())))
        return false;

    // Then the path as the file system follows it, every link on the way replaced by its text,
    // which may not climb above `top` either, as far as the path exists.
    std::deque<fs::path> pending(text.begin(), text.end());
    int links = 0;
    while (!pending.empty()) {
        const fs::path step = pending.front();
        pending.pop_front();
        if (step == "." || step.empty())
            continue;
        if (step == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        fs::path here = top;
        for (const fs::path& name : at)
            here /= name;
        here /= step;
        const fs::file_status status = fs::symlink_status(here, error);
        if (error || !fs::is_symlink(status)) {
            at.push_back(step); // a real file or folder, or nothing yet
            continue;
        }
        // The kernel's own limit on the links of one lookup; past it, a loop.
        if (++links > 40)
            return false;
        text = fs::read_symlink(here, error);
        if (error || text.empty() || text.has_root_path())
            return false;
        pending.insert(pending.begin(), text.begin(), text.end());
    }
    return true;
}

} // namespace nuvel::UpdateSafety
