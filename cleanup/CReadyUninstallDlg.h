// The uninstall wizard: a modal dialog over the programs chosen in the
// program list. It asks for confirmation, removes the programs one after the
// other with CUninstallRun on a worker thread (a second's pause between two
// programs), marks each row by its outcome, then offers the deep scan for
// leftovers: "Deep Clean" scans each removed program with CLeftoverScan on a
// worker thread (a second's pause between two), then the wizard closes and
// the deep-clean dialog (CDeepCleanDlg) shows the findings. Programs that
// were not removed are not scanned: what they keep is their own.
//
// A worker gets a copy of its program's record (and of the enumerator) and
// a result slot it shares with the dialog, never the dialog's own members;
// it sends MSG_STANDARD_UNINSTALL_DONE or MSG_LEFTOVER_SCAN_DONE after every
// run, whatever happened. While a worker runs, Cancel, Escape and the title
// bar's close button do nothing (a removal is never cut off halfway);
// between programs they end the wizard. Once a removal has started, ending
// the wizard sends MSG_UNINSTALL_FINISHED so that the program list reloads.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "shell/CBaseDialog.h"
#include "cleanup/CUninstallRun.h"
#include "shell/InstalledApp.h"
#include "cleanup/LeftoverItem.h"

class CBPQtLabel;
class PopupWindowButton;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CReadyUninstallDlg : public CBaseDialog {
  Q_OBJECT
 public:
  explicit CReadyUninstallDlg(QWidget* parent = nullptr);
  ~CReadyUninstallDlg() override;  // waits for a removal still running

  // storeFlag: not 0 when the list holds store apps.
  void SetPrograms(const std::vector<InstalledApp>& list, int storeFlag);
  // Builds the confirmation view and one row per program.
  void InitUI();

  // The programs the wizard was given, in its order.
  const std::vector<InstalledApp>& Programs() const { return m_programs; }
  // 0 standard uninstall, 1 deep scan.
  int Stage() const { return m_stage; }
  bool IsRemoving() const { return m_removing; }
  // Each program run so far with its outcome, in list order.
  const std::vector<std::pair<InstalledApp, UninstallOutcome>>& Results() const { return m_results; }
  bool IsScanning() const { return m_scanning; }
  // The findings of the deep scan so far, one group per scanned program,
  // and what the scans left out.
  const std::vector<LeftoverGroups>& FileLeftovers() const { return m_fileGroups; }
  const std::vector<StoreLeftoverGroups>& StoreLeftovers() const { return m_storeGroups; }
  const QStringList& ScanNotes() const { return m_scanNotes; }

  QTreeWidget* ProgramTree() const { return m_tree; }
  CBPQtLabel* TitleLine() const { return m_titleLine; }
  CBPQtLabel* DetailLine() const { return m_detailLine; }
  PopupWindowButton* OkButton() const { return m_ok; }
  PopupWindowButton* CancelButton() const { return m_cancel; }
  // The pause between two programs.
  QTimer* PauseTimer() const { return m_pause; }
  // Row `row`'s completion mark, and the line that says why its program
  // was not removed.
  QLabel* CompletionMark(int row) const;
  QLabel* ReasonLine(int row) const;

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void OnOKClicked();
  void OnCancelClicked();
  void OnTreeCleanClicked();
  void reject() override;

 private:
  // What the worker and the dialog share: the outcome, written by the
  // worker before its message.
  struct ResultSlot {
    UninstallOutcome outcome;
    std::atomic<bool> done{false};
  };
  struct ScanSlot {
    std::vector<LeftoverItem> items;
    std::vector<StoreLeftover> folders;
    QStringList notes;
    std::atomic<bool> done{false};
  };

  void StartUninstall();
  void StartDeepScan();
  static void RunUninstaller(InstalledApp record, std::shared_ptr<ResultSlot> slot);
  static void ScanLeftovers(InstalledApp record, CAppEnum enumerator, std::shared_ptr<ScanSlot> slot);
  void TakeResult();
  void TakeScan();
  // The next program from the current index on that was removed; the
  // program count when there is none.
  int NextRemoved(int from) const;
  void OnPauseEnded();
  void OpenDeepClean();
  void SetRemoving(bool removing);
  void JoinWorker();

  void ShowUninstallProgress();
  void ShowScanProgress();
  void SetRowState(bool hideClean);
  void SetScanRowState();
  void ShowDeepScanPage();
  void AddProgramRows();
  QWidget* CreateProgramCell(const InstalledApp& app);
  QWidget* CreateStatusCell();
  QTreeWidgetItem* Row(int index) const;
  QWidget* StatusChild(int row, int child) const;

  QTreeWidget* m_tree = nullptr;
  CBPQtLabel* m_titleLine = nullptr;
  CBPQtLabel* m_detailLine = nullptr;
  PopupWindowButton* m_ok = nullptr;
  PopupWindowButton* m_cancel = nullptr;
  QTimer* m_pause = nullptr;
  int m_index = 0;
  int m_stage = 0;
  int m_started = 0;
  int m_storeFlag = 0;
  bool m_removing = false;
  bool m_scanning = false;
  std::vector<InstalledApp> m_programs;
  std::vector<std::pair<InstalledApp, UninstallOutcome>> m_results;
  std::vector<LeftoverGroups> m_fileGroups;
  std::vector<StoreLeftoverGroups> m_storeGroups;
  QStringList m_scanNotes;
  std::shared_ptr<ResultSlot> m_slot;
  std::shared_ptr<ScanSlot> m_scanSlot;
  std::thread m_worker;
};
