/*
 * Parses the introspection XML of an accessible object into interfaces with their method
 * signatures and properties, keeps one parsed description per distinct text, and checks each
 * request against it before the adaptor reads it. judge lets the bus's own Introspect, Ping and
 * GetMachineId through, hands property requests to judgeProperty, then matches a method's
 * signature, rewriting a property setter or a form packed in structures into what the adaptor
 * reads. The knownMethods table adds, by interface and method name, what the arguments stand for
 * and whether the method is offered, the same for every object. Each refusal carries a bus error
 * type and a sentence saying why.
 */
#include "Nuvel/ui/accessibility/AccessibleDescription.hpp"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QStringView>
#include <QXmlStreamReader>

namespace nuvel {

namespace {

// The standard bus interfaces are judged by fixed rules in judge, not by what an object describes.
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// The texts kept before they are let go.
constexpr qsizetype mostKept = 48;

using Nothing = AccessibleDescription::Nothing;
// Marks an unused offset slot, e.g. GetCharacterExtents has its one offset at argument 0 and none
// second.
constexpr int none = -1;

// What is known of a method of the toolkit's interfaces beyond the types it takes: what its
// arguments stand for; a form other than the one described in which a tool sends it (libatspi
// sends the box of SetExtents as one structure, before the coordinate type); or that it is not
// offered although described (the text ranges within a box: the adaptor makes an answer it cannot
// put on the bus, and the asking tool waited for it in vain).
struct KnownMethod {
    // Matched after the "org.a11y.atspi." prefix, e.g. "Text" for org.a11y.atspi.Text.
    const char* interface; // after "org.a11y.atspi."
    const char* name;
    AccessibleDescription::Arguments arguments;
    // A signature accepted besides the described one; its structures are flattened by
    // membersInPlace, so SetExtents sent as (iiii)u reaches the adaptor as five values.
    const char* otherForm = nullptr;
    // False for a method the object describes but judge refuses with NotSupported.
    bool offered = true;
};

// Searched in order by knownMethod; a method missing from it is judged with default Arguments: no
// coordinates, no offsets, no length. For InsertText the length is argument 2, so the text it
// brings is argument 1.
constexpr KnownMethod knownMethods[] = {
    {"Component", "Contains", {.coordinates = 2, .nothing = Nothing::refused}},
    {"Component", "GetAccessibleAtPoint", {.coordinates = 2, .nothing = Nothing::object}},
    {"Component", "GetExtents", {.coordinates = 0, .nothing = Nothing::box}},
    {"Component", "GetPosition", {.coordinates = 0, .nothing = Nothing::point}},
    {"Component", "SetExtents", {.coordinates = 4, .nothing = Nothing::refused}, "(iiii)u"},
    {"Component", "SetPosition", {.coordinates = 2, .nothing = Nothing::refused}},
    {"Image", "GetImageExtents", {.coordinates = 0, .nothing = Nothing::box}},
    {"Image", "GetImagePosition", {.coordinates = 0, .nothing = Nothing::point}},
    {"Text", "GetOffsetAtPoint", {.coordinates = 2, .nothing = Nothing::offset}},
    {"Text", "GetCharacterExtents", {.coordinates = 1, .nothing = Nothing::extents, .offsets = {0, none}}},
    {"Text", "GetRangeExtents", {.coordinates = 2, .nothing = Nothing::extents, .offsets = {0, 1}}},
    {"Text", "GetText", {.offsets = {0, 1}}},
    {"Text", "SetCaretOffset", {.offsets = {0, none}}},
    {"Text", "GetTextBeforeOffset", {.offsets = {0, none}}},
    {"Text", "GetTextAtOffset", {.offsets = {0, none}}},
    {"Text", "GetTextAfterOffset", {.offsets = {0, none}}},
    {"Text", "GetStringAtOffset", {.offsets = {0, none}}},
    {"Text", "GetCharacterAtOffset", {.offsets = {0, none}}},
    {"Text", "GetAttributeValue", {.offsets = {0, none}}},
    {"Text", "GetAttributes", {.offsets = {0, none}}},
    {"Text", "GetAttributeRun", {.offsets = {0, none}}},
    {"Text", "AddSelection", {.offsets = {0, 1}}},
    {"Text", "SetSelection", {.offsets = {1, 2}}},
    {"Text", "ScrollSubstringTo", {.offsets = {0, 1}}},
    {"Text", "ScrollSubstringToPoint", {.offsets = {0, 1}}},
    {"Text", "GetBoundedRanges", {}, nullptr, false},
    {"EditableText", "InsertText", {.offsets = {0, none}, .length = 2}},
    {"EditableText", "CopyText", {.offsets = {0, 1}}},
    {"EditableText", "CutText", {.offsets = {0, 1}}},
    {"EditableText", "DeleteText", {.offsets = {0, 1}}},
    {"EditableText", "PasteText", {.offsets = {0, none}}},
};

// Null for any interface outside org.a11y.atspi., so the bus's own interfaces never match the
// table.
const KnownMethod* knownMethod(const QString& interface, const QString& name) {
    static const QString toolkitInterfaces = QStringLiteral("org.a11y.atspi.");
    if (!interface.startsWith(toolkitInterfaces))
        return nullptr;
    const QStringView shortName = QStringView(interface).mid(toolkitInterfaces.size());
    for (const KnownMethod& method : knownMethods)
        if (shortName == QLatin1String(method.interface) && name == QLatin1String(method.name))
            return &method;
    return nullptr;
}

// The arguments with the members of each structure in its place.
QList<QVariant> membersInPlace(const QList<QVariant>& arguments) {
    // Plain values are copied as they are; a structure is opened and its members appended in
    // order, so arguments (iiii) and u yield five values.
    QList<QVariant> values;
    for (const QVariant& argument : arguments) {
        if (argument.metaType() != QMetaType::fromType<QDBusArgument>()) {
            values << argument;
            continue;
        }
        const auto structure = qvariant_cast<QDBusArgument>(argument);
        // A QDBusArgument that holds an array or a map stays whole; only structures are opened.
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
    // A QDBusArgument reports the signature it holds, e.g. "(ii)"; other values map through the
    // registered types, and an unregistered type gives an empty signature.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(value).currentSignature();
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature != nullptr ? QString::fromLatin1(signature) : QString();
}

// A fit judgement carries the request to hand on and the table's Arguments, or defaults when no
// table entry is given.
AccessibleDescription::Judgement fit(const QDBusMessage& request, const KnownMethod* method = nullptr) {
    return {true,
            request,
            method != nullptr ? method->arguments : AccessibleDescription::Arguments{},
            QDBusError::NoError,
            {}};
}

AccessibleDescription::Judgement refused(QDBusError::ErrorType error, const QString& reason) {
    return {false, {}, {}, error, reason};
}

// The reason names both signatures, e.g. "GetText takes (ii), not (i).".
AccessibleDescription::Judgement wrongArguments(const QDBusMessage& request, const QString& takes) {
    return refused(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes (%2), not (%3).").arg(request.member(), takes, request.signature()));
}

} // namespace

// Returns the description already made for an identical text. When 48 are kept and a new text
// comes, all are dropped before the new one is stored, e.g. the 49th distinct text is then kept
// alone, so no more than 48 are ever held.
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

// Reads the tokens in one pass: an interface start resets what is collected, a method start resets
// its signature, each arg not marked "out" appends its type, and the end tags store the method and
// then the interface; e.g. args "i" in, "i" in and "s" out give the signature "ii".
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
                // Args without a direction count as inputs, since only "out" is skipped; args
                // outside a method, such as a signal's, add nothing because the method name is
                // empty there.
                signature += attributes.value(QLatin1String("type"));
            } else if (reader.name() == u"property") {
                // Access "readwrite" contains both words, so it gives a property that is readable
                // and writable; "read" alone gives readable only.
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
                // A later interface of the same name replaces the earlier one.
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

// An empty interface name is judged as Introspectable, so only Introspect with no arguments
// passes.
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
    // A described method passes only with exactly its described signature, compared as text, or
    // with the table's other form, so "ii" and "(ii)" differ.
    if (const auto method = described->methods.constFind(member); method != described->methods.cend()) {
        const KnownMethod* known = knownMethod(name, member);
        const bool otherForm = known != nullptr && known->otherForm != nullptr &&
                               request.signature() == QLatin1String(known->otherForm);
        if (request.signature() == *method) {
            if (known != nullptr && !known->offered)
                return refused(QDBusError::NotSupported, QStringLiteral("%1 is not offered.").arg(member));
            // A value the adaptor sets as the property of the method's name it reads third, in a
            // variant, where a property request brings it.
            const auto property = described->properties.constFind(member.mid(3));
            // E.g. SetValue on an interface with a writable property Value keeps its interface and
            // member, but its arguments become the interface name, "Value" and the first argument
            // in a variant; no table Arguments are attached.
            if (member.startsWith(QLatin1String("Set")) && property != described->properties.cend() &&
                property->writable) {
                QDBusMessage held = request;
                held.setArguments(
                    {name, member.mid(3), QVariant::fromValue(QDBusVariant(request.arguments().at(0)))});
                return fit(held);
            }
            return fit(request, known);
        }
        // The other form is tried only after the exact signature fails, and its structures are
        // flattened so that the adaptor reads the described layout.
        if (otherForm) {
            QDBusMessage held = request;
            held.setArguments(membersInPlace(request.arguments()));
            return fit(held, known);
        }
        return wrongArguments(request, *method);
    }
    // What the adaptor answers without describing it, each taking nothing: a property read as the
    // method of its name, and the interfaces an object offers.
    const auto property = described->properties.constFind(member.mid(3));
    // E.g. GetName with no arguments passes when the interface has a readable property Name, and
    // GetInterfaces passes on the Accessible interface only; with any arguments both are refused.
    if (request.signature().isEmpty() &&
        ((member.startsWith(QLatin1String("Get")) && property != described->properties.cend() &&
          property->readable) ||
         (name == accessibleInterface && member == QLatin1String("GetInterfaces"))))
        return fit(request);
    return refused(QDBusError::UnknownMethod, QStringLiteral("%1 has no method %2.").arg(name, member));
}

// Get takes exactly ss and Set exactly ssv; the property is looked up in the interface named by
// the first argument, not in Properties, the request's own interface.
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
    // A missing property is UnknownProperty for both Get and Set; an existing one without the
    // access asked for is UnknownProperty for Get and PropertyReadOnly for Set.
    if (found == described->properties.cend() || !(get ? found->readable : found->writable))
        return refused(get || found == described->properties.cend() ? QDBusError::UnknownProperty
                                                                    : QDBusError::PropertyReadOnly,
                       QStringLiteral("%1 has no property %2 to %3.")
                           .arg(name, property, get ? QStringLiteral("read") : QStringLiteral("set")));
    if (!get) {
        // The value inside the variant must have the property's exact signature, e.g. an int sent
        // for a property of type "s" gives "i" and is refused.
        const QString type = signatureOf(qvariant_cast<QDBusVariant>(request.arguments().at(2)).variant());
        if (type != found->type)
            return refused(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 takes a value of type %2, not %3.").arg(property, found->type, type));
    }
    // Get and Set pass as they came, with default Arguments.
    return fit(request);
}

} // namespace nuvel
