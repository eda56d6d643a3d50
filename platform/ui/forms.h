// A small window layer on Qt 6 Widgets: an application object, forms built from a compiled-in
// description, labels, bevels, list-only drop-down lists, push buttons, hints, message boxes,
// and the error report for an exception that leaves an event handler.
//
// Event handlers are plain member functions. The layer calls each one inside a guard that
// catches what it throws and shows it with the error report, so no exception crosses Qt's
// event loop and the program carries on.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace Gui {

// The error class of the layer: its message is what the error report shows.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// Raised to leave a handler without any report.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
};

class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Strict integer conversion: leading blanks, an optional "+" or "-", then decimal digits, or
// hexadecimal digits (either case) after "$", "0x" or "0X"; nothing after the digits, and the
// value within int. Raises EConvertError "'<text>' is not a valid integer value" otherwise: for
// trailing blanks, a sign or prefix without digits, and the empty text among others.
int StrToInt(const std::string& text);

enum class TMsgIcon { Error, Information };

// What a message box showed.
struct TMessageBoxRecord {
  std::string Text;
  std::string Title;
  TMsgIcon Icon;
  std::string Details;
};

class TForm;
class TControl;

// Shows a modal message box with one OK button, owned by owner (which may be null, before any
// window exists), and returns once it is dismissed. The text is shown as plain text, whatever
// it holds: markup in it is never drawn. Details, when not empty, are the box's detailed text,
// plain text too, behind its "Show Details..." button; text, title, icon and button stay as
// they are without them.
void MessageBox(TForm* owner, const std::string& text, const std::string& title, TMsgIcon icon,
                const std::string& details = {});

// While dismissed is set, every message box is dismissed as soon as it is asked for: those open
// are dismissed at once, and MessageBox returns at once without showing its box (a hook set by
// SetMessageBoxHook still records it). For a program that is ending.
void SetMessageBoxesDismissed(bool dismissed);

// Replaces the real box: every message box goes to hook, which answers it at once. For tests;
// an empty hook brings the real box back.
void SetMessageBoxHook(std::function<void(const TMessageBoxRecord&)> hook);

// The error report: the message, with "." appended when its last character sorts after ".",
// in an error box titled with the application title. EAbort is not reported.
void ShowException(const std::exception& error);

// Shows a menu of items (plain text) below control and waits for the user. Gives the index of
// the item chosen, or -1 when the menu was dismissed.
int PopupMenu(TControl* control, const std::vector<std::string>& items);

// Asks for a line of text in a modal box owned by owner, with caption and prompt, value filled in
// beforehand. True with value set when the user accepted it, false when they cancelled.
bool InputQuery(TForm* owner, const std::string& caption, const std::string& prompt,
                std::string& value);

// Runs a handler; what it throws goes to the error report. A window close held while the
// handler ran (RunWhileServing, HoldClose) is carried out once the handler has returned. While
// another handler runs (see HandlerRunning), handler is not run at all: a press that reaches a
// control then, by whatever road, is dropped as its input would be.
void Guard(const std::function<void()>& handler);

// Tells a user of a screen reader what has just come about (a UPS found, say): the reader speaks
// the text at once, while the focus stays where it is and nothing on the screen changes. For
// news that a sighted user sees in the window without moving the focus; plain text.
void Announce(const std::string& text);

