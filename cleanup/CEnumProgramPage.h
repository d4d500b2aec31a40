// The uninstaller's page: the installed programs with icon, name, publisher,
// size and version, a check box and a trash button per row, a search box, a
// refresh button and a footer that sums up the ticked rows and starts the
// uninstall wizard over them.
//
// Workers. The enumeration worker lists the programs through its own copy of
// the shared enumerator and loads their icons as images; the size worker
// measures the install folders of rows without a size. Both compute plain
// values and hand them to the GUI thread, which alone touches the records,
// the items and the pixmaps. Every list shown has a generation: a size that
// arrives for an older list is dropped. A refresh, a new list, the end of
// the program (MSG_APP_CLOSING) and the destructor stop the size worker and
// wait for it; an enumeration is never cut off, a refresh asked for while
// one runs enumerates again once it has ended.
//
// Bus. The page sends MSG_PROGRAM_LIST_REFRESHED (4710) once a list with its
// icons is in the page, MSG_PROGRAM_LIST_LOADED (4705) once EnumAllPrograms'
// list is, MSG_PROGRAM_SIZES_DONE (4711) once the sizes of the list shown
// are; it reloads on MSG_UNINSTALL_FINISHED (4708) with 0, ticks or unticks
// the visible rows on MSG_HEADER_CHECK_TOGGLED.
//
// Rows. Every row keeps its index into Programs() in data(1, Qt::UserRole);
// the check box carries it as "checkindex", the trash button as
// "uninstallindex". Selection, select-all and the uninstall take visible
// rows only: a search never lets hidden programs be uninstalled.
//
// The page is a layout: CreateEnumProgramPage puts it into a widget of its
// own.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "libs/tlmqt/CBPMsgReceiver.h"
#include "shell/CRightContentBase.h"
#include "shell/InstalledApp.h"

class CAppEnum;
class CBPQtLabel;
class CBottomWidget;
class CHeaderView;
class CSearchEdit;
class CTitleBtn;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class CEnumProgramPage : public QVBoxLayout, public CRightContentBase, public CBPMsgReceiver {
  Q_OBJECT
 public:
  // Tree columns; 0 and 5 are hidden sort keys.
  enum Column { kNameKey = 0, kName = 1, kSize = 2, kVersion = 3, kOperation = 4, kSizeKey = 5 };
  static constexpr int kIconSize = 24;

  explicit CEnumProgramPage(int pageId);
  ~CEnumProgramPage() override;

  // The first call loads the list; later ones show the list view, but never
  // while a list is still loading.
  void Activate(int, int) override;
  int ReceiveMsg(__MsgData msg) override;

  // Rebuilds the rows from Programs() and starts measuring the sizes they lack.
  void ShowPrograms();
  // Shows the rows whose name or publisher holds `text` (any letter case).
  void SearchText(QString text);
  // Ticks every visible row, or unticks every row.
  void UpdateSelection(bool checkAll);
  // Takes the uninstalled rows out without a reload: the trash button's row
  // (single), or the rows named like the chosen programs.
  void RemoveUninstalledRows(bool single);
  // Starts a worker that lists the programs and the store apps into the UI
  // service and this page, then sends MSG_PROGRAM_LIST_LOADED. No control of
  // the page starts it.
  void EnumAllPrograms();
  // Stops the size worker and waits for every worker (MSG_APP_CLOSING).
  void StopWorkers();

  // What tests and the pages built over this one look at.
  QWidget* LoadingView() const { return m_loadingView; }
  QWidget* ListView() const { return m_listView; }
  CBPQtLabel* IntroLabel() const { return m_introLabel; }
  CSearchEdit* SearchBox() const { return m_searchBox; }
  CTitleBtn* RefreshButton() const { return m_refreshButton; }
  QTreeWidget* ProgramTree() const { return m_tree; }
  CHeaderView* Header() const { return m_header; }
  CBottomWidget* Footer() const { return m_footer; }
  const std::vector<InstalledApp>& Programs() const { return m_programs; }
  // The icon a row shows, by index into Programs().
  QPixmap ProgramIcon(int index) const;
  const std::vector<InstalledApp>& ChosenPrograms() const { return m_chosenPrograms; }
  int ProgramCount() const { return m_programCount; }
  int SelectedCount() const { return m_selectedCount; }
  qint64 SelectedSize() const { return m_selectedSize; }
  bool IsLoading() const { return m_loading; }
  bool IsMeasuringSizes() const { return m_sizeThread.joinable() && !m_sizesDone; }
  // The rows in tree order and the widgets of a row.
  QTreeWidgetItem* Row(int position) const;
  QCheckBox* RowCheckBox(QTreeWidgetItem* row) const;
  QLabel* RowIcon(QTreeWidgetItem* row) const;
  CBPQtLabel* RowName(QTreeWidgetItem* row) const;
  CBPQtLabel* RowPublisher(QTreeWidgetItem* row) const;
  QPushButton* RowTrashButton(QTreeWidgetItem* row) const;

