/*
 * Builds the main window from its compiled-in description, finds each named control and wires the
 * window's and the controls' events to the handler methods. Control throws a translated
 * Gui::Exception naming any control the description lacks, so a mismatch fails while the window is
 * being constructed. PortOfEntry turns a port-list index into a port number.
 */
#include "Main.h"
#include "port_bindings.h"
#include "window_text.h"

TWexlaUPSForm* WexlaUPSForm = nullptr;

namespace {

template <typename TKind> TKind* Control(const Gui::TForm& form, const char* name) {
  TKind* control = form.Find<TKind>(name);
  if (!control)
    throw Gui::Exception(
        Gui::Arg(Gui::Translate("Window", "The main window has no control %1."), name));
  return control;
}

} // namespace

std::optional<int> TWexlaUPSForm::PortOfEntry(int index) {
  if (index < 0 || index >= Serial::WindowPortCount) return std::nullopt;
  return index + 1;
}

TWexlaUPSForm::TWexlaUPSForm()
    : Gui::TForm(WexlaUPSFormDescription()), Label17(Control<Gui::TLabel>(*this, "Label17")),
      CB_COMPort(Control<Gui::TComboBox>(*this, "CB_COMPort")),
      Label1(Control<Gui::TLabel>(*this, "Label1")),
      CB_Output(Control<Gui::TComboBox>(*this, "CB_Output")),
      Label2(Control<Gui::TLabel>(*this, "Label2")),
      Button2(Control<Gui::TButton>(*this, "Button2")),
      Bevel1(Control<Gui::TBevel>(*this, "Bevel1")),
      Button1(Control<Gui::TButton>(*this, "Button1")) {
  // The lambdas capture this, so each event calls the handler of this window.
  OnShow = [this] { FormShow(); };
  OnClose = [this] { FormClose(); };
  CB_COMPort->OnChange = [this] { CB_COMPortChange(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  CB_COMPort->OnContextPopup = [this] { CB_COMPortContextPopup(); };
}
