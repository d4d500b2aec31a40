// The result, method, progress and history dialogs, driven through their
// widgets with the offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <map>
#include <memory>

#include "tests/support/BusSpy.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "erasure/ui/CEraseProgressDlg.h"
#include "erasure/ui/CEraseRstDlg.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/ui/CHistoryLogDlg.h"
#include "shell/CMSGDlg.h"
#include "erasure/ui/CMethodDlg.h"
#include "shell/CProgressWidget.h"
#include "shell/CTitleBtn.h"
#include "shell/CWindowDlgTitle.h"
#include "erasure/runs/EraseResult.h"
#include "tests/erasure/EraseUiTestSupport.h"
#include "tests/erasure/HistoryFixtures.h"
#include "erasure/runs/HistoryHtml.h"
#include "tests/support/TestUtil.h"
#include "tests/support/WholeText.h"
#include "shell/UiHelpers.h"

using eraseui::AnswerOf;
using eraseui::UiEnv;

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The page the history exported at `path`, read as XML (a failure when it
// cannot be read, or is not well-formed).
QDomDocument ExportedPage(const QString& path) {
  QDomDocument doc;
  QFile page(path);
  EXPECT_TRUE(page.open(QIODevice::ReadOnly)) << path.toStdString();
  QString error;
  EXPECT_TRUE(doc.setContent(&page, &error)) << error.toStdString();
  return doc;
}

// The result text shows whole: its label is as tall as its lines need, and
// inside the dialog above the Close button.
void ExpectWholeText(CEraseRstDlg* dlg) {
  dlg->show();
  QApplication::processEvents();
  QLabel* text = dlg->TextLabel();
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
  const QPoint bottom = text->mapTo(dlg, QPoint(0, text->height()));
  EXPECT_LE(bottom.y(), dlg->CloseButton()->mapTo(dlg, QPoint(0, 0)).y()) << text->text().toStdString();
  dlg->hide();
}

TEST(EraseResultDialog, LayoutTextAndSizePerModeAndCode) {
  UiEnv env;
  struct Case {
    int mode, code;
    const char* title;
    const char* text;
    int height;
  } cases[] = {
      {ERASE_MODE_FILES, 0, "Completed!",
       "The selected files/folders have been permanently erased. Please check the Erasure history to view details.",
       250},
      // A run the user stopped is no failure.
      {ERASE_MODE_FILES, 1, "Cancelled", "The operation was canceled by the user.", 250},
      // Items that stayed are not reported as a completed run, nor as
      // sectors of a disk (the file page puts the items' own reason here).
      {ERASE_MODE_FILES, 3, "Operation failed!",
       "Some of the selected files/folders could not be erased. Please check the Erasure history to view details.",
       250},
      // The run formats what it wiped, and says so.
      {ERASE_MODE_PARTITION, 0, "Completed!",
       "You have successfully wiped the selected partition/device and formatted it as NTFS.", 250},
      {ERASE_MODE_PARTITION, 5, "Operation failed!",
       "The partition is occupied or the partition is read-only. Close other programs or remove the read-only "
       "attribute to try again.",
       270},
      // A cancelled wipe has left the partition without a file system.
      {ERASE_MODE_PARTITION, 4, "Cancelled",
       "The operation was canceled by the user. The partition was partly overwritten and holds no file system until "
       "it is formatted.",
       270},
      // Another disk where the chosen one was: nothing written, and said so.
      {ERASE_MODE_PARTITION, 6, "Operation failed!",
       "The disk changed since it was chosen: another disk is in its place now. Nothing was written. Please choose "
       "the partition again.",
       270},
      // Every pass written, the format refused because the disk changed (or
      // failed): the partition holds no file system, and the heading and
      // the text say so.
      {ERASE_MODE_PARTITION, 7, "Wiped, not formatted!",
       "All passes completed and the partition now holds no file system. It was not formatted: the disk changed "
       "since it was chosen. Check the disk, then format the partition.",
       270},
      {ERASE_MODE_PARTITION, 8, "Wiped, not formatted!",
       "All passes completed and the partition now holds no file system, but formatting it as NTFS failed. Please "
       "format the partition.",
       270},
      // Every pass written, no format tried: the partition was in use. No
      // word of a format that failed.
      {ERASE_MODE_PARTITION, 10, "Wiped, not formatted!",
       "All passes completed and the partition now holds no file system. It was not formatted: the partition was "
       "in use, so no format was tried. Close the programs that use it, then format the partition.",
       270},
      {ERASE_MODE_PARTITION, 9, "Operation failed!", "The operation was canceled by the user.", 250},
      {ERASE_MODE_FREESPACE, 1, "Operation failed!",
       "No free space found. Maybe it is an unformatted or unknown partition. Format the partition and restart the "
       "program to try again.",
       270},
      {ERASE_MODE_FREESPACE, 3, "Operation failed!", "Maybe some sectors wipe failed.", 250},
      {ERASE_MODE_FREESPACE, 4, "Cancelled", "The operation was canceled by the user.", 250},
      // A read-only volume is told as such, not as a volume without free space.
      {ERASE_MODE_FREESPACE, 5, "Operation failed!",
       "The partition is occupied or the partition is read-only. Close other programs or remove the read-only "
       "attribute to try again.",
       270},
      // Free space wiped on a busy volume whose scrub was skipped: neither
      // a failed fill nor full success.
      {ERASE_MODE_FREESPACE, 6, "Partly completed!",
       "The free disk space was wiped, but the traces of deleted files could not be scrubbed because the partition "
       "is in use. Close the programs that use it and try again.",
       270},
      // A file system without a scrub: completed, and says what stays.
      {ERASE_MODE_FREESPACE, 7, "Completed!",
       "You have successfully wiped free disk space of the selected partition/device. The names of deleted files "
       "were not scrubbed: this file system has no scrub of them.",
       250},
      {ERASE_MODE_FREESPACE, 8, "Operation failed!",
       "The partition changed since it was chosen: another one is in its place now. Nothing was written. Please "
       "choose the partition again.",
       270},
  };
  for (const Case& c : cases) {
    CEraseRstDlg dlg(460, 250, c.mode, c.code, env.Window());
    dlg.InitUI();
    EXPECT_EQ(dlg.TitleLabel()->text().toStdString(), c.title) << c.mode << "/" << c.code;
    EXPECT_EQ(dlg.TextLabel()->text().toStdString(), c.text) << c.mode << "/" << c.code;
    EXPECT_EQ(dlg.height(), c.height) << c.mode << "/" << c.code;
    ExpectWholeText(&dlg);
  }
}

// A file erase whose items partly failed: how many were erased, and the
// ones that were not by name with their reasons; the dialog grows to show
// a long list whole.
TEST(EraseResultDialog, PartlyDoneRunSaysWhatWasErasedAndWhatWasNot) {
  UiEnv env;
  std::vector<FailedItem> failed = {
      {"photos", "it holds a mount point (/home/ana/photos/card)"},
      {"bound.txt", "a mount point, a bind mount of /home/ana/original.txt"},
      {"report.pdf",
       "possibly another name of a system file (it has 2 names, on a file system that holds system "
       "folders)"},
      {"locked", "the folder still holds items that were not erased"}};
  EXPECT_EQ(FailedItemsTitle(5), std::string("Partly completed!"));
  EXPECT_EQ(FailedItemsTitle(0), std::string("Operation failed!"));
  EXPECT_EQ(FailedItemsText(7, 9, {failed[0], failed[3]}),
            "7 of 9 items were erased. 2 were not: photos \u2014 it holds a mount point (/home/ana/photos/card); "
            "locked \u2014 the folder still holds items that were not erased.");
  EXPECT_EQ(FailedItemsText(0, 1, {failed[1]}),
            "0 of 1 item was erased. 1 was not: bound.txt \u2014 a mount point, a bind mount of "
            "/home/ana/original.txt.");
  const std::string many = FailedItemsText(1, 5, failed);
  EXPECT_EQ(many.rfind("1 of 5 items was erased. 4 were not: photos \u2014 ", 0), 0u) << many;
  EXPECT_NE(many.find("; and 1 more, named in the Erasure history."), std::string::npos) << many;
  EXPECT_EQ(many.find("locked"), std::string::npos) << many;

  CEraseRstDlg dlg(460, 250, ERASE_MODE_FILES, ERASE_FILES_ITEMS_FAILED, env.Window());
  dlg.SetHistoryNote(QStringLiteral("The run was not recorded: the erasure history file /p/DataBase.db is read-only."),
                     false);
  dlg.InitUI();
  dlg.SetTitleText(QString::fromLatin1(FailedItemsTitle(1)));
  dlg.SetBodyText(QString::fromStdString(many));
  EXPECT_EQ(dlg.TitleLabel()->text(), QStringLiteral("Partly completed!"));
  EXPECT_TRUE(dlg.TextLabel()->text().startsWith(QString::fromStdString(many)));
  EXPECT_TRUE(dlg.TextLabel()->text().endsWith(QStringLiteral("is read-only.")));
  ExpectWholeText(&dlg);
}

// A format refused because the partition was in use reads as such (no
// format was tried; nothing says one failed), with what held it once, after
// the text; a long name without spaces breaks at the result's edge; a
// reason the text says in part is given by its own part only. All shown
// whole.
TEST(EraseResultDialog, RefusedFormatAndLongNamesShowWhole) {
  UiEnv env;
  const std::string longName = "framework-agreement-" + std::string(150, 'x') + ".pdf";
  const QString holder = QStringLiteral("/dev/loop7p1 is mounted at /mnt/") + QString(90, QLatin1Char('y')) +
                         QStringLiteral(" in the mount namespace of process 812 (bash)");
  struct Case {
    int mode, code;
    QString reason, body;
    std::vector<QString> says, never;
  } cases[] = {
      {ERASE_MODE_PARTITION,
       ERASE_PARTITION_FORMAT_REFUSED_IN_USE,
       holder,
       QString(),
       {QStringLiteral("no format was tried"), QStringLiteral("\n\nReason: ") + holder},
       {QStringLiteral("failed"), QStringLiteral("formatting")}},
      {ERASE_MODE_PARTITION,
       ERASE_PARTITION_FORMAT_REFUSED,
       QStringLiteral("another disk is at /dev/loop7 now"),
       QString(),
       {QStringLiteral("It was not formatted: the disk changed since it was chosen"),
        QStringLiteral("\n\nReason: another disk is at /dev/loop7 now")},
       {QStringLiteral("failed")}},
      {ERASE_MODE_FILES,
       ERASE_FILES_ITEMS_FAILED,
       QString(),
       QString::fromStdString(FailedItemsText(1, 2, {{longName, "Permission denied"}})),
       {QString::fromStdString(longName)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.code));
    CEraseRstDlg dlg(460, 250, c.mode, c.code, env.Window());
    dlg.SetReason(c.reason);
    dlg.InitUI();
    if (!c.body.isEmpty()) dlg.SetBodyText(c.body);
    dlg.show();
    QApplication::processEvents();
    const QString text = dlg.TextLabel()->text();
    for (const QString& words : c.says) EXPECT_TRUE(text.contains(words)) << text.toStdString();
    for (const QString& words : c.never) EXPECT_FALSE(text.contains(words, Qt::CaseInsensitive)) << text.toStdString();
    // A refused format's heading says what happened, as its text does: no
    // word of a failure.
    if (c.mode == ERASE_MODE_PARTITION) {
      EXPECT_EQ(dlg.TitleLabel()->text(), QStringLiteral("Wiped, not formatted!"));
      for (const QString& words : c.never)
        EXPECT_FALSE(dlg.TitleLabel()->text().contains(words, Qt::CaseInsensitive));
    }
    EXPECT_EQ(text.count(QStringLiteral("changed since it was chosen")), c.code == ERASE_PARTITION_FORMAT_REFUSED ? 1 : 0);
    EXPECT_EQ(dlg.width(), 460);
    EXPECT_EQ(wholetext::CutTexts(&dlg), std::vector<std::string>()) << wholetext::Lines(wholetext::CutTexts(&dlg));
    dlg.hide();
  }
}

TEST(EraseResultDialog, CloseAndTitleCloseEndIt) {
  UiEnv env;
  {
    CEraseRstDlg dlg(460, 250, ERASE_MODE_FILES, 0, env.Window());
    dlg.InitUI();
    AnswerOf<CEraseRstDlg>([](CEraseRstDlg* d) { QTest::mouseClick(d->CloseButton(), Qt::LeftButton); });
    EXPECT_EQ(dlg.exec(), 0);
  }
  {
    CEraseRstDlg dlg(460, 250, ERASE_MODE_FILES, 1, env.Window());
    dlg.InitUI();
    AnswerOf<CEraseRstDlg>([](CEraseRstDlg* d) { QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton); });
    EXPECT_EQ(dlg.exec(), 1);
  }
}

