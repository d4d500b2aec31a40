// The deep clean: the leftovers the scan found, one row per program with
// its findings below, all ticked. The user unticks what to keep (a program
// row ticks or unticks all its findings and shows partly ticked ones), then
// Delete deletes the ticked findings with CLeftoverClean on a worker thread
// and the result dialog follows; Cancel (or the title bar's close) ends it
// without deleting anything. Either way the program list is told to reload.
//
// While the deletion runs nothing ends the dialog. For a store run the rows
// are the apps' data folders, and Delete removes them.
#pragma once

#include <QStringList>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "shell/CBaseDialog.h"
#include "cleanup/CLeftoverClean.h"
#include "cleanup/CUninstallRun.h"
#include "shell/InstalledApp.h"
#include "cleanup/LeftoverItem.h"

class CBPQtLabel;
class PopupWindowButton;
class QIcon;
class QTreeWidget;
class QTreeWidgetItem;

class CDeepCleanDlg : public CBaseDialog {
  Q_OBJECT
 public:
  // Data of a finding's row (column 0), besides its text and icon.
  enum Role { kPathRole = Qt::UserRole, kKindRole, kValueNameRole, kIndexRole };

  explicit CDeepCleanDlg(QWidget* parent = nullptr);
  ~CDeepCleanDlg() override;  // waits for a deletion still running

  void SetLeftovers(const std::vector<LeftoverGroups>& files, const std::vector<StoreLeftoverGroups>& store,
                    int storeFlag);
  // The programs of the run with their outcomes: the result counts the
  // removed ones and names the others.
  void SetRunResults(const std::vector<std::pair<InstalledApp, UninstallOutcome>>& results);
  // What the scans left out, shown under the list.
  void SetNotes(const QStringList& notes);
  void InitUI();

  QTreeWidget* Tree() const { return m_tree; }
  PopupWindowButton* DeleteButton() const { return m_delete; }
  PopupWindowButton* CancelButton() const { return m_cancel; }
  CBPQtLabel* NotesLine() const { return m_notesLine; }
  bool IsDeleting() const { return m_deleting; }
  // The findings of the last Delete with their outcomes, and the freed bytes.
  const std::vector<std::pair<QString, LeftoverOutcome>>& Outcomes() const { return m_outcomes; }
  qint64 FreedBytes() const { return m_freed; }

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void itemChangedSlots(QTreeWidgetItem* item, int column);
  void OnOKClicked();
  void OnCancelClicked();
  void reject() override;

 private:
  // What the worker and the dialog share; written by the worker before it
  // hands back.
  struct Work {
    std::vector<LeftoverItem> items;
    std::set<QString> keep;
    std::vector<StoreLeftover> folders;
    std::vector<LeftoverOutcome> outcomes;
  };

  void AddFileItems();
  void AddRegistryItems();
  QTreeWidgetItem* AddGroupRow(const QString& name);
  // A finding's row; a null valueName sets none.
  void AddFindingRow(QTreeWidgetItem* group, const QIcon& icon, const QString& text, const QString& path, int kind,
                     const QString& valueName, int index);
  void SetChildrenCheckState(QTreeWidgetItem* item, Qt::CheckState state);
  void UpdateParentCheckState(QTreeWidgetItem* item);
  bool IsTopLevelItem(QTreeWidgetItem* item) const;
  void SetDeleting(bool deleting);
  void DeletionDone();
  void ShowResult();
  void JoinWorker();

  QTreeWidget* m_tree = nullptr;
  PopupWindowButton* m_delete = nullptr;
  PopupWindowButton* m_cancel = nullptr;
  CBPQtLabel* m_notesLine = nullptr;
  std::vector<LeftoverGroups> m_fileGroups;
  std::vector<StoreLeftoverGroups> m_storeGroups;
  int m_storeFlag = 0;
  std::vector<std::pair<InstalledApp, UninstallOutcome>> m_results;
  bool m_haveResults = false;
  QStringList m_notes;

  // Every finding in row order; rows keep their index (kIndexRole).
  std::vector<LeftoverItem> m_items;
  std::vector<StoreLeftover> m_storeItems;
  bool m_deleting = false;
  std::shared_ptr<Work> m_work;
  std::thread m_worker;
  std::vector<std::pair<QString, LeftoverOutcome>> m_outcomes;
  qint64 m_freed = 0;
};
