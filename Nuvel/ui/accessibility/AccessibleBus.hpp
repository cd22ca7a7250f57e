#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QString>

class QAccessibleEvent;
class QAccessibleInterface;

namespace nuvel {

// The accessibility bus as the toolkit's bridge uses it: the connection it names "a11y", where
// it serves the application at ".../root" and each other object at ".../<its id>".
namespace accessible_bus {

QString connectionName();
QString objectsPath();
QString rootPath();
// Where `object` is served; the bus's null object for none.
QString pathOf(QAccessibleInterface* object);

// A reference to an object on the bus: the connection that serves it and its path.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference);
const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference);

} // namespace accessible_bus

// Tells assistive tools of a change of an object's name, description or value with what it
// changed to: the new name or description as text, the new value as a number. The toolkit's
// bridge sends each such change with the object's own reference where the new text belongs,
// which a screen reader cannot say (Orca drops it as "bad content"), so these changes are sent
// here, on the bridge's connection and as the bridge would send them otherwise, and never reach
// the bridge. A choice without a value of its own (a combo box) tells its change as the bridge
// does, as a change of its name and of its selection. True when `event` was such a change and is
// told here, or was about an object that is gone; false for every other event, and while the
// bridge is not on the bus.
bool tellPropertyChange(QAccessibleEvent& event);

} // namespace nuvel
