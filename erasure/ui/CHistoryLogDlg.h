// The erasure history as a tree: one top-level row per run (newest first)
// with its items beneath, each with its method and "Erased", "Cancelled" or
// "Failed".
// A run row carries an export button (XHTML page) and a delete button;
// "Empty List" deletes every run once the user has confirmed it (Cancel is
// the question's default). The list has the first focus. The history is
// read on a loader thread that reports MSG_HISTORY_LOADED over the bus.
//
// A history that cannot be read (damaged, its folder gone, ...) is never
// shown as an empty one: a notice names its file and says what is wrong,
// above an empty list out of reach, and nothing can be deleted. A read-only history is
// listed under a notice that says new runs cannot be recorded in it. A delete
// that deletes nothing (a read-only history, one damaged since it was read)
// says why in a message box naming the file.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "erasure/runs/CHistoryDataBase.h"
#include "shell/CBaseDialog.h"

class CBPQtLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

class CHistoryLogDlg : public CBaseDialog {
  Q_OBJECT
 public:
  explicit CHistoryLogDlg(QWidget* parent = nullptr);
  ~CHistoryLogDlg() override;  // waits for the loader

  // Builds the body and starts the loader.
  void InitUI();

  void SetDataBasePath(const std::string& path) { m_dbPath = path; }
  const std::string& DataBasePath() const { return m_dbPath; }
  QTreeWidget* Tree() const { return m_tree; }
  QPushButton* EmptyButton() const { return m_empty; }
  CBPQtLabel* LoadingLabel() const { return m_loading; }
  // What is wrong with the history (hidden when it is sound).
  CBPQtLabel* NoticeLabel() const { return m_notice; }
  const HistoryStatus& Status() const { return m_contents.status; }
  int RunCount() const { return m_runCount; }
  bool IsLoaded() const { return m_filled; }

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void EmptyClicked();
  void ExportClicked();
  void DelClicked();

 private:
  void CreateTree();
  void LoadLogs();
  void FillTree();
  void ShowNotice();
  // A message box: why nothing was deleted (one run, or `all`), naming the file.
  void TellNothingDeleted(const HistoryStatus& status, bool all);
  QWidget* CreateRowButtons(int index, const QString& time);

  std::string m_dbPath;
  HistoryContents m_contents;
  int m_runCount = 0;
  std::thread m_loader;
  std::atomic<bool> m_loaded{false};
  bool m_filled = false;
  QVBoxLayout* m_layout = nullptr;
  CBPQtLabel* m_loading = nullptr;
  CBPQtLabel* m_notice = nullptr;
  QTreeWidget* m_tree = nullptr;
  QPushButton* m_empty = nullptr;
};

// Opens the history dialog modally over parent (the main window when null)
// and returns when it has gone.
void OpenHistoryDialog(QWidget* parent = nullptr);
