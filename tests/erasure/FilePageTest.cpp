// The file-selection page driven as a user drives it: choosers, check boxes,
// the header, "Erase Now" with its confirmation, progress and result
// dialogs, drops, and the history afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "erasure/runs/CEraseFilesRun.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/ui/CEraseProgressDlg.h"
#include "erasure/ui/CEraseRstDlg.h"
#include "erasure/ui/CHistoryLogDlg.h"
#include "erasure/ui/CSelectFileFolderPage.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "platform/VolumeRoots.h"
#include "shell/CHeaderView.h"
#include "shell/CMSGDlg.h"
#include "shell/CTitleBtn.h"
#include "shell/CWindowDlgTitle.h"
#include "shell/UiHelpers.h"
#include "tests/erasure/EraseUiTestSupport.h"
#include "tests/erasure/HistoryFixtures.h"
#include "tests/erasure/SystemStandIns.h"
#include "tests/support/BusSpy.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/WholeText.h"

using eraseui::AnswerOf;
using eraseui::ChooseInFileDialog;
using eraseui::UiEnv;
using testutil::BusSpy;

namespace {

// Clicks a row's check box on its indicator, as a user does.
void ClickBox(QCheckBox* box) {
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_TRUE(box->isVisible());
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class FilePage : public ::testing::Test {
 protected:
  FilePage() : dir("page") {
    holder = CreateSelectFileFolderPage(env.Window());
    auto* layout = new QVBoxLayout(env.Window());
    layout->addWidget(holder);
    page = dynamic_cast<CSelectFileFolderPage*>(holder->layout());
    QApplication::processEvents();
  }
  ~FilePage() override {
    SetDroppedPathsProvider(nullptr);
    delete holder;
    if (homeKept) {
      if (oldHome)
        setenv("HOME", oldHome->c_str(), 1);
      else
        unsetenv("HOME");
    }
  }
  // HOME is `home` for the rest of the test, and as it was afterwards.
  void UseHome(const std::string& home) {
    if (!homeKept) {
      const char* now = getenv("HOME");
      if (now) oldHome = now;
      homeKept = true;
    }
    setenv("HOME", home.c_str(), 1);
  }
  QString Dir() const { return QString::fromStdString(dir.path()); }
  std::string P(const std::string& name) const { return dir.file(name); }
  QTreeWidget* Tree() const { return page->Tree(); }
  QTreeWidgetItem* Row(const QString& name) const {
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
      if (Tree()->topLevelItem(i)->text(1) == name) return Tree()->topLevelItem(i);
    return nullptr;
  }
  QCheckBox* BoxOf(const QString& name) const {
    QTreeWidgetItem* row = Row(name);
    return row ? qobject_cast<QCheckBox*>(Tree()->itemWidget(row, 0)) : nullptr;
  }
  void AddFiles(const QString& names) {
    ChooseInFileDialog(Dir(), names);
    QTest::mouseClick(page->Views()->currentIndex() == 0 ? page->WelcomeAddFiles() : page->ListAddFiles(),
                      Qt::LeftButton);
  }
  void AddFolder(const QString& folder, const QString& name) {
    ChooseInFileDialog(folder, name);
    QTest::mouseClick(page->Views()->currentIndex() == 0 ? page->WelcomeAddFolders() : page->ListAddFolders(),
                      Qt::LeftButton);
  }
  // Runs "Erase Now" through confirmation, progress and result; returns the
  // result dialog's title and text.
  std::pair<QString, QString> EraseConfirmed() {
    std::pair<QString, QString> shown;
    bool sawProgress = false;
    AnswerOf<CMSGDlg>([](CMSGDlg* box) { QTest::mouseClick(box->FirstButton(), Qt::LeftButton); });
    AnswerOf<CEraseProgressDlg>([&sawProgress](CEraseProgressDlg*) { sawProgress = true; });
    AnswerOf<CEraseRstDlg>([&shown](CEraseRstDlg* d) {
      shown = {wholetext::ShownText(d->TitleLabel()), wholetext::ShownText(d->TextLabel())};
      QTest::mouseClick(d->CloseButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->EraseButton(), Qt::LeftButton);
    EXPECT_TRUE(sawProgress);
    return shown;
  }
  // Drops `files` and `folders` on the page; what each box it shows says
  // (its text as shown, then its details), every box answered with OK.
  QStringList Drop(const QStringList& files, const QStringList& folders) {
    SetDroppedPathsProvider([files, folders](QStringList* f, QStringList* d) {
      *f = files;
      *d = folders;
    });
    // Each box as it is shown, however many there are.
    struct Answerer : QObject {
      QStringList said;
      bool eventFilter(QObject* o, QEvent* e) override {
        auto* box = e->type() == QEvent::Show ? qobject_cast<CMSGDlg*>(o) : nullptr;
        if (!box) return false;
        said << wholetext::ShownText(box->TextLabel()) +
                    (box->Details() ? QLatin1Char('\n') + box->Details()->toPlainText() : QString());
        QTimer::singleShot(0, box, [box] { QTest::mouseClick(box->FirstButton(), Qt::LeftButton); });
        return false;
      }
    } answerer;
    qApp->installEventFilter(&answerer);
    SendBusMsg(MSG_FILES_DROPPED);
    qApp->removeEventFilter(&answerer);
    return answerer.said;
  }

  UiEnv env;
  testutil::TempDir dir;
  QWidget* holder = nullptr;
  CSelectFileFolderPage* page = nullptr;
  bool homeKept = false;
  std::optional<std::string> oldHome;
};

TEST_F(FilePage, AddConfirmEraseAndHistory) {
  for (const char* f : {"a.txt", "b.txt", "keep.txt", "D/x.txt", "D/sub/y.txt"}) {
    mkdir(P("D").c_str(), 0755);
    mkdir(P("D/sub").c_str(), 0755);
    testutil::WriteFile(P(f), std::string(3000, 'q'));
  }
  CUIPublic::instance()->SetErasePasses(3);
  BusSpy header({MSG_SET_HEADER_CHECK});

  EXPECT_EQ(page->Views()->currentIndex(), 0);
  AddFiles(QStringLiteral("\"a.txt\" \"b.txt\" \"keep.txt\""));
  EXPECT_EQ(page->Views()->currentIndex(), 1);
  AddFolder(Dir(), QStringLiteral("D"));
  AddFiles(QStringLiteral("\"a.txt\""));  // listed once only
  ASSERT_EQ(Tree()->topLevelItemCount(), 4);
  EXPECT_EQ(Row(QStringLiteral("D"))->data(1, Qt::UserRole + 1).toInt(), 1);
  EXPECT_EQ(Row(QStringLiteral("a.txt"))->text(2), QString::fromStdString(P("a.txt")));
  EXPECT_EQ(header.Values(MSG_SET_HEADER_CHECK).back(), 2);

  ClickBox(BoxOf(QStringLiteral("keep.txt")));
  EXPECT_EQ(header.Values(MSG_SET_HEADER_CHECK).back(), 1);
  EXPECT_EQ(page->CheckedCount(), 3);

  // Escape at the confirmation erases nothing and keeps the list.
  AnswerOf<CMSGDlg>(
      [](CMSGDlg* box) { QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape); });
  QTest::mouseClick(page->EraseButton(), Qt::LeftButton);
  EXPECT_TRUE(Exists(P("a.txt")) && Exists(P("D/sub/y.txt")));
  EXPECT_EQ(Tree()->topLevelItemCount(), 4);
  // Return on the untouched confirmation does not confirm either.
  AnswerOf<CMSGDlg>(
      [](CMSGDlg* box) { QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return); });
  QTest::mouseClick(page->EraseButton(), Qt::LeftButton);
  EXPECT_TRUE(Exists(P("a.txt")));
  AddFiles(QStringLiteral("\"b.txt\""));  // still listed once after a cancelled erase
  EXPECT_EQ(Tree()->topLevelItemCount(), 4);

  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
  for (const char* gone : {"a.txt", "b.txt", "D/x.txt", "D/sub/y.txt", "D/sub", "D"})
    EXPECT_FALSE(Exists(P(gone))) << gone;
  EXPECT_TRUE(Exists(P("keep.txt")));
  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(Tree()->topLevelItem(0)->text(1), QStringLiteral("keep.txt"));
  EXPECT_FALSE(BoxOf(QStringLiteral("keep.txt"))->isChecked());
  EXPECT_EQ(page->CheckedCount(), 0);
  EXPECT_EQ(header.Values(MSG_SET_HEADER_CHECK).back(), 0);
  EXPECT_EQ(page->Views()->currentIndex(), 1);

  // Nothing checked: a notice, nothing erased.
  AnswerOf<CMSGDlg>([](CMSGDlg* box) {
    EXPECT_EQ(box->TextLabel()->text(),
              QStringLiteral("Please select the file(s) or folder(s) that you want to erase."));
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  QTest::mouseClick(page->EraseButton(), Qt::LeftButton);
  EXPECT_TRUE(Exists(P("keep.txt")));

  // The history dialog shows the run, every item with its method.
  bool seen = false;
  AnswerOf<CHistoryLogDlg>([&seen](CHistoryLogDlg* d) {
    QTRY_VERIFY_WITH_TIMEOUT(d->IsLoaded(), 5000);
    ASSERT_EQ(d->Tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* run = d->Tree()->topLevelItem(0);
    EXPECT_EQ(run->childCount(), 7);  // title row + a, b, D, D/x.txt, D/sub, D/sub/y.txt
    for (int i = 1; i < run->childCount(); ++i) {
      EXPECT_EQ(run->child(i)->text(1), QStringLiteral("U.S Army AR380-19"));
      EXPECT_EQ(run->child(i)->text(2), QStringLiteral("Erased"));
    }
    seen = true;
    QTest::mouseClick(d->TitleBar()->CloseButton(), Qt::LeftButton);
  });
  OpenHistoryDialog();
  EXPECT_TRUE(seen);
}

// Items the run could not erase stay in the list (checked, to try again),
// and the result says how many failed and why the first did.
TEST_F(FilePage, FailedItemsStayListedAndTheResultSaysWhy) {
  mkdir(P("E").c_str(), 0755);
  testutil::WriteFile(P("E/ok.txt"), "x");
  ASSERT_EQ(mkfifo(P("E/pipe").c_str(), 0600), 0);
  testutil::WriteFile(P("gone.txt"), "y");
  AddFolder(Dir(), QStringLiteral("E"));
  AddFiles(QStringLiteral("\"gone.txt\""));
  ASSERT_EQ(Tree()->topLevelItemCount(), 2);
  auto shown = EraseConfirmed();
  // Some were erased: how many, and those that were not with their reasons.
  EXPECT_EQ(shown.first, QStringLiteral("Partly completed!"));
  // The FIFO stays, and with it its folder.
  EXPECT_EQ(shown.second,
            QStringLiteral("2 of 4 items were erased. 2 were not: pipe \u2014 a device, FIFO or socket is never "
                           "opened; E \u2014 the folder still holds items that were not erased."));
  EXPECT_FALSE(Exists(P("E/ok.txt")));
  EXPECT_FALSE(Exists(P("gone.txt")));
  EXPECT_TRUE(Exists(P("E/pipe")));
  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  EXPECT_NE(Row(QStringLiteral("E")), nullptr);
  EXPECT_TRUE(BoxOf(QStringLiteral("E"))->isChecked());

  // On a read-only mount the reason is the system's own.
  if (!testutil::IsRoot()) return;
  unlink(P("E/pipe").c_str());
  // The folder lies inside the mount (a mount point itself is refused).
  mkdir(P("M").c_str(), 0755);
  mkdir(P("M/R").c_str(), 0755);
  testutil::WriteFile(P("M/R/a.txt"), "a");
  ASSERT_EQ(testutil::Run({"mount", "--bind", P("M"), P("M")}).exitCode, 0);
  std::shared_ptr<void> unmount(nullptr, [&](void*) { testutil::Run({"umount", P("M")}); });
  ASSERT_EQ(testutil::Run({"mount", "-o", "remount,bind,ro", P("M")}).exitCode, 0);
  AddFolder(QString::fromStdString(P("M")), QStringLiteral("R"));
  shown = EraseConfirmed();
  // E, emptied, went; the file did not, and so neither did its folder.
  EXPECT_EQ(shown.first, QStringLiteral("Partly completed!"));
  EXPECT_TRUE(shown.second.startsWith(QStringLiteral("1 of 3 items was erased. 2 were not: a.txt \u2014 ") +
                                      QString::fromLocal8Bit(strerror(EROFS)) + QStringLiteral("; R \u2014 ")))
      << shown.second.toStdString();
  EXPECT_TRUE(Exists(P("M/R/a.txt")));
  EXPECT_NE(Row(QStringLiteral("R")), nullptr);
}

// A folder that holds a mount point (another volume, a bind mount of a
// file) is refused when it is added: listed "Refused" with the mount point
// as its reason, never tickable; nothing is written to it or to what is
// mounted in it.
TEST_F(FilePage, FolderHoldingAMountPointIsRefusedWhenAdded) {
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (mounts)";
  mkdir(P("H").c_str(), 0755);
  mkdir(P("H/sub").c_str(), 0755);
  mkdir(P("H/sub/card").c_str(), 0755);
  testutil::WriteFile(P("H/plain.txt"), "plain");
  volfix::TestMount card(P("H/sub/card"), {"mount", "-t", "tmpfs", "-o", "size=4m", "vtpagecard", P("H/sub/card")});
  ASSERT_TRUE(card.ok()) << card.output();
  testutil::WriteFile(P("H/sub/card/photo.jpg"), std::string(300000, 'p'));
  mkdir(P("G").c_str(), 0755);
  testutil::WriteFile(P("G/bound.txt"), "");
  testutil::WriteFile(P("original.txt"), "the original");
  volfix::TestMount bound(P("G/bound.txt"), {"mount", "--bind", P("original.txt"), P("G/bound.txt")});
  ASSERT_TRUE(bound.ok()) << bound.output();
  testutil::WriteFile(P("mine.txt"), "mine");

  // Each is refused in a box that every user sees, not only in its row's
  // tooltip.
  QStringList said;
  const std::function<void(CMSGDlg*)> ok = [&said](CMSGDlg* box) {
    said << box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  };
  AnswerOf<CMSGDlg>(ok);
  AddFolder(Dir(), QStringLiteral("H"));
  AnswerOf<CMSGDlg>(ok);
  AddFolder(Dir(), QStringLiteral("G"));
  AddFiles(QStringLiteral("\"mine.txt\""));
  ASSERT_EQ(Tree()->topLevelItemCount(), 3);
  ASSERT_EQ(said.size(), 2);
  const struct {
    const char* name;
    std::string mount;
  } refused[] = {{"H", platform::ResolveFolderPart(P("H/sub/card"))},
                 {"G", platform::ResolveFolderPart(P("G/bound.txt"))}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    QTreeWidgetItem* row = Row(QString::fromLatin1(r.name));
    ASSERT_NE(row, nullptr);
    const QString reason = QStringLiteral("it holds a mount point (%1)").arg(QString::fromStdString(r.mount));
    EXPECT_EQ(row->data(1, CSelectFileFolderPage::ReasonRole).toString(), reason);
    EXPECT_EQ(row->text(3), QStringLiteral("Refused"));
    EXPECT_TRUE(row->toolTip(2).endsWith(QStringLiteral("Refused: ") + reason)) << row->toolTip(2).toStdString();
    EXPECT_FALSE(BoxOf(QString::fromLatin1(r.name))->isEnabled());
    EXPECT_FALSE(BoxOf(QString::fromLatin1(r.name))->isChecked());
    EXPECT_TRUE(said.contains(
        QStringLiteral("%1 stays unticked, it will not be erased: %2.").arg(QString::fromStdString(P(r.name)), reason)))
        << said.join(QLatin1Char('|')).toStdString();
  }
  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
  EXPECT_FALSE(Exists(P("mine.txt")));
  EXPECT_EQ(testutil::ReadFile(P("H/plain.txt")), "plain");
  EXPECT_EQ(testutil::ReadFile(P("H/sub/card/photo.jpg")).size(), 300000u);
  EXPECT_EQ(testutil::ReadFile(P("G/bound.txt")), "the original");
  EXPECT_EQ(Tree()->topLevelItemCount(), 2);
}

// More items refused at one drop than the box names: it names the first
// ones with their reasons and says how many more there are, and its
// details hold every one; shown whole, details open or not.
TEST_F(FilePage, ManyRefusedItemsAreNamedInPartAndWholeInTheDetails) {
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (mounts)";
  std::vector<std::unique_ptr<volfix::TestMount>> mounts;
  QStringList folders, reasons;
  const int count = CMSGDlg::kNamedLines + 2;
  for (int i = 0; i < count; ++i) {
    const std::string origin = P("origin" + std::to_string(i)), bound = P("bound-folder-" + std::to_string(i));
    mkdir(origin.c_str(), 0755);
    mounts.push_back(std::make_unique<volfix::TestMount>(bound, std::vector<std::string>{"mount", "--bind", origin, bound}));
    ASSERT_TRUE(mounts.back()->ok()) << mounts.back()->output();
    folders << QString::fromStdString(bound);
    reasons << QStringLiteral("Can't select %1: it is a mount point, a bind mount of %2.")
                   .arg(QString::fromStdString(bound), QString::fromStdString(platform::ResolveFolderPart(origin)));
  }
  SetDroppedPathsProvider([&](QStringList* files, QStringList* dropped) {
    files->clear();
    *dropped = folders;
  });
  QString text, details;
  std::vector<std::string> cut = {"no box"}, cutOpen = {"no box"};
  AnswerOf<CMSGDlg>([&](CMSGDlg* box) {
    text = box->TextLabel()->text();
    cut = wholetext::CutTexts(box);
    if (box->DetailsButton()) {
      QTest::mouseClick(box->DetailsButton(), Qt::LeftButton);
      QApplication::processEvents();
      details = box->Details()->toPlainText();
      cutOpen = wholetext::CutTexts(box);
    }
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  SendBusMsg(MSG_FILES_DROPPED);
  QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 5000);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(text.contains(reasons[i]), i < CMSGDlg::kNamedLines) << i << text.toStdString();
    EXPECT_TRUE(details.contains(reasons[i])) << i;
  }
  EXPECT_TRUE(text.contains(QStringLiteral("and 2 more"))) << text.toStdString();
  EXPECT_EQ(cut, std::vector<std::string>()) << wholetext::Lines(cut);
  EXPECT_EQ(cutOpen, std::vector<std::string>()) << wholetext::Lines(cutOpen);
  EXPECT_EQ(Tree()->topLevelItemCount(), 0);
}

// The same at twice the scale.
TEST_F(FilePage, RefusedItemsAtTwiceTheScale) {
  if (wholetext::AtTwiceTheScale()) GTEST_SKIP() << "the run at twice the scale itself";
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (mounts)";
  EXPECT_EQ(wholetext::FailuresAtTwiceTheScale("FilePage.ManyRefusedItemsAreNamedInPartAndWholeInTheDetails"), "");
}

// A bind-mounted file or folder, chosen or dropped, is refused with what
// it is: a mount point, and what it shows; the run gives the same reason.
TEST_F(FilePage, BindMountedItemsAreRefusedWithWhatTheyShow) {
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (mounts)";
  testutil::WriteFile(P("original.txt"), "the original");
  testutil::WriteFile(P("bound.txt"), "");
  mkdir(P("origin").c_str(), 0755);
  mkdir(P("boundfolder").c_str(), 0755);
  testutil::WriteFile(P("origin/inside.txt"), "inside");
  volfix::TestMount file(P("bound.txt"), {"mount", "--bind", P("original.txt"), P("bound.txt")});
  volfix::TestMount folder(P("boundfolder"), {"mount", "--bind", P("origin"), P("boundfolder")});
  ASSERT_TRUE(file.ok() && folder.ok()) << file.output() << folder.output();
  const auto real = [this](const char* name) { return QString::fromStdString(platform::ResolveFolderPart(P(name))); };

  QString said;
  AnswerOf<CMSGDlg>([&said](CMSGDlg* box) {
    said = box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  AddFiles(QStringLiteral("\"bound.txt\""));
  EXPECT_EQ(said, QStringLiteral("Can't select %1: it is a mount point, a bind mount of %2.")
                      .arg(QString::fromStdString(P("bound.txt")), real("original.txt")));
  SetDroppedPathsProvider([this](QStringList* files, QStringList* folders) {
    files->clear();
    *folders = QStringList{QString::fromStdString(P("boundfolder"))};
  });
  said.clear();
  AnswerOf<CMSGDlg>([&said](CMSGDlg* box) {
    said = box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  SendBusMsg(MSG_FILES_DROPPED);
  QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 5000);
  EXPECT_EQ(said, QStringLiteral("Can't select %1: it is a mount point, a bind mount of %2.")
                      .arg(QString::fromStdString(P("boundfolder")), real("origin")));
  EXPECT_EQ(Tree()->topLevelItemCount(), 0);

  // The run, asked all the same (as vtctl asks it), says the same.
  CEraseFilesRun run;
  run.SetItems({{P("bound.txt"), 0, 0, 0}}, {{P("boundfolder"), 0, 1, 0}});
  run.SetHistoryPath(P("DataBase.db"));
  run.SetPauses(0, 0);
  run.Run();
  ASSERT_EQ(run.DoneReasons().size(), 2u);
  std::set<std::string> reasons(run.DoneReasons().begin(), run.DoneReasons().end());
  EXPECT_EQ(reasons, (std::set<std::string>{"a mount point, a bind mount of " + real("original.txt").toStdString(),
                                            "a mount point, a bind mount of " + real("origin").toStdString()}));
  EXPECT_EQ(testutil::ReadFile(P("original.txt")), "the original");
  EXPECT_EQ(testutil::ReadFile(P("origin/inside.txt")), "inside");
}

// What follows a run's progress dialog: the question on a damaged history
// (answered with its first button when `startNew`, else with Escape), then
// the result dialog, whose title and text land in `shown`.
void AnswerAfterRun(bool startNew, bool* asked, std::pair<QString, QString>* shown) {
  modal::Answer([=](QWidget* w) {
    if (auto* result = qobject_cast<CEraseRstDlg*>(w)) {
      *shown = {result->TitleLabel()->text(), result->TextLabel()->text()};
      QTest::mouseClick(result->CloseButton(), Qt::LeftButton);
      return;
    }
    if (auto* box = qobject_cast<CMSGDlg*>(w)) {
      *asked = true;
      EXPECT_TRUE(box->SecondButton()->isDefault());
      EXPECT_EQ(box->SecondButton()->text(), QStringLiteral("Cancel"));
      if (startNew)
        QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
      else
        QTest::keyClick(box, Qt::Key_Escape);
    }
    AnswerAfterRun(startNew, asked, shown);  // the progress dialog still closing, or the result to come
  });
}

// A run whose history cannot take it says so in its result; on a damaged
// history the user is asked first, and only a confirmed answer keeps the
// damaged file aside (its bytes whole) and records the run in a new one.
TEST_F(FilePage, ARunTheHistoryCannotTakeSaysSo) {
  const std::string programFolder = getenv("VANTOREL_PROGRAM_DIR");
  for (const historyfix::Case& c : historyfix::Cases()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir programs("histpage");
    historyfix::Fixture fixture(c.kind, programs.file("program"));
    ASSERT_EQ(fixture.Error(), "");
    setenv("VANTOREL_PROGRAM_DIR", fixture.Folder().c_str(), 1);
    std::shared_ptr<void> restore(nullptr, [&](void*) { setenv("VANTOREL_PROGRAM_DIR", programFolder.c_str(), 1); });
    for (bool startNew : {false, true}) {
      SCOPED_TRACE(startNew ? "start a new history" : "keep the history");
      const std::string name = startNew ? "victim-2.txt" : "victim-1.txt";
      testutil::WriteFile(P(name), "secret");
      AddFiles(QString::fromStdString("\"" + name + "\""));
      bool asked = false;
      std::pair<QString, QString> shown;
      AnswerOf<CMSGDlg>([](CMSGDlg* box) { QTest::mouseClick(box->FirstButton(), Qt::LeftButton); });
      AnswerOf<CEraseProgressDlg>([&](CEraseProgressDlg*) { AnswerAfterRun(startNew, &asked, &shown); });
      QTest::mouseClick(page->EraseButton(), Qt::LeftButton);
      EXPECT_FALSE(Exists(P(name)));
      EXPECT_EQ(asked, c.state == HistoryState::kDamaged);
      const std::string text = historyfix::Plain(shown.second.toStdString());
      if (!startNew || c.state != HistoryState::kDamaged) {
        EXPECT_EQ(shown.first, QStringLiteral("Completed, not recorded!"));
        EXPECT_EQ(text.rfind("This run was not recorded: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(text.find(fixture.Path()), std::string::npos) << text;
        EXPECT_EQ(testutil::ReadFile(fixture.Path()), fixture.Bytes());
        continue;
      }
      EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
      const std::string keptAs = historyfix::KeptAs(text, fixture.Folder());
      EXPECT_NE(text.find("This run was recorded in a new erasure history, " + fixture.Path() +
                          "; the damaged history is kept as " + keptAs + "."),
                std::string::npos)
          << text;
      EXPECT_EQ(testutil::ReadFile(keptAs), fixture.Bytes()) << keptAs;
      const auto runs = CHistoryDataBase(fixture.Path()).ReadAll();
      ASSERT_EQ(runs.size(), 1u);
      ASSERT_EQ(runs.begin()->second.size(), 1u);
      EXPECT_EQ(runs.begin()->second[0].path, P(name));
    }
  }
}

// The choosers open in the user's home, never in the program's folder,
// and then where the user went last.
TEST_F(FilePage, FileChoosersStartAtHomeThenWhereTheUserWentLast) {
  testutil::TempDir home("home");
  UseHome(home.path());
  mkdir(P("deeper").c_str(), 0755);
  std::vector<QString> opened;
  std::vector<QSize> sizes;
  for (const QString& go : {QString::fromStdString(P("deeper")), QString()}) {
    AnswerOf<QFileDialog>([&opened, &sizes, go](QFileDialog* fd) {
      opened.push_back(fd->directory().absolutePath());
      sizes.push_back(fd->size());
      if (!go.isEmpty()) fd->setDirectory(go);
      fd->reject();
    });
    QTest::mouseClick(page->WelcomeAddFiles(), Qt::LeftButton);
  }
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QString::fromStdString(home.path()));
  EXPECT_EQ(opened[1], QString::fromStdString(P("deeper")));
  // Room to find a file in (it opened at 353x320), within the screen.
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  for (const QSize& size : sizes) {
    EXPECT_EQ(size, QSize(760, 480).boundedTo(screen));
    EXPECT_GE(size.width(), std::min(640, screen.width()));
  }
}

TEST_F(FilePage, VolumeRootsAndLinksFromChooserAndDrop) {
  // One of the system's own (the first in order, such as /dev or /proc):
  // the mounts other tests make come and go meanwhile.
  std::string mountPoint;
  for (const std::string& m : platform::MountPoints())
    if (mountPoint.empty() && m != "/" && m.find(' ') == std::string::npos && access(m.c_str(), R_OK) == 0)
      mountPoint = m;
  mkdir(P("real").c_str(), 0755);
  testutil::WriteFile(P("real/inside.txt"), "keep me");
  ASSERT_EQ(symlink(P("real").c_str(), P("link").c_str()), 0);

  // The folder chooser (here opened by the title bar's add menu) refuses "/".
  AnswerOf<CMSGDlg>([](CMSGDlg* box) {
    EXPECT_EQ(box->TextLabel()->text(), QStringLiteral("Can't select /: it is the root directory of a partition."));
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  });
  ChooseInFileDialog(QStringLiteral("/"), QString());
  SendBusMsg(MSG_ADD_FOLDERS);
  EXPECT_EQ(Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(page->Views()->currentIndex(), 1);

  // A drop of "/", a mount point, a link to a folder (handed over as a
  // folder) and a plain folder: one box names both roots.
  QStringList folders = {QString::fromStdString(P("link")), QString::fromStdString(P("real"))};
  if (!mountPoint.empty()) folders.append(QString::fromStdString(mountPoint));
  const QStringList boxes = Drop({QStringLiteral("/")}, folders);
  ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("Can't select /: it is the root directory of a partition.")))
      << boxes[0].toStdString();
  if (!mountPoint.empty()) {
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Can't select %1: ").arg(QString::fromStdString(mountPoint))))
        << boxes[0].toStdString();
  }
  ASSERT_EQ(Tree()->topLevelItemCount(), 2);
  EXPECT_EQ(Row(QStringLiteral("link"))->data(1, Qt::UserRole + 1).toInt(), 0);  // the link, as a file
  EXPECT_EQ(Row(QStringLiteral("real"))->data(1, Qt::UserRole + 1).toInt(), 1);

  // Erasing the checked link removes the link only.
  ClickBox(BoxOf(QStringLiteral("real")));
  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
  EXPECT_FALSE(Exists(P("link")));
  EXPECT_EQ(testutil::ReadFile(P("real/inside.txt")), "keep me");
  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(Tree()->topLevelItem(0)->text(1), QStringLiteral("real"));
}

// One drop of files, folders and "/" is one box, naming each item it
// refuses with its reason: the root, a file of the system's, and a folder
// whose path reads like markup (the home folder here). Names are text: that folder, and the
// folder the erase then leaves (a FIFO stays in it), show as written in
// the box, the rows' tooltips and the erase's result.
TEST_F(FilePage, OneDropIsOneBoxNamingEachRefusedItemAsWritten) {
  // A path, since a name holds no "/": the folder "b>&amp;y" in "x<b>bold<".
  const std::string markup = P("x<b>bold</b>&amp;y"), odd = P("i>&lt;z");
  for (const std::string& folder : {P("x<b>bold<"), markup, odd}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  testutil::WriteFile(odd + "/a.txt", "a");
  ASSERT_EQ(mkfifo((odd + "/fifo").c_str(), 0600), 0);
  testutil::WriteFile(P("plain.txt"), "p");
  UseHome(markup);
  const QString qMarkup = QString::fromStdString(markup), qOdd = QString::fromStdString(odd);

  const QStringList boxes = Drop({QString::fromStdString(P("plain.txt")), QStringLiteral("/etc/passwd")},
                                 {QStringLiteral("/"), qMarkup, qOdd});
  ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
  for (const QString& said : {QStringLiteral("Can't select /: it is the root directory of a partition."),
                              QStringLiteral("/etc/passwd stays unticked, it will not be erased: "),
                              qMarkup + QStringLiteral(" stays unticked, it will not be erased: a home folder.")})
    EXPECT_TRUE(boxes[0].contains(said)) << boxes[0].toStdString() << "\nlacks: " << said.toStdString();
  ASSERT_EQ(Tree()->topLevelItemCount(), 4);
  QTreeWidgetItem* refused = Row(QStringLiteral("b>&amp;y"));
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(wholetext::ShownText(refused->toolTip(1)).startsWith(QStringLiteral("b>&amp;y\n")))
      << refused->toolTip(1).toStdString();
  EXPECT_TRUE(wholetext::ShownText(refused->toolTip(2)).startsWith(qMarkup + QLatin1Char('\n')))
      << refused->toolTip(2).toStdString();
  ASSERT_NE(Row(QStringLiteral("i>&lt;z")), nullptr);
  EXPECT_EQ(wholetext::ShownText(Row(QStringLiteral("i>&lt;z"))->toolTip(1)), QStringLiteral("i>&lt;z"));

  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Partly completed!"));
  EXPECT_TRUE(shown.second.contains(QStringLiteral("i>&lt;z \u2014 the folder still holds items that were not erased")))
      << shown.second.toStdString();
  EXPECT_FALSE(Exists(P("plain.txt")));
  EXPECT_TRUE(Exists(odd + "/fifo"));
  EXPECT_TRUE(Exists(markup));
  EXPECT_TRUE(Exists("/etc/passwd"));
}

// System data is listed with the reason it is refused, unticked, and no
// tick (its own or the header's) reaches it: "/usr" (a top-level folder,
// only listed here) and the user's home itself; the user's file beside
// them is erased and they stay listed.
TEST_F(FilePage, SystemDataIsListedWithItsReasonAndCannotBeTicked) {
  mkdir(P("home").c_str(), 0755);
  UseHome(P("home"));
  testutil::WriteFile(P("mine.txt"), "the user's");

  QStringList said;
  const std::function<void(CMSGDlg*)> ok = [&said](CMSGDlg* box) {
    said << box->TextLabel()->text();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  };
  AnswerOf<CMSGDlg>(ok);
  AddFolder(QStringLiteral("/"), QStringLiteral("usr"));
  AnswerOf<CMSGDlg>(ok);
  AddFolder(Dir(), QStringLiteral("home"));
  AddFiles(QStringLiteral("\"mine.txt\""));
  // "/etc" reached through a link: judged where the link leads, as the run
  // judges it.
  ASSERT_EQ(symlink("/", P("top").c_str()), 0);
  AnswerOf<CMSGDlg>(ok);
  AddFolder(QString::fromStdString(P("top")), QStringLiteral("etc"));
  ASSERT_EQ(Tree()->topLevelItemCount(), 4);
  // Each said once, where every user reads it.
  ASSERT_EQ(said.size(), 3);
  for (const QString& text : said) EXPECT_TRUE(text.contains(QStringLiteral(", it will not be erased: a ")));
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {{"usr", "a top-level folder"}, {"home", "a home folder"}, {"etc", "a top-level folder"}};
  for (const auto& r : refused) {
    QTreeWidgetItem* row = Row(QString::fromLatin1(r.name));
    ASSERT_NE(row, nullptr) << r.name;
    EXPECT_EQ(row->data(1, CSelectFileFolderPage::ReasonRole).toString(), QString::fromLatin1(r.reason));
    EXPECT_EQ(row->text(3), QStringLiteral("Refused"));
    EXPECT_TRUE(row->toolTip(2).endsWith(QStringLiteral("Refused: ") + QString::fromLatin1(r.reason)))
        << row->toolTip(2).toStdString();
    EXPECT_FALSE(BoxOf(QString::fromLatin1(r.name))->isChecked());
    EXPECT_FALSE(BoxOf(QString::fromLatin1(r.name))->isEnabled());
  }
  EXPECT_EQ(page->CheckedCount(), 1);

  // The header's tick reaches the user's file only, and the header shows
  // all that can be ticked as ticked.
  BusSpy bus({MSG_SET_HEADER_CHECK});
  HeaderCheckMsgData none;
  none.checkState = 0;
  SendBusMsg(MSG_HEADER_CHECK_TOGGLED, none);
  EXPECT_EQ(page->CheckedCount(), 0);
  HeaderCheckMsgData all;
  all.checkState = 2;
  SendBusMsg(MSG_HEADER_CHECK_TOGGLED, all);
  EXPECT_EQ(page->CheckedCount(), 1);
  for (const auto& r : refused) EXPECT_FALSE(BoxOf(QString::fromLatin1(r.name))->isChecked());
  page->NotifyCheckState();
  ASSERT_FALSE(bus.Payloads<HeaderCheckMsgData>(MSG_SET_HEADER_CHECK).empty());
  EXPECT_EQ(bus.Payloads<HeaderCheckMsgData>(MSG_SET_HEADER_CHECK).back().checkState, 2);

  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
  EXPECT_FALSE(Exists(P("mine.txt")));
  EXPECT_TRUE(Exists(P("home")));
  ASSERT_EQ(Tree()->topLevelItemCount(), 3);
  for (const auto& r : refused)
    EXPECT_EQ(Row(QString::fromLatin1(r.name))->data(1, CSelectFileFolderPage::ReasonRole).toString(),
              QString::fromLatin1(r.reason));
}

// Over stand-ins of the system's folders (SystemStandIns.h): the first
// case chosen in the file chooser, the rest dropped on the window. Whatever
// lies below a system folder, whatever name reaches it (a bind mount in the
// home, a second name of a system file), is listed "Refused" with its
// reason and cannot be ticked; the users' files beside it are ticked and
// erased, and nothing else changes.
TEST_F(FilePage, SystemDataUnderEveryNameIsRefusedOverStandIns) {
  if (standins::Folder().empty()) return standins::RunThisTestInside();
  const std::vector<standins::Case> cases = standins::Cases();
  const testutil::TreeSnapshot before = standins::Snapshot();
  ASSERT_FALSE(cases.front().folder);
  const QString first = QString::fromStdString(cases.front().path);
  // The refused ones are named with their reasons in a box, at each choice:
  // the first ones in its text, every one in its details.
  QStringList said;
  const std::function<void(CMSGDlg*)> ok = [&said](CMSGDlg* box) {
    said << box->TextLabel()->text();
    if (box->Details()) said << box->Details()->toPlainText();
    QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
  };
  if (!cases.front().reason.empty()) AnswerOf<CMSGDlg>(ok);
  ChooseInFileDialog(QFileInfo(first).path(), QLatin1Char('"') + QFileInfo(first).fileName() + QLatin1Char('"'));
  QTest::mouseClick(page->WelcomeAddFiles(), Qt::LeftButton);
  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  QStringList files, folders;
  bool refusedFile = false, refusedFolder = false;
  for (size_t i = 1; i < cases.size(); ++i) {
    (cases[i].folder ? folders : files) << QString::fromStdString(cases[i].path);
    (cases[i].folder ? refusedFolder : refusedFile) |= !cases[i].reason.empty();
  }
  // A drop's files are added first, then its folders: one box for them all.
  if (refusedFile || refusedFolder) AnswerOf<CMSGDlg>(ok);
  SetDroppedPathsProvider([&](QStringList* f, QStringList* d) {
    *f = files;
    *d = folders;
  });
  SendBusMsg(MSG_FILES_DROPPED);
  ASSERT_EQ(Tree()->topLevelItemCount(), static_cast<int>(cases.size()));
  const QString told = said.join(QLatin1Char('\n'));

  int erasable = 0;
  for (const standins::Case& c : cases) {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < Tree()->topLevelItemCount() && !row; ++i)
      if (Tree()->topLevelItem(i)->text(2) == QString::fromStdString(c.path)) row = Tree()->topLevelItem(i);
    ASSERT_NE(row, nullptr) << c.path;
    auto* box = qobject_cast<QCheckBox*>(Tree()->itemWidget(row, 0));
    ASSERT_NE(box, nullptr) << c.path;
    const std::string reason = row->data(1, CSelectFileFolderPage::ReasonRole).toString().toStdString();
    if (c.reason.empty()) {
      ++erasable;
      EXPECT_EQ(reason, "") << c.path;
      EXPECT_TRUE(box->isChecked()) << c.path;
      continue;
    }
    for (const std::string& part : c.reason)
      EXPECT_NE(reason.find(part), std::string::npos) << c.path << ": " << reason;
    EXPECT_TRUE(told.contains(QString::fromStdString(c.path + " stays unticked, it will not be erased: " + reason)))
        << c.path;
    EXPECT_EQ(row->text(3), QStringLiteral("Refused")) << c.path;
    EXPECT_FALSE(box->isChecked()) << c.path;
    EXPECT_FALSE(box->isEnabled()) << c.path;
  }
  EXPECT_EQ(page->CheckedCount(), erasable);

  const auto shown = EraseConfirmed();
  EXPECT_EQ(shown.first, QStringLiteral("Completed!"));
  EXPECT_EQ(testutil::Changes(before, standins::Snapshot()), standins::ErasedPaths(before, cases));
  EXPECT_EQ(Tree()->topLevelItemCount(), static_cast<int>(cases.size()) - erasable);
}

// A folder's size is that of the files the erase would overwrite in it:
// its subfolders' files count, a link's target does not.
TEST_F(FilePage, FolderShowsTheSizeOfItsContent) {
  mkdir(P("F").c_str(), 0755);
  mkdir(P("F/sub").c_str(), 0755);
  testutil::WriteFile(P("F/a.bin"), std::string(2000, 'a'));
  testutil::WriteFile(P("F/sub/b.bin"), std::string(3000, 'b'));
  testutil::WriteFile(P("outside.bin"), std::string(1 << 20, 'o'));
  ASSERT_EQ(symlink(P("outside.bin").c_str(), P("F/link").c_str()), 0);
  AddFolder(Dir(), QStringLiteral("F"));
  QTreeWidgetItem* row = Row(QStringLiteral("F"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->data(4, Qt::DisplayRole).toLongLong(), 5000);
  EXPECT_EQ(row->text(3), FormatSizeText(5000));
}

// The list is worked with the keyboard: it takes the focus, the arrow keys
// move its current row and Space ticks or clears that row's box (the boxes
// themselves are not Tab stops).
TEST_F(FilePage, KeyboardMovesThroughTheListAndTicksRows) {
  for (const char* n : {"k1", "k2", "k3"}) testutil::WriteFile(P(n), "x");
  AddFiles(QStringLiteral("\"k1\" \"k2\" \"k3\""));
  ASSERT_EQ(Tree()->topLevelItemCount(), 3);
  EXPECT_EQ(page->CheckedCount(), 3);
  EXPECT_EQ(Tree()->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(BoxOf(QStringLiteral("k1"))->focusPolicy(), Qt::NoFocus);
  Tree()->setFocus();
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  QTest::keyClick(Tree(), Qt::Key_Down);
  QTreeWidgetItem* second = Tree()->currentItem();
  ASSERT_EQ(second, Tree()->topLevelItem(1));
  EXPECT_TRUE(second->isSelected()) << "the current row shows";
  auto* box = qobject_cast<QCheckBox*>(Tree()->itemWidget(second, 0));
  ASSERT_NE(box, nullptr);
  QTest::keyClick(Tree(), Qt::Key_Space);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(page->CheckedCount(), 2);
  QTest::keyClick(Tree(), Qt::Key_Space);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(page->CheckedCount(), 3);
}

TEST_F(FilePage, HeaderCheckBoxAndSizeSort) {
  testutil::WriteFile(P("big"), std::string(1024 * 1024, 'b'));
  testutil::WriteFile(P("mid"), std::string(900 * 1024, 'm'));
  testutil::WriteFile(P("small"), std::string(10, 's'));
  AddFiles(QStringLiteral("\"mid\" \"small\" \"big\""));
  for (const char* n : {"mid", "small", "big"}) ClickBox(BoxOf(QString::fromLatin1(n)));
  EXPECT_EQ(page->CheckedCount(), 0);

  auto* header = static_cast<CHeaderView*>(Tree()->header());
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, CHeaderView::CheckBoxRect().center());
  EXPECT_EQ(page->CheckedCount(), 3);
  for (const char* n : {"mid", "small", "big"}) EXPECT_TRUE(BoxOf(QString::fromLatin1(n))->isChecked());

  auto order = [this] {
    QStringList names;
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) names << Tree()->topLevelItem(i)->text(1);
    return names.join(QLatin1Char(','));
  };
  const QPoint size(header->sectionViewportPosition(3) + 10, 10);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size);
  const QString first = order();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size);
  const QString second = order();
  EXPECT_TRUE((first == "small,mid,big" && second == "big,mid,small") ||
              (first == "big,mid,small" && second == "small,mid,big"))
      << first.toStdString() << " / " << second.toStdString();
}

}  // namespace