// Opens the method dialog the way the title bar does and returns what the
// dialog showed checked; `act` runs on the open dialog.
int RunMethodDialog(UiEnv& env, std::function<void(CMethodDlg*)> act) {
  int shown = 0;
  bool ran = false;
  AnswerOf<CMethodDlg>([&](CMethodDlg* d) {
    ran = true;
    for (int p : {1, 3, 7, 35})
      if (d->RadioOf(p)->isChecked()) shown = p;
    act(d);
  });
  OpenMethodDialog(env.Window());  // returns only once the dialog has gone
  EXPECT_TRUE(ran);
  QApplication::processEvents();
  return shown;
}

TEST(EraseMethodDialog, EachMethodIsStoredAndConfirmEndsTheDialog) {
  UiEnv env;
  for (int passes : {1, 3, 7, 35}) {
    CUIPublic::instance()->SetErasePasses(passes == 1 ? 35 : 1);
    RunMethodDialog(env, [passes](CMethodDlg* d) {
      QTest::mouseClick(d->RadioOf(passes), Qt::LeftButton, {}, QPoint(5, 5));
      QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton);
    });
    EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), passes);
    // Opened again, it shows the stored method.
    EXPECT_EQ(RunMethodDialog(env, [](CMethodDlg* d) { QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton); }),
              passes);
    EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), passes);
  }
}

