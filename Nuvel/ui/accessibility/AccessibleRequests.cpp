#include "Nuvel/ui/accessibility/AccessibleRequests.hpp"

#include "Nuvel/ui/accessibility/AccessibleBus.hpp"
#include "Nuvel/ui/accessibility/AccessibleDescription.hpp"
#include "Nuvel/ui/accessibility/GuardedAccessible.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QRect>
#include <QStringView>
#include <algorithm>

namespace nuvel {

namespace {

using accessible_bus::ObjectReference;

const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");

// The coordinate type of a place within the object's window.
constexpr uint windowCoordinates = 1;

// The object a path names; null when there is none, or no longer.
QAccessibleInterface* objectAt(const QString& path) {
    const QString objectsPath = accessible_bus::objectsPath();
    if (path == accessible_bus::rootPath())
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    if (!path.startsWith(objectsPath + QLatin1Char('/')))
        return nullptr;
    bool number = false;
    const QAccessible::Id id = QStringView(path).mid(objectsPath.size() + 1).toUInt(&number);
    return number ? QAccessible::accessibleInterface(id) : nullptr;
}

using Nothing = AccessibleDescription::Nothing;

QDBusMessage nothingFor(const QDBusMessage& message, Nothing nothing, const QDBusConnection& connection) {
    switch (nothing) {
    case Nothing::offset:
        return message.createReply(-1);
    case Nothing::extents:
        return message.createReply(QVariantList{0, 0, 0, 0});
    case Nothing::box:
        return message.createReply(QVariant::fromValue(QRect(0, 0, 0, 0)));
    case Nothing::point:
        return message.createReply(QVariantList{0, 0});
    case Nothing::refused:
        return message.createReply(false);
    case Nothing::object:
        return message.createReply(QVariant::fromValue(ObjectReference{
            connection.baseService(), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/null"))}));
    }
    return message.createReply();
}

// The request with each offset held to the text: a number before the text stays before it and
// one past its end stays past it (-2 and the length + 1), so that each is answered as it would
// be, and -1 keeps what a request makes of it (the end of the text). The length of a text to
// insert is at most the text's own.
QDBusMessage cut(const QDBusMessage& message, const AccessibleDescription::Arguments& request,
                 QAccessibleInterface* object) {
    const QAccessibleTextInterface* text = object->textInterface();
    if (text == nullptr)
        return message;
    const int length = std::max(0, text->characterCount());
    QList<QVariant> arguments = message.arguments();
    for (const int at : request.offsets)
        if (at >= 0 && at < arguments.size())
            arguments[at] = std::clamp(arguments[at].toInt(), -2, length + 1);
    if (const int at = request.length; at > 0 && at < arguments.size())
        arguments[at] = std::clamp(arguments[at].toInt(), 0, int(arguments[at - 1].toString().size()));
    QDBusMessage held = message;
    held.setArguments(arguments);
    return held;
}

// Performs a control's action once the request to do it is answered. Pressing a control may run
// an event loop of its own before it returns (a modal dialog, a file panel, a menu), and the
// adaptor answers only after the action returns: the tool that pressed it heard nothing until the
// user closed the dialog. The action runs next on the main queue, after this request and before
// any request the tool sends once it has the answer. False when the object offers no such action
// of its own (the adaptor answers that at once).
bool actLater(const QDBusMessage& request, QAccessibleInterface* object, const QDBusConnection& connection) {
    QAccessibleActionInterface* actions = object->actionInterface();
    if (actions == nullptr)
        return false;
    // The adaptor numbers the object's own actions first, then any it makes of a value.
    const QStringList names = actions->actionNames();
    const int index = request.arguments().value(0).toInt();
    if (index < 0 || index >= names.size())
        return false;
    const QString& name = names.at(index);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [path = request.path(), name] {
            // Named again: the object may have gone, or offer other actions by now.
            QAccessibleInterface* acting = objectAt(path);
            QAccessibleActionInterface* now =
                acting != nullptr && acting->isValid() ? acting->actionInterface() : nullptr;
            if (now != nullptr && now->actionNames().contains(name))
                now->doAction(name);
        },
        Qt::QueuedConnection);
    if (request.isReplyRequired())
        connection.send(request.createReply(true));
    return true;
}

// The box of a range of an object's text, as GetRangeExtents answers it, worked out from the lines
// of the text where the object can tell them; false where it cannot, and the adaptor answers. The
// adaptor asks for the box of each character of the range in turn, and the toolkit finds each by
// going through the lines before it: a long text's range took minutes.
bool answerRangeExtents(const QDBusMessage& request, QAccessibleInterface* object,
                        const QDBusConnection& connection) {
    const auto* guarded = dynamic_cast<const GuardedAccessible*>(object);
    const QList<QVariant> arguments = request.arguments();
    if (guarded == nullptr || arguments.size() < 3)
        return false;
    const std::optional<QRect> found = guarded->rangeBox(arguments[0].toInt(), arguments[1].toInt());
    if (!found)
        return false;
    QRect box = *found;
    // In the window's terms: from the window the adaptor takes, its nearest window above.
    if (arguments[2].toUInt() == windowCoordinates && !box.isNull()) {
        QAccessibleInterface* window = object;
        while (window != nullptr && window->role() != QAccessible::Window)
            window = window->parent();
        if (window != nullptr)
            box.translate(-window->rect().topLeft());
    }
    connection.send(request.createReply(QVariantList{box.x(), box.y(), box.width(), box.height()}));
    return true;
}

class RequestGate final : public QDBusVirtualObject {
public:
    explicit RequestGate(QDBusVirtualObject* adaptor) : QDBusVirtualObject(adaptor), adaptor_(adaptor) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QAccessibleInterface* object = objectAt(message.path());
        if (object == nullptr || !object->isValid()) {
            connection.send(message.createErrorReply(
                QDBusError::UnknownObject, QStringLiteral("No such object path '%1'").arg(message.path())));
            return true;
        }
        // Only as the object describes itself now: an object offers an interface another does not,
        // and its own interfaces come and go with what it shows.
        const AccessibleDescription::Judgement judged =
            AccessibleDescription::of(adaptor_->introspect(message.path()))->judge(message);
        if (!judged.fit) {
            connection.send(message.createErrorReply(judged.error, judged.reason));
            return true;
        }
        const QDBusMessage& request = judged.request;
        const AccessibleDescription::Arguments& arguments = judged.arguments;
        if (arguments.coordinates >= 0 &&
            request.arguments().at(arguments.coordinates).toUInt() == windowCoordinates &&
            object->window() == nullptr) {
            connection.send(nothingFor(request, arguments.nothing, connection));
            return true;
        }
        if (request.interface() == actionInterface && request.member() == QLatin1String("DoAction") &&
            actLater(request, object, connection))
            return true;
        if (request.interface() == textInterface && request.member() == QLatin1String("GetRangeExtents") &&
            answerRangeExtents(request, object, connection))
            return true;
        if (arguments.offsets[0] >= 0)
            return adaptor_->handleMessage(cut(request, arguments, object), connection);
        return adaptor_->handleMessage(request, connection);
    }

    QString introspect(const QString& path) const override { return adaptor_->introspect(path); }

private:
    // Its parent: it goes with it.
    QDBusVirtualObject* adaptor_;
};

bool installed = false;
bool attemptPosted = false;

// Puts the gate in front of the adaptor once the adaptor is on the bus.
void install() {
    attemptPosted = false;
    if (installed)
        return;
    QDBusConnection bus(accessible_bus::connectionName());
    const QString objectsPath = accessible_bus::objectsPath();
    if (!bus.isConnected())
        return;
    auto* adaptor = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(objectsPath));
    if (adaptor == nullptr)
        return;
    qDBusRegisterMetaType<ObjectReference>();
    bus.unregisterObject(objectsPath);
    auto* gate = new RequestGate(adaptor);
    if (!bus.registerVirtualObject(objectsPath, gate, QDBusConnection::SubPath)) {
        delete gate;
        bus.registerVirtualObject(objectsPath, adaptor, QDBusConnection::SubPath);
    }
    // Either way once: the gate stands there, or nothing can.
    installed = true;
}

void attemptInstall() {
    if (installed || attemptPosted || QCoreApplication::instance() == nullptr)
        return;
    // After the event that turned accessibility on, or made an interface: the adaptor comes on
    // the bus within that event.
    attemptPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &install, Qt::QueuedConnection);
}

class ActivationWatch final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override {
        if (active)
            attemptInstall();
    }
};

} // namespace

void guardAccessibleRequests() {
    // Never removed: the toolkit may tell it of a change until the very end.
    static ActivationWatch* const watch = [] {
        auto* made = new ActivationWatch;
        QAccessible::installActivationObserver(made);
        return made;
    }();
    (void)watch;
    if (QAccessible::isActive())
        attemptInstall();
}

} // namespace nuvel