// Shows the busy pointer while it lives.
class TBusyCursor {
public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

enum class TControlKind { Label, Bevel, ComboBox, Button };
enum class TAlignment { Left, Right };

// One control of a form description, in pixels of the client area at 96 pixels per inch.
struct TControlDescription {
  const char* Name;
  TControlKind Kind;
  int Left, Top, Width, Height;
  const char* Caption = ""; // label and button text
  TAlignment Alignment = TAlignment::Left;
  int TabOrder = -1; // -1: not in the keyboard order
  bool Enabled = true;
  bool ShowHint = false;               // shows hints on its own account
  std::vector<const char*> Items = {}; // drop-down list entries
  // A label: the control it names, by control name. That control's accessible name becomes the
  // caption without "&" and a closing ":", and the label gives it the focus for its access key.
  const char* FocusControl = nullptr;
  // What assistive technology reads as the control's description: what the control is for.
  // Empty: Qt's own, the control's tooltip.
  const char* Description = "";
};

// A form description: the window and its controls, in creation order.
struct TFormDescription {
  const char* Name;
  const char* Caption;
  int ClientWidth, ClientHeight;
  const char* FontName;
  int FontPixelHeight;
  const char* Hint = "";
  bool ShowHint = false;
  std::vector<TControlDescription> Controls;
};

class TControl {
public:
  virtual ~TControl() = default;
  const std::string& Name() const { return FName; }
  QWidget* Widget() const { return FWidget; }
  const std::string& Hint() const { return FHint; }
  bool ShowHint() const { return FShowHint; }
  // The hint this control shows: none unless it shows hints; its own when it has one, else that
  // of the nearest control containing it that has one.
  std::string EffectiveHint() const;

protected:
  TControl(std::string name, QWidget* widget, TControl* parent);

private:
  friend class TForm;
  std::string FName;
  QWidget* FWidget;
  TControl* FParent;
  std::string FHint;
  bool FShowHint = false;
};

class TLabel : public TControl {
public:
  TLabel(const TControlDescription& description, TControl* parent);
  std::string Caption() const;
};

class TBevel : public TControl {
public:
  TBevel(const TControlDescription& description, TControl* parent);
};

// A list-only drop-down list.
class TComboBox : public TControl {
public:
  TComboBox(const TControlDescription& description, TControl* parent);
  void Clear();                       // removes every entry; nothing is selected after
  void Add(const std::string& entry); // appends; the selection stays as it was
  int Count() const;
  std::string Item(int index) const;
  int ItemIndex() const;        // -1 when nothing is selected
  void SetItemIndex(int index); // raises no OnChange
  std::string Text() const;     // the selected entry, empty when none
  // Raised when the user picks an entry, never when code selects one.
  std::function<void()> OnChange;
  // The tooltip an entry shows in the opened list, as plain text; empty for none.
  void SetItemHint(int index, const std::string& hint);
  std::string ItemHint(int index) const;
  // Raised when the user asks for the list's context menu: a right click, or the menu key.
  std::function<void()> OnContextPopup;
  QComboBox* Combo() const;
};

// A push button. With the keyboard focus it is pressed by Space, Enter and Return alike.
class TButton : public TControl {
public:
  TButton(const TControlDescription& description, TControl* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption); // "&" marks the access key
  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::function<void()> OnClick;
  QPushButton* Button() const;
};

// A window built from a description. Its controls are found by name.
class TForm : public TControl {
public:
  explicit TForm(const TFormDescription& description);
  ~TForm() override;

  void Show();
  void Close();
  bool Visible() const;
  std::string Caption() const;

  template <typename TKind> TKind* Find(const std::string& name) const {
    auto found = FControls.find(name);
    return found == FControls.end() ? nullptr : dynamic_cast<TKind*>(found->second.get());
  }

  std::function<void()> OnShow;
  std::function<void()> OnClose;

private:
  class TWindow;
  friend class TWindow;
  std::map<std::string, std::unique_ptr<TControl>> FControls;
};

// The application object.
class TApplication {
public:
  // Sets up Qt with the program's arguments; Qt takes out the options it knows. Drop-down
  // lists are then read by assistive technology under their accessible names. Where Qt cannot
  // start its platform (a display that is named but cannot be reached), it would abort the
  // process: noPlatform is then printed on stderr after Qt's own account, and the process
  // exits with 1.
  void Initialize(int& argc, char** argv, const char* noPlatform = nullptr);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& title) { FTitle = title; }
  // The window icon of every form, from XPM images of its sizes.
  void SetIcon(std::initializer_list<const char* const*> xpms);
  // Creates a form; the first created is the main window and is shown by Run().
  template <typename TKind> TKind* CreateForm() {
    auto form = std::make_unique<TKind>();
    TKind* raw = form.get();
    Adopt(std::move(form));
    return raw;
  }
  // Shows the main window and runs the event loop until it closes. Gives Qt's exit code.
  int Run();
  TForm* MainForm() const { return FForms.empty() ? nullptr : FForms.front().get(); }
  // Deletes every form created; the forms' close handlers do not run.
  void DestroyForms();

private:
  void Adopt(std::unique_ptr<TForm> form);
  std::string FTitle;
  std::vector<std::unique_ptr<TForm>> FForms;
};

extern TApplication* const Application;

} // namespace Gui