// The focus starts on the method in force, where it shows: an arrow key
// moves on from that method, never from the first one.
TEST(EraseMethodDialog, TheFocusStartsVisiblyOnTheChosenMethod) {
  UiEnv env;
  const struct {
    int passes;
    Qt::Key key;
    int then;
  } cases[] = {{1, Qt::Key_Down, 3}, {3, Qt::Key_Down, 7}, {7, Qt::Key_Down, 35}, {35, Qt::Key_Up, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passes);
    CUIPublic::instance()->SetErasePasses(c.passes);
    RunMethodDialog(env, [&c](CMethodDlg* d) {
      QRadioButton* chosen = d->RadioOf(c.passes);
      QApplication::setActiveWindow(d);
      ASSERT_TRUE(QTest::qWaitForWindowActive(d));
      EXPECT_EQ(QApplication::focusWidget(), chosen);
      // Seen: the button with the focus is drawn otherwise than without it.
      const QImage focused = chosen->grab().toImage();
      d->ConfirmButton()->setFocus(Qt::TabFocusReason);
      EXPECT_NE(chosen->grab().toImage(), focused);
      chosen->setFocus(Qt::TabFocusReason);
      QTest::keyClick(QApplication::focusWidget(), c.key);
      EXPECT_TRUE(d->RadioOf(c.then)->isChecked());
      EXPECT_EQ(QApplication::focusWidget(), d->RadioOf(c.then));
      QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton);
    });
    EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), c.then);
  }
  // No method in force: the focus is on the first, and nothing is ticked.
  CUIPublic::instance()->SetErasePasses(5);
  RunMethodDialog(env, [](CMethodDlg* d) {
    EXPECT_EQ(d->focusWidget(), d->RadioOf(1));
    EXPECT_FALSE(d->RadioOf(1)->isChecked());
    QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
  });
}

TEST(EraseMethodDialog, TitleCloseKeepsThePassCountAndUnknownCountsStoreOne) {
  UiEnv env;
  CUIPublic::instance()->SetErasePasses(7);
  RunMethodDialog(env, [](CMethodDlg* d) {
    QTest::mouseClick(d->RadioOf(35), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
  });
  EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), 7);

  CUIPublic::instance()->SetErasePasses(5);
  EXPECT_EQ(RunMethodDialog(env, [](CMethodDlg* d) { QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton); }), 0);
  EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), 1);
}

