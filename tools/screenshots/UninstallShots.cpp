// The uninstall wizard, for `make screenshots`: its confirmation, then its
// deep-scan offer after a run over a package root of its own that holds
// none of the programs (nothing of this machine is removed or asked).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdlib>

#include "cleanup/CAppEnum.h"
#include "cleanup/CDeepCleanDlg.h"
#include "cleanup/CEnumProgramPage.h"
#include "cleanup/CReadyUninstallDlg.h"
#include "shell/CSearchEdit.h"
#include "shell/CTitleBtn.h"
#include "shell/CUIPublic.h"
#include "cleanup/CUninstallRstDlg.h"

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

// The deep clean over findings of two removed programs (one partly ticked),
// and the result dialogs of a run that went well and of one that did not
// go all the way. Nothing is deleted: the dialogs are only drawn.
void DeepCleanScreens(void (*save)(QWidget*, const QString&)) {
  auto finding = [](const QString& path, int kind, const QString& valueName = QString()) {
    LeftoverItem item;
    item.text = item.path = path;
    item.kind = kind;
    item.valueName = valueName;
    return item;
  };
  const QString home = QStringLiteral("/home/jana");
  LeftoverGroups editor = {{QStringLiteral("NVT Editor"),
                            {finding(QStringLiteral("/opt/nvt-editor/run/editor.lock"), 0),
                             finding(home + QStringLiteral("/.config/nvt-editor"), 1),
                             finding(home + QStringLiteral("/.config/nvt-editor/settings.ini"), 0),
                             finding(home + QStringLiteral("/.cache/nvt-editor"), 1),
                             finding(home + QStringLiteral("/.local/share/applications/nvt-editor.desktop"), 0),
                             finding(QStringLiteral("nvt-editor|/etc/nvt-editor.conf:cffb2da0946846d175bd58c15d82406a"),
                                     2, QStringLiteral("/etc/nvt-editor.conf")),
                             finding(QStringLiteral("nvt-editor"), 2)}}};
  LeftoverGroups viewer = {
      {QStringLiteral("NVT Viewer"),
       {finding(home + QStringLiteral("/.local/share/nvt-viewer"), 1),
        finding(home + QStringLiteral("/.config/mimeapps.list|[Default Applications] image/png=nvt-viewer.desktop"), 3,
                QStringLiteral("[Default Applications] image/png=nvt-viewer.desktop"))}}};
  {
    CDeepCleanDlg dlg;
    dlg.SetLeftovers({editor, viewer}, {}, 0);
    dlg.SetNotes({QStringLiteral("left out, named by an installed package: /usr/share/nvt-editor")});
    dlg.InitUI();
    QTreeWidgetItem* keep = dlg.Tree()->topLevelItem(1)->child(1);
    keep->setCheckState(0, Qt::Unchecked);
    save(&dlg, QStringLiteral("deep_clean"));
  }
  const qint64 oldSize = CUIPublic::instance()->GetUninstallSize();
  {
    CUIPublic::instance()->SetUninstallSize(57 * 1048576 + 420000);
    CUninstallRstDlg dlg;
    dlg.SetResult(2, 0, 0);
    dlg.InitUI();
    save(&dlg, QStringLiteral("uninstall_result"));
  }
  {
    CUIPublic::instance()->SetUninstallSize(1048577);
    CUninstallRstDlg dlg;
    dlg.SetResult(1, 0, 0);
    dlg.SetShortfalls({QStringLiteral("NVT Editor")}, {home + QStringLiteral("/.config/nvt-viewer")});
    dlg.InitUI();
    save(&dlg, QStringLiteral("uninstall_result_shortfalls"));
  }
  CUIPublic::instance()->SetUninstallSize(oldSize);
}
