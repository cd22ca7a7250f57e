/*
 * Finds the executable's folder through /proc/self/exe, opens the named library there with dlopen
 * and resolves one symbol. Each failure comes back as a message in the result instead of an
 * exception, and the handle is never closed.
 */
#include "Nuvel/platform/system/ProgramModule.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace nuvel {

ProgramModuleEntry loadProgramModule(const char* module, const char* entry) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {nullptr, "the program's own folder is unknown: " + error.message()};
    const std::filesystem::path file = program.parent_path() / module;
    // With RTLD_NOW every symbol is resolved during the load, so a missing dependency fails here
    // and not at a later call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return {nullptr, "cannot load " + file.string() + ": " + (why ? why : "unknown reason")};
    }
    void* symbol = ::dlsym(handle, entry);
    if (symbol == nullptr)
        return {nullptr, file.string() + " is not the module of this program"};
    return {symbol, {}};
}

} // namespace nuvel
