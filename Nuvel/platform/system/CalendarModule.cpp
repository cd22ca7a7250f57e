/*
 * Loads the calendar module and asks its exported factory for a store, passing
 * `calendarModuleInterface`. A missing module or symbol gives null.
 */
#include "Nuvel/platform/system/CalendarModule.hpp"

#include "Nuvel/platform/system/ProgramModule.hpp"

namespace nuvel {

std::shared_ptr<CalendarStore> makeProgramCalendarStore() {
    ProgramModuleEntry entry = loadProgramModule("nuvel-calendar.so", "nuvel_calendar_store");
    if (entry.symbol == nullptr)
        return nullptr;
    CalendarStore* store = reinterpret_cast<CalendarStore* (*)(int)>(entry.symbol)(calendarModuleInterface);
    // A null from the factory yields a pointer that compares equal to null, just like a missing
    // module.
    return std::shared_ptr<CalendarStore>(store);
}

} // namespace nuvel
