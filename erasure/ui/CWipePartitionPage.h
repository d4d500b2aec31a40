// Pages 1 and 2 of the page area: the lettered volumes of the computer, one
// radio-button row each, and "Wipe Now", which overwrites the whole
// partition (mode 0) or its free space (mode 1) of the checked row.
//
// The list comes from the disk list service; a scan starts on the page's
// rescan messages (the page area sends one when the page is first shown,
// the main window on device changes, a page after a wipe) and is polled for
// its end once a second. Each row holds a copy of its volume's record and
// the identity it had when listed (VolumeIdentity.h: the disk, its marks,
// the start, the size and the volume's marks), so "Wipe Now" acts on the
// volume the user saw, whatever the service's list holds by then: it
// refuses it when the letter now leads elsewhere or another disk or volume
// is in its place, and the run checks that identity again before it writes.
//
// The list follows the listed volumes' use as it follows the disks: while
// the page is shown and no wipe runs, it looks again every kUsePollMs at
// each volume's mounts, what of the running system it holds (the active
// swap area) and, for a volume listed "In use", what holds it (an
// exclusive opener, a mount in another mount namespace); a change lists the
// volumes again, so a volume whose holder has gone reads its free space
// again, and one mounted or made the swap area since reads so.
//
// It follows their file systems too: when the kernel tells of a change on
// a listed disk (MSG_VOLUMES_CHANGED), when the page is shown again, and
// before "Wipe Now" would act on a volume changed since it was listed, the
// page takes each listed volume's identity anew (VolumeIdentity.h) and
// lists the volumes again where one differs (another program formatted it:
// its row then shows the new file system, label and identity). F5 lists
// them again whatever changed.
//
// No row is checked until the user checks one. The user's choice is kept by
// volume identity (disk identity and marks, start sector, and the volume's
// own marks unless this page wiped it) and checked again after every
// rebuild of the list; a rebuild that no longer lists that volume as it
// was chosen leaves every row unchecked. "Wipe Now" while the list is scanned or with
// no row checked says why nothing happens.
//
// Safety: multi-extent volumes are refused in both modes; the partition mode
// refuses volumes the running system needs ("/", /boot, /boot/efi, /usr,
// /home, active swap) and read-only ones; the free-space mode refuses a
// volume no mount can open, with the reason. The confirmation names the volume by letter,
// label, device and mount point, and only its first button confirms. Scans
// requested while a wipe runs wait until it has ended.
#pragma once

#include <QString>
#include <QVBoxLayout>
#include <cstdint>
#include <vector>

#include "erasure/ui/WipePageRuns.h"
#include "libs/tlmqt/CBPMsgReceiver.h"
#include "platform/DriveLetters.h"
#include "platform/SystemVolumes.h"
#include "platform/VolumeIdentity.h"
#include "shell/CRightContentBase.h"
#include "storage/VolumeRecord.h"

class CBPQtLabel;
class CRoundBtn;
class QButtonGroup;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CWipePartitionPage : public QVBoxLayout, public CRightContentBase, public CBPMsgReceiver {
  Q_OBJECT
 public:
  // Row kinds (the Name column's Qt::UserRole+10).
  enum RowKind { kOtherVolume = 0, kSystemVolume = 1, kUsbVolume = 2 };
  static constexpr int kKindRole = Qt::UserRole + 10;

  CWipePartitionPage(int mode, int pageId);
  ~CWipePartitionPage() override;

  // Shown: looks whether a listed volume changed while the page was away.
  void Activate(int, int) override;
  int ReceiveMsg(__MsgData msg) override;

  void InitUI();
  void StartScan();
  // Lists one volume (nothing for a record without a letter); the list
  // fill calls it for each record of the service.
  void AddVolume(const VolumeRecord& record);
  static QString GetVolumeLabel(const char* label);
  // The file system the volume list names for the record.
  static QString FileSystemName(const VolumeRecord& record);
  // One row for `record`; a size of -1 shows empty (unknown).
  void AddPartitionItem(const QString& name, int kind, int64_t totalBytes, int64_t freeBytes,
                        const VolumeRecord* record);
  // The kind of the first checked row (and its position in m_checkedRow);
  // -1 when no row is checked.
  int GetCheckedRow();
  int StartWipePartition(int kind);
  int StartWipeFreeSpace();

