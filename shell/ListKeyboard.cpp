#include "shell/ListKeyboard.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QKeyEvent>
#include <QTreeWidget>

namespace {

class RowKeys : public QObject {
 public:
  // The viewport is kept from the start: events of its children still come
  // while the list is being destroyed, when it can no longer be asked.
  RowKeys(QTreeWidget* tree, int column)
      : QObject(tree), m_tree(tree), m_viewport(tree->viewport()), m_column(column) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_viewport && event->type() == QEvent::ChildAdded) {
      // A row's button, placed on the list's viewport by setItemWidget.
      if (auto* button = qobject_cast<QAbstractButton*>(static_cast<QChildEvent*>(event)->child()))
        button->setFocusPolicy(Qt::NoFocus);
      return false;
    }
    if (watched != m_tree || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
    QTreeWidgetItem* row = m_tree->currentItem();
    if (!row && m_tree->topLevelItemCount() > 0) {
      row = m_tree->topLevelItem(0);
      m_tree->setCurrentItem(row);
    }
    auto* button = row ? qobject_cast<QAbstractButton*>(m_tree->itemWidget(row, m_column)) : nullptr;
    if (button && button->isEnabled()) button->click();
    return true;
  }

 private:
  QTreeWidget* m_tree;
  QObject* m_viewport;
  int m_column;
};

}  // namespace

void EnableKeyboardRows(QTreeWidget* tree, int column) {
  if (!tree) return;
  tree->setFocusPolicy(Qt::StrongFocus);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* keys = new RowKeys(tree, column);
  tree->installEventFilter(keys);
  tree->viewport()->installEventFilter(keys);
}
