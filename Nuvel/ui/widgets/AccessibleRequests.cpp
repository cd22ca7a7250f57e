#include "Nuvel/ui/widgets/AccessibleRequests.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QHash>
#include <QRect>
#include <QSet>
#include <QStringView>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>

namespace nuvel {

namespace {

// Where the adaptor serves every accessible object: the application at ".../root", each other
// object at ".../<its id>".
const QString objectsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The connection to the accessibility bus, as the toolkit names it.
const QString busName = QStringLiteral("a11y");

const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString imageInterface = QStringLiteral("org.a11y.atspi.Image");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The coordinate type of a place within the object's window.
constexpr uint windowCoordinates = 1;

// A reference to an object on the bus, as the answer of a request for the object at a point.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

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

// What a request about a place answers when there is nothing there.
enum class Nothing {
    offset,  // -1
    extents, // four numbers: an empty box
    box,     // an empty box, as one structure
    point,   // two numbers
    refused, // false
    object,  // no object
};

struct PlaceRequest {
    const QString& interface;
    const char* method;
    // Which argument gives the coordinate type.
    int coordinates;
    Nothing nothing;
};

const std::array<PlaceRequest, 11> placeRequests = {{
    {componentInterface, "Contains", 2, Nothing::refused},
    {componentInterface, "GetAccessibleAtPoint", 2, Nothing::object},
    {componentInterface, "GetExtents", 0, Nothing::box},
    {componentInterface, "GetPosition", 0, Nothing::point},
    {componentInterface, "SetExtents", 4, Nothing::refused},
    {componentInterface, "SetPosition", 2, Nothing::refused},
    {textInterface, "GetOffsetAtPoint", 2, Nothing::offset},
    {textInterface, "GetCharacterExtents", 1, Nothing::extents},
    {textInterface, "GetRangeExtents", 2, Nothing::extents},
    {imageInterface, "GetImageExtents", 0, Nothing::box},
    {imageInterface, "GetImagePosition", 0, Nothing::point},
}};

// A text request's arguments that are offsets into the text, and the one that gives the length
// of the text it brings, which is the argument before it (-1 for none).
struct OffsetRequest {
    const QString& interface;
    const char* method;
    std::array<int, 2> offsets;
    int length = -1;
};

constexpr int none = -1;

const std::array<OffsetRequest, 21> offsetRequests = {{
    {textInterface, "GetText", {0, 1}},
    {textInterface, "SetCaretOffset", {0, none}},
    {textInterface, "GetTextBeforeOffset", {0, none}},
    {textInterface, "GetTextAtOffset", {0, none}},
    {textInterface, "GetTextAfterOffset", {0, none}},
    {textInterface, "GetStringAtOffset", {0, none}},
    {textInterface, "GetCharacterAtOffset", {0, none}},
    {textInterface, "GetAttributeValue", {0, none}},
    {textInterface, "GetAttributes", {0, none}},
    {textInterface, "GetAttributeRun", {0, none}},
    {textInterface, "GetCharacterExtents", {0, none}},
    {textInterface, "GetRangeExtents", {0, 1}},
    {textInterface, "AddSelection", {0, 1}},
    {textInterface, "SetSelection", {1, 2}},
    {textInterface, "ScrollSubstringTo", {0, 1}},
    {textInterface, "ScrollSubstringToPoint", {0, 1}},
    {editableTextInterface, "InsertText", {0, none}, 2},
    {editableTextInterface, "CopyText", {0, 1}},
    {editableTextInterface, "CutText", {0, 1}},
    {editableTextInterface, "DeleteText", {0, 1}},
    {editableTextInterface, "PasteText", {0, none}},
}};

template <typename Request, std::size_t count>
const Request* find(const std::array<Request, count>& requests, const QDBusMessage& message) {
    const auto found = std::find_if(requests.begin(), requests.end(), [&](const Request& request) {
        return request.interface == message.interface() && message.member() == QLatin1String(request.method);
    });
    return found != requests.end() ? &*found : nullptr;
}

// The object a path names; null when there is none, or no longer.
QAccessibleInterface* objectAt(const QString& path) {
    if (path == rootPath)
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    if (!path.startsWith(objectsPath + QLatin1Char('/')))
        return nullptr;
    bool number = false;
    const QAccessible::Id id = QStringView(path).mid(objectsPath.size() + 1).toUInt(&number);
    return number ? QAccessible::accessibleInterface(id) : nullptr;
}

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
QDBusMessage cut(const QDBusMessage& message, const OffsetRequest& request, QAccessibleInterface* object) {
    const QAccessibleTextInterface* text = object->textInterface();
    if (text == nullptr)
        return message;
    const int length = std::max(0, text->characterCount());
    QList<QVariant> arguments = message.arguments();
    for (const int at : request.offsets)
        if (at != none && at < arguments.size())
            arguments[at] = std::clamp(arguments[at].toInt(), -2, length + 1);
    if (const int at = request.length; at > 0 && at < arguments.size())
        arguments[at] = std::clamp(arguments[at].toInt(), 0, int(arguments[at - 1].toString().size()));
    QDBusMessage held = message;
    held.setArguments(arguments);
    return held;
}

// Where the type that begins at `at` of a signature ends (its last character).
qsizetype endOfType(QStringView signature, qsizetype at) {
    if (at >= signature.size())
        return signature.size();
    if (signature[at] == QLatin1Char('a'))
        return endOfType(signature, at + 1);
    if (signature[at] != QLatin1Char('(') && signature[at] != QLatin1Char('{'))
        return at;
    int depth = 0;
    for (qsizetype i = at; i < signature.size(); ++i) {
        if (signature[i] == QLatin1Char('(') || signature[i] == QLatin1Char('{'))
            ++depth;
        else if ((signature[i] == QLatin1Char(')') || signature[i] == QLatin1Char('}')) && --depth == 0)
            return i;
    }
    return signature.size();
}

// How many values a signature carries, each member of a structure counted: a tool may send the
// members of a structure where the method takes them one by one (libatspi does so for
// SetExtents), which the adaptor answers all the same.
int values(QStringView signature) {
    int count = 0;
    for (qsizetype i = 0; i < signature.size(); ++i) {
        const QChar type = signature[i];
        if (type == QLatin1Char('(') || type == QLatin1Char(')'))
            continue;
        if (type == QLatin1Char('a'))
            i = endOfType(signature, i);
        ++count;
    }
    return count;
}

// How many values each request takes, as the adaptor describes the interfaces of its objects,
// and the bus's own requests for properties. The adaptor reads the arguments a request is to
// have without looking whether it has them.
class Described {
public:
    enum class Fit {
        fits,        // as many values as its method takes, or a method the adaptor answers by itself
        arguments,   // fewer
        noInterface, // an interface its object does not describe, of a method not known yet
    };