// The method confirmed in the dialog is kept in the program folder's
// settings file and is the method of the next start; what the file held
// stays. A missing or unknown value starts with one pass.
TEST(EraseMethodDialog, TheChosenMethodIsKeptForTheNextStart) {
  UiEnv env;
  env.Program().Write("uiconfig", "[URL]\nID_LINK_HELP=https://help.example/guide\n");
  CUIPublic::instance()->SetErasePasses(1);
  RunMethodDialog(env, [](CMethodDlg* d) {
    QTest::mouseClick(d->RadioOf(3), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton);
  });
  const QString file = QString::fromStdString(env.Program().Program() + "/uiconfig");
  {
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(settings.value("Erase/Passes").toInt(), 3);
    EXPECT_EQ(settings.value("URL/ID_LINK_HELP").toString(), QStringLiteral("https://help.example/guide"));
  }
  // The next start.
  CUIPublic::instance()->SetErasePasses(1);
  CUIPublic::instance()->LoadErasePasses();
  EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), 3);
  EXPECT_EQ(RunMethodDialog(env, [](CMethodDlg* d) { QTest::mouseClick(d->ConfirmButton(), Qt::LeftButton); }), 3);

  struct Case {
    const char* text;
    int passes;
  } cases[] = {{"[Erase]\nPasses=35\n", 35},
               {"[Erase]\nPasses=7\n", 7},
               {"[Erase]\nPasses=5\n", 1},
               {"[Erase]\nPasses=three\n", 1},
               {"[Main]\nWinSize=@Size(1000 660)\n", 1}};
  // Each file larger than the last: QSettings keeps a file it read by size
  // and time, and two writes can fall in one tick of the clock. The padding
  // grows by more than the texts differ.
  std::string padding;
  for (const Case& c : cases) {
    padding += std::string(64, ';');
    env.Program().Write("uiconfig", padding + "\n" + c.text);
    CUIPublic::instance()->SetErasePasses(3);
    CUIPublic::instance()->LoadErasePasses();
    EXPECT_EQ(CUIPublic::instance()->GetErasePasses(), c.passes) << c.text;
  }
  CUIPublic::instance()->SetErasePasses(1);
}

// The progress dialog runs the erase with the pass count the method dialog
// stored: every file gets that many passes, and the history says so.
TEST(EraseProgressDialog, RunHonoursTheChosenMethod) {
  UiEnv env;
  testutil::TempDir dir("progress");
  for (int passes : {1, 3, 7, 35}) {
    const std::string file = dir.file("f" + std::to_string(passes));
    testutil::WriteFile(file, std::string(10000, 'x'));
    CUIPublic::instance()->SetErasePasses(passes);
    testutil::BusSpy spy({MSG_ERASE_FILES_PROGRESS, MSG_ERASE_FILES_DONE});
    int seen = 0;
    {
      CEraseProgressDlg dlg(env.Window());
      dlg.SetCloseDelay(0);
      dlg.Run().Overwriter().SetPassHook([&seen](int, int) { ++seen; });
      dlg.SetItems({{file, 0, 0, 0}}, {});
      dlg.StartErase();
      EXPECT_EQ(dlg.Progress()->LeftCaption()->text(),
                QStringLiteral("Data erasure algorithm: %1").arg(GetAlgorithmName(passes)));
      dlg.exec();
      EXPECT_TRUE(dlg.IsDone());
      EXPECT_EQ(dlg.Result(), ERASE_COMPLETED);
      EXPECT_EQ(dlg.Progress()->GetProgressBar()->maximum(), 100);  // one item: 100 steps
      EXPECT_EQ(dlg.Progress()->GetProgressBar()->value(), 100);
      EXPECT_EQ(dlg.StatusLabel()->text(), QStringLiteral("Completely erasing: f%1").arg(passes));
    }
    EXPECT_EQ(seen, passes);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(spy.Values(MSG_ERASE_FILES_PROGRESS), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(spy.Values(MSG_ERASE_FILES_DONE).size(), 1u);
    const auto runs = CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.rbegin()->second.at(0).algorithm, passes);
    CHistoryDataBase(CHistoryDataBase::DefaultPath()).DeleteAll();
  }
}

// A run of one large file moves its bar with the overwrite's passes
// instead of standing at half way until the file is done.
TEST(EraseProgressDialog, OneFileMovesTheBarWithItsOverwrite) {
  UiEnv env;
  testutil::TempDir dir("onefile");
  const std::string file = dir.file("large.bin");
  testutil::WriteFile(file, std::string(1u << 20, 'x'));
  CUIPublic::instance()->SetErasePasses(7);
  CEraseProgressDlg dlg(env.Window());
  dlg.SetCloseDelay(0);
  // Each pass takes a while, so the dialog sees the overwrite between them.
  dlg.Run().Overwriter().SetPassHook([](int, int) { QThread::msleep(60); });
  dlg.SetItems({{file, 0, 0, 0}}, {});
  dlg.StartErase();
  std::vector<int> seen;
  QObject::connect(dlg.Progress()->GetProgressBar(), &QProgressBar::valueChanged,
                   [&seen](int value) { seen.push_back(value); });
  dlg.exec();
  CUIPublic::instance()->SetErasePasses(1);
  EXPECT_EQ(dlg.Result(), ERASE_COMPLETED);
  EXPECT_FALSE(Exists(file));
  int between = 0;
  for (int value : seen) between += value > 0 && value < 100;
  EXPECT_GE(between, 2) << "the bar did not follow the passes";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
}

// `count` small files in `dir`, as erase items.
std::vector<EraseItem> SmallFiles(const testutil::TempDir& dir, int count) {
  std::vector<EraseItem> files;
  for (int i = 0; i < count; ++i) {
    files.push_back({dir.file("f" + std::to_string(i)), 0, 0, 0});
    testutil::WriteFile(files.back().path, "data");
  }
  return files;
}