  int Mode() const { return m_mode; }
  QTreeWidget* Tree() const { return m_tree; }
  CBPQtLabel* BusyLabel() const { return m_busy; }
  CRoundBtn* WipeButton() const { return m_wipe; }
  QRadioButton* RadioOf(int row) const;
  // Whether a scan has been asked for and the list is not filled yet.
  bool IsScanning() const { return m_scanning; }
  // Whether the scan waits for a wipe run to end.
  bool IsScanDeferred() const { return m_scanDeferred; }
  // The target of the last confirmed wipe.
  const VolumeWipeTarget& LastTarget() const { return m_target; }
  // Whether a volume is chosen (checked by the user, kept across rebuilds).
  bool HasChoice() const { return m_choice.set; }
  // Wipe runs under way in this process (scans wait for them).
  static int ActiveRuns();
  // How often the listed volumes' use is looked at again.
  static constexpr int kUsePollMs = 1500;
  // Looks at the listed volumes' use now (as the poll does); true when it
  // changed since the list was made, and the volumes are listed again.
  bool CheckVolumeUse();
  // Takes each listed volume's identity now; true when one differs from
  // the one its row took (another file system, serial or label, another
  // disk in its place), and the volumes are listed again.
  bool CheckVolumeMarks();

 public Q_SLOTS:
  void TreeitemClicked(QTreeWidgetItem* item, int column);
  void RadioBtnChanged();
  void EraseClicked();
  void DoTimer();
  // F5: lists the volumes again (and the other disk page after it).
  void Refresh();

 private:
  // A listed volume: the record copy and where its letter led at listing.
  struct Row {
    VolumeRecord record;
    platform::LetteredVolume volume;
    bool located = false;
    platform::VolumeExpectation expect;  // taken when listed
    std::string inUse;                   // why it is in use when listed; empty when it is not
    std::string use;                     // its use when listed (UseMark)
  };
  // What a volume's use is: its mount points, what of the running system
  // it holds and `occupied` (what holds it).
  static std::string UseMark(const platform::LetteredVolume& volume, const std::string& occupied);
  // The poll's tick: CheckVolumeMarks when asked for, then CheckVolumeUse,
  // while the page is shown, listed, and nothing else (a wipe, a box) is
  // under way.
  void PollVolumeUse();

  // The volume the user chose, by identity.
  struct Choice {
    bool set = false;
    platform::VolumeExpectation expect;
    // This page wiped it: its own marks may differ at the next listing.
    bool wipedHere = false;
  };

  void CreateTree();
  void FillList();
  // Takes the checked row as the user's choice.
  void RememberCheckedRow();
  // Checks the row of the chosen volume; forgets the choice when no row
  // shows it. Returns whether the choice is still listed.
  bool RestoreChoice();
  // Why "Wipe Now" did nothing (scan under way, nothing chosen, no rights).
  void RefuseScanning();
  void RefuseNothingChosen();
  void RefuseNoRights();
  void ClearRows();
  // Refusal and notice boxes (warning icon, "OK").
  void ShowRefusal(int width, int height, const QString& text, bool wordWrap = false);
  // Says what of the running system the volume holds: its active swap
  // area has a refusal of its own (its free space cannot be wiped either).
  void RefuseSystemVolume(const platform::SystemUse& use);
  void RefuseMultiExtent();
  // The partition is occupied or read-only; `reason` says which and by what.
  void RefuseReadOnly(const QString& reason);
  // Another disk or volume is in the place of the one listed.
  void RefuseChanged();
  // The confirmation box; true when the user chose "Continue".
  bool Confirm(const QString& text);
  // Fills m_target from the chosen row; false (with the device refusal
  // shown) when the volume is gone or its letter leads elsewhere now.
  bool PrepareTarget();
  QString VolumeLine() const;
  // The read-only refusal, the confirmation, the run (which writes its
  // history row) and its result dialog; 1 when the run took place.
  int ConfirmAndRun(int eraseMode, const QString& question);
  QWidget* DialogParent() const;

  CBPQtLabel* m_description = nullptr;
  CBPQtLabel* m_busy = nullptr;
  int m_mode = 0;
  CRoundBtn* m_wipe = nullptr;
  QTreeWidget* m_tree = nullptr;
  QButtonGroup* m_radios = nullptr;
  QTimer* m_timer = nullptr;
  QTimer* m_useTimer = nullptr;
  int m_checkedRow = -1;
  int m_notify = 0;
  bool m_scanning = false;
  bool m_scanDeferred = false;  // asked for while a wipe ran; starts when none runs
  bool m_marksAsked = false;    // CheckVolumeMarks at the next tick that may
  int m_lastResult = 0;         // of the last run
  std::vector<Row> m_rows;      // one per tree row, same order
  Row m_chosen;
  VolumeWipeTarget m_target;
  Choice m_choice;
};

// The page inside a widget of its own, for the page area: mode 0 is the
// partition page (index 1), mode 1 the free-space page (index 2).
// CRightContentBase* of it: dynamic_cast of the widget's layout().
QWidget* CreateWipePartitionPage(int mode, QWidget* parent = nullptr);
