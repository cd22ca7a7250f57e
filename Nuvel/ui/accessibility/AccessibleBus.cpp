/*
 * Names the bus paths under which the toolkit's bridge serves accessible objects, marshals an
 * object reference, and sends name, description and value changes itself on the bridge's
 * connection. tellPropertyChange filters by event type, connection and object, then chooses each
 * signal's kind and value; send wraps them in the bridge's event layout.
 */
#include "Nuvel/ui/accessibility/AccessibleBus.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QVariant>

namespace nuvel {

namespace accessible_bus {

QString connectionName() {
    return QStringLiteral("a11y");
}

QString objectsPath() {
    return QStringLiteral("/org/a11y/atspi/accessible");
}

QString rootPath() {
    return QStringLiteral("/org/a11y/atspi/accessible/root");
}

// No object, or an invalid one, gets the null path, and the application gets the root; any other
// object is named by its decimal unique id, e.g. 42 gives .../accessible/42.
QString pathOf(QAccessibleInterface* object) {
    if (object == nullptr || !object->isValid())
        return QStringLiteral("/org/a11y/atspi/null");
    if (object->role() == QAccessible::Application)
        return rootPath();
    return objectsPath() + QLatin1Char('/') + QString::number(QAccessible::uniqueId(object));
}

// One structure of service then path, signature (so); operator>> reads it back in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace accessible_bus

namespace {

// Sends the object event `signal` of `object`, of kind `kind` with `value`, as the bridge sends
// its events: the kind, two details, the value and the application's reference.
void send(const QDBusConnection& bus, QAccessibleInterface* object, const QString& signal,
          const QString& kind, const QVariant& value) {
    // Registers the reference type once, on the first send, before any message carries it.
    static const bool registered = [] {
        qDBusRegisterMetaType<accessible_bus::ObjectReference>();
        return true;
    }();
    (void)registered;
    QDBusMessage message = QDBusMessage::createSignal(accessible_bus::pathOf(object),
                                                      QStringLiteral("org.a11y.atspi.Event.Object"), signal);
    // The two integer details stay zero; the value is boxed in a variant.
    message.setArguments({kind, 0, 0, QVariant::fromValue(QDBusVariant(value)),
                          QVariant::fromValue(accessible_bus::ObjectReference{
                              bus.baseService(), QDBusObjectPath(accessible_bus::rootPath())})});
    bus.send(message);
}

} // namespace

bool tellPropertyChange(QAccessibleEvent& event) {
    const QAccessible::Event type = event.type();
    if (type != QAccessible::NameChanged && type != QAccessible::DescriptionChanged &&
        type != QAccessible::ValueChanged)
        return false;
    // Looks up the bridge's named connection without opening one; while it is not connected, false
    // leaves the event to the bridge.
    const QDBusConnection bus(accessible_bus::connectionName());
    if (!bus.isConnected())
        return false;
    QAccessibleInterface* object = event.accessibleInterface();
    // An object that is gone counts as told, so nothing is sent for it.
    if (object == nullptr || !object->isValid())
        return true;
    const QString change = QStringLiteral("PropertyChange");
    if (type == QAccessible::NameChanged) {
        send(bus, object, change, QStringLiteral("accessible-name"), object->text(QAccessible::Name));
    } else if (type == QAccessible::DescriptionChanged) {
        send(bus, object, change, QStringLiteral("accessible-description"),
             object->text(QAccessible::Description));
    } else if (const QAccessibleValueInterface* value = object->valueInterface()) {
        send(bus, object, change, QStringLiteral("accessible-value"), value->currentValue().toDouble());
    } else if (object->role() == QAccessible::ComboBox) {
        // Without a value interface only a combo box sends anything, its name and then a selection
        // change; any other object sends nothing yet still counts as told.
        send(bus, object, change, QStringLiteral("accessible-name"), object->text(QAccessible::Name));
        send(bus, object, QStringLiteral("SelectionChanged"), QString(), 0);
    }
    return true;
}

} // namespace nuvel
