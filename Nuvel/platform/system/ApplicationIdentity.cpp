/*
 * Names the application a Linux process belongs to in the bundle-style form that detection uses.
 * `identityFromControlGroup` picks the systemd path out of a process's cgroup text. It walks that
 * path from the innermost unit outward, and `identityFromUnit` decodes the first application unit
 * into a Flatpak or desktop id. `bundleIDFor` then looks these ids and the executable name up in
 * the table through `knownBy`. It tries the Flatpak id first, then the desktop id, then the
 * executable, and falls back to the raw ids.
 */
#include "Nuvel/platform/system/ApplicationIdentity.hpp"

#include "NuvelKit/support/Bytes.hpp"

#include <vector>

namespace nuvel {
namespace {

// One row of the table: the identifier detection uses, and every Flatpak id, desktop id and
// executable name that maps to it.
struct KnownApplication {
    std::string_view bundleID;
    std::vector<std::string_view> flatpakIDs;
    std::vector<std::string_view> desktopIDs;
    std::vector<std::string_view> executables;
};

// The common meeting applications and browsers of Linux desktops.
const std::vector<KnownApplication>& knownApplications() {
    // A function-local static, built once on the first call; C++ makes that initialization
    // thread-safe.
    static const std::vector<KnownApplication> table{
        {"us.zoom.Zoom", {"us.zoom.Zoom"}, {"Zoom", "zoom", "us.zoom.Zoom"}, {"zoom", "ZoomLauncher"}},
        {"com.microsoft.teams",
         {"com.microsoft.Teams", "com.github.IsmaelMartinez.teams_for_linux"},
         {"teams", "teams-insiders", "teams-for-linux", "com.microsoft.Teams",
          "com.github.IsmaelMartinez.teams_for_linux"},
         {"teams", "teams-insiders", "teams-for-linux"}},
        {"com.cisco.webex", {}, {"webex", "Webex"}, {"CiscoCollabHost", "webex"}},
        {"com.tinyspeck.slackmacgap", {"com.slack.Slack"}, {"slack", "com.slack.Slack"}, {"slack"}},
        {"com.google.Chrome",
         {"com.google.Chrome"},
         {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "com.google.Chrome"},
         {"chrome", "google-chrome"}},
        // Chromium has no prefix of its own in the detection tables: it counts as a Chrome.
        {"com.google.Chrome.Chromium",
         {"org.chromium.Chromium"},
         {"chromium", "chromium-browser", "org.chromium.Chromium"},
         {"chromium", "chromium-browser"}},
        {"org.mozilla.firefox",
         {"org.mozilla.firefox"},
         {"firefox", "firefox-esr", "org.mozilla.firefox"},
         {"firefox", "firefox-esr", "firefox-bin"}},
        {"com.microsoft.edgemac",
         {"com.microsoft.Edge"},
         {"microsoft-edge", "com.microsoft.Edge"},
         {"msedge", "microsoft-edge"}},
        {"com.brave.Browser",
         {"com.brave.Browser"},
         {"brave-browser", "com.brave.Browser"},
         {"brave", "brave-browser"}},
        {"com.vivaldi.Vivaldi",
         {"com.vivaldi.Vivaldi"},
         {"vivaldi-stable", "com.vivaldi.Vivaldi"},
         {"vivaldi-bin", "vivaldi"}},
        {"com.operasoftware.Opera", {"com.opera.Opera"}, {"opera", "com.opera.Opera"}, {"opera"}},
    };
    return table;
}

// `member` is a pointer to one of the three name lists. The first row in table order whose list
// holds `name` exactly wins. An empty name never matches.
template <class Member> std::optional<std::string> knownBy(Member member, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    for (const auto& known : knownApplications())
        for (std::string_view candidate : known.*member)
            if (candidate == name)
                return std::string(known.bundleID);
    return std::nullopt;
}

// Undoes systemd's unit-name escaping ("\x2d" for "-").
std::string unescapeUnitName(std::string_view text) {
    const auto hex = hexValue;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs four characters: a backslash, 'x' and two hex digits. The `>= 0` checks
        // treat a negative `hexValue` as "not a hex digit". "\x2d" gives 2*16+13 = 45, which is
        // '-'. An incomplete or invalid escape is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
            // Skips the 'x' and the two digits; the loop's own ++i passes the last one.
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One unit name of a control group path; true when it is an application's unit.
bool identityFromUnit(std::string_view unit, ApplicationIdentity& identity) {
    if (!unit.starts_with("app-"))
        return false;
    std::string_view rest = unit.substr(4);
    // Trace: "app-flatpak-us.zoom.Zoom-12345.scope" leaves "flatpak-us.zoom.Zoom-12345", then
    // "flatpak-us.zoom.Zoom" once the text after the last dash is dropped.
    if (rest.ends_with(".scope")) {
        rest.remove_suffix(6);
        auto dash = rest.rfind('-'); // the random part
        // A scope must end in a non-empty random part after its last dash.
        if (dash == std::string_view::npos || dash + 1 == rest.size())
            return false;
        rest = rest.substr(0, dash);
    } else if (rest.ends_with(".service")) {
        rest.remove_suffix(8);
        if (auto at = rest.find('@'); at != std::string_view::npos)
            rest = rest.substr(0, at);
    } else {
        return false;
    }
    std::string_view launcher;
    // Any dash splits off a launcher, so "flatpak-us.zoom.Zoom" becomes launcher "flatpak" and id
    // "us.zoom.Zoom". With no dash, the whole text is the id.
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        launcher = rest.substr(0, dash);
        rest = rest.substr(dash + 1);
    }
    // Unescaping comes after the split, so an escaped "\x2d" inside an id is not taken for a
    // separator.
    std::string id = unescapeUnitName(rest);
    if (id.ends_with(".desktop"))
        id.resize(id.size() - 8);
    if (id.empty())
        return false;
    // Any launcher other than "flatpak", or none at all, makes the id a desktop id.
    if (launcher == "flatpak")
        identity.flatpakID = std::move(id);
    else
        identity.desktopID = std::move(id);
    return true;
}

} // namespace

ApplicationIdentity identityFromControlGroup(std::string_view text) {
    // The unified hierarchy ("0::/path") when present, else systemd's own ("N:name=systemd:/path").
    std::string_view path;
    bool unified = false;
    // Every line is scanned. A "0::" line wins over name=systemd lines in either order, and among
    // name=systemd lines the last one wins.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with("0::")) {
            path = line.substr(3);
            unified = true;
        } else if (!unified) {
            auto first = line.find(':');
            if (first != std::string_view::npos && line.substr(first + 1).starts_with("name=systemd:"))
                path = line.substr(first + 1 + 13);
        }
    }
    ApplicationIdentity identity;
    // Walks from the last path component toward the root, so the innermost application unit wins.
    // Components such as "app.slice" are skipped because they end in neither ".scope" nor
    // ".service".
    while (!path.empty()) {
        auto slash = path.rfind('/');
        std::string_view unit = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (identityFromUnit(unit, identity))
            break;
        // For "/a", rfind gives 0 and the path becomes empty, which ends the loop.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    }
    return identity;
}

std::optional<std::string> bundleIDFor(const ApplicationIdentity& identity) {
    // A sandbox names its application for certain, whatever the executable inside is called.
    if (identity.flatpakID && !identity.flatpakID->empty())
        return knownBy(&KnownApplication::flatpakIDs, *identity.flatpakID).value_or(*identity.flatpakID);
    if (identity.desktopID)
        if (auto known = knownBy(&KnownApplication::desktopIDs, *identity.desktopID))
            return known;
    // A program started from a terminal or another launcher shares its launcher's desktop id:
    // its own executable tells more.
    if (auto known = knownBy(&KnownApplication::executables, identity.executable))
        return known;
    // An unknown desktop id is the last resort; an empty one gives none.
    if (identity.desktopID && !identity.desktopID->empty())
        return identity.desktopID;
    return std::nullopt;
}

} // namespace nuvel
