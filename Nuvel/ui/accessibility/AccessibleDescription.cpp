#include "Nuvel/ui/accessibility/AccessibleDescription.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QXmlStreamReader>

namespace nuvel {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// The texts kept before they are let go.
constexpr qsizetype mostKept = 48;

// A form other than the one described in which a tool sends a method: libatspi sends the box of
// SetExtents as one structure, before the coordinate type.
struct OtherForm {
    const char* interface;
    const char* method;
    const char* signature;
};

constexpr OtherForm otherForms[] = {
    {"org.a11y.atspi.Component", "SetExtents", "(iiii)u"},
};

bool sentInOtherForm(const QDBusMessage& request) {
    for (const OtherForm& form : otherForms)
        if (request.interface() == QLatin1String(form.interface) &&
            request.member() == QLatin1String(form.method) &&
            request.signature() == QLatin1String(form.signature))
            return true;
    return false;
}

// The arguments with the members of each structure in its place.
QList<QVariant> membersInPlace(const QList<QVariant>& arguments) {
    QList<QVariant> values;
    for (const QVariant& argument : arguments) {
        if (argument.metaType() != QMetaType::fromType<QDBusArgument>()) {
            values << argument;
            continue;
        }
        const auto structure = qvariant_cast<QDBusArgument>(argument);
        if (structure.currentType() != QDBusArgument::StructureType) {
            values << argument;
            continue;
        }
        structure.beginStructure();
        while (!structure.atEnd())
            values << structure.asVariant();
        structure.endStructure();
    }
    return values;
}

// The type of what a variant holds, as a signature.
QString signatureOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(value).currentSignature();
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature != nullptr ? QString::fromLatin1(signature) : QString();
}

AccessibleDescription::Judgement fit(const QDBusMessage& request) {
    return {true, request, QDBusError::NoError, {}};
}

AccessibleDescription::Judgement refused(QDBusError::ErrorType error, const QString& reason) {
    return {false, {}, error, reason};
}

AccessibleDescription::Judgement wrongArguments(const QDBusMessage& request, const QString& takes) {
    return refused(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes (%2), not (%3).").arg(request.member(), takes, request.signature()));
}

} // namespace

std::shared_ptr<const AccessibleDescription> AccessibleDescription::of(const QString& introspection) {
    static QHash<QString, std::shared_ptr<const AccessibleDescription>> kept;
    if (const auto found = kept.constFind(introspection); found != kept.cend())
        return *found;
    if (kept.size() >= mostKept)
        kept.clear();
    auto made = std::make_shared<const AccessibleDescription>(introspection);
    kept.insert(introspection, made);
    return made;
}

AccessibleDescription::AccessibleDescription(const QString& introspection) {
    // The adaptor describes the interfaces one after another, without a node around them.
    QXmlStreamReader reader(QStringLiteral("<node>") + introspection + QStringLiteral("</node>"));
    QString interfaceName, method, signature;
    Interface described;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto name = attributes.value(QLatin1String("name"));
            if (reader.name() == u"interface") {
                interfaceName = name.toString();
                described = {};
            } else if (reader.name() == u"method") {
                method = name.toString();
                signature.clear();
            } else if (reader.name() == u"arg" && !method.isEmpty() &&
                       attributes.value(QLatin1String("direction")) != u"out") {
                signature += attributes.value(QLatin1String("type"));
            } else if (reader.name() == u"property") {
                const auto access = attributes.value(QLatin1String("access"));
                described.properties.insert(name.toString(),
                                            {attributes.value(QLatin1String("type")).toString(),
                                             access.contains(u"read"), access.contains(u"write")});
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == u"method" && !method.isEmpty()) {
                described.methods.insert(method, signature);
                method.clear();
            } else if (reader.name() == u"interface" && !interfaceName.isEmpty()) {
                interfaces_.insert(interfaceName, described);
                interfaceName.clear();
            }
        }
    }
}

const AccessibleDescription::Interface* AccessibleDescription::interface(const QString& name) const {
    const auto found = interfaces_.constFind(name);
    return found != interfaces_.cend() ? &*found : nullptr;
}

