// The main window as it is laid out: places and sizes in pixels at 96 pixels per inch.
#include "Main.h"
#include "port_bindings.h"
#include "window_text.h"

#include <array>

using Gui::TAlignment;
using Gui::TControlKind;

namespace {

// The port list's entries, in order: entry i opens port i + 1, one for each of the window's ports.
constexpr auto PortEntries =
    std::to_array<const char*>({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"});
// The build fails if the entries and Serial::WindowPortCount disagree, so each entry's index plus
// one is a port the window has.
static_assert(PortEntries.size() == std::size_t(Serial::WindowPortCount));

} // namespace

// One control a few lines, as the table it is.
// clang-format off
const Gui::TFormDescription& WexlaUPSFormDescription() {
  // The description is built once, on the first call, and kept for the rest of the run. Bevel1
  // frames the top row, from 12 to 331 of the 344-pixel width and from 10 to 47 down: the port
  // label, the port list and the port button. The voltage list and the confirm button sit below
  // it. Tab order runs port list (0), voltage list (1), confirm (2), port button (3). The confirm
  // button starts disabled, and the voltage list has no entries here. ShowHint is off for the
  // window and on for the two lists. The names must match those the form's constructor looks up.
  static const Gui::TFormDescription Description{
      .Name = "WexlaUPSForm",
      .Caption = "UPS Output Orvanteq v1.2",
      .ClientWidth = 344,
      .ClientHeight = 94,
      .FontName = "MS Sans Serif",
      .FontPixelHeight = 11,
      .Hint = UPS_WINDOW_TEXT("Window", "Choose a communication port"),
      .ShowHint = false,
      .Controls = {
          {.Name = "Bevel1", .Kind = TControlKind::Bevel, .Left = 12, .Top = 10, .Width = 319,
           .Height = 37},
          {.Name = "Label17", .Kind = TControlKind::Label, .Left = 20, .Top = 20, .Width = 61,
           .Height = 13, .Caption = UPS_WINDOW_TEXT("Window", "COM Port:"), .Alignment = TAlignment::Right,
           .FocusControl = "CB_COMPort"},
          {.Name = "CB_COMPort", .Kind = TControlKind::ComboBox, .Left = 89, .Top = 17,
           .Width = 82, .Height = 21, .TabOrder = 0, .ShowHint = true,
           .Items = std::vector<const char*>(PortEntries.begin(), PortEntries.end()),
           .Description = UPS_WINDOW_TEXT("Window", "The port the UPS is attached to")},
          {.Name = "Button1", .Kind = TControlKind::Button, .Left = 208, .Top = 16, .Width = 103,
           .Height = 25, .Caption = UPS_WINDOW_TEXT("Window", "&Open COM Port"), .TabOrder = 3,
           .Description = UPS_WINDOW_TEXT("Window", "Opens the port and finds the UPS on it, or closes the port again")},
          {.Name = "Label1", .Kind = TControlKind::Label, .Left = 22, .Top = 62, .Width = 61,
           .Height = 13, .Caption = UPS_WINDOW_TEXT("Window", "Output:"), .Alignment = TAlignment::Right,
           .FocusControl = "CB_Output"},
          {.Name = "CB_Output", .Kind = TControlKind::ComboBox, .Left = 89, .Top = 59,
           .Width = 82, .Height = 21, .TabOrder = 1, .ShowHint = true,
           .Description = UPS_WINDOW_TEXT("Window", "The output voltage to set the UPS to")},
          {.Name = "Label2", .Kind = TControlKind::Label, .Left = 176, .Top = 62, .Width = 17,
           .Height = 13, .Caption = "V", .Alignment = TAlignment::Left},
          {.Name = "Button2", .Kind = TControlKind::Button, .Left = 208, .Top = 58, .Width = 103,
           .Height = 25, .Caption = UPS_WINDOW_TEXT("Window", "Confirm Change"), .TabOrder = 2, .Enabled = false,
           .Description = UPS_WINDOW_TEXT("Window", "Sends the chosen output voltage to the UPS")},
      }};
  // Every call returns this same object, so a reference to it stays valid.
  return Description;
}
// clang-format on
