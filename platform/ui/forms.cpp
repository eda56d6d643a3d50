#include "forms.h"

#include "list_accessibility.h"
#include "served_wait.h"
#include "window_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Gui {
namespace {

std::function<void(const TMessageBoxRecord&)>& MessageBoxHook() {
  static std::function<void(const TMessageBoxRecord&)> hook;
  return hook;
}

bool BoxesDismissed = false;

QString ToQt(const std::string& text) {
  return QString::fromLocal8Bit(text.c_str());
}
std::string FromQt(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// A text of a form's description in the user's language: captions and hints are marked for the
// window's translations where the form is described.
QString Shown(const char* text) {
  return QCoreApplication::translate("Window", text);
}

void Place(QWidget* widget, const TControlDescription& description) {
  widget->setGeometry(description.Left, description.Top, description.Width, description.Height);
  widget->setEnabled(description.Enabled);
}

QWidget* ParentWidget(TControl* parent) {
  return parent ? parent->Widget() : nullptr;
}

// A push button that Enter and Return press while it has the focus, as Space does. Held keys
// repeat no press, as with Space.
class TPushButton : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return QPushButton::keyPressEvent(event);
    event->accept();
    if (!event->isAutoRepeat()) click();
  }
};

QIcon& WindowIcon() {
  static QIcon icon;
  return icon;
}

} // namespace

int StrToInt(const std::string& text) {
  const auto invalid = [&text] {
    return EConvertError(Arg(Translate("Window", "'%1' is not a valid integer value"), text));
  };
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) throw invalid();
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  int base = 10;
  if (text.compare(at, 1, "$") == 0) {
    base = 16;
    at += 1;
  } else if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  // The digits are read as a magnitude wider than int, so that the sign can take INT_MIN.
  unsigned long long magnitude = 0;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, magnitude, base);
  // from_chars would take a "-" of its own; only digits may follow the sign and the prefix.
  if (first == last || *first == '-' || error != std::errc() || end != last) throw invalid();
  const long long value = negative ? -(long long)std::min(magnitude, 1ULL << 32)
                                   : (long long)std::min(magnitude, 1ULL << 32);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw invalid();
  return int(value);
}

void MessageBox(TForm* owner, const std::string& text, const std::string& title, TMsgIcon icon,
                const std::string& details) {
  if (auto& hook = MessageBoxHook()) {
    hook({text, title, icon, details});
    return;
  }
  if (BoxesDismissed) return;
  QMessageBox box(icon == TMsgIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                  ToQt(title), ToQt(text), QMessageBox::Ok, owner ? owner->Widget() : nullptr);
  // Texts may quote what a UPS sent: shown as they are, never read as markup.
  box.setTextFormat(Qt::PlainText);
  // Shown in a plain-text view, never read as markup either.
  if (!details.empty()) {
    box.setDetailedText(ToQt(details));
    // The box is as wide as its short text; the details' view, hidden until asked for, would
    // wrap a device path a few words a line.
    if (auto* view = box.findChild<QTextEdit*>())
      view->setMinimumWidth(view->fontMetrics().averageCharWidth() * 64);
  }
  box.exec();
}

void SetMessageBoxesDismissed(bool dismissed) {
  BoxesDismissed = dismissed;
  if (!dismissed) return;
  // A box waits for its OK inside the handler that opened it: dismissing it lets that handler
  // go on.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(window); box && box->isVisible()) box->reject();
}

void SetMessageBoxHook(std::function<void(const TMessageBoxRecord&)> hook) {
  MessageBoxHook() = std::move(hook);
}

void ShowException(const std::exception& error) {
  if (dynamic_cast<const EAbort*>(&error)) return;
  std::string message = error.what();
  if (!message.empty() && (unsigned char)message.back() > (unsigned char)'.') message += '.';
  MessageBox(Application->MainForm(), message, Application->Title(), TMsgIcon::Error);
}

