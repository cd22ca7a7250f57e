#pragma once

namespace nuvel {

// Stands in front of the toolkit's accessibility bus adaptor, which answers every request an
// assistive tool sends over the bus, and keeps from it what it cannot answer safely:
// - a request about an object that is gone is refused at once, as the bus refuses an unknown
//   path, where the adaptor wrote a warning to the error stream for each;
// - a request about a place in an object's window (WINDOW coordinates) when that window is gone
//   (the window was closed while the reader kept its controls) is answered with nothing (-1, an
//   empty box, false, no object): the adaptor used the missing window;
// - the offsets, ranges and lengths of a text request are cut to the text's own length before
//   the adaptor sees them: it walks every offset up to the end it is given, and makes a text as
//   long as the length an insertion gives;
// - the box of a range of a text (GetRangeExtents) is worked out here from the lines the range is
//   on, where the text's interface can tell them: the adaptor asks for each character's box in
//   turn, and the toolkit finds each by going through the lines before it (a long text's took
//   minutes);
// - the text ranges within a box (GetBoundedRanges) are refused at once: the adaptor makes an
//   answer it cannot put on the bus, and the asking tool waited for it in vain;
// - a request goes on only in the form its object describes it (AccessibleDescription): of an
//   interface the object offers, with exactly the types its method takes, or, for a property,
//   naming one the interface has and nothing after it; every property of an interface at once
//   (GetAll) is refused. The adaptor reads arguments by position without looking, takes a property
//   request for the method of the property's name, and answers an interface its object does not
//   offer: it read values that were not there and ended the program.
// - a control's action (DoAction) is answered at once and performed right after: the adaptor
//   answers once the action returns, and an action that opens a modal dialog, a file panel or a
//   menu returns only when that closes, while the tool that asked waited (up to 25 s) for nothing;
// Everything else goes to the adaptor as it came, or in the one form it reads (libatspi's box of
// SetExtents as its four numbers, a value set by its method as the property's).
//
// The adaptor comes on the bus once a screen reader turns the toolkit's accessibility on. The
// first call watches for that; each call until then looks for it again. Main thread.
void guardAccessibleRequests();

} // namespace nuvel
