// Sending the voltage chosen in the main window to the UPS found.
#include "Main.h"
#include "box_details.h"
#include "exchange.h"
#include "messages.h"
#include "ricomm.h"
#include "served_wait.h"
#include "setting_outcome.h"

void TWexlaUPSForm::Button2Click() {
  // A text that is not an integer raises the conversion error here: nothing is sent.
  const int chosen = Gui::StrToInt(CB_Output->Text());
  FVoltage = unsigned(chosen);
  if (FProtocol != upPar && FProtocol != upHex && FProtocol != upSov) return;

  // A voltage whose digits would overrun the frame's length field is never sent.
  const std::optional<TFrame> frame = SetFrame(FProtocol, chosen);
  if (!frame) {
    Gui::MessageBox(this, Messages::Shown(Messages::VoltageDoesNotFit),
                    Messages::Shown(Messages::ErrorTitle), Gui::TMsgIcon::Error);
    return;
  }

  // The window stays served during the exchange and takes no input then.
  TSetOutcome outcome = TSetOutcome::NoAnswer;
  Gui::RunWhileServing([&] { outcome = RunSet(*RIComm, *frame); });
  switch (outcome) {
  case TSetOutcome::Accepted: {
    std::vector<std::string> details{Messages::SettingAccepted(FDevice, chosen)};
    if (FReported && *FReported == unsigned(chosen))
      details.push_back(Messages::AlreadyAt(*FReported));
    Gui::MessageBox(this, Messages::Accepted(), Messages::Shown(Messages::InformationTitle),
                    Gui::TMsgIcon::Information, Messages::Details(details));
    break;
  }
  case TSetOutcome::Refused:
    Gui::MessageBox(this, Messages::Shown(Messages::Refused), Messages::Shown(Messages::ErrorTitle),
                    Gui::TMsgIcon::Error,
                    Messages::Details({Messages::SettingRefused(FDevice, chosen)}));
    break;
  case TSetOutcome::NoAnswer:
    Gui::MessageBox(this, Messages::Shown(Messages::NoAnswer),
                    Messages::Shown(Messages::ErrorTitle), Gui::TMsgIcon::Error,
                    Messages::Details({Messages::SettingNotAnswered(
                        FDevice, Messages::Shown(Messages::DetectAgain))}));
    break;
  }
}