    // Whether the request brings as many values as its method takes. A method is known once an
    // object describes its interface; the adaptor answers a method it does not describe by
    // itself.
    Fit fits(const QDBusMessage& message, const QDBusVirtualObject& adaptor) {
        if (message.interface().isEmpty())
            return Fit::fits;
        const QString method = message.interface() + QLatin1Char('.') + message.member();
        if (undescribed_.contains(method))
            return Fit::fits;
        auto found = arguments_.constFind(method);
        if (found == arguments_.cend()) {
            const QSet<QString> interfaces = learn(adaptor.introspect(message.path()));
            if (!interfaces.contains(message.interface()))
                return Fit::noInterface;
            found = arguments_.constFind(method);
            if (found == arguments_.cend()) {
                // Not among the methods of an interface it describes: it never will be.
                undescribed_.insert(method);
                return Fit::fits;
            }
        }
        return values(message.signature()) >= *found ? Fit::fits : Fit::arguments;
    }

private:
    // Learns the methods of each interface described; returns the interfaces.
    QSet<QString> learn(const QString& description) {
        QSet<QString> interfaces;
        // The adaptor describes the interfaces one after another, without a node around them.
        QXmlStreamReader reader(QStringLiteral("<node>%1</node>").arg(description));
        QString interface, method;
        int arguments = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                const QXmlStreamAttributes attributes = reader.attributes();
                if (reader.name() == u"interface") {
                    interface = attributes.value(QLatin1String("name")).toString();
                    interfaces.insert(interface);
                } else if (reader.name() == u"method") {
                    method = attributes.value(QLatin1String("name")).toString();
                    arguments = 0;
                } else if (reader.name() == u"arg" && !method.isEmpty() &&
                           attributes.value(QLatin1String("direction")) != u"out") {
                    arguments += values(attributes.value(QLatin1String("type")));
                }
            } else if (token == QXmlStreamReader::EndElement && reader.name() == u"method") {
                arguments_.insert(interface + QLatin1Char('.') + method, arguments);
                method.clear();
            }
        }
        return interfaces;
    }

    // The bus's own requests, which no description tells.
    QHash<QString, int> arguments_ = {
        {propertiesInterface + QStringLiteral(".Get"), 2},
        {propertiesInterface + QStringLiteral(".Set"), 3},
        {propertiesInterface + QStringLiteral(".GetAll"), 1},
        {QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"), 0},
        {QStringLiteral("org.freedesktop.DBus.Peer.Ping"), 0},
        {QStringLiteral("org.freedesktop.DBus.Peer.GetMachineId"), 0},
    };
    QSet<QString> undescribed_;
};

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
        // The adaptor takes every property request for one of a single property.
        if (message.interface() == propertiesInterface && message.member() == QLatin1String("GetAll")) {
            connection.send(message.createErrorReply(
                QDBusError::NotSupported, QStringLiteral("Each property is asked for on its own.")));
            return true;
        }
        switch (described_.fits(message, *adaptor_)) {
        case Described::Fit::fits:
            break;
        case Described::Fit::arguments:
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 is asked with fewer arguments than it takes.").arg(message.member())));
            return true;
        case Described::Fit::noInterface:
            connection.send(message.createErrorReply(
                QDBusError::UnknownInterface,
                QStringLiteral("The object has no interface %1.").arg(message.interface())));
            return true;
        }
        if (message.interface() == textInterface && message.member() == QLatin1String("GetBoundedRanges")) {
            connection.send(message.createErrorReply(
                QDBusError::NotSupported, QStringLiteral("The text ranges within a box are not offered.")));
            return true;
        }
        if (const PlaceRequest* place = find(placeRequests, message);
            place != nullptr && place->coordinates < message.arguments().size() &&
            message.arguments().at(place->coordinates).toUInt() == windowCoordinates &&
            object->window() == nullptr) {
            connection.send(nothingFor(message, place->nothing, connection));
            return true;
        }
        if (const OffsetRequest* offsets = find(offsetRequests, message))
            return adaptor_->handleMessage(cut(message, *offsets, object), connection);
        return adaptor_->handleMessage(message, connection);
    }

    QString introspect(const QString& path) const override { return adaptor_->introspect(path); }

private:
    // Its parent: it goes with it.
    QDBusVirtualObject* adaptor_;
    Described described_;
};

bool installed = false;
bool attemptPosted = false;

// Puts the gate in front of the adaptor once the adaptor is on the bus.
void install() {
    attemptPosted = false;
    if (installed)
        return;
    QDBusConnection bus(busName);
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
