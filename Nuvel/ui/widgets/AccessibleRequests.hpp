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
// - the text ranges within a box (GetBoundedRanges) are refused at once: the adaptor makes an
//   answer it cannot put on the bus, and the asking tool waited for it in vain;
// - a request with fewer arguments than its method takes, every property of an interface asked
//   at once (GetAll), and a request for an interface its object does not describe are refused:
//   the adaptor read arguments that were not there and ended the program.
// Everything else goes to the adaptor as it came.
//
// The adaptor comes on the bus once a screen reader turns the toolkit's accessibility on. The
// first call watches for that; each call until then looks for it again. Main thread.
void guardAccessibleRequests();

} // namespace nuvel
