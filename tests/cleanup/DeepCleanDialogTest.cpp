// The deep-clean and result dialogs on the offscreen platform, over a home
// of the test's own and an empty package root: the program rows' ticks,
// Delete of the ticked findings only, Cancel, a store run's data folders,
// and the result sentences.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/BusSpy.h"
#include "cleanup/CAppEnum.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "cleanup/CDeepCleanDlg.h"
#include "cleanup/CLeftoverScan.h"
#include "shell/CUIPublic.h"
#include "cleanup/CUninstallRstDlg.h"
#include "tests/support/ModalHelper.h"
#include "include/MsgDefine.h"
#include "shell/PopupWindowButton.h"
#include "cleanup/RemovedPrograms.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::BusSpy;
using testutil::Pump;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void Write(const std::string& path, const std::string& text) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  testutil::WriteFile(path, text);
}

// Clicks the check box of a row, as a person would.
void ClickCheck(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QStyleOptionViewItem option;
  option.initFrom(tree->viewport());
  option.rect = tree->visualItemRect(item);
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
  option.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
  const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

std::vector<Qt::CheckState> States(QTreeWidgetItem* group) {
  std::vector<Qt::CheckState> states = {group->checkState(0)};
  for (int i = 0; i < group->childCount(); ++i) states.push_back(group->child(i)->checkState(0));
  return states;
}

LeftoverItem Finding(const QString& path, int kind = 0) {
  LeftoverItem item;
  item.text = item.path = path;
  item.kind = kind;
  return item;
}

class DeepCleanDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
    home = m_tmp.file("home");
    QDir().mkpath(QString::fromStdString(home));
    QDir().mkpath(QString::fromStdString(m_tmp.file("root/var/lib/dpkg")));
    testutil::WriteFile(m_tmp.file("root/var/lib/dpkg/status"), "");
    QDir().mkpath(QString::fromStdString(m_tmp.file("program")));
    setenv("HOME", home.c_str(), 1);
    setenv("VANTOREL_DPKG_ROOT", m_tmp.file("root").c_str(), 1);
    setenv("VANTOREL_PROGRAM_DIR", m_tmp.file("program").c_str(), 1);
    setenv("FLATPAK_SYSTEM_DIR", m_tmp.file("flatpak-system").c_str(), 1);
    setenv("FLATPAK_USER_DIR", m_tmp.file("flatpak-user").c_str(), 1);
    for (const char* name :
         {"SUDO_USER", "PKEXEC_UID", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      unsetenv(name);
    CUIPublic::instance()->SetUninstallSize(0);
  }
  void TearDown() override {
    for (const char* name : {"VANTOREL_DPKG_ROOT", "VANTOREL_PROGRAM_DIR", "FLATPAK_SYSTEM_DIR", "FLATPAK_USER_DIR"})
      unsetenv(name);
    QDir::setCurrent(m_oldDir);
  }

  // The findings of a removed program "tools" in the home, as the scan
  // lists them.
  std::vector<LeftoverItem> ScanTools() const {
    InstalledApp app;
    app.packageId = QStringLiteral("tools");
    app.name = QStringLiteral("Tools");
    RememberRemovedProgram(app);
    CLeftoverScan scan{CAppEnum()};
    return scan.Scan(app);
  }

  // Runs `dlg`: `ticks` (when given) on the shown dialog, then Delete; the
  // result dialog that follows is closed by its title bar. Its message, or
  // "(no result)".
  static QString DeleteAndReadResult(CDeepCleanDlg& dlg, const std::function<void()>& ticks = {}) {
    QString message = QStringLiteral("(no result)");
    bool opened = false;
    modal::AnswerA<CUninstallRstDlg>(
        [&](CUninstallRstDlg* result) {
          opened = true;
          message = result->MessageLabel()->text();
          SendBusMsg(MSG_TITLE_CLOSE);
        },
        3000);
    modal::AnswerA<CDeepCleanDlg>([&](CDeepCleanDlg*) {
      if (ticks) ticks();
      QTest::mouseClick(dlg.DeleteButton(), Qt::LeftButton);
      EXPECT_FALSE(dlg.CancelButton()->isEnabled());
    });
    dlg.exec();
    for (int i = 0; i < 1500 && !opened; ++i) Pump(20);
    return message;
  }

  testutil::TempDir m_tmp{"deepclean"};
  std::string home;
  QString m_oldDir;
};

// Unticking one finding leaves its program row partly ticked, unticking
// all unticks it, ticking the program row ticks every finding.
TEST_F(DeepCleanDialogTest, ProgramRowsTickTheirFindings) {
  CDeepCleanDlg dlg;
  dlg.SetLeftovers({{{QStringLiteral("Tools"), {Finding("/x/a"), Finding("/x/b"), Finding("/x/c", 1)}}},
                    {{{QStringLiteral("Paint"), {Finding("/y/d")}}}}},
                   {}, 0);
  dlg.InitUI();
  dlg.show();
  QTreeWidget* tree = dlg.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* tools = tree->topLevelItem(0);
  QTreeWidgetItem* paint = tree->topLevelItem(1);
  EXPECT_EQ(tools->text(0), QStringLiteral("Tools"));
  EXPECT_TRUE(tools->isExpanded());
  EXPECT_EQ(tools->child(2)->data(0, CDeepCleanDlg::kKindRole).toInt(), 1);
  EXPECT_EQ(tools->child(1)->data(0, CDeepCleanDlg::kPathRole).toString(), QStringLiteral("/x/b"));
  const auto C = Qt::Checked, U = Qt::Unchecked, P = Qt::PartiallyChecked;
  EXPECT_EQ(States(tools), (std::vector<Qt::CheckState>{C, C, C, C}));

  const struct {
    const char* name;
    QTreeWidgetItem* clicked;
    std::vector<Qt::CheckState> tools;
  } steps[] = {
      {"untick one finding", tools->child(0), {P, U, C, C}},
      {"untick the second", tools->child(1), {P, U, U, C}},
      {"untick the last", tools->child(2), {U, U, U, U}},
      {"tick the program row", tools, {C, C, C, C}},
      {"untick the program row", tools, {U, U, U, U}},
      {"tick one finding", tools->child(2), {P, U, U, C}},
      {"tick the partly ticked program row", tools, {C, C, C, C}},
  };
  for (const auto& step : steps) {
    ClickCheck(tree, step.clicked);
    EXPECT_EQ(States(tools), step.tools) << step.name;
    EXPECT_EQ(States(paint), (std::vector<Qt::CheckState>{C, C})) << step.name;
  }
}

// A partly ticked program row deletes its ticked findings only; a ticked
// folder that holds an unticked finding stays; the result counts the
// removed program and what was freed.
TEST_F(DeepCleanDialogTest, APartlyTickedProgramDeletesItsTickedFindingsOnly) {
  Write(home + "/.config/tools/a", std::string(1000, 'a'));
  Write(home + "/.config/tools/b", std::string(2000, 'b'));
  Write(home + "/.config/tools/c", std::string(3000, 'c'));
  Write(home + "/.cache/tools/d", std::string(4000, 'd'));
  const std::vector<LeftoverItem> items = ScanTools();
  ASSERT_EQ(items.size(), 6u);
  InstalledApp removed;
  removed.name = QStringLiteral("Tools");
  removed.size = 1048576;
  UninstallOutcome gone;
  gone.status = UninstallStatus::Removed;

  BusSpy bus({MSG_UNINSTALL_FINISHED});
  CDeepCleanDlg dlg;
  dlg.SetLeftovers({{{QStringLiteral("Tools"), items}}}, {}, 0);
  dlg.SetRunResults({{removed, gone}});
  dlg.InitUI();
  const QString message = DeleteAndReadResult(dlg, [&] {
    QTreeWidgetItem* tools = dlg.Tree()->topLevelItem(0);
    ASSERT_EQ(tools->child(2)->text(0).toStdString(), home + "/.config/tools/b");
    ClickCheck(dlg.Tree(), tools->child(2));
    EXPECT_EQ(tools->checkState(0), Qt::PartiallyChecked);
  });

  EXPECT_FALSE(Exists(home + "/.config/tools/a"));
  EXPECT_FALSE(Exists(home + "/.config/tools/c"));
  EXPECT_FALSE(Exists(home + "/.cache/tools"));
  EXPECT_EQ(testutil::ReadFile(home + "/.config/tools/b"), std::string(2000, 'b'));
  // The kept finding's folder was not tried.
  std::vector<std::string> done;
  for (const auto& [text, outcome] : dlg.Outcomes())
    done.push_back(std::string(LeftoverStatusText(outcome.status)) + " " + text.toStdString());
  EXPECT_EQ(done,
            (std::vector<std::string>{"deleted " + home + "/.config/tools/a", "deleted " + home + "/.config/tools/c",
                                      "deleted " + home + "/.cache/tools", "deleted " + home + "/.cache/tools/d"}));
  EXPECT_EQ(dlg.FreedBytes(), 8000);
  EXPECT_EQ(CUIPublic::instance()->GetUninstallSize(), 1048576 + 8000);
  EXPECT_EQ(message.toStdString(), "Successfully uninstall <b>1</b> program(s) and free up 1.01 MB disk space.");
  Pump(50);
  EXPECT_EQ(bus.Values(MSG_UNINSTALL_FINISHED), std::vector<int32_t>{0});
}

// Cancel, Escape, the title bar's close and Return on the untouched dialog
// end the dialog without deleting
// anything and tell the program list to reload: 0 after a run of programs,
// 1 after a store run.
TEST_F(DeepCleanDialogTest, CancelDeletesNothingAndReloadsTheList) {
  Write(home + "/.config/tools/a", "a");
  const std::vector<LeftoverItem> items = ScanTools();
  ASSERT_EQ(items.size(), 2u);
  StoreLeftover folder;
  folder.text = folder.keyPath = QString::fromStdString(home + "/.var/app/org.nvt.Hello");
  Write(home + "/.var/app/org.nvt.Hello/config/x", "x");
  const struct {
    const char* how;
    int store;
  } cases[] = {{"cancel", 0}, {"cancel", 1}, {"escape", 0}, {"title", 1}, {"return", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.store));
    BusSpy bus({MSG_UNINSTALL_FINISHED});
    CDeepCleanDlg dlg;
    dlg.SetLeftovers({{{QStringLiteral("Tools"), items}}}, {{{QStringLiteral("Hello"), {folder}}}}, c.store);
    dlg.InitUI();
    const std::string how = c.how;
    modal::AnswerA<CDeepCleanDlg>([&](CDeepCleanDlg*) {
      if (how == "cancel") QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
      if (how == "escape") QTest::keyClick(&dlg, Qt::Key_Escape);
      if (how == "title") SendBusMsg(MSG_TITLE_CLOSE);
      if (how == "return") {
        // Cancel is the default button and holds the first focus.
        EXPECT_TRUE(dlg.CancelButton()->isDefault());
        EXPECT_EQ(dlg.focusWidget(), static_cast<QWidget*>(dlg.CancelButton()));
        QTest::keyClick(dlg.focusWidget() ? dlg.focusWidget() : &dlg, Qt::Key_Return);
      }
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    Pump(30);
    EXPECT_EQ(bus.Values(MSG_UNINSTALL_FINISHED), std::vector<int32_t>{c.store});
    EXPECT_EQ(dlg.Tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(Exists(home + "/.config/tools/a"));
    EXPECT_TRUE(Exists(home + "/.var/app/org.nvt.Hello/config/x"));
  }
}

// A store run: Delete removes the app's data folder, the result says 1.
TEST_F(DeepCleanDialogTest, AStoreRunDeletesTheDataFolder) {
  Write(home + "/.var/app/org.nvt.Hello/config/settings", std::string(500, 's'));
  Write(home + "/.var/app/org.nvt.Hello/.hidden", "h");
  Write(home + "/.var/app/org.nvt.Other/keep", "k");
  Write(m_tmp.file("outside/keep"), "outside");
  ASSERT_EQ(symlink(m_tmp.file("outside").c_str(), (home + "/.var/app/org.nvt.Hello/config/link").c_str()), 0);
  InstalledApp hello;
  hello.packageId = QStringLiteral("org.nvt.Hello");
  hello.name = QStringLiteral("Hello");
  hello.isStoreApp = true;
  RememberRemovedProgram(hello);
  CLeftoverScan scan{CAppEnum()};
  const std::vector<StoreLeftover> folders = scan.ScanStore(hello);
  ASSERT_EQ(folders.size(), 1u);

  BusSpy bus({MSG_UNINSTALL_FINISHED});
  CDeepCleanDlg dlg;
  dlg.SetLeftovers({}, {{{QStringLiteral("Hello"), folders}}}, 1);
  dlg.InitUI();
  const QString message = DeleteAndReadResult(dlg);
  EXPECT_FALSE(Exists(home + "/.var/app/org.nvt.Hello"));
  EXPECT_TRUE(Exists(home + "/.var/app/org.nvt.Other/keep"));
  EXPECT_EQ(testutil::ReadFile(m_tmp.file("outside/keep")), "outside");  // a link inside goes as a link
  EXPECT_EQ(dlg.FreedBytes(), 501);
  // Without the run's programs, each group counts as one.
  EXPECT_EQ(message.toStdString(), "Successfully uninstall <b>1</b> program(s) and free up 0.49 KB disk space.");
  Pump(30);
  EXPECT_EQ(bus.Values(MSG_UNINSTALL_FINISHED), std::vector<int32_t>{1});
}

// The result dialog's sentences; closing it reloads the list.
TEST_F(DeepCleanDialogTest, ResultSentences) {
  const struct {
    int count;
    qint64 size;
    QStringList notRemoved;
    QStringList notDeleted;
    const char* text;
  } cases[] = {
      {3, 0, {}, {}, "Successfully uninstall <b>3</b> program(s)."},
      {1, 1048577, {}, {}, "Successfully uninstall <b>1</b> program(s) and free up 1.00 MB disk space."},
      {2,
       0,
       {QStringLiteral("NVT Editor")},
       {},
       "Successfully uninstall <b>2</b> program(s). Not removed: <b>NVT Editor</b>."},
      {0,
       0,
       {QStringLiteral("A & B"), QStringLiteral("C")},
       {QStringLiteral("/x/1"), QStringLiteral("/x/2"), QStringLiteral("/x/3"), QStringLiteral("/x/4")},
       "Successfully uninstall <b>0</b> program(s). Not removed: <b>A &amp; B</b>, <b>C</b>. Leftovers not deleted: "
       "<b>/x/1</b>, <b>/x/2</b>, <b>/x/3</b> and 1 more."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CUninstallRstDlg::ResultText(c.count, c.size, c.notRemoved, c.notDeleted).toStdString(), c.text);

  for (int store : {0, 1}) {
    BusSpy bus({MSG_UNINSTALL_FINISHED});
    CUIPublic::instance()->SetUninstallSize(1048577);
    CUninstallRstDlg dlg;
    dlg.SetResult(1, 0, store);
    dlg.InitUI();
    EXPECT_EQ(dlg.TitleLabel()->text(), QStringLiteral("Uninstall Completed"));
    EXPECT_EQ(dlg.MessageLabel()->text().toStdString(),
              "Successfully uninstall <b>1</b> program(s) and free up 1.00 MB disk space.");
    modal::Answer([](QWidget*) { SendBusMsg(MSG_TITLE_CLOSE); });
    dlg.exec();
    Pump(30);
    EXPECT_EQ(bus.Values(MSG_UNINSTALL_FINISHED), std::vector<int32_t>{store});
  }
}

// The run's outcomes reach the result: two removed, one refused, a finding
// that could not be deleted.
TEST_F(DeepCleanDialogTest, TheResultNamesWhatWasNotRemovedOrDeleted) {
  InstalledApp a, b, c;
  a.name = QStringLiteral("NVT Suite");
  b.name = QStringLiteral("NVT Editor");
  c.name = QStringLiteral("NVT Long");
  UninstallOutcome removed, refused;
  removed.status = UninstallStatus::Removed;
  refused.status = UninstallStatus::Refused;
  Write(home + "/.config/tools/a", "a");
  LeftoverItem stale = Finding(QString::fromStdString(home + "/.config/tools/a"));
  stale.root = QString::fromStdString(home + "/.config");
  stale.anchor = QString::fromStdString(home + "/.config/tools");  // not the object found (none was)
  CDeepCleanDlg dlg;
  dlg.SetLeftovers({{{QStringLiteral("NVT Suite"), {stale}}}}, {}, 0);
  dlg.SetRunResults({{a, removed}, {b, refused}, {c, removed}});
  dlg.InitUI();
  const QString message = DeleteAndReadResult(dlg);
  EXPECT_EQ(message.toStdString(),
            "Successfully uninstall <b>2</b> program(s). Not removed: <b>NVT Editor</b>."
            " Leftovers not deleted: <b>" +
                home + "/.config/tools/a</b>.");
}

}  // namespace
