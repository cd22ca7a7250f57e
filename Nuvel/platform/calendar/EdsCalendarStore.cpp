// No Qt here: GLib's headers clash with Qt's keywords.
#include "Nuvel/platform/calendar/EdsCalendarStore.hpp"

#include "Nuvel/platform/calendar/EdsEventReading.hpp"
#include "Nuvel/platform/calendar/GlibWorker.hpp"

#include <cmath>
#include <ctime>
#include <libecal/libecal.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace nuvel {
namespace {

// The bus name registryServiceRuns asks the session bus about; e_source_registry_new can finish
// with a registry even when nothing owns this name.
constexpr const char* registryBusName = "org.gnome.evolution.dataserver.Sources5";
// How long a calendar's backend may take to come up before that calendar is left out.
constexpr guint32 calendarConnectSeconds = 5;
// The timeout of the one synchronous bus call in registryServiceRuns; a bus that does not answer
// within it counts as no registry service.
constexpr int busCallMilliseconds = 5000;

// The outcome of an asynchronous GLib call, filled in by its callback on the worker.
template <class T> struct Pending {
    T* value = nullptr;
    // Set by the callback after value; iterateUntil runs the worker's loop until this is true, so
    // value is read only once the call has finished, and stays null if it failed.
    bool done = false;
};

// The UID is the key of Connection::calendars and tags each event read from that calendar.
std::string sourceUID(ESource* source) {
    return e_source_get_uid(source);
}

} // namespace

// Holds every GLib object on the worker thread; the only state shared with other threads is
// handler, under handlerLock. Signals are connected with this Connection as user data, so each
// release disconnects by that data before unreferencing.
struct EdsCalendarStore::Connection {
    struct Calendar {
        ECalClient* client = nullptr;
        ECalClientView* view = nullptr;
        // Set by onBackendDied; the next connectCalendars drops this calendar and connects it
        // anew.
        bool backendDied = false;
    };

    // Runs a GLib loop on its own thread; the public methods reach the fields below only through
    // its call and post.
    GlibWorker worker;
    // Worker thread only.
    ESourceRegistry* registry = nullptr;
    std::map<std::string, Calendar> calendars;
    // Read by connectCalendars, so a calendar connected while watching is on gets its view at
    // once.
    bool watching = false;

    // observeChanges replaces handler on the caller's thread while changed runs it on the worker.
    std::mutex handlerLock;
    std::function<void()> handler;

    // The cleanup goes through worker.stop because the fields it touches belong to the worker
    // thread; views and clients are released before the registry, and every handler pointing at
    // this Connection is disconnected.
    ~Connection() {
        worker.stop([this] {
            for (auto& [uid, calendar] : calendars)
                release(calendar);
            calendars.clear();
            if (registry != nullptr) {
                g_signal_handlers_disconnect_by_data(registry, this);
                g_object_unref(registry);
                registry = nullptr;
            }
        });
    }

    // Runs the handler on the worker thread while holding the lock, so a replacement in
    // observeChanges waits for a running call to end.
    void changed() {
        std::lock_guard guard(handlerLock);
        if (handler)
            handler();
    }

    // Only sources with a calendar extension count: adding or disabling a mail account, for
    // instance, does not call the handler.
    static void onRegistryChange(ESourceRegistry*, ESource* source, gpointer self) {
        if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
            static_cast<Connection*>(self)->changed();
    }
    static void onViewChange(ECalClientView*, gpointer, gpointer self) {
        static_cast<Connection*>(self)->changed();
    }
    // Only marks the calendar; the dead client is released at the next connectCalendars, which the
    // handler's reaction is expected to bring about.
    static void onBackendDied(EClient* client, gpointer self) {
        auto* connection = static_cast<Connection*>(self);
        for (auto& [uid, calendar] : connection->calendars)
            if (E_CLIENT(calendar.client) == client)
                calendar.backendDied = true;
        connection->changed();
    }