// Escape, the title bar's close and Cancel only ask: the question's default
// and first focus ("Continue") go on with the run, and so do Escape and
// Return on it. "Stop" stops the run; the dialog waits for its end, which
// is a cancel: every chosen file that was not erased is in the history as
// cancelled, next to those that were.
TEST(EraseProgressDialog, StoppingIsAskedFirstAndRecordedAsCancelled) {
  UiEnv env;
  testutil::TempDir dir("cancel");
  const std::vector<EraseItem> files = SmallFiles(dir, 40);
  enum How { kEscape, kTitleClose, kCancelButton };
  for (How how : {kEscape, kTitleClose, kCancelButton}) {
    SCOPED_TRACE(how);
    for (const EraseItem& f : files) testutil::WriteFile(f.path, "data");
    CHistoryDataBase(CHistoryDataBase::DefaultPath()).DeleteAll();
    CEraseProgressDlg dlg(env.Window());
    dlg.SetCloseDelay(0);
    dlg.Run().SetPauses(250, 0);
    dlg.SetItems(files, {});
    dlg.StartErase();
    auto ask = [how](CEraseProgressDlg* d) {
      if (how == kEscape)
        QTest::keyClick(d, Qt::Key_Escape);
      else if (how == kTitleClose)
        QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
      else
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    };
    AnswerOf<CEraseProgressDlg>([&](CEraseProgressDlg* d) {
      // Asked once the first file is erased (the bar has reached the second
      // item): the run reads the system's package lists before its first
      // write, which may take longer than the questions below.
      const QProgressBar* bar = d->Progress()->GetProgressBar();
      QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() >= bar->maximum() / int(files.size()), 20000);
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool asked = false;
        AnswerOf<CMSGDlg>([&](CMSGDlg* q) {
          asked = true;
          EXPECT_EQ(q->FirstButton()->text(), QStringLiteral("Stop"));
          EXPECT_EQ(q->SecondButton()->text(), QStringLiteral("Continue"));
          EXPECT_TRUE(q->SecondButton()->isDefault());
          EXPECT_EQ(q->focusWidget(), static_cast<QWidget*>(q->SecondButton()));
          EXPECT_TRUE(q->TextLabel()->text().contains(QStringLiteral("stop the erasure")));
          QTest::keyClick(q->focusWidget(), key);
        });
        ask(d);
        EXPECT_TRUE(asked);
        // Still running, and the Cancel button still there.
        EXPECT_FALSE(d->Run().IsCancelled());
        EXPECT_FALSE(d->CancelButton()->isHidden());
      }
      AnswerOf<CMSGDlg>([](CMSGDlg* q) { QTest::mouseClick(q->FirstButton(), Qt::LeftButton); });
      ask(d);
      EXPECT_TRUE(d->Run().IsCancelled());
      // Still open: the run has not ended yet.
      EXPECT_TRUE(d->isVisible());
      EXPECT_EQ(d->StatusLabel()->text(), QStringLiteral("Canceling erasure, please wait..."));
      EXPECT_TRUE(d->CancelButton()->isHidden());
    });
    dlg.exec();
    EXPECT_TRUE(dlg.IsDone());
    EXPECT_FALSE(dlg.IsCompleted());
    EXPECT_EQ(dlg.Result(), ERASE_FILES_CANCELLED);
    EXPECT_STREQ(EraseResultTitle(ERASE_MODE_FILES, dlg.Result()), "Cancelled");

    const auto runs = CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll();
    ASSERT_EQ(runs.size(), 1u);
    std::map<std::string, std::string> shown;
    for (const HistoryHtmlRow& row : HistoryRowsOf(runs.begin()->second)) shown[row[0]] = row[2];
    size_t erased = 0, cancelled = 0;
    for (const EraseItem& f : files) {
      ASSERT_TRUE(shown.count(f.path)) << f.path << " is not in the history";
      if (shown[f.path] == "Erased") {
        ++erased;
        EXPECT_FALSE(Exists(f.path)) << f.path;
      } else {
        EXPECT_EQ(shown[f.path], "Cancelled") << f.path;
        ++cancelled;
        EXPECT_TRUE(Exists(f.path)) << f.path;
      }
    }
    EXPECT_GT(erased, 0u);
    EXPECT_GT(cancelled, 0u);
  }
}

// A run that ends while the question is open has nothing left to stop: the
// question goes and the dialog ends with the run's own result.
TEST(EraseProgressDialog, ARunThatEndsCloseTheOpenQuestion) {
  UiEnv env;
  testutil::TempDir dir("ends");
  const std::vector<EraseItem> files = SmallFiles(dir, 3);
  CEraseProgressDlg dlg(env.Window());
  dlg.SetCloseDelay(0);
  dlg.Run().SetPauses(100, 0);
  dlg.SetItems(files, {});
  dlg.StartErase();
  QPointer<CMSGDlg> question;
  AnswerOf<CEraseProgressDlg>([&](CEraseProgressDlg* d) {
    AnswerOf<CMSGDlg>([&](CMSGDlg* q) { question = q; });  // left open
    QTest::keyClick(d, Qt::Key_Escape);                    // returns once the question has gone
    EXPECT_TRUE(d->IsDone());
  });
  dlg.exec();
  EXPECT_TRUE(question.isNull() || !question->isVisible());
  EXPECT_EQ(dlg.Result(), ERASE_COMPLETED);
  for (const EraseItem& f : files) EXPECT_FALSE(Exists(f.path)) << f.path;
}

