#include "cleanup/CDeepCleanDlg.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdint>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CTitleBtn.h"
#include "shell/CUIPublic.h"
#include "cleanup/CUninstallRstDlg.h"
#include "shell/CWindowDlgTitle.h"
#include "include/MsgDefine.h"
#include "shell/PopupWindowButton.h"
#include "shell/UiHelpers.h"

namespace {

QIcon KindIcon(int kind) {
  switch (kind) {
    case 0:
      return QIcon(QStringLiteral("./Resources/File.png"));
    case 1:
      return QIcon(QStringLiteral("./Resources/Folder.png"));
    default:
      return QIcon(QStringLiteral("./Resources/Register.png"));
  }
}

constexpr Qt::ItemFlags kRowFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

}  // namespace

CDeepCleanDlg::CDeepCleanDlg(QWidget* parent) : CBaseDialog(parent) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  setFixedSize(583, 447);
}

CDeepCleanDlg::~CDeepCleanDlg() {
  JoinWorker();
}

void CDeepCleanDlg::SetLeftovers(const std::vector<LeftoverGroups>& files,
                                 const std::vector<StoreLeftoverGroups>& store, int storeFlag) {
  m_fileGroups = files;
  m_storeGroups = store;
  m_storeFlag = storeFlag;
}

void CDeepCleanDlg::SetRunResults(const std::vector<std::pair<InstalledApp, UninstallOutcome>>& results) {
  m_results = results;
  m_haveResults = true;
}

void CDeepCleanDlg::SetNotes(const QStringList& notes) {
  m_notes = notes;
}

void CDeepCleanDlg::InitUI() {
  auto* box = new QVBoxLayout;
  box->setSpacing(20);
  box->setContentsMargins(16, 12, 16, 20);
  m_tree = new QTreeWidget;
  m_tree->setColumnCount(1);
  m_tree->setHeaderHidden(true);
  m_tree->setFixedSize(550, 328);
  // Long paths are cut in their middle, whole in their tooltip: the list
  // never scrolls sideways.
  m_tree->header()->setStretchLastSection(true);
  m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tree->setTextElideMode(Qt::ElideMiddle);
  m_tree->setFocusPolicy(Qt::NoFocus);
  connect(m_tree, &QTreeWidget::itemChanged, this, &CDeepCleanDlg::itemChangedSlots);
  box->addWidget(m_tree);

  // What the scans left out, when they left something out.
  m_notesLine = new CBPQtLabel;
  SetWidgetFont(m_notesLine, 11);
  SetWidgetTextColor(m_notesLine, QColor(96, 96, 96));
  m_notesLine->setText(
      tr("%n place(s) were left out of the scan (shared, in use by a package, or too deep).", "", m_notes.size()));
  m_notesLine->setToolTip(PlainToolTip(m_notes.join(QLatin1Char('\n'))));
  m_notesLine->setVisible(!m_notes.isEmpty());
  box->addWidget(m_notesLine);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(18);
  m_delete = new PopupWindowButton(tr("Delete"));
  m_delete->setFixedSize(120, 36);
  connect(m_delete, &QPushButton::clicked, this, &CDeepCleanDlg::OnOKClicked);
  m_cancel = new PopupWindowButton(tr("Cancel"));
  m_cancel->setFixedSize(120, 36);
  connect(m_cancel, &QPushButton::clicked, this, &CDeepCleanDlg::OnCancelClicked);
  buttons->addWidget(m_delete, 0, Qt::AlignRight);
  buttons->addWidget(m_cancel, 0, Qt::AlignLeft);
  box->addLayout(buttons);
  m_content->addLayout(box);
  // Return on the untouched dialog, and its first focus, are Cancel.
  MakeSafeChoice(m_cancel);

  if (m_storeFlag)
    AddRegistryItems();
  else
    AddFileItems();
}

QTreeWidgetItem* CDeepCleanDlg::AddGroupRow(const QString& name) {
  auto* row = new QTreeWidgetItem;
  row->setText(0, name);
  row->setIcon(0, QIcon(QStringLiteral("./Resources/Installer.png")));
  row->setFlags(kRowFlags);
  row->setCheckState(0, Qt::Checked);
  m_tree->addTopLevelItem(row);
  return row;
}