AccessibleDescription::Judgement AccessibleDescription::judge(const QDBusMessage& request) const {
    const QString& name = request.interface();
    const QString member = request.member();
    // The bus's own requests, which the bus library and the toolkit answer by themselves.
    if (name.isEmpty() || name == introspectableInterface)
        return member == QLatin1String("Introspect") && request.signature().isEmpty()
                   ? fit(request)
                   : refused(QDBusError::UnknownMethod, QStringLiteral("Only Introspect is offered."));
    if (name == peerInterface)
        return (member == QLatin1String("Ping") || member == QLatin1String("GetMachineId")) &&
                       request.signature().isEmpty()
                   ? fit(request)
                   : refused(QDBusError::UnknownMethod,
                             QStringLiteral("Only Ping and GetMachineId are offered."));
    if (name == propertiesInterface)
        return judgeProperty(request);

    const Interface* described = interface(name);
    if (described == nullptr)
        return refused(QDBusError::UnknownInterface,
                       QStringLiteral("The object has no interface %1.").arg(name));
    if (const auto method = described->methods.constFind(member); method != described->methods.cend()) {
        if (request.signature() == *method) {
            // A value the adaptor sets as the property of the method's name it reads third, in a
            // variant, where a property request brings it.
            const auto property = described->properties.constFind(member.mid(3));
            if (member.startsWith(QLatin1String("Set")) && property != described->properties.cend() &&
                property->writable) {
                QDBusMessage held = request;
                held.setArguments(
                    {name, member.mid(3), QVariant::fromValue(QDBusVariant(request.arguments().at(0)))});
                return fit(held);
            }
            return fit(request);
        }
        if (sentInOtherForm(request)) {
            QDBusMessage held = request;
            held.setArguments(membersInPlace(request.arguments()));
            return fit(held);
        }
        return wrongArguments(request, *method);
    }
    // What the adaptor answers without describing it, each taking nothing: a property read as the
    // method of its name, and the interfaces an object offers.
    const auto property = described->properties.constFind(member.mid(3));
    if (request.signature().isEmpty() &&
        ((member.startsWith(QLatin1String("Get")) && property != described->properties.cend() &&
          property->readable) ||
         (name == accessibleInterface && member == QLatin1String("GetInterfaces"))))
        return fit(request);
    return refused(QDBusError::UnknownMethod, QStringLiteral("%1 has no method %2.").arg(name, member));
}

AccessibleDescription::Judgement AccessibleDescription::judgeProperty(const QDBusMessage& request) const {
    const QString member = request.member();
    const bool get = member == QLatin1String("Get");
    if (!get && member != QLatin1String("Set"))
        // Every property of an interface at once: the adaptor takes it for one property.
        return refused(member == QLatin1String("GetAll") ? QDBusError::NotSupported
                                                         : QDBusError::UnknownMethod,
                       QStringLiteral("Each property is asked for on its own."));
    // The interface and the property, and for a change its value: nothing before them, nothing
    // after, each of its own type.
    const QString takes = get ? QStringLiteral("ss") : QStringLiteral("ssv");
    if (request.signature() != takes)
        return wrongArguments(request, takes);
    const QString name = request.arguments().at(0).toString();
    const QString property = request.arguments().at(1).toString();
    const Interface* described = interface(name);
    if (described == nullptr)
        return refused(QDBusError::UnknownInterface,
                       QStringLiteral("The object has no interface %1.").arg(name));
    const auto found = described->properties.constFind(property);
    if (found == described->properties.cend() || !(get ? found->readable : found->writable))
        return refused(get || found == described->properties.cend() ? QDBusError::UnknownProperty
                                                                    : QDBusError::PropertyReadOnly,
                       QStringLiteral("%1 has no property %2 to %3.")
                           .arg(name, property, get ? QStringLiteral("read") : QStringLiteral("set")));
    if (!get) {
        const QString type = signatureOf(qvariant_cast<QDBusVariant>(request.arguments().at(2)).variant());
        if (type != found->type)
            return refused(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 takes a value of type %2, not %3.").arg(property, found->type, type));
    }
    return fit(request);
}

} // namespace nuvel
