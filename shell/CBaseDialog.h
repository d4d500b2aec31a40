// Base of every dialog: the painted frame and title bar of CWinDlgFrm, a bus
// receiver joined to the centre and the program's window icon.
#pragma once

#include <QVector>

#include "shell/CWinDlgFrm.h"

class CTitleBtn;

class CBaseDialog : public CWinDlgFrm {
  Q_OBJECT
 public:
  explicit CBaseDialog(QWidget* parent = nullptr);
  ~CBaseDialog() override;
  bool HasEnded() const { return m_ended; }

  // A parentless icon button from four images (normal, hover, pressed,
  // disabled); the caller places it.
  static CTitleBtn* CreateIconButton(const QVector<QString>& iconFiles);

  int ReceiveMsg(__MsgData msg) override;
  void done(int result) override;
  // Fits the height to the content before the window is made, so that it
  // opens at its final size (and no size change reaches a window already
  // on screen).
  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // How the about, method and history dialogs close: their native window
  // goes away; a modal loop running on them ends too, so the opener's
  // exec() returns (with Rejected).
  void DestroyNativeWindow();

 private:
  // Set once the dialog has ended (done); a late activation of its window
  // must not bring a finished dialog back.
  bool m_ended = false;
};
