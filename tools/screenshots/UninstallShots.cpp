// The uninstall wizard, for `make screenshots`: its confirmation, then its
// deep-scan offer after a run over a package root of its own that holds
// none of the programs (nothing of this machine is removed or asked).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include <QCheckBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "CAppEnum.h"
#include "CEnumProgramPage.h"
#include "CReadyUninstallDlg.h"
#include "CSearchEdit.h"
#include "CTitleBtn.h"
#include "CUIPublic.h"

void UninstallScreens(void (*save)(QWidget*, const QString&)) {
  QTemporaryDir root;
  QDir().mkpath(root.path() + QStringLiteral("/var/lib/dpkg"));
  QFile status(root.path() + QStringLiteral("/var/lib/dpkg/status"));
  if (!status.open(QIODevice::WriteOnly)) return;
  status.close();
  setenv("VANTOREL_DPKG_ROOT", root.path().toLocal8Bit().constData(), 1);

  std::vector<InstalledApp> programs;
  const char* const rows[][3] = {{"nvt-editor", "NVT Editor", "Nvt Labs"},
                                 {"nvt-viewer", "NVT Viewer", "Nvt Labs"},
                                 {"nvt-suite", "NVT Suite", "Jürgen Äbel"}};
  for (const auto& row : rows) {
    InstalledApp app;
    app.packageId = QString::fromUtf8(row[0]);
    app.name = QString::fromUtf8(row[1]);
    app.publisher = QString::fromUtf8(row[2]);
    programs.push_back(app);
  }
  CReadyUninstallDlg wizard;
  wizard.SetPrograms(programs, 0);
  wizard.InitUI();
  save(&wizard, QStringLiteral("uninstall_wizard"));
  wizard.show();
  wizard.OnOKClicked();
  QElapsedTimer timer;
  timer.start();
  while (wizard.Stage() != 1 && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  save(&wizard, QStringLiteral("uninstall_wizard_deep_scan"));
  unsetenv("VANTOREL_DPKG_ROOT");
}

// The program list page over the test package root that the screenshots
// target builds (VT_SHOTS_DPKG_ROOT): loading, then the list with two rows
// ticked. Without that root the page shows an empty list.
void ProgramListScreens(void (*save)(QWidget*, const QString&)) {
  const QByteArray root = qgetenv("VT_SHOTS_DPKG_ROOT");
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  if (!root.isEmpty()) setenv("VANTOREL_DPKG_ROOT", root.constData(), 1);
  CAppEnum enumerator{DpkgDatabase(QString::fromLocal8Bit(root))};
  CUIPublic::instance()->SetAppEnum(&enumerator);
  {
    QWidget* host = CreateEnumProgramPage();
    host->setObjectName(QStringLiteral("page"));
    host->setStyleSheet(QStringLiteral("QWidget#page{background:#F4F6F9;}"));
    host->setFixedSize(820, 640);
    auto* page = qobject_cast<CEnumProgramPage*>(host->layout());
    page->Activate(0, 0);
    save(host, QStringLiteral("program_list_loading"));
    host->show();
    QElapsedTimer timer;
    timer.start();
    while ((page->IsLoading() || !page->RefreshButton()->isVisible()) && timer.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int row = 0; row < 2 && row < page->ProgramTree()->topLevelItemCount(); ++row)
      page->RowCheckBox(page->Row(row))->click();
    save(host, QStringLiteral("program_list"));
    page->SearchBox()->GetLineEdit()->setText(QStringLiteral("edit"));
    save(host, QStringLiteral("program_list_search"));
    delete host;
  }
  CUIPublic::instance()->SetAppEnum(nullptr);
  unsetenv("VANTOREL_DPKG_ROOT");
  setenv("HOME", oldHome.constData(), 1);
}
