// What assistive technology reads of a drop-down list and of a form's window, and the news it
// is told.
#pragma once

class QString;

namespace Gui {

// From now on a list-only drop-down list (QComboBox, not editable) is read by its accessible
// name (QWidget::accessibleName) with its selected entry as its value, so that a screen reader
// says "COM Port, combo box, COM1". Qt on Linux would give the selected entry as the name too,
// leaving the list's own name to the label relation alone. A list without an accessible name
// keeps that: its selected entry is its name. The selected entry is also the list's text (the
// text interface, read only) and the one entry of its opened list in the selected state, kept so
// as the selection changes by key, by click or by code; with nothing selected the text is empty
// and no entry is selected.
//
// A top-level window that is a plain QWidget (a form's window) is read as a window, a frame on
// the desktop's accessibility bus, named by its title, as a screen reader announces a window;
// Qt would give it the role of a mere client area.
//
// Needs the application object; installing twice does nothing more.
void InstallListAccessibility();

// Tells a screen reader the text as news of the active window, which it speaks at once (see
// Announce in forms.h). Nothing on the screen changes. Does nothing for the empty text or while
// no assistive technology listens.
void AnnounceNews(const QString& text);

} // namespace Gui