 public Q_SLOTS:
  void RefreshClicked();
  void searchTextChanged(const QString& text);
  void sectionClickedSlot(int section);
  void CheckSize();
  void TreeitemClicked(QTreeWidgetItem* item, int column);
  void UninstallAllClicked();
  void UninstallClicked();

 private:
  // What the enumeration worker hands back: records and their icons.
  struct EnumResult {
    std::vector<InstalledApp> programs;
    std::vector<QImage> icons;
  };
  struct SizeJob {
    int index;
    QString folder;
  };

  void InitUI();
  QWidget* CreateLoadingView();
  QWidget* CreateListView();
  CTitleBtn* CreateRefreshButton();
  QTreeWidget* CreateTree();
  QWidget* CreateNameCell(const InstalledApp& app, int index);
  QWidget* CreateOperationCell(int index);
  void AddProgramItems();
  void SetHeaderLabels(int count);

  // Workers and what the GUI thread does with their results.
  void StartEnumeration();
  static EnumResult EnumPrograms(CAppEnum enumerator, QString theme);
  static void LoadIcons(EnumResult* result, const QString& packageRoot, const QString& theme);
  void TakeEnumResult(EnumResult result);
  void TakeAllPrograms(std::vector<InstalledApp> programs);
  void ReplacePrograms(std::vector<InstalledApp> programs, const std::vector<QImage>& icons);
  void StartSizeWorker();
  void StopSizeWorker();
  static void ComputeSizes(CEnumProgramPage* page, int generation, std::vector<SizeJob> jobs,
                           std::shared_ptr<std::atomic<bool>> stop);
  void ApplySize(int generation, int index, qint64 size);
  void SizesDone(int generation);

  // Footer and counters from the ticked visible rows.
  void UpdateSummary();
  bool IsOwnEntry(const InstalledApp& app, const QString& nameKey) const;
  void OpenWizard(const std::vector<InstalledApp>& programs);
  QWidget* NameCellChild(QTreeWidgetItem* row, int child) const;

  QWidget* m_loadingView = nullptr;
  QWidget* m_listView = nullptr;
  CBPQtLabel* m_introLabel = nullptr;
  CSearchEdit* m_searchBox = nullptr;
  CTitleBtn* m_refreshButton = nullptr;
  QTreeWidget* m_tree = nullptr;
  CHeaderView* m_header = nullptr;
  CBottomWidget* m_footer = nullptr;
  qint64 m_selectedSize = 0;
  int m_selectedCount = 0;
  int m_programCount = 0;
  int m_sortOrder = 0;  // 0 ascending, 1 descending
  std::vector<InstalledApp> m_programs;
  std::vector<QPixmap> m_icons;          // by index into m_programs; null: the installer image
  std::vector<QTreeWidgetItem*> m_rows;  // by index into m_programs; null once taken out
  std::vector<InstalledApp> m_chosenPrograms;
  int m_chosenIndex = -1;
  int m_activated = 0;

  bool m_loading = false;
  bool m_reloadPending = false;
  int m_generation = 0;  // of the list shown
  bool m_sizesDone = false;
  std::thread m_enumThread;
  std::thread m_allThread;
  std::thread m_sizeThread;
  std::shared_ptr<std::atomic<bool>> m_stopSizes;
};

// A widget holding a CEnumProgramPage(pageId) as its layout; the page is
// reached with qobject_cast<CEnumProgramPage*>(w->layout()).
QWidget* CreateEnumProgramPage(int pageId = 4, QWidget* parent = nullptr);
