// The last dialog of an uninstall run: how many programs were removed and
// how much disk space that freed (the removed programs' sizes and the bytes
// of the leftovers actually deleted, CUIPublic::GetUninstallSize), and, in a
// further sentence, the programs not removed and the leftovers not deleted.
// It has no button of its own: the title bar's close ends it and tells the
// program list to reload (MSG_UNINSTALL_FINISHED, 1 after a store run).
//
// The share label and buttons are made and connected but, as the dialog has
// always had them, placed nowhere.
#pragma once

#include <QStringList>

#include "shell/CBaseDialog.h"

class CBPQtLabel;
class CTitleBtn;
class QHBoxLayout;
class QLabel;

class CUninstallRstDlg : public CBaseDialog {
  Q_OBJECT
 public:
  explicit CUninstallRstDlg(QWidget* parent = nullptr);
  ~CUninstallRstDlg() override;

  // programCount: the programs removed; secondValue is kept, not shown.
  void SetResult(int programCount, int secondValue, int storeFlag);
  // What the further sentence names.
  void SetShortfalls(const QStringList& notRemoved, const QStringList& notDeleted);
  void InitUI();

  CBPQtLabel* TitleLabel() const { return m_title; }
  CBPQtLabel* MessageLabel() const { return m_message; }
  // The result sentence(s) as shown.
  static QString ResultText(int programCount, qint64 size, const QStringList& notRemoved,
                            const QStringList& notDeleted);

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void facebookClicked();
  void twitterClicked();
  void googleplusClicked();

 private:
  CBPQtLabel* m_title = nullptr;
  CBPQtLabel* m_message = nullptr;
  QLabel* m_shareLabel = nullptr;
  QHBoxLayout* m_shareRow = nullptr;
  CTitleBtn* m_facebook = nullptr;
  CTitleBtn* m_twitter = nullptr;
  CTitleBtn* m_google = nullptr;
  int m_programCount = 0;
  int m_secondValue = 0;
  int m_storeFlag = 0;
  QStringList m_notRemoved;
  QStringList m_notDeleted;
};
