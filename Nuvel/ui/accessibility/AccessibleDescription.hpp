#pragma once

#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QString>
#include <array>
#include <memory>

namespace nuvel {

// What an object on the accessibility bus says of itself when it is introspected: the interfaces
// it offers, the arguments each of their methods takes and the properties each has. The toolkit's
// bus adaptor reads a request's arguments by position, without looking whether they are there or
// of the type it reads, and takes a property request for the method named "Get" or "Set" and the
// property, of any interface named: a request is fit for it only in the form one of the object's
// own interfaces describes. What one object describes says nothing of another. What the arguments
// of the methods stand for, and which methods are not offered for all the adaptor describes them,
// is known here too, for every object alike.
class AccessibleDescription {
public:
    // The description `introspection` reads. One is made for each different text and kept: an
    // object's text differs from another's only by which of a handful of interfaces it offers,
    // and the texts kept are let go all at once should they ever be more than a few dozen.
    static std::shared_ptr<const AccessibleDescription> of(const QString& introspection);

    // What a method answers about a place when there is nothing there.
    enum class Nothing {
        offset,  // -1
        extents, // four numbers: an empty box
        box,     // an empty box, as one structure
        point,   // two numbers
        refused, // false
        object,  // no object
    };

    // What a method's arguments stand for, where they need a look before the adaptor reads them.
    struct Arguments {
        // The argument that gives the coordinate type of a place, and what the method answers
        // when nothing is there; -1 where it takes no place.
        int coordinates = -1;
        Nothing nothing = Nothing::refused;
        // The arguments that are offsets into the object's text, and the one that gives the length
        // of the text the method brings, which is the argument before it; -1 for none.
        std::array<int, 2> offsets{-1, -1};
        int length = -1;
    };

    // What comes of a request to the object.
    struct Judgement {
        bool fit = false;
        // The request as the adaptor is to read it, when fit: as it came, or in the one form the
        // adaptor reads (a structure's members in its place, a value set as a property's).
        QDBusMessage request;
        // What its arguments stand for, when fit.
        Arguments arguments;
        // Why it is refused, when not.
        QDBusError::ErrorType error = QDBusError::NoError;
        QString reason;
    };
    Judgement judge(const QDBusMessage& request) const;

    explicit AccessibleDescription(const QString& introspection);

private:
    struct Property {
        QString type;
        bool readable = false;
        bool writable = false;
    };
    struct Interface {
        // Each method's arguments, as the signature of the values it takes.
        QHash<QString, QString> methods;
        QHash<QString, Property> properties;
    };

    const Interface* interface(const QString& name) const;
    Judgement judgeProperty(const QDBusMessage& request) const;

    QHash<QString, Interface> interfaces_;
};

} // namespace nuvel
