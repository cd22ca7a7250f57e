/*
 * Finds what the desktop knows about an application: its desktop entry (display name and icon) and
 * whether a process of the current user runs it. `findDesktopEntry` locates `<id>.desktop` in the
 * standard applications directories, and `parseDesktopEntry` reads the name, localized where it
 * can be, and the Icon key from the `[Desktop Entry]` group. `desktopApplications` packs two
 * callbacks for the meeting prompts: one says whether an application runs and under which icon ID
 * and name, and the other turns an ID into an icon.
 */
#include "Nuvel/ui/prompts/DesktopApplications.hpp"

#include "Nuvel/platform/system/RunningApplications.hpp"
#include "Nuvel/platform/system/WindowThreadRefusal.hpp"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>
#include <unistd.h>

namespace nuvel {

namespace {

// The process scan is checked as blocking work before it starts. It looks only at the current
// user's processes, and the first one with a matching bundle ID wins.
std::optional<RunningApplication> runningApplication(const std::string& bundleID) {
    checkBlockingWorkAllowed("the scan for a running application", "scan the processes");
    ProcessScanner scanner;
    for (RunningApplication& application : scanner.runningApplications(::getuid()))
        if (application.bundleID == bundleID)
            return std::move(application);
    return std::nullopt;
}

// Prefers the running process's own desktop ID. If that ID is missing or has no entry, the bundle
// ID itself is tried as a desktop ID.
std::optional<DesktopEntry> entryFor(const std::string& bundleID,
                                     const std::optional<RunningApplication>& running) {
    if (running && running->desktopID)
        if (auto entry = findDesktopEntry(QString::fromStdString(*running->desktopID)))
            return entry;
    return findDesktopEntry(QString::fromStdString(bundleID));
}

// An empty Icon gives a null icon. An absolute path is used only if the file exists. Any other
// value is looked up by name in the icon theme.
QIcon iconOf(const DesktopEntry& entry) {
    if (entry.icon.isEmpty())
        return {};
    if (QFileInfo(entry.icon).isAbsolute())
        return QFileInfo::exists(entry.icon) ? QIcon(entry.icon) : QIcon();
    return QIcon::fromTheme(entry.icon);
}

} // namespace

// A trailing ".desktop" (8 characters) is chopped because `findDesktopEntry` appends it:
// "org.example.App.desktop" becomes "org.example.App". A missing entry or a null icon gives
// nullopt.
std::optional<QIcon> applicationIcon(const std::optional<std::string>& bundleID) {
    if (!bundleID || bundleID->empty())
        return std::nullopt;
    QString id = QString::fromStdString(*bundleID);
    if (id.endsWith(QStringLiteral(".desktop")))
        id.chop(8);
    const std::optional<DesktopEntry> entry = findDesktopEntry(id);
    if (!entry)
        return std::nullopt;
    QIcon icon = iconOf(*entry);
    if (icon.isNull())
        return std::nullopt;
    return icon;
}

// Reads only the first `[Desktop Entry]` group and stops at the next group header after it.
// Comment lines are skipped, and so are lines with no '=' or with '=' first. A later duplicate key
// overrides an earlier one. Names are chosen in the order Name[ll_CC], Name[ll], Name: for "de_DE"
// that is Name[de_DE], then Name[de], then Name. Without a non-empty Name there is no entry.
std::optional<DesktopEntry> parseDesktopEntry(const QString& text, const QString& language) {
    const QString shortLanguage = language.section(QLatin1Char('_'), 0, 0);
    bool inGroup = false;
    bool found = false;
    QString name, localizedName, shortName, icon;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (inGroup)
                break;
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QStringLiteral("Name")) {
            name = value;
            found = true;
        } else if (!language.isEmpty() && key == QStringLiteral("Name[%1]").arg(language)) {
            localizedName = value;
        } else if (!shortLanguage.isEmpty() && key == QStringLiteral("Name[%1]").arg(shortLanguage)) {
            shortName = value;
        } else if (key == QStringLiteral("Icon")) {
            icon = value;
        }
    }
    if (!found || name.isEmpty())
        return std::nullopt;
    const QString shown =
        !localizedName.isEmpty() ? localizedName : (!shortName.isEmpty() ? shortName : name);
    return DesktopEntry{shown, icon};
}

// An empty ID, or one containing '/', is refused before the lookup. At most 1 MiB (1 << 20 bytes)
// of the file is read, and the locale name, such as "de_DE", picks the localized name.
std::optional<DesktopEntry> findDesktopEntry(const QString& desktopID) {
    if (desktopID.isEmpty() || desktopID.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopID + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseDesktopEntry(QString::fromUtf8(file.read(1 << 20)), QLocale().name());
}

MeetingPrompts::Applications desktopApplications() {
    MeetingPrompts::Applications applications;
    // The icon ID defaults to the bundle ID. It is replaced by the process's desktop ID only when
    // that ID has an entry, so the icon callback can find it later. The name stays default when no
    // entry is found.
    applications.running = [](const std::string& bundleID) -> std::optional<MeetingPrompts::Running> {
        const std::optional<RunningApplication> running = runningApplication(bundleID);
        if (!running)
            return std::nullopt;
        MeetingPrompts::Running shown;
        shown.iconID = bundleID;
        if (running->desktopID && findDesktopEntry(QString::fromStdString(*running->desktopID)))
            shown.iconID = *running->desktopID;
        if (auto entry = entryFor(bundleID, running))
            shown.name = entry->name;
        return shown;
    };
    // Returns an empty icon when the ID has no desktop entry.
    applications.icon = [](const std::string& id) -> QIcon {
        const std::optional<DesktopEntry> entry = findDesktopEntry(QString::fromStdString(id));
        return entry ? iconOf(*entry) : QIcon();
    };
    return applications;
}

} // namespace nuvel