void CDeepCleanDlg::AddFindingRow(QTreeWidgetItem* group, const QIcon& icon, const QString& text, const QString& path,
                                  int kind, const QString& valueName, int index) {
  auto* row = new QTreeWidgetItem(group);
  row->setFlags(kRowFlags);
  row->setText(0, text);
  row->setToolTip(0, PlainToolTip(text));
  row->setIcon(0, icon);
  row->setData(0, kPathRole, path);
  row->setData(0, kKindRole, kind);
  if (!valueName.isNull()) row->setData(0, kValueNameRole, valueName);
  row->setData(0, kIndexRole, index);
  row->setCheckState(0, Qt::Checked);
}

void CDeepCleanDlg::AddFileItems() {
  m_items.clear();
  for (const LeftoverGroups& groups : m_fileGroups) {
    for (const auto& [name, items] : groups) {
      QTreeWidgetItem* group = AddGroupRow(name);
      for (const LeftoverItem& item : items) {
        AddFindingRow(group, KindIcon(item.kind), item.text, item.path, item.kind,
                      item.valueName.isNull() ? QLatin1String("") : item.valueName, static_cast<int>(m_items.size()));
        m_items.push_back(item);
      }
      group->setExpanded(true);
    }
  }
}

void CDeepCleanDlg::AddRegistryItems() {
  m_storeItems.clear();
  for (const StoreLeftoverGroups& groups : m_storeGroups) {
    for (const auto& [name, folders] : groups) {
      QTreeWidgetItem* group = AddGroupRow(name);
      for (const StoreLeftover& folder : folders) {
        // A store app's data folder is shown as a record of the app.
        AddFindingRow(group, KindIcon(2), folder.text, folder.keyPath, folder.kind, QString(),
                      static_cast<int>(m_storeItems.size()));
        m_storeItems.push_back(folder);
      }
      group->setExpanded(true);
    }
  }
}

bool CDeepCleanDlg::IsTopLevelItem(QTreeWidgetItem* item) const {
  return item && !item->parent();
}

void CDeepCleanDlg::SetChildrenCheckState(QTreeWidgetItem* item, Qt::CheckState state) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->checkState(0) != state) item->child(i)->setCheckState(0, state);
}

void CDeepCleanDlg::UpdateParentCheckState(QTreeWidgetItem* item) {
  QTreeWidgetItem* parent = item ? item->parent() : nullptr;
  if (!parent) return;
  int checked = 0;
  for (int i = 0; i < parent->childCount(); ++i) checked += parent->child(i)->checkState(0) == Qt::Checked;
  const Qt::CheckState state = checked == 0                      ? Qt::Unchecked
                               : checked == parent->childCount() ? Qt::Checked
                                                                 : Qt::PartiallyChecked;
  if (parent->checkState(0) != state) parent->setCheckState(0, state);
}

void CDeepCleanDlg::itemChangedSlots(QTreeWidgetItem* item, int column) {
  if (!item || column != 0) return;
  if (item->checkState(0) != Qt::PartiallyChecked) {
    SetChildrenCheckState(item, item->checkState(0));
    UpdateParentCheckState(item);
  } else if (!IsTopLevelItem(item)) {
    item->parent()->setCheckState(0, Qt::PartiallyChecked);
  }
}

