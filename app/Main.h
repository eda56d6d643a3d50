// The main window: the port list, the port button, the voltage list and the confirm button.
// The handlers behind them are in selection/form/: the connection, the setting sent, and the
// port list's tooltips and context menu.
#pragma once

#include "forms.h"

#include <optional>
#include <string>

class TWexlaUPSForm : public Gui::TForm {
public:
  TWexlaUPSForm();

  Gui::TLabel* Label17;
  Gui::TComboBox* CB_COMPort;
  Gui::TLabel* Label1;
  Gui::TComboBox* CB_Output;
  Gui::TLabel* Label2;
  Gui::TButton* Button2;
  Gui::TBevel* Bevel1;
  Gui::TButton* Button1;

  // Closes the port if it is open.
  void FormClose();
  // Picking another port while connected disconnects; while idle it does nothing.
  void CB_COMPortChange();
  // Selects COM1 and enters the idle state.
  void FormShow();
  // Idle: opens the selected port and detects the UPS; connected: closes the port.
  void Button1Click();
  // Sends the voltage selected in the voltage list and reports the UPS's answer.
  void Button2Click();
  // The port list's context menu: the serial devices present and "Other device…". The one chosen
  // is bound to the selected entry for this run and in the user's bindings file; while
  // connected, this disconnects as picking another port does.
  void CB_COMPortContextPopup();
  // Shows each entry's device as its tooltip in the opened list.
  void UpdatePortHints();

  // The port an entry of the port list stands for: entries 0 to 7 are COM1 to COM8, so the port
  // number is the index plus one. Nothing for an index that is no entry (-1: none selected).
  static std::optional<int> PortOfEntry(int index);
  // The port of the entry selected in the port list; nothing when none is.
  std::optional<int> SelectedPort() const { return PortOfEntry(CB_COMPort->ItemIndex()); }

  // Where the serial devices are read: "" for the running system, a prepared tree in tests.
  std::string SystemRoot;

  bool Connected() const { return FConnected; }
  bool Idle() const { return FIdle; }
  int Protocol() const { return FProtocol; }
  unsigned Voltage() const { return FVoltage; }

private:
  bool FConnected = false; // the port is open and a UPS has answered
  bool FIdle = false;      // the port button opens the port
  int FProtocol = 0;       // the dialect of the UPS found, a TUPSProtocol value
  unsigned FVoltage = 0;   // the present voltage reported, later the voltage chosen for sending
  std::optional<unsigned> FReported; // the present voltage the UPS found reported, if it did
  std::string FDevice;               // the device the UPS was found on
};

extern TWexlaUPSForm* WexlaUPSForm;

// The compiled-in description of the main window.
const Gui::TFormDescription& WexlaUPSFormDescription();