// The history dialog over a history of two runs: order, method names, delete,
// export (parsed back) and its ending through the title bar.
TEST(EraseHistoryDialog, ShowsDeletesExportsAndEnds) {
  UiEnv env;
  CHistoryDataBase db(CHistoryDataBase::DefaultPath());
  db.InsertBatch({{"/data/old.txt", 0, 0, 0}}, 7, "2024-03-01 09-00-00");
  db.InsertBatch({{"/data/a&b.txt", 0, 0, 0}, {"/data/kept", 0, 1, 1}}, 35, "2024-03-02 18-30-05");
  testutil::TempDir out("export");
  const QString exportPath = QString::fromStdString(out.file("run.html"));
  bool checked = false;
  AnswerOf<CHistoryLogDlg>([&](CHistoryLogDlg* d) {
    QTRY_VERIFY_WITH_TIMEOUT(d->IsLoaded(), 5000);
    EXPECT_TRUE(d->LoadingLabel()->isHidden());
    QTreeWidget* tree = d->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("2024-03-02 18-30-05"));
    EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("2024-03-01 09-00-00"));
    QTreeWidgetItem* newest = tree->topLevelItem(0);
    ASSERT_EQ(newest->childCount(), 3);
    EXPECT_EQ(newest->child(0)->text(1), QStringLiteral("Erasure Algorithm"));
    EXPECT_EQ(newest->child(1)->text(1), QStringLiteral("Peter Gutmann's algorithm"));
    EXPECT_EQ(newest->child(1)->text(2), QStringLiteral("Erased"));
    EXPECT_EQ(newest->child(2)->text(2), QStringLiteral("Failed"));
    EXPECT_EQ(tree->topLevelItem(1)->child(1)->text(1), QStringLiteral("DoD 5220.22-M ECE"));

    // Delete the newest; export the older one, still run number 1.
    auto buttonOf = [tree](int run, const char* property) -> QPushButton* {
      for (auto* b : tree->itemWidget(tree->topLevelItem(run), 2)->findChildren<QPushButton*>())
        if (b->property(property).isValid()) return b;
      return nullptr;
    };
    QTest::mouseClick(buttonOf(0, "delbtn"), Qt::LeftButton);
    EXPECT_TRUE(tree->topLevelItem(0)->isHidden());
    EXPECT_EQ(d->RunCount(), 1);
    EXPECT_TRUE(d->EmptyButton()->isEnabled());

    AnswerOf<QFileDialog>([&](QFileDialog* fd) {
      EXPECT_EQ(fd->windowTitle(), QStringLiteral("Export erasure history"));
      fd->setDirectory(QString::fromStdString(out.path()));
      // Typed without the suffix: the page still gets ".html".
      if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(QStringLiteral("run"));
      QMetaObject::invokeMethod(fd, "accept");
    });
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      EXPECT_EQ(box->TextLabel()->text(), QStringLiteral("Export Successful!\n") + exportPath);
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    QTest::mouseClick(buttonOf(1, "exportbtn"), Qt::LeftButton);
    checked = true;
    QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
  });
  OpenHistoryDialog(env.Window());  // returns once the title bar closed it
  ASSERT_TRUE(checked);

  const QDomDocument doc = ExportedPage(exportPath);
  const QDomNodeList cells = doc.elementsByTagName(QStringLiteral("td"));
  const QDomNodeList heads = doc.elementsByTagName(QStringLiteral("th"));
  ASSERT_EQ(heads.count(), 1);
  EXPECT_EQ(heads.at(0).toElement().text(), QStringLiteral("2024-03-01 09-00-00"));
  ASSERT_EQ(cells.count(), 6);
  EXPECT_EQ(cells.at(3).toElement().text(), QStringLiteral("/data/old.txt"));
  EXPECT_EQ(cells.at(4).toElement().text(), QStringLiteral("DoD 5220.22-M ECE"));
  EXPECT_EQ(cells.at(5).toElement().text(), QStringLiteral("Erased"));

  const auto runs = CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.begin()->first, "2024-03-01 09-00-00");
}

