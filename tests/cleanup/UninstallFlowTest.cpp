// The uninstaller from end to end on the offscreen platform, over a package
// root and a home of the test's own (LeftoverFixture.h): two packages ticked
// on the program list, Uninstall, their removal by dpkg, Deep Clean, the
// scans, the deep-clean dialog (whose groups vtctl leftovers prints the
// same), Delete, the result dialog, and the list reloaded without them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/BusSpy.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CBottomWidget.h"
#include "cleanup/CDeepCleanDlg.h"
#include "cleanup/CEnumProgramPage.h"
#include "cleanup/CReadyUninstallDlg.h"
#include "shell/CUIPublic.h"
#include "cleanup/CUninstallRstDlg.h"
#include "tests/cleanup/LeftoverFixture.h"
#include "include/MsgDefine.h"
#include "shell/PopupWindowButton.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::BusSpy;
using testutil::Lines;
using testutil::Quote;

constexpr int kWaitMs = 60000;

// Runs `step` every 20 ms until it answers true or `ms` pass.
void Every20ms(std::function<bool()> step, int ms) {
  auto* timer = new QTimer(qApp);
  auto spent = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, spent, step, ms] {
    *spent += 20;
    if (step() || *spent > ms) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

TEST(UninstallFlow, FromTheListThroughTheDeepCleanBackToTheList) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  LeftoverSandbox box;
  ASSERT_TRUE(box.Make());
  box.AddPackage("tools", "Tools", "Tools");
  box.AddPackage("paint", "Paint", "Paint");
  box.Write(box.root + "/opt/Tools/run.dat", std::string(1000, 'r'));
  box.Write(box.root + "/opt/Paint/cache.bin", std::string(2000, 'p'));
  box.MakeToolsLeftovers();
  box.Write(box.home + "/.config/paint/p.ini", "p=1\n");
  const std::string oldDir = QDir::currentPath().toStdString();
  QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
  CAppEnum enumerator{DpkgDatabase(QString::fromStdString(box.root))};
  CUIPublic::instance()->SetAppEnum(&enumerator);

  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE, MSG_UNINSTALL_FINISHED});
  QWidget window;
  QWidget* host = CreateEnumProgramPage(4, &window);
  auto* page = qobject_cast<CEnumProgramPage*>(host->layout());
  host->resize(680, 720);
  window.resize(680, 720);
  window.show();
  page->Activate(0, 0);
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 1, kWaitMs));
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_SIZES_DONE, 1, kWaitMs));
  const int listed = page->ProgramCount();
  for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = page->Row(i);
    const QString name = page->RowName(row)->text();
    if (name == QLatin1String("Tools") || name == QLatin1String("Paint"))
      QTest::mouseClick(page->RowCheckBox(row), Qt::LeftButton);
  }
  ASSERT_EQ(page->SelectedCount(), 2);
  const auto toolsItems = box.ToolsItems();
  std::vector<std::string> toolsRows;
  for (const auto& [kind, text] : toolsItems) toolsRows.push_back("item\t" + std::to_string(kind) + "\t" + text);

  // What the dialogs showed and did, step by step.
  int step = 0;
  std::vector<std::string> shown, printed;
  QString message;
  Every20ms(
      [&]() -> bool {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return false;
        if (auto* wizard = qobject_cast<CReadyUninstallDlg*>(modal)) {
          if (step == 0) {
            QTest::mouseClick(wizard->OkButton(), Qt::LeftButton);
            step = 1;
          } else if (step == 1 && wizard->Stage() == 1 && wizard->OkButton()->isEnabled()) {
            EXPECT_EQ(wizard->Results().size(), 2u);
            QTest::mouseClick(wizard->OkButton(), Qt::LeftButton);
            step = 2;
          }
          return false;
        }
        if (auto* deepClean = qobject_cast<CDeepCleanDlg*>(modal); deepClean && step == 2) {
          std::string names;
          QTreeWidget* tree = deepClean->Tree();
          for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree->topLevelItem(g);
            shown.push_back("group\t" + group->text(0).toStdString());
            names += " " + Quote(g == 0 ? "paint" : "tools");
            for (int c = 0; c < group->childCount(); ++c)
              shown.push_back("item\t" + group->child(c)->data(0, CDeepCleanDlg::kKindRole).toString().toStdString() +
                              "\t" + group->child(c)->text(0).toStdString());
          }
          const auto out =
              testutil::Shell("env -u SUDO_USER -u PKEXEC_UID HOME=" + Quote(box.home) + " VANTOREL_PROGRAM_DIR=" +
                              Quote(box.file("program")) + " VANTOREL_DPKG_ROOT=" + Quote(box.root) + " " +
                              Quote(std::string(VANTOREL_BIN_DIR) + "/vtctl") + " leftovers" + names + " 2>/dev/null");
          for (const std::string& line : Lines(out.output))
            if (line.rfind("note\t", 0) != 0) printed.push_back(line);
          QTest::mouseClick(deepClean->DeleteButton(), Qt::LeftButton);
          step = 3;
          return false;
        }
        if (auto* result = qobject_cast<CUninstallRstDlg*>(modal); result && step == 3) {
          message = result->MessageLabel()->text();
          SendBusMsg(MSG_TITLE_CLOSE);
          step = 4;
          return true;
        }
        return false;
      },
      kWaitMs);
  QTest::mouseClick(page->Footer()->GetButton(), Qt::LeftButton);
  ASSERT_EQ(step, 4);

  // The dialog's groups, as vtctl prints them.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0], "group\tPaint");
  EXPECT_EQ(shown[1], "item\t0\t" + box.root + "/opt/Paint/cache.bin");
  EXPECT_EQ(printed, shown);
  const auto toolsAt = std::find(shown.begin(), shown.end(), "group\tTools");
  ASSERT_NE(toolsAt, shown.end());
  EXPECT_EQ(std::vector<std::string>(toolsAt + 1, shown.end()), toolsRows);
  EXPECT_TRUE(QString(message).startsWith(QStringLiteral("Successfully uninstall <b>2</b> program(s) and free up ")))
      << message.toStdString();

  // Everything listed went, and so did the packages.
  for (const auto& [kind, path] : toolsItems) {
    if (kind < 2) {
      EXPECT_FALSE(LeftoverSandbox::Exists(path)) << path;
    }
  }
  for (const char* path : {"/opt/Paint", "/opt/Tools", "/etc/paint.conf", "/etc/tools.conf"})
    EXPECT_FALSE(LeftoverSandbox::Exists(box.root + path)) << path;
  EXPECT_FALSE(LeftoverSandbox::Exists(box.home + "/.config/paint"));
  EXPECT_TRUE(LeftoverSandbox::Exists(box.home + "/keep/precious"));
  EXPECT_EQ(box.State("tools"), "");
  EXPECT_EQ(box.State("paint"), "");

  // The result's close reloaded the list, without either program.
  EXPECT_EQ(bus.Values(MSG_UNINSTALL_FINISHED), std::vector<int32_t>{0});
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 2, kWaitMs));
  EXPECT_EQ(page->ProgramCount(), listed - 2);
  for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i) {
    const QString name = page->RowName(page->Row(i))->text();
    EXPECT_TRUE(name != QLatin1String("Tools") && name != QLatin1String("Paint")) << name.toStdString();
  }
  page->StopWorkers();
  CUIPublic::instance()->SetAppEnum(nullptr);
  QDir::setCurrent(QString::fromStdString(oldDir));
}

}  // namespace
