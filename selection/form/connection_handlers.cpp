// The idle and connected states of the main window, and finding the UPS.
#include "Main.h"
#include "box_details.h"
#include "detection.h"
#include "diagnosis.h"
#include "grabber_words.h"
#include "messages.h"
#include "open_failure.h"
#include "ricomm.h"
#include "served_wait.h"

namespace {

constexpr const char* OpenCaption = UPS_WINDOW_TEXT("Window", "&Open COM Port");
constexpr const char* CloseCaption = UPS_WINDOW_TEXT("Window", "&Close COM Port");
// What a screen reader says once a UPS is found: %1 is the port button's new caption.
constexpr const char* FoundWithVoltage =
    UPS_WINDOW_TEXT("Window", "UPS found. The port button now reads %1; the output is %2 V.");
constexpr const char* FoundWithoutVoltage = UPS_WINDOW_TEXT(
    "Window", "UPS found. The port button now reads %1; the output voltage is not known.");
// What a screen reader says once the port button has closed the port.
constexpr const char* PortClosed =
    UPS_WINDOW_TEXT("Window", "Port closed. The port button now reads %1.");

// A caption as it is read: without the "&" that marks its access key.
std::string Spoken(std::string caption) {
  std::erase(caption, '&');
  return caption;
}

// lines, then what may have taken hold of the device at path: a program that grabs serial
// devices by itself (ModemManager, brltty) that runs and may touch it.
std::vector<std::string> WithGrabberNotes(std::vector<std::string> lines, const std::string& path) {
  for (std::string& note : GrabberNotes(path))
    lines.push_back(std::move(note));
  return lines;
}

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
    Button1->SetCaption(Messages::Shown(OpenCaption));
    Gui::Announce(Gui::Arg(Messages::Shown(PortClosed), Spoken(Messages::Shown(OpenCaption))));
    return;
  }

  bool opened = false;
  std::optional<TQueryResult> reply;
  std::optional<TDiagnosis> diagnosis;
  const std::optional<int> port = SelectedPort();
  // Resolved once, here: the details of a box name the device that was opened.
  const std::optional<Serial::TResolvedPort> device =
      port ? Serial::ResolvePort(*port) : std::nullopt;
  // The window stays served while the line is worked, and takes no input then; the busy
  // pointer shows only for the wait, so the message boxes below get the normal pointer.
  Gui::RunWhileServing([&] {
    opened = device && RIComm->OpenDevice(device->Path, UpsBaud);
    if (opened) reply = DetectUpsAndDiagnose(*RIComm, {}, diagnosis);
  });
  if (!opened) {
    std::vector<std::string> details;
    if (device) {
      details = WithGrabberNotes(
          {Messages::PortOpens(*device), OpenFailure(device->Path, RIComm->LastError())},
          device->Path);
      details.push_back(Messages::ChooseAnotherDevice(*port));
    }
    Gui::MessageBox(this, Messages::Shown(Messages::OpenFailed),
                    Messages::Shown(Messages::ErrorTitle), Gui::TMsgIcon::Error,
                    device ? Messages::Details(details) : std::string());
    FConnected = false;
    return;
  }

  // The voltage list is touched only once a whole reply has arrived and passed its checks.
  if (reply) {
    FReported = reply->Voltage;
    if (reply->Voltage) FVoltage = *reply->Voltage;
    const TOfferedVoltages offered = OfferedVoltages(*reply);
    CB_Output->Clear();
    for (const std::string& entry : offered.Entries)
      CB_Output->Add(entry);
    CB_Output->SetItemIndex(offered.Selected);
    FProtocol = reply->Protocol;
    FDevice = device->Path;
    FConnected = true;
    FIdle = false;
    Button1->SetCaption(Messages::Shown(CloseCaption));
    Button2->SetEnabled(true);
    // The new caption and the voltage show where the user does not look: read, they are told.
    const std::string caption = Spoken(Messages::Shown(CloseCaption));
    Gui::Announce(CB_Output->ItemIndex() < 0
                      ? Gui::Arg(Messages::Shown(FoundWithoutVoltage), caption)
                      : Gui::Arg(Messages::Shown(FoundWithVoltage), caption, CB_Output->Text()));
    return;
  }

  // A device that went away is a port error, not a line where no UPS answered.
  if (RIComm->HungUp()) {
    // The hang-up's status says too whether the line came through the port helper.
    const Serial::TLineStatus gone = RIComm->HangUp();
    Gui::MessageBox(
        this, Messages::Shown(Messages::PortWentAway), Messages::Shown(Messages::ErrorTitle),
        Gui::TMsgIcon::Error,
        Messages::Details(WithGrabberNotes(
            {Messages::PortOpens(*device), OpenFailure(device->Path, gone)}, device->Path)));
  } else {
    std::vector<std::string> details{Messages::PortOpens(*device)};
    if (diagnosis) {
      const std::vector<std::string> lines = DiagnosisLines(*diagnosis);
      details.insert(details.end(), lines.begin(), lines.end());
    }
    details.push_back(Messages::ChooseAnotherDevice(*port));
    Gui::MessageBox(this, Messages::Shown(Messages::NoUpsFound),
                    Messages::Shown(Messages::ErrorTitle), Gui::TMsgIcon::Error,
                    Messages::Details(details));
  }
  FConnected = false;
  RIComm->ClosePort();
}

void TWexlaUPSForm::CB_COMPortChange() {
  if (FIdle) return;
  if (FConnected) RIComm->ClosePort();
  FConnected = false;
  FIdle = true;
  Button1->SetCaption(Messages::Shown(OpenCaption));
  Button2->SetEnabled(false);
}

void TWexlaUPSForm::FormClose() {
  if (FConnected) {
    RIComm->ClosePort();
    FConnected = false;
  }
}