// What became of each item, and why, in the history: a partition wiped
// but not formatted reads so in its Result column (the column shows the
// words whole), an item refused as system data keeps its reason on a line
// below it, a row recorded before reasons were kept reads as it did; the
// export says the same, each result with its reason.
TEST(EraseHistoryDialog, ResultColumnAndExportSayWhatHappenedAndWhy) {
  UiEnv env;
  const std::string wiped = "all passes completed, the partition holds no file system; the format was refused: the "
                            "volume is in use: /dev/loop3p1 is held open exclusively by another program";
  const std::string refused = "it lies in a folder of the system (/etc)";
  const std::string busy = "another wipe of this volume is running: the free-space wipe of H (/dev/loop4p1) by "
                           "process 812 (vtctl)";
  // A name is text: one that reads like markup shows as written.
  const std::string markup = "/home/ana/x<b>bold</b>&amp;y/i>&lt;z.txt";
  CHistoryDataBase db(CHistoryDataBase::DefaultPath());
  ASSERT_TRUE(db.InsertBatch({{"wipe partition F (/dev/loop3p1, DATA)", 0, 0, ERASE_ROW_WIPED_NOT_FORMATTED, wiped},
                              {"/etc/hosts", 0, 0, ERASE_ITEM_ACCESS_DENIED, refused},
                              {markup, 0, 0, ERASE_ITEM_ERASED},
                              {"wipe partition G; all passes completed, not formatted", 0, 0, 8},
                              {"Wipe free space of partition H (/dev/loop4p1)", 0, 0, ERASE_ROW_REFUSED, busy}},
                             1, "2024-05-01 10-00-00")
                  .Sound());
  testutil::TempDir out("export-why");
  const QString exportPath = QString::fromStdString(out.file("why.html"));
  bool checked = false;
  AnswerOf<CHistoryLogDlg>([&](CHistoryLogDlg* d) {
    QTRY_VERIFY_WITH_TIMEOUT(d->IsLoaded(), 5000);
    QTreeWidget* tree = d->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* run = tree->topLevelItem(0);
    ASSERT_EQ(run->childCount(), 6);
    const char* results[] = {"Wiped, not formatted", "Failed", "Erased", "Failed", "Refused"};
    const std::string reasons[] = {wiped, refused, "", "", busy};
    const QFontMetrics metrics(tree->font());
    for (int i = 0; i < 5; ++i) {
      QTreeWidgetItem* row = run->child(i + 1);
      SCOPED_TRACE(row->text(0).toStdString());
      EXPECT_EQ(row->text(2), QString::fromLatin1(results[i]));
      EXPECT_EQ(wholetext::ShownText(row->toolTip(0)), row->text(0));
      // The words show whole in their column.
      EXPECT_LE(metrics.horizontalAdvance(row->text(2)) + 8, tree->columnWidth(2));
      if (reasons[i].empty()) {
        EXPECT_EQ(row->childCount(), 0);
        continue;
      }
      ASSERT_EQ(row->childCount(), 1);
      EXPECT_TRUE(row->isExpanded());
      QTreeWidgetItem* why = row->child(0);
      EXPECT_EQ(why->text(0).toStdString(), reasons[i]);
      EXPECT_TRUE(why->isFirstColumnSpanned());
      EXPECT_EQ(why->toolTip(0), why->text(0));
    }
    // The list keeps inside the dialog, its columns inside the list.
    EXPECT_LE(tree->header()->sectionPosition(2) + tree->columnWidth(2), tree->viewport()->width());

    AnswerOf<QFileDialog>([&](QFileDialog* fd) {
      fd->setDirectory(QString::fromStdString(out.path()));
      if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(QStringLiteral("why"));
      QMetaObject::invokeMethod(fd, "accept");
    });
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) { QTest::mouseClick(box->FirstButton(), Qt::LeftButton); });
    QPushButton* exportButton = nullptr;
    for (auto* b : tree->itemWidget(run, 2)->findChildren<QPushButton*>())
      if (b->property("exportbtn").isValid()) exportButton = b;
    ASSERT_NE(exportButton, nullptr);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    checked = true;
    QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
  });
  OpenHistoryDialog(env.Window());
  ASSERT_TRUE(checked);

  const QDomDocument doc = ExportedPage(exportPath);
  const QDomNodeList cells = doc.elementsByTagName(QStringLiteral("td"));
  ASSERT_EQ(cells.count(), 18);
  EXPECT_EQ(cells.at(5).toElement().text().toStdString(), "Wiped, not formatted \u2014 " + wiped);
  EXPECT_EQ(cells.at(8).toElement().text().toStdString(), "Failed \u2014 " + refused);
  EXPECT_EQ(cells.at(9).toElement().text().toStdString(), markup);
  EXPECT_EQ(cells.at(11).toElement().text(), QStringLiteral("Erased"));
  EXPECT_EQ(cells.at(14).toElement().text(), QStringLiteral("Failed"));
  EXPECT_EQ(cells.at(17).toElement().text().toStdString(), "Refused \u2014 " + busy);
}

// The result dialogs and the history above, drawn at twice the scale.
TEST(EraseDialogs, ResultsAndHistoryAtTwiceTheScale) {
  if (wholetext::AtTwiceTheScale()) GTEST_SKIP() << "the run at twice the scale itself";
  EXPECT_EQ(wholetext::FailuresAtTwiceTheScale("EraseResultDialog.RefusedFormatAndLongNamesShowWhole:"
                                               "EraseHistoryDialog.ResultColumnAndExportSayWhatHappenedAndWhy"),
            "");
}