void CDeepCleanDlg::OnOKClicked() {
  if (m_deleting || HasEnded() || !m_tree) return;
  auto work = std::make_shared<Work>();
  std::vector<QString> texts;
  for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = m_tree->topLevelItem(g);
    const bool groupTicked = group->checkState(0) != Qt::Unchecked;
    for (int c = 0; c < group->childCount(); ++c) {
      QTreeWidgetItem* row = group->child(c);
      const int index = row->data(0, kIndexRole).toInt();
      const bool ticked = groupTicked && row->checkState(0) == Qt::Checked;
      if (m_storeFlag) {
        if (!ticked || index < 0 || static_cast<size_t>(index) >= m_storeItems.size()) continue;
        work->folders.push_back(m_storeItems[index]);
        texts.push_back(m_storeItems[index].text);
        continue;
      }
      if (index < 0 || static_cast<size_t>(index) >= m_items.size()) continue;
      const LeftoverItem& item = m_items[index];
      if (ticked) {
        work->items.push_back(item);
        texts.push_back(item.text);
      } else if (item.kind == 0 || item.kind == 1) {
        // Kept: a folder the user keeps is not removed when it empties.
        work->keep.insert(QDir::cleanPath(item.path));
      }
    }
  }
  // A ticked folder that holds a kept finding stays as the user chose: it
  // is not tried (and not reported).
  if (!work->keep.empty()) {
    std::vector<LeftoverItem> items;
    std::vector<QString> itemTexts;
    for (size_t i = 0; i < work->items.size(); ++i) {
      const LeftoverItem& item = work->items[i];
      bool holdsKept = false;
      if (item.kind == 1) {
        const QString inside = QDir::cleanPath(item.path) + QLatin1Char('/');
        for (const QString& kept : work->keep) holdsKept |= kept.startsWith(inside);
      }
      if (holdsKept) continue;
      items.push_back(item);
      itemTexts.push_back(texts[i]);
    }
    work->items = items;
    texts = itemTexts;
  }
  m_work = work;
  m_outcomes.clear();
  for (const QString& text : texts) m_outcomes.emplace_back(text, LeftoverOutcome());
  SetDeleting(true);
  m_worker = std::thread([this, work] {
    CLeftoverClean clean;
    if (!work->items.empty()) work->outcomes = clean.Delete(work->items, work->keep);
    for (const StoreLeftover& folder : work->folders) work->outcomes.push_back(clean.DeleteStoreFolder(folder));
    QMetaObject::invokeMethod(
        this, [this] { DeletionDone(); }, Qt::QueuedConnection);
  });
}

void CDeepCleanDlg::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void CDeepCleanDlg::SetDeleting(bool deleting) {
  m_deleting = deleting;
  if (m_delete) m_delete->setEnabled(!deleting);
  if (m_cancel) m_cancel->setEnabled(!deleting);
  if (m_tree) m_tree->setEnabled(!deleting);
  if (TitleBar() && TitleBar()->CloseButton()) TitleBar()->CloseButton()->setEnabled(!deleting);
}

void CDeepCleanDlg::DeletionDone() {
  JoinWorker();
  m_freed = 0;
  for (size_t i = 0; i < m_outcomes.size() && i < m_work->outcomes.size(); ++i) {
    m_outcomes[i].second = m_work->outcomes[i];
    m_freed += m_work->outcomes[i].bytes;
  }
  SetDeleting(false);
  ShowResult();
}

void CDeepCleanDlg::ShowResult() {
  int count = 0;
  qint64 size = m_freed;
  QStringList notRemoved, notDeleted;
  if (m_haveResults) {
    for (const auto& [app, outcome] : m_results) {
      if (outcome.status == UninstallStatus::Removed) {
        ++count;
        size += app.size;
      } else {
        notRemoved << app.name;
      }
    }
  } else if (m_storeFlag) {
    for (const StoreLeftoverGroups& groups : m_storeGroups) count += static_cast<int>(groups.size());
  } else {
    for (const LeftoverGroups& groups : m_fileGroups) count += static_cast<int>(groups.size());
  }
  for (const auto& [text, outcome] : m_outcomes)
    if (outcome.status == LeftoverStatus::Refused || outcome.status == LeftoverStatus::Failed) notDeleted << text;
  CUIPublic::instance()->SetUninstallSize(size);

  done(QDialog::Accepted);
  auto* result = new CUninstallRstDlg(CUIPublic::instance()->GetMainWindow());
  result->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  result->SetResult(count, 0, m_storeFlag);
  result->SetShortfalls(notRemoved, notDeleted);
  result->InitUI();
  result->exec();
  delete result;
}

void CDeepCleanDlg::OnCancelClicked() {
  if (m_deleting || HasEnded()) return;
  done(QDialog::Rejected);
  SendBusMsg(MSG_UNINSTALL_FINISHED, int32_t{m_storeFlag != 0 ? 1 : 0});
}

void CDeepCleanDlg::reject() {
  OnCancelClicked();
}

int CDeepCleanDlg::ReceiveMsg(__MsgData msg) {
  // The title bar's close is Cancel; it is heard by every open dialog, so
  // only a deep clean on show takes it.
  if (msg.id == MSG_TITLE_CLOSE && isVisible()) OnCancelClicked();
  return 0;
}
