// What assistive technology reads of a drop-down list.
#pragma once

namespace Gui {

// From now on a list-only drop-down list (QComboBox, not editable) is read by its accessible
// name (QWidget::accessibleName) with its selected entry as its value, so that a screen reader
// says "COM Port, combo box, COM1". Qt on Linux would give the selected entry as the name too,
// leaving the list's own name to the label relation alone. A list without an accessible name
// keeps that: its selected entry is its name. Needs the application object; installing twice
// does nothing more.
void InstallListAccessibility();

} // namespace Gui