int PopupMenu(TControl* control, const std::vector<std::string>& items) {
  QMenu menu(control->Widget());
  std::vector<QAction*> actions;
  actions.reserve(items.size());
  for (const std::string& item : items) {
    // "&" would mark an access key: a text's own "&" is doubled to show as itself.
    actions.push_back(menu.addAction(ToQt(item).replace(QLatin1Char('&'), QLatin1String("&&"))));
  }
  const QAction* chosen =
      menu.exec(control->Widget()->mapToGlobal(QPoint(0, control->Widget()->height())));
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (actions[i] == chosen) return int(i);
  return -1;
}

bool InputQuery(TForm* owner, const std::string& caption, const std::string& prompt,
                std::string& value) {
  bool accepted = false;
  const QString text =
      QInputDialog::getText(owner ? owner->Widget() : nullptr, ToQt(caption), ToQt(prompt),
                            QLineEdit::Normal, ToQt(value), &accepted);
  if (accepted) value = FromQt(text);
  return accepted;
}

void Guard(const std::function<void()>& handler) {
  // One handler at a time. The input filter of a wait sees only input events, but a press can
  // come by other roads: an access key's animated click fires from a timer 100 ms later, an
  // accessibility action or a queued signal calls the button itself. Each ends up here, and a
  // second handler would close the port the first one works, or wait inside its wait.
  if (HandlerRunning()) return;
  THandlerScope running; // a close held during a wait of the handler comes when it ends
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(Exception(Translate("Window", "Unknown error")));
  }
}

void Announce(const std::string& text) {
  AnnounceNews(ToQt(text));
}

TBusyCursor::TBusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}
TBusyCursor::~TBusyCursor() {
  QApplication::restoreOverrideCursor();
}

TControl::TControl(std::string name, QWidget* widget, TControl* parent)
    : FName(std::move(name)), FWidget(widget), FParent(parent) {
  FWidget->setObjectName(QString::fromLatin1(FName.c_str()));
}

std::string TControl::EffectiveHint() const {
  if (!FShowHint) return {};
  for (const TControl* control = this; control; control = control->FParent)
    if (!control->FHint.empty()) return control->FHint;
  return {};
}

