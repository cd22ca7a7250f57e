#pragma once

class QAccessibleInterface;
class QLabel;

namespace nuvel {

// A label whose tooltip is its text in full, described by the tooltip only where it shows less.
QAccessibleInterface* newTippedLabelAccessible(QLabel* label);
// A label read under a standing purpose: role read-only "text", whose text is what it shows.
QAccessibleInterface* newReadoutAccessible(QLabel* label);

} // namespace nuvel