TEST(EraseHistoryDialog, EmptyHistoryAndEmptyList) {
  UiEnv env;
  AnswerOf<CHistoryLogDlg>([](CHistoryLogDlg* d) {
    QTRY_VERIFY_WITH_TIMEOUT(d->IsLoaded(), 5000);
    ASSERT_EQ(d->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(d->Tree()->topLevelItem(0)->text(1), QStringLiteral("No Erasure Logs"));
    EXPECT_FALSE(d->EmptyButton()->isEnabled());
    SendBusMsg(MSG_TITLE_CLOSE);
  });
  OpenHistoryDialog(env.Window());

  CHistoryDataBase(CHistoryDataBase::DefaultPath()).InsertOne("/x", 1, 0, "2024-01-01 00-00-00");
  AnswerOf<CHistoryLogDlg>([](CHistoryLogDlg* d) {
    // The dialog goes whatever fails below.
    std::shared_ptr<void> close(nullptr, [](void*) { SendBusMsg(MSG_TITLE_CLOSE); });
    QTRY_VERIFY_WITH_TIMEOUT(d->IsLoaded(), 5000);
    QApplication::setActiveWindow(d);
    // The list has the first focus: Space and Return as the dialog opens
    // empty nothing. Paths too long for their column are shortened in the
    // middle, so their names stay in view.
    ASSERT_EQ(QApplication::focusWidget(), d->Tree());
    QTest::keyClick(d->Tree(), Qt::Key_Space);
    QTest::keyClick(d->Tree(), Qt::Key_Return);
    EXPECT_EQ(d->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(d->Tree()->textElideMode(), Qt::ElideMiddle);
    // Reached with Tab, "Empty List" asks first, on Cancel: Space, Return
    // and Escape there keep every run.
    QTest::keyClick(d->Tree(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), d->EmptyButton());
    for (Qt::Key answer : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape}) {
      bool asked = false;
      AnswerOf<CMSGDlg>([&asked, answer](CMSGDlg* box) {
        asked = true;
        QApplication::setActiveWindow(box);
        EXPECT_TRUE(box->SecondButton()->isDefault());
        EXPECT_EQ(box->SecondButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(QApplication::focusWidget(), box->SecondButton());
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, answer);
        if (box->isVisible()) {
          ADD_FAILURE() << "the key left the question open";
          box->reject();
        }
      });
      QTest::keyClick(d->EmptyButton(), Qt::Key_Space);
      EXPECT_TRUE(asked);
      EXPECT_EQ(d->Tree()->topLevelItemCount(), 1);
      EXPECT_EQ(CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll().size(), 1u);
    }
    AnswerOf<CMSGDlg>([](CMSGDlg* box) { QTest::mouseClick(box->FirstButton(), Qt::LeftButton); });
    QTest::mouseClick(d->EmptyButton(), Qt::LeftButton);
    EXPECT_EQ(d->Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(d->EmptyButton()->isEnabled());
  });
  OpenHistoryDialog(env.Window());
  EXPECT_TRUE(CHistoryDataBase(CHistoryDataBase::DefaultPath()).ReadAll().empty());
}

// A history the program cannot read is said so, naming its file, in place
// of the list (never "No Erasure Logs"); a read-only one is listed under
// its notice, and its bin and "Empty List" say why nothing goes. Nothing is
// deleted from either, and no byte changes.
// Presses the newest run's bin, then "Empty List", on a history nothing can
// be deleted from: each says so at once in a box naming the file and why
// (no question first), and every run stays listed.
void ExpectNothingDeletedSaid(CHistoryLogDlg* dlg, const std::string& path, const std::string& why) {
  QTreeWidget* tree = dlg->Tree();
  QPushButton* bin = nullptr;
  for (auto* b : tree->itemWidget(tree->topLevelItem(0), 2)->findChildren<QPushButton*>())
    if (b->property("delbtn").isValid()) bin = b;
  ASSERT_NE(bin, nullptr);
  ASSERT_TRUE(bin->isEnabled());
  ASSERT_TRUE(dlg->EmptyButton()->isEnabled());
  const int runs = dlg->RunCount();
  for (const auto& [button, said] : {std::make_pair(bin, "The run was not deleted: the erasure history file "),
                                     std::make_pair(static_cast<QPushButton*>(dlg->EmptyButton()),
                                                    "No run was deleted: the erasure history file ")}) {
    std::string shown;
    int boxes = 0;
    AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
      ++boxes;
      shown = historyfix::Plain(box->TextLabel()->text().toStdString());
      EXPECT_EQ(box->SecondButton(), nullptr) << "a notice, not a question";
      QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shown, said + path + " " + why) << shown;
    EXPECT_FALSE(tree->topLevelItem(0)->isHidden());
    EXPECT_EQ(dlg->RunCount(), runs);
    EXPECT_EQ(tree->topLevelItemCount(), runs);
  }
}

TEST(EraseHistoryDialog, SaysWhichHistoryCannotBeReadOrChanged) {
  UiEnv env;
  for (const historyfix::Case& c : historyfix::Cases()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir("histdlg");
    historyfix::Fixture fixture(c.kind, dir.file("program"));
    ASSERT_EQ(fixture.Error(), "");
    CHistoryLogDlg dlg(env.Window());
    dlg.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dlg.SetDataBasePath(fixture.Path());
    dlg.InitUI();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.IsLoaded(), 5000);
    EXPECT_EQ(dlg.Status().state, c.state);
    EXPECT_FALSE(dlg.NoticeLabel()->isHidden());
    const std::string said = historyfix::Plain(dlg.NoticeLabel()->text().toStdString());
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
    EXPECT_NE(said.find(fixture.Path()), std::string::npos) << said;
    if (c.state == HistoryState::kReadOnly) {
      ASSERT_EQ(dlg.Tree()->topLevelItemCount(), 3);
      EXPECT_TRUE(dlg.Tree()->isEnabled());
      ExpectNothingDeletedSaid(&dlg, fixture.Path(), "is read-only.");
    } else {
      EXPECT_FALSE(dlg.EmptyButton()->isEnabled());
      EXPECT_FALSE(dlg.Tree()->isEnabled());
      EXPECT_EQ(dlg.Tree()->topLevelItemCount(), 0);
    }
    EXPECT_EQ(testutil::ReadFile(fixture.Path()), fixture.Bytes());
  }
}

// A history damaged after the dialog read it: the bin and "Empty List" find
// it so, delete nothing and say why, naming the file; its bytes stay.
TEST(EraseHistoryDialog, HistoryDamagedAfterItWasReadSaysSoOnDelete) {
  UiEnv env;
  testutil::TempDir dir("histlate");
  const std::string path = dir.file("DataBase.db");
  historyfix::WriteRuns(path);
  CHistoryLogDlg dlg(env.Window());
  dlg.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  dlg.SetDataBasePath(path);
  dlg.InitUI();
  QTRY_VERIFY_WITH_TIMEOUT(dlg.IsLoaded(), 5000);
  ASSERT_TRUE(dlg.Status().Sound());
  ASSERT_EQ(dlg.Tree()->topLevelItemCount(), 3);
  // Its first page overwritten, as a failing disk or another program might.
  std::string bytes = testutil::ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  for (size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(0x5A ^ i);
  testutil::WriteFile(path, bytes);
  ExpectNothingDeletedSaid(&dlg, path, "is damaged (file is not a database); it is kept as it is, for a repair tool.");
  EXPECT_EQ(testutil::ReadFile(path), bytes);
}

}  // namespace

namespace {

// Every "./Resources/..." and "./QSS/..." file the erase UI names is shipped
// beside the program.
TEST(EraseUiResources, EveryFileNamedIsShipped) {
  const QDir sources(QStringLiteral(VANTOREL_SOURCE_DIR "/erasure/ui"));
  const QRegularExpression named(QStringLiteral("\\./(Resources|QSS)/[A-Za-z0-9_./]+\\.(png|qss|ico)"));
  int found = 0;
  for (const QString& name : sources.entryList({QStringLiteral("*.cpp")})) {
    QFile file(sources.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = named.globalMatch(text); it.hasNext();) {
      const QString path = it.next().captured(0).mid(2);
      ++found;
      EXPECT_TRUE(QFile::exists(QStringLiteral(VANTOREL_BIN_DIR "/") + path))
          << name.toStdString() << ": " << path.toStdString();
    }
  }
  EXPECT_GT(found, 10);
}

}  // namespace