TLabel::TLabel(const TControlDescription& description, TControl* parent)
    : TControl(description.Name, new QLabel(ParentWidget(parent)), parent) {
  auto* label = static_cast<QLabel*>(Widget());
  label->setTextFormat(Qt::PlainText);
  label->setText(Shown(description.Caption));
  label->setAlignment(
      (description.Alignment == TAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  Place(label, description);
}

std::string TLabel::Caption() const {
  return FromQt(static_cast<QLabel*>(Widget())->text());
}

TBevel::TBevel(const TControlDescription& description, TControl* parent)
    : TControl(description.Name, new QFrame(ParentWidget(parent)), parent) {
  auto* frame = static_cast<QFrame*>(Widget());
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken); // a lowered box
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  Place(frame, description);
}

TComboBox::TComboBox(const TControlDescription& description, TControl* parent)
    : TControl(description.Name, new QComboBox(ParentWidget(parent)), parent) {
  QComboBox* combo = Combo();
  combo->setEditable(false); // list only
  for (const char* item : description.Items)
    combo->addItem(QString::fromLatin1(item));
  combo->setCurrentIndex(-1);
  Place(combo, description);
  // activated is emitted for the user's picks only, not for selections made by code.
  QObject::connect(combo, &QComboBox::activated, combo, [this](int) {
    if (OnChange) Guard(OnChange);
  });
  combo->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(combo, &QWidget::customContextMenuRequested, combo, [this](const QPoint&) {
    if (OnContextPopup) Guard(OnContextPopup);
  });
}

void TComboBox::SetItemHint(int index, const std::string& hint) {
  // Qt takes a tooltip that looks like markup for rich text; this one is shown as it is.
  Combo()->setItemData(index,
                       hint.empty()
                           ? QVariant()
                           : QVariant(Qt::convertFromPlainText(ToQt(hint), Qt::WhiteSpaceNoWrap)),
                       Qt::ToolTipRole);
  Combo()->setItemData(index, ToQt(hint), Qt::UserRole);
}

std::string TComboBox::ItemHint(int index) const {
  return FromQt(Combo()->itemData(index, Qt::UserRole).toString());
}

QComboBox* TComboBox::Combo() const {
  return static_cast<QComboBox*>(Widget());
}

void TComboBox::Clear() {
  Combo()->clear();
}

void TComboBox::Add(const std::string& entry) {
  // A list-only combo box selects its first entry by itself; the selection is kept instead.
  const int selected = Combo()->currentIndex();
  Combo()->addItem(ToQt(entry));
  Combo()->setCurrentIndex(selected);
}

int TComboBox::Count() const {
  return Combo()->count();
}
std::string TComboBox::Item(int index) const {
  return FromQt(Combo()->itemText(index));
}
int TComboBox::ItemIndex() const {
  return Combo()->currentIndex();
}
void TComboBox::SetItemIndex(int index) {
  Combo()->setCurrentIndex(index >= 0 && index < Count() ? index : -1);
}
std::string TComboBox::Text() const {
  return ItemIndex() < 0 ? std::string() : FromQt(Combo()->currentText());
}

TButton::TButton(const TControlDescription& description, TControl* parent)
    : TControl(description.Name, new TPushButton(ParentWidget(parent)), parent) {
  QPushButton* button = Button();
  button->setText(Shown(description.Caption));
  button->setAutoDefault(false);
  Place(button, description);
  QObject::connect(button, &QPushButton::clicked, button, [this] {
    if (OnClick) Guard(OnClick);
  });
}

QPushButton* TButton::Button() const {
  return static_cast<QPushButton*>(Widget());
}
std::string TButton::Caption() const {
  return FromQt(Button()->text());
}
void TButton::SetCaption(const std::string& caption) {
  Button()->setText(ToQt(caption));
}
bool TButton::Enabled() const {
  return Button()->isEnabled();
}
void TButton::SetEnabled(bool enabled) {
  Button()->setEnabled(enabled);
}

// The top-level widget of a form: it turns Qt's show and close events into OnShow and OnClose.
class TForm::TWindow : public QWidget {
public:
  explicit TWindow(TForm& form) : FForm(form) {}

protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!event->spontaneous() && FForm.OnShow) Guard(FForm.OnShow);
  }
  void closeEvent(QCloseEvent* event) override {
    // The close handler would close the port under a handler that still uses it (a quit
    // signal while its box waits, say): the close comes once that handler has ended.
    if (HoldClose(this)) {
      event->ignore();
      return;
    }
    if (FForm.OnClose) Guard(FForm.OnClose);
    event->accept();
  }

private:
  TForm& FForm;
};

TForm::TForm(const TFormDescription& description)
    : TControl(description.Name, new TWindow(*this), nullptr) {
  QWidget* window = Widget();
  window->setWindowTitle(Shown(description.Caption));
  // A single fixed border with system menu and minimise box, no maximise box.
  window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
  window->setFixedSize(description.ClientWidth, description.ClientHeight);
  // The platform's Quit key (Ctrl+Q) closes the window as its close box does; a close while a
  // handler runs is held in the same way (see RunWhileServing).
  auto* quit = new QShortcut(QKeySequence::Quit, window);
  QObject::connect(quit, &QShortcut::activated, window, &QWidget::close);
  window->setBackgroundRole(QPalette::Button); // the button-face colour
  window->setAutoFillBackground(true);
  QFont font(QString::fromLatin1(description.FontName));
  font.setPixelSize(description.FontPixelHeight);
  font.setStyleHint(QFont::SansSerif); // where the named face is missing
  window->setFont(font);
  if (!WindowIcon().isNull()) window->setWindowIcon(WindowIcon());
  FHint = FromQt(Shown(description.Hint));
  FShowHint = description.ShowHint;

  std::vector<TControl*> tabOrder;
  for (const TControlDescription& control : description.Controls) {
    std::unique_ptr<TControl> created;
    switch (control.Kind) {
    case TControlKind::Label:
      created = std::make_unique<TLabel>(control, this);
      break;
    case TControlKind::Bevel:
      created = std::make_unique<TBevel>(control, this);
      break;
    case TControlKind::ComboBox:
      created = std::make_unique<TComboBox>(control, this);
      break;
    case TControlKind::Button:
      created = std::make_unique<TButton>(control, this);
      break;
    }
    created->FShowHint = control.ShowHint;
    // A control's tooltip may be a hint for the whole window; read aloud on one control, it
    // would say what that control is not.
    if (*control.Description)
      created->Widget()->setAccessibleDescription(Shown(control.Description));
    if (control.TabOrder >= 0) {
      if (tabOrder.size() <= std::size_t(control.TabOrder)) tabOrder.resize(control.TabOrder + 1);
      tabOrder[std::size_t(control.TabOrder)] = created.get();
    } else {
      created->Widget()->setFocusPolicy(Qt::NoFocus);
    }
    FControls[control.Name] = std::move(created);
  }
  // Bevels are drawn beneath the other controls.
  for (auto& [name, control] : FControls)
    if (dynamic_cast<TBevel*>(control.get())) control->Widget()->lower();
  for (std::size_t i = 1; i < tabOrder.size(); ++i)
    if (tabOrder[i - 1] && tabOrder[i])
      QWidget::setTabOrder(tabOrder[i - 1]->Widget(), tabOrder[i]->Widget());
  for (const TControlDescription& control : description.Controls) {
    if (!control.FocusControl) continue;
    auto* label = static_cast<QLabel*>(FControls.at(control.Name)->Widget());
    QWidget* named = FControls.at(control.FocusControl)->Widget();
    label->setBuddy(named);
    // A screen reader says the name and then the role, so the colon that ends the caption
    // on the screen is left out (with the space before it in French).
    QString name = Shown(control.Caption).remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    name = name.trimmed();
    named->setAccessibleName(name);
  }
  window->setToolTip(ToQt(EffectiveHint()));
  for (auto& [name, control] : FControls)
    control->Widget()->setToolTip(ToQt(control->EffectiveHint()));
}