    // The registry, connected and with its service on the bus; null when there is none.
    ESourceRegistry* ensureRegistry() {
        // Once found, the registry is kept for the life of the Connection and not checked again.
        if (registry != nullptr)
            return registry;
        // Lives on this frame, which iterateUntil keeps running until the callback has written to
        // it.
        Pending<ESourceRegistry> pending;
        e_source_registry_new(
            nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending<ESourceRegistry>*>(data);
                p->value = e_source_registry_new_finish(result, nullptr);
                p->done = true;
            },
            &pending);
        worker.iterateUntil([&] { return pending.done; });
        if (pending.value == nullptr)
            return nullptr;
        // Without the registry service the connection still "succeeds": ask the bus itself.
        if (!registryServiceRuns()) {
            // Nothing is kept, so the next call tries again from the start.
            g_object_unref(pending.value);
            return nullptr;
        }
        registry = pending.value;
        // Connected only once the registry is kept, so onRegistryChange never sees a registry that
        // was given up.
        for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"})
            g_signal_connect(registry, signal, G_CALLBACK(&Connection::onRegistryChange), this);
        return registry;
    }

    static bool registryServiceRuns() {
        // No session bus means no registry service.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr)
            return false;
        // A null reply covers both a bus error and the timeout.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", registryBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            busCallMilliseconds, nullptr, nullptr);
        g_object_unref(bus);
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // The view is stopped before it is unreferenced, and signals on view and client are cut first,
    // so no callback can reach this Connection after it is freed.
    void release(Calendar& calendar) {
        if (calendar.view != nullptr) {
            g_signal_handlers_disconnect_by_data(calendar.view, this);
            e_cal_client_view_stop(calendar.view, nullptr);
            g_object_unref(calendar.view);
            calendar.view = nullptr;
        }
        if (calendar.client != nullptr) {
            g_signal_handlers_disconnect_by_data(calendar.client, this);
            g_object_unref(calendar.client);
            calendar.client = nullptr;
        }
    }

    // The enabled calendars, each connected when it can be; those that cannot are left out
    // this time. Calendars that went away are forgotten.
    std::vector<std::pair<std::string, Calendar*>> connectCalendars() {
        std::vector<std::pair<std::string, Calendar*>> connected;
        // Holds references to the sources, released at the end of the function.
        GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
        std::set<std::string> enabled;
        for (GList* item = sources; item != nullptr; item = item->next)
            enabled.insert(sourceUID(E_SOURCE(item->data)));
        // Drops calendars that were removed, disabled or whose backend died before connecting; a
        // calendar with a dead backend is thus erased here and gets a fresh client in the loop
        // below.
        for (auto it = calendars.begin(); it != calendars.end();) {
            if (!enabled.contains(it->first) || it->second.backendDied) {
                release(it->second);
                it = calendars.erase(it);
            } else {
                ++it;
            }
        }
        for (GList* item = sources; item != nullptr; item = item->next) {
            ESource* source = E_SOURCE(item->data);
            const std::string uid = sourceUID(source);
            // operator[] inserts an empty Calendar for a UID seen for the first time; it is erased
            // again if its connection fails.
            Calendar& calendar = calendars[uid];
            if (calendar.client == nullptr)
                calendar.client = connect(source);
            if (calendar.client == nullptr) {
                calendars.erase(uid);
                continue;
            }
            if (watching)
                watch(calendar);
            // The pointer into the map stays valid while other entries are added; only this same
            // entry is ever erased within the loop, before it would be listed.
            connected.emplace_back(uid, &calendar);
        }
        g_list_free_full(sources, g_object_unref);
        return connected;
    }

    // Waits on the worker's loop up to calendarConnectSeconds; a calendar that fails or takes
    // longer yields null and is left out by the caller.
    ECalClient* connect(ESource* source) {
        Pending<EClient> pending;
        e_cal_client_connect(
            source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, calendarConnectSeconds, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending<EClient>*>(data);
                p->value = e_cal_client_connect_finish(result, nullptr);
                p->done = true;
            },
            &pending);
        worker.iterateUntil([&] { return pending.done; });
        if (pending.value == nullptr)
            return nullptr;
        ECalClient* client = E_CAL_CLIENT(pending.value);
        e_cal_client_set_default_timezone(client, eds::localTimezone());
        g_signal_connect(client, "backend-died", G_CALLBACK(&Connection::onBackendDied), this);
        return client;
    }

    // Does nothing if the calendar already has a view; a failed view leaves it unwatched until the
    // next connectCalendars.
    void watch(Calendar& calendar) {
        if (calendar.view != nullptr)
            return;
        ECalClientView* view = nullptr;
        if (!e_cal_client_get_view_sync(calendar.client, "#t", &view, nullptr, nullptr) || view == nullptr)
            return;
        // Only later changes: the objects already there were read with the events.
        e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
        // A one-node list naming only the UID field, so notifications carry no more than which
        // objects changed.
        GSList uidOnly = {const_cast<char*>("UID"), nullptr};
        e_cal_client_view_set_fields_of_interest(view, &uidOnly, nullptr);
        for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
            g_signal_connect(view, signal, G_CALLBACK(&Connection::onViewChange), this);
        e_cal_client_view_start(view, nullptr);
        calendar.view = view;
    }

    // Turning off stops and drops the views but keeps the clients; turning on connects the
    // calendars, which attaches a view to each because watching is now set.
    void setWatching(bool on) {
        watching = on;
        if (!on) {
            for (auto& [uid, calendar] : calendars)
                if (calendar.view != nullptr) {
                    g_signal_handlers_disconnect_by_data(calendar.view, this);
                    e_cal_client_view_stop(calendar.view, nullptr);
                    g_object_unref(calendar.view);
                    calendar.view = nullptr;
                }
            return;
        }
        if (ensureRegistry() != nullptr)
            connectCalendars();
    }

    // The user's own addresses: those of the mail identities and those the calendars name.
    std::set<std::string> ownAddresses(const std::vector<std::pair<std::string, Calendar*>>& connected) {
        std::set<std::string> addresses;
        GList* identities = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList* item = identities; item != nullptr; item = item->next) {
            auto* identity = static_cast<ESourceMailIdentity*>(
                e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            if (const char* address = e_source_mail_identity_get_address(identity);
                address != nullptr && *address)
                addresses.insert(eds::comparableAddress(address));
        }
        g_list_free_full(identities, g_object_unref);
        for (const auto& [uid, calendar] : connected) {
            gchar* address = nullptr;
            if (e_client_get_backend_property_sync(E_CLIENT(calendar->client),
                                                   E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address,
                                                   nullptr, nullptr) &&
                address != nullptr && *address != '\0')
                addresses.insert(eds::comparableAddress(address));
            // g_free accepts null, so the address is freed on every path, including a failed
            // property read.
            g_free(address);
        }
        return addresses;
    }

    // Throws when there is no registry service; a calendar that cannot be connected is only left
    // out.
    std::vector<CalendarStoreEvent> read(Date from, Date to) {
        if (ensureRegistry() == nullptr)
            throw CalendarStoreError("the calendar service is not running");
        const auto connected = connectCalendars();
        struct Collect {
            std::vector<CalendarStoreEvent> events;
            const std::string* sourceUID = nullptr;
            std::set<std::string> ownAddresses;
        } collect;
        collect.ownAddresses = ownAddresses(connected);
        // The window is widened to whole seconds: from 10.4 to 20.6 becomes 10 to 21.
        const auto start = static_cast<time_t>(std::floor(from.unixSeconds()));
        const auto end = static_cast<time_t>(std::ceil(to.unixSeconds()));
        for (const auto& [uid, calendar] : connected) {
            // Set before each calendar so the callback tags occurrences with it; it points into
            // connected, which outlives the loop.
            collect.sourceUID = &uid;
            e_cal_client_generate_instances_sync(
                calendar->client, start, end, nullptr,
                [](ICalComponent* component, ICalTime* instanceStart, ICalTime* instanceEnd, gpointer data,
                   GCancellable*, GError**) -> gboolean {
                    auto* c = static_cast<Collect*>(data);
                    // The count before the push serves as the new event's running index across all
                    // calendars.
                    c->events.push_back(eds::readOccurrence(component, instanceStart, instanceEnd,
                                                            *c->sourceUID, c->ownAddresses,
                                                            c->events.size()));
                    // Returning TRUE lets the generation go on to the next occurrence.
                    return TRUE;
                },
                &collect);
        }
        return std::move(collect.events);
    }
};

