#pragma once

class QAccessibleInterface;
class QTextEdit;

namespace nuvel {

// A read-only document view (notes, transcript) read through the accessible text interface, with
// each inline object that carries words read as those words, and each that leads somewhere a link
// among its children.
QAccessibleInterface* newReadingTextAccessible(QTextEdit* view);

} // namespace nuvel
