/*
 * Loads the archive module at most once per process and hands each unpack to the function it
 * returns. A failed load is kept, and every later call throws an install error that repeats its
 * reason.
 */
#include "Nuvel/platform/system/ArchiveModule.hpp"

#include "Nuvel/platform/archive/UpdateArchive.hpp"
#include "Nuvel/platform/system/ProgramModule.hpp"
#include "Nuvel/platform/system/UpdateFeed.hpp"

#include <mutex>
#include <string>

namespace nuvel {

namespace {

using UpdateArchive::Unpack;

struct Loaded {
    Unpack unpack = nullptr;
    std::string failure;
};

Loaded load() {
    ProgramModuleEntry entry = loadProgramModule("nuvel-archive.so", "nuvel_update_unpack");
    if (entry.symbol == nullptr)
        return {nullptr, entry.failure};
    // The exported symbol is a factory taking the interface number; a null result means the module
    // was built against another interface.
    Unpack unpack = reinterpret_cast<Unpack (*)(int)>(entry.symbol)(archiveModuleInterface);
    if (unpack == nullptr)
        return {nullptr, "nuvel-archive.so belongs to another build of the program"};
    return {unpack, {}};
}

} // namespace

void unpackWithArchiveModule(const std::filesystem::path& archive, const std::filesystem::path& destination) {
    // `call_once` runs `load` once even with concurrent callers; a failure is cached and never
    // retried.
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (loaded.unpack == nullptr)
        throw UpdateError(UpdateError::Code::install, "update archives: " + loaded.failure);
    loaded.unpack(archive, destination);
}

} // namespace nuvel