EdsCalendarStore::EdsCalendarStore() : connection_(std::make_unique<Connection>()) {}

// Clearing the handler first means no change is reported during teardown, and the posted
// setWatching(false) runs before the destructor stops the worker.
EdsCalendarStore::~EdsCalendarStore() {
    observeChanges({});
    connection_.reset();
}

CalendarAuthorization EdsCalendarStore::authorizationStatus() {
    try {
        // Full access is reported exactly when a registry with its service on the bus can be had;
        // a stopped worker reads as denied.
        return connection_->worker.call([this] {
            return connection_->ensureRegistry() != nullptr ? CalendarAuthorization::fullAccess
                                                            : CalendarAuthorization::denied;
        });
    } catch (const GlibWorker::Stopped&) {
        return CalendarAuthorization::denied;
    }
}

// There is no prompt to show: asking for access is the same check as the status.
bool EdsCalendarStore::requestFullAccess() {
    return authorizationStatus() == CalendarAuthorization::fullAccess;
}

std::vector<CalendarStoreEvent> EdsCalendarStore::events(Date start, Date end) {
    try {
        // A stopped worker becomes CalendarStoreError, the same type read throws when the service
        // is missing.
        return connection_->worker.call([this, start, end] { return connection_->read(start, end); });
    } catch (const GlibWorker::Stopped&) {
        throw CalendarStoreError("the calendar store is closed");
    }
}

void EdsCalendarStore::observeChanges(std::function<void()> handler) {
    // An empty handler turns watching off.
    const bool on = static_cast<bool>(handler);
    {
        std::lock_guard guard(connection_->handlerLock);
        connection_->handler = std::move(handler);
    }
    try {
        Connection* connection = connection_.get();
        // Posted rather than called, so the caller does not wait for views to be set up on the
        // worker.
        connection_->worker.post([connection, on] { connection->setWatching(on); });
    } catch (const GlibWorker::Stopped&) {
        // Closing: nothing is watched any more.
    }
}

} // namespace nuvel