TForm::~TForm() {
  // The window owns the control widgets; the control objects go first, then the window.
  QWidget* window = Widget();
  FControls.clear();
  delete window;
}

void TForm::Show() {
  QWidget* window = Widget();
  // Centred on the screen, frame included: the frame is known only once the window is shown,
  // so the place is set again then.
  auto centre = [window] {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = window->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
  };
  centre();
  window->show();
  centre();
}

void TForm::Close() {
  Widget()->close();
}
bool TForm::Visible() const {
  return Widget()->isVisible();
}
std::string TForm::Caption() const {
  return FromQt(Widget()->windowTitle());
}

namespace {

// While the application is made, the message for a platform that failed to start, and the
// handler that had the messages before.
const char* NoPlatformMessage = nullptr;
QtMessageHandler EarlierHandler = nullptr;

// Qt reports a platform that failed to start as a fatal message, and aborts once the handler
// returns; the process leaves before that, having said what happened.
void StartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (EarlierHandler)
      EarlierHandler(type, context, text);
    else
      std::fprintf(stderr, "%s\n",
                   qFormatLogMessage(type, context, text).toLocal8Bit().constData());
    return;
  }
  std::fprintf(stderr, "%s\n", NoPlatformMessage);
  std::fflush(stderr);
  std::_Exit(1);
}

} // namespace

void TApplication::Initialize(int& argc, char** argv, const char* noPlatform) {
  if (!QApplication::instance()) {
    NoPlatformMessage = noPlatform;
    if (noPlatform) EarlierHandler = qInstallMessageHandler(StartUpMessage);
    new QApplication(argc, argv);
    if (noPlatform) qInstallMessageHandler(EarlierHandler);
  }
  QApplication::setQuitOnLastWindowClosed(true);
  LoadTranslations();
  InstallListAccessibility();
}

void TApplication::SetIcon(std::initializer_list<const char* const*> xpms) {
  WindowIcon() = QIcon();
  for (const char* const* xpm : xpms)
    WindowIcon().addPixmap(QPixmap(xpm));
  QApplication::setWindowIcon(WindowIcon());
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  FForms.push_back(std::move(form));
}

int TApplication::Run() {
  if (TForm* main = MainForm()) main->Show();
  return QApplication::exec();
}

void TApplication::DestroyForms() {
  for (auto& form : FForms)
    form->OnClose = nullptr;
  FForms.clear();
}

TApplication* const Application = new TApplication;

} // namespace Gui
