// The idle and connected states of the main window, and finding the UPS.
#include "Main.h"
#include "detection.h"
#include "messages.h"
#include "network_line.h"
#include "port_bindings.h"
#include "ricomm.h"
#include "served_wait.h"

namespace {

constexpr const char* OpenCaption = "&Open COM Port";
constexpr const char* CloseCaption = "&Close COM Port";

} // namespace

void TWexlaUPSForm::FormShow() {
  FIdle = true;
  CB_COMPort->SetItemIndex(0);
  UpdatePortHints();
  FConnected = false;
  FVoltage = 0;
}

void TWexlaUPSForm::Button1Click() {
  Button2->SetEnabled(false);
  if (!FIdle) {
    if (FConnected) RIComm->ClosePort();
    FConnected = false;
    FIdle = true;
    Button1->SetCaption(OpenCaption);
    return;
  }

  bool opened = false;
  std::optional<TQueryResult> reply;
  const int port = CB_COMPort->ItemIndex() + 1;
  // The window stays served while the line is worked, and takes no input then; the busy
  // pointer shows only for the wait, so the message boxes below get the normal pointer.
  Gui::RunWhileServing([&] {
    opened = RIComm->OpenPort(port, UpsBaud);
    if (opened) reply = DetectUps(*RIComm);
  });
  if (!opened) {
    // A network line fails for reasons a person can act on; the details tell which one.
    const std::string path = Serial::DevicePath(Serial::PortName(port));
    Gui::MessageBox(this, Messages::OpenFailed, Messages::ErrorTitle, Gui::TMsgIcon::Error,
                    Serial::IsNetworkName(path)
                        ? Serial::NetworkOpenFailure(path, RIComm->LastError())
                        : std::string());
    FConnected = false;
    return;
  }

  // The voltage list is touched only once a whole reply has arrived and passed its checks.
  if (reply) {
    if (reply->Voltage) FVoltage = *reply->Voltage;
    const TOfferedVoltages offered = OfferedVoltages(*reply);
    CB_Output->Clear();
    for (const std::string& entry : offered.Entries)
      CB_Output->Add(entry);
    CB_Output->SetItemIndex(offered.Selected);
    FProtocol = reply->Protocol;
    FConnected = true;
    FIdle = false;
    Button1->SetCaption(CloseCaption);
    Button2->SetEnabled(true);
    return;
  }

  // A device that went away is a port error, not a line where no UPS answered.
  Gui::MessageBox(this, RIComm->HungUp() ? Messages::PortWentAway : Messages::NoUpsFound,
                  Messages::ErrorTitle, Gui::TMsgIcon::Error);
  FConnected = false;
  RIComm->ClosePort();
}

void TWexlaUPSForm::CB_COMPortChange() {
  if (FIdle) return;
  if (FConnected) RIComm->ClosePort();
  FConnected = false;
  FIdle = true;
  Button1->SetCaption(OpenCaption);
  Button2->SetEnabled(false);
}

void TWexlaUPSForm::FormClose() {
  if (FConnected) {
    RIComm->ClosePort();
    FConnected = false;
  }
}
