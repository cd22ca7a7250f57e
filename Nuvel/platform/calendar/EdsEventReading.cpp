// No Qt here: GLib's headers clash with Qt's keywords.
#include "Nuvel/platform/calendar/EdsEventReading.hpp"

#include "NuvelKit/support/Time.hpp"

#include <cctype>
#include <ctime>

namespace nuvel::eds {
namespace {

// Keeps an absent libical string absent, so a missing field stays nullopt rather than becoming an
// empty string.
std::optional<std::string> text(const char* value) {
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// A UTC time is read in UTC; any other uses its own zone, and a time with no zone falls back to
// the wall clock's zone. The result is Unix seconds turned into a Date.
Date dateOf(ICalTime* time) {
    ICalTimezone* zone =
        i_cal_time_is_utc(time) ? i_cal_timezone_get_utc_timezone() : i_cal_time_get_timezone(time);
    if (zone == nullptr)
        zone = localTimezone(); // a floating time: the wall clock's
    return Date::fromUnix(static_cast<double>(i_cal_time_as_timet_with_zone(time, zone)));
}

std::optional<std::string> urlProperty(ICalComponent* component) {
    // Only the first URL property is read; its value is copied before the property is released.
    ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_URL_PROPERTY);
    if (property == nullptr)
        return std::nullopt;
    std::optional<std::string> value = text(i_cal_property_get_url(property));
    g_object_unref(property);
    return value;
}

CalendarStoreParticipant participant(ICalProperty* property, const char* address,
                                     const std::set<std::string>& ownAddresses) {
    CalendarStoreParticipant p;
    p.url = text(address);
    // The CN text is copied into the participant and then freed. With no CN, the name is left
    // unset.
    if (gchar* name = i_cal_property_get_parameter_as_string(property, "CN")) {
        p.name = std::string(name);
        g_free(name);
    }
    if (ICalParameter* status = i_cal_property_get_first_parameter(property, I_CAL_PARTSTAT_PARAMETER)) {
        // Only a PARTSTAT of DECLINED sets `declined`; with no PARTSTAT it keeps its default.
        p.declined = i_cal_parameter_get_partstat(status) == I_CAL_PARTSTAT_DECLINED;
        g_object_unref(status);
    }
    // A property without an address never counts as the user. Otherwise its comparable form is
    // looked up in `ownAddresses`.
    p.isCurrentUser = address != nullptr && ownAddresses.contains(comparableAddress(address));
    return p;
}

} // namespace

ICalTimezone* localTimezone() {
    // Worked out once, on the first call. A zone name of "UTC", or one libical has no built-in
    // zone for, gives the UTC zone.
    static ICalTimezone* zone = [] {
        const std::string name = systemTimeZoneName();
        ICalTimezone* found = name == "UTC" ? nullptr : i_cal_timezone_get_builtin_timezone(name.c_str());
        return found != nullptr ? found : i_cal_timezone_get_utc_timezone();
    }();
    return zone;
}

std::string comparableAddress(const char* calAddress) {
    std::string address(calAddress);
    if (address.size() >= 7 && g_ascii_strncasecmp(address.c_str(), "mailto:", 7) == 0)
        address.erase(0, 7);
    for (char& c : address)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return address;
}

CalendarStoreEvent readOccurrence(ICalComponent* component, ICalTime* start, ICalTime* end,
                                  const std::string& sourceUID, const std::set<std::string>& ownAddresses,
                                  std::size_t position) {
    CalendarStoreEvent event;
    const char* uid = i_cal_component_get_uid(component);
    // An empty or missing UID leaves `eventIdentifier` unset.
    if (uid != nullptr && *uid != '\0')
        event.eventIdentifier = sourceUID + "/" + uid;
    // Built from the position: calendar "work" at position 3 gives "work/#3".
    event.calendarItemIdentifier = sourceUID + "/#" + std::to_string(position);
    event.title = text(i_cal_component_get_summary(component));
    event.start = dateOf(start);
    event.end = dateOf(end);
    // A start written as a DATE value, with no time of day, marks the occurrence all-day.
    event.isAllDay = i_cal_time_is_date(start);
    event.isCanceled = i_cal_component_get_status(component) == I_CAL_STATUS_CANCELLED;
    event.location = text(i_cal_component_get_location(component));
    event.notes = text(i_cal_component_get_description(component));
    event.url = urlProperty(component);

    if (ICalProperty* organizer = i_cal_component_get_first_property(component, I_CAL_ORGANIZER_PROPERTY)) {
        event.organizer = participant(organizer, i_cal_property_get_organizer(organizer), ownAddresses);
        g_object_unref(organizer);
    }
    // Walks the component's own property cursor; each attendee is released once read.
    for (ICalProperty* attendee = i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY);
         attendee != nullptr;
         attendee = i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
        event.attendees.push_back(participant(attendee, i_cal_property_get_attendee(attendee), ownAddresses));
        g_object_unref(attendee);
    }
    return event;
}

} // namespace nuvel::eds
