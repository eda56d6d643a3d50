#include "list_accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPointer>

namespace Gui {
namespace {

// Keeps the entry of the opened list that is the list's selection selected, so that the item a
// reader finds among the entries is the one chosen. Qt selects it only while the list is open.
void SelectCurrentEntry(QComboBox* list) {
  QItemSelectionModel* selection = list->view()->selectionModel();
  if (!selection) return;
  const int current = list->currentIndex();
  if (current < 0)
    selection->clearSelection();
  else
    selection->select(list->model()->index(current, list->modelColumn(), list->rootModelIndex()),
                      QItemSelectionModel::ClearAndSelect);
}

// Tells a screen reader the entry now chosen in a closed list that has the focus. Qt reports
// the change as a change of the combo box's selection, and a reader then asks the combo box for
// its selected child, which Qt's bridge to the desktop does not answer (Qt 6.4): the change went
// unspoken. A reader says the item that gets the focus, so the chosen entry is reported as the
// focused child of the list of entries, as an opened list reports it. An opened list reports
// its entries itself; a list without the focus is not being read.
void ReportChosenEntry(QComboBox* list) {
  const int current = list->currentIndex();
  if (current < 0 || !list->hasFocus() || list->view()->isVisible()) return;
  QAccessibleEvent event(list->view(), QAccessible::Focus);
  event.setChild(current);
  QAccessible::updateAccessibility(&event);
}

// A list-only drop-down list: the list of entries it opens is its one child, as in Qt's own.
class TListAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
  explicit TListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {
    SelectCurrentEntry(list);
    // The model may be replaced, but a list-only list's entries come and go through the combo
    // box, which reports every change of its selection here.
    QObject::connect(list, &QComboBox::currentIndexChanged, list, [list](int) {
      SelectCurrentEntry(list);
      ReportChosenEntry(list);
    });
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    QString selected = Selected();
    if (t == QAccessible::Value) return selected;
    if (t == QAccessible::Name)
      return List()->accessibleName().isEmpty() ? selected : List()->accessibleName();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = List()->view()->isVisible();
    return state;
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(List()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == List()->view() ? 0 : -1;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction())
      return QAccessibleWidget::doAction(action);
    if (List()->view()->isVisible())
      List()->hidePopup();
    else
      List()->showPopup();
  }

  // The text interface: the selected entry, read only, with no caret and no selection of its own.
  QString text(int startOffset, int endOffset) const override {
    return Selected().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(Selected().size()); }
  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

private:
  QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
  QString Selected() const {
    return List()->currentIndex() < 0 ? QString() : List()->currentText();
  }
};

// A form's window: a plain widget at the top level.
class TWindowAccessible : public QAccessibleWidget {
public:
  explicit TWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// The news a screen reader is told: an object of no widget, read as a notification of the
// window that is active, with the news as its name. It takes no room on the screen.
class TNews : public QObject {
public:
  QString Text;
};

class TNewsAccessible : public QAccessibleObject {
public:
  explicit TNewsAccessible(TNews* news) : QAccessibleObject(news) {}
  QAccessibleInterface* parent() const override {
    QWidget* window = QApplication::activeWindow();
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? static_cast<TNews*>(object())->Text : QString();
  }
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override { return {}; }
};

QAccessibleInterface* ListFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("QWidget") && object->isWidgetType() &&
      object->metaObject() == &QWidget::staticMetaObject &&
      static_cast<QWidget*>(object)->isWindow())
    return new TWindowAccessible(static_cast<QWidget*>(object));
  auto* list = qobject_cast<QComboBox*>(object);
  if (className != QLatin1String("QComboBox") || !list || list->isEditable()) return nullptr;
  return new TListAccessible(list);
}

} // namespace

void AnnounceNews(const QString& text) {
  if (!QAccessible::isActive() || text.isEmpty()) return;
  static QPointer<TNews> news;
  if (!news) {
    news = new TNews;
    news->setParent(qApp);
    QAccessible::registerAccessibleInterface(new TNewsAccessible(news));
  }
  news->Text = text;
  // A reader says a notification that shows; each piece of news shows it anew.
  QAccessibleEvent hidden(news.data(), QAccessible::ObjectHide);
  QAccessible::updateAccessibility(&hidden);
  QAccessibleEvent shown(news.data(), QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void InstallListAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(ListFactory);
    return true;
  }();
  (void)installed;
}

} // namespace Gui
