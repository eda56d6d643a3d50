// The standard descriptors of a process, kept open so that nothing else lands on them.
#pragma once

namespace Platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that a device the
// program opens later cannot become its standard input, output or error and receive what is
// printed. Meant as the first call in main, before anything is opened. False when /dev/null
// cannot be opened; the descriptors it could not fill are then left closed.
bool KeepStandardDescriptorsOpen();

// Which of the descriptors 0, 1 and 2 are closed now, as a mask with bit fd set for each closed
// one: asked before KeepStandardDescriptorsOpen fills them, it tells a program what it was
// started without (a report for a standard output closed at start reaches no one).
int ClosedStandardDescriptors();

} // namespace Platform
