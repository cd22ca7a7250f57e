/*
 * Manages one XDG autostart entry in a given folder: status reports whether the entry exists and
 * is not hidden, registerItem writes a fresh entry whose Exec line starts the program, and
 * unregisterItem deletes it. The content is built in memory and written atomically with mode 0644,
 * after the folder is made owner-only.
 */
#include "Nuvel/platform/system/LoginItem.hpp"

#include "NuvelKit/support/Files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvel {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; such a path counts as
// not executable.
bool executable(const fs::path& program) {
    std::error_code error;
    return fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0;
}

// The value of `Hidden=` in the "[Desktop Entry]" group is "true".
bool hidden(const fs::path& entry) {
    std::ifstream in(entry);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        // A group header switches the scan, so only keys under [Desktop Entry] count and a Hidden
        // key in another group is ignored.
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Spaces are trimmed only beside the equals sign: "Hidden = true" gives key Hidden and
        // value true, while "true " with a trailing space is not hidden.
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        // The first Hidden key decides; a later duplicate is never read.
        if (key == "Hidden")
            return value == "true";
    }
    // No file, an unreadable file or no Hidden key all count as not hidden.
    return false;
}

} // namespace

LoginItem::LoginItem(fs::path autostartFolder, fs::path program)
    : folder_(std::move(autostartFolder)), program_(std::move(program)) {}

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; with no HOME
// either, the folder is /.config/autostart.
fs::path LoginItem::standardFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && fs::path(config).is_absolute())
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

LoginItem::Status LoginItem::status() const {
    std::error_code error;
    // A hidden entry falls through and reports like no entry, notRegistered or notFound;
    // requiresApproval is never returned here.
    if (fs::is_regular_file(entry(), error) && !hidden(entry()))
        return Status::enabled;
    return executable(program_) ? Status::notRegistered : Status::notFound;
}

// Each of " ` $ and backslash gets a backslash, and % is doubled; the second loop doubles every
// backslash. Example: /a$b%c gives "/a\$b%%c" after the first loop and "/a\\$b%%c" after the
// second.
std::string LoginItem::execValue(const fs::path& program) {
    std::string value = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            value += '\\';
        if (c == '%')
            value += '%';
        value += c;
    }
    value += '"';
    // A backslash in a desktop entry's string value is itself escaped once more.
    std::string escaped;
    for (char c : value) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void LoginItem::registerItem() {
    if (!executable(program_))
        throw fs::filesystem_error("not an executable program", program_,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Another user able to write here could plant an entry that runs at our next login.
    files::createOwnerOnlyDirectories(folder_);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Nuvel\n"
         << "Exec=" << execValue(program_) << "\n"
         << "Icon=nuvel\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const std::string content = text.str();
    const fs::path path = entry();
    // fchmod on the open descriptor sets 0644 whatever the umask, before any content is written.
    files::atomicWriteWith(path, [&](const files::FileDescriptor& file) {
        if (::fchmod(file.get(), 0644) != 0)
            files::throwErrno("fchmod", path, errno);
        file.writeAll(viewOf(content), path);
    });
}

void LoginItem::unregisterItem() {
    // The bool result of fs::remove is dropped, so a missing entry is no failure; other errors
    // throw.
    fs::remove(entry());
}

} // namespace nuvel
