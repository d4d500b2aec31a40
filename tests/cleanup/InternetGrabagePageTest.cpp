// The internet-traces page on the offscreen platform: with the real plug-in
// against a fake home, without a usable plug-in, and with a scripted one for
// the terminate question.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/tlmqt/CBPQtLabel.h"
#include "cleanup/CInternetGrabagePage.h"
#include "shell/CMSGDlg.h"
#include "shell/CRoundBtn.h"
#include "shell/CUIPublic.h"
#include "tests/support/ModalHelper.h"
#include "platform/ProgramFolder.h"
#include "tests/support/TestUtil.h"
#include "shell/UiHelpers.h"

namespace fs = std::filesystem;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

void MakeFile(const std::string& path, size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  testutil::WriteFile(path, std::string(size, 'x'));
}

uint64_t DuBytes(const std::string& path) {
  auto r = testutil::Run({"du", "-bs", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return std::stoull(r.output);
}

// The page's widget and the page itself, made by the page area's factory.
struct PageHolder {
  PageHolder() : widget(CreateInternetGrabagePage()), page(qobject_cast<CInternetGrabagePage*>(widget->layout())) {}
  std::unique_ptr<QWidget> widget;
  CInternetGrabagePage* page;
};

// Reloads the UI service's plug-in from `resourceDir`.
void ReloadPlugin(const std::string& resourceDir) {
  platform::SetResourceFolder(resourceDir);
  CUIPublic::instance()->ReleaseTracePlugin();
  CUIPublic::instance()->LoadTracePlugin();
}

QStringList Column(QTreeWidget* tree, int column) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(column);
  return out;
}

QTreeWidgetItem* RowNamed(QTreeWidget* tree, const QString& name) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(1) == name) return tree->topLevelItem(i);
  ADD_FAILURE() << "no row " << name.toStdString();
  return nullptr;
}

// Kept first: the library, once loaded by a test of the same process, stays loaded.
TEST(InternetTracesPage, SaysWhenThePluginIsMissingOrCannotStart) {
  testutil::TempDir dir("tracespage");
  const std::string empty = dir.file("empty");
  const std::string noSettings = dir.file("nosettings");
  fs::create_directories(empty);
  fs::create_directories(noSettings);
  fs::create_symlink(std::string(VANTOREL_BIN_DIR) + "/libTraceSweep.so", noSettings + "/libTraceSweep.so");

  struct Case {
    std::string resourceDir;
    QString says;
  } cases[] = {
      {empty, QStringLiteral("is not installed")},
      {noSettings, QStringLiteral("could not be started")},  // Init fails without Config.xml
  };
  for (const Case& c : cases) {
    ReloadPlugin(c.resourceDir);
    ASSERT_EQ(CUIPublic::instance()->GetTraceGatherer(), nullptr) << c.resourceDir;
    PageHolder h;
    EXPECT_TRUE(h.page->ResultLabel()->text().contains(c.says)) << h.page->ResultLabel()->text().toStdString();
    EXPECT_FALSE(h.page->ActionButton()->isEnabled());
    EXPECT_EQ(h.page->CategoryTree()->topLevelItemCount(), 0);
    h.page->OnWipe();  // nothing to call through
    EXPECT_EQ(h.page->ActionButton()->Text(), QStringLiteral("Scan"));
  }
  platform::SetResourceFolder(std::string());
}

// A fake home with a Firefox and a Chromium profile whose caches hold files of known sizes.
class TracesPageHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.file("home");
    ffCache = home + "/.cache/mozilla/firefox/ab12.default/cache2";
    ffCookies = home + "/.mozilla/firefox/ab12.default/cookies.sqlite";
    crCache = home + "/.cache/chromium/Default/Cache";
    crSession = home + "/.config/chromium/Default/Current Session";
    MakeFile(ffCache + "/entries/0A1B", 1000);
    MakeFile(ffCache + "/entries/77FF", 23456);
    MakeFile(ffCache + "/index", 300);
    MakeFile(ffCookies, 777);
    MakeFile(crCache + "/Cache_Data/data_0", 8192);
    MakeFile(crCache + "/Cache_Data/index", 24);
    MakeFile(crSession, 500);
    setenv("VANTOREL_TRACES_HOME", home.c_str(), 1);
    ReloadPlugin(VANTOREL_BIN_DIR);
    ASSERT_NE(CUIPublic::instance()->GetTraceGatherer(), nullptr);
  }
  void TearDown() override {
    unsetenv("VANTOREL_TRACES_HOME");
    platform::SetResourceFolder(std::string());
  }

  testutil::TempDir dir{"tracespage"};
  std::string home, ffCache, ffCookies, crCache, crSession;
};

TEST_F(TracesPageHome, ScanCleanAndReanalyse) {
  PageHolder h;
  CInternetGrabagePage* page = h.page;
  h.widget->show();

  // The trees show what the plug-in will measure and clean, before any run.
  ASSERT_EQ(Column(page->CategoryTree(), 1), (QStringList{"Mozilla Firefox", "Chromium"}));
  ASSERT_EQ(page->TabWidget()->count(), 2);
  QTreeWidget* firefox = page->ItemTree(0);
  QTreeWidget* chromium = page->ItemTree(1);
  EXPECT_TRUE(Column(firefox, 1).contains("Internet cache"));
  EXPECT_TRUE(Column(firefox, 1).contains("Cookies"));
  EXPECT_TRUE(CInternetGrabagePage::RowCheckBox(RowNamed(firefox, "Internet cache"))->isChecked());
  EXPECT_FALSE(CInternetGrabagePage::RowCheckBox(RowNamed(firefox, "Cookies"))->isChecked());
  QCheckBox* firefoxBox = CInternetGrabagePage::RowCheckBox(page->CategoryTree()->topLevelItem(0));
  QCheckBox* chromiumBox = CInternetGrabagePage::RowCheckBox(page->CategoryTree()->topLevelItem(1));
  EXPECT_EQ(firefoxBox->checkState(), Qt::PartiallyChecked);

  // Clicking a category row shows its tab.
  page->TreeitemClicked(page->CategoryTree()->topLevelItem(1), 1);
  EXPECT_EQ(page->TabWidget()->currentIndex(), 1);

  // The Chromium box: partly -> all rows ticked; again -> none (and the plug-in is told).
  chromiumBox->click();
  EXPECT_EQ(chromiumBox->checkState(), Qt::Checked);
  for (int i = 0; i < chromium->topLevelItemCount(); ++i)
    EXPECT_TRUE(CInternetGrabagePage::RowCheckBox(chromium->topLevelItem(i))->isChecked());
  chromiumBox->click();
  EXPECT_EQ(chromiumBox->checkState(), Qt::Unchecked);
  for (int i = 0; i < chromium->topLevelItemCount(); ++i)
    EXPECT_FALSE(CInternetGrabagePage::RowCheckBox(chromium->topLevelItem(i))->isChecked());
  // One Chromium row ticked again by its own box makes the category partly ticked,
  // unticked again leaves it empty.
  QCheckBox* crSessionBox = CInternetGrabagePage::RowCheckBox(RowNamed(chromium, "Session"));
  crSessionBox->click();
  EXPECT_EQ(chromiumBox->checkState(), Qt::PartiallyChecked);
  crSessionBox->click();
  EXPECT_EQ(chromiumBox->checkState(), Qt::Unchecked);

  // Scan: every entry is measured, ticked or not.
  const uint64_t ffCacheBytes = DuBytes(ffCache);
  const uint64_t crCacheBytes = DuBytes(crCache);
  EXPECT_EQ(page->ActionButton()->Text(), "Scan");
  page->ActionButton()->click();
  EXPECT_EQ(page->ResultLabel()->text(),
            "Analysis completed. Found " + FormatSizeText(ffCacheBytes + 777 + crCacheBytes + 500));
  EXPECT_EQ(page->ActionButton()->Text(), "Clean Up");
  EXPECT_TRUE(page->ActionButton()->isEnabled());
  EXPECT_EQ(page->ProgressBar()->value(), 0);
  firefox = page->ItemTree(0);
  chromium = page->ItemTree(1);
  EXPECT_EQ(RowNamed(firefox, "Internet cache")->text(2), FormatSizeText(ffCacheBytes));
  EXPECT_EQ(RowNamed(firefox, "Browsing history")->text(2), "Not found");
  EXPECT_EQ(RowNamed(chromium, "Internet cache")->text(2), FormatSizeText(crCacheBytes));
  // The refreshed trees keep the user's ticks.
  EXPECT_FALSE(CInternetGrabagePage::RowCheckBox(RowNamed(chromium, "Internet cache"))->isChecked());

  // Clean Up: only the ticked Firefox cache goes; its three files are counted.
  page->ActionButton()->click();
  EXPECT_EQ(page->ResultLabel()->text(), "Cleaning completed. 3 files have been cleaned successfully.");
  EXPECT_EQ(page->ActionButton()->Text(), "Re-Analyze");
  EXPECT_FALSE(fs::exists(ffCache));
  EXPECT_TRUE(fs::exists(ffCookies));
  EXPECT_TRUE(fs::exists(crCache + "/Cache_Data/data_0"));
  EXPECT_TRUE(fs::exists(crSession));
  EXPECT_EQ(RowNamed(page->ItemTree(0), "Internet cache")->text(2), "");

  // Re-Analyze: what is left.
  page->ActionButton()->click();
  EXPECT_EQ(page->ResultLabel()->text(), "Analysis completed. Found " + FormatSizeText(777 + crCacheBytes + 500));
  EXPECT_EQ(RowNamed(page->ItemTree(0), "Internet cache")->text(2), "Not found");
  EXPECT_EQ(page->ActionButton()->Text(), "Clean Up");
}

// Clicking a program's row shows its tab and leaves the row's check box
// whole: the list never scrolls sideways (as it did to bring the clicked
// name into view, cutting the boxes of every row).
TEST_F(TracesPageHome, ClickingARowKeepsTheCheckBoxesWhole) {
  PageHolder h;
  h.widget->resize(900, 700);
  h.widget->show();
  QApplication::processEvents();
  QTreeWidget* tree = h.page->CategoryTree();
  ASSERT_GE(tree->topLevelItemCount(), 2);
  for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = tree->topLevelItem(i);
    const QRect name = tree->visualItemRect(row).intersected(
        QRect(tree->header()->sectionViewportPosition(1), 0, tree->columnWidth(1), tree->viewport()->height()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(name.right() - 2, name.center().y()));
    QApplication::processEvents();
    EXPECT_EQ(h.page->TabWidget()->currentIndex(), i);
    EXPECT_EQ(tree->horizontalScrollBar()->value(), 0);
    EXPECT_LE(tree->header()->length(), tree->viewport()->width()) << "the columns are wider than the list";
    for (int j = 0; j < tree->topLevelItemCount(); ++j) {
      QCheckBox* box = CInternetGrabagePage::RowCheckBox(tree->topLevelItem(j));
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(tree->viewport()->rect().contains(box->geometry())) << "row " << j << " after a click on " << i;
    }
  }
}

// The keyboard: the arrows in the program list show each program's tab,
// Space in a tab ticks or clears the current row.
TEST_F(TracesPageHome, KeyboardWalksTheProgramsAndTicksRows) {
  PageHolder h;
  h.widget->show();
  QTreeWidget* programs = h.page->CategoryTree();
  ASSERT_GE(programs->topLevelItemCount(), 2);
  programs->setFocus();
  programs->setCurrentItem(programs->topLevelItem(0));
  QTest::keyClick(programs, Qt::Key_Down);
  EXPECT_EQ(h.page->TabWidget()->currentIndex(), 1);
  QTreeWidget* chromium = h.page->ItemTree(1);
  chromium->setFocus();
  chromium->setCurrentItem(RowNamed(chromium, "Session"));
  QCheckBox* session = CInternetGrabagePage::RowCheckBox(RowNamed(chromium, "Session"));
  const bool before = session->isChecked();
  QTest::keyClick(chromium, Qt::Key_Space);
  EXPECT_NE(session->isChecked(), before);
}

// A plug-in that runs a script of sink calls in place of Scan and Clean.
class ScriptedPlugin : public ITraceSweep {
 public:
  uint32_t GetVersion() const override { return TraceSweepVersion; }
  ITraceSweepItem* GetFirstItem() override { return nullptr; }
  ITraceSweepItem* GetNextItem(ITraceSweepItem*) override { return nullptr; }
  int64_t Init(std::string, std::string) override { return 0; }
  int64_t Uninit() override { return 0; }
  std::string GetTargetHome() override { return "/nonexistent"; }
  int64_t Scan(ITraceSweepSink* sink) override { return script(sink), 0; }
  int64_t Clean(ITraceSweepSink* sink) override { return script(sink), 0; }
  std::function<void(ITraceSweepSink*)> script;
};

TEST(InternetTracesPage, TerminateQuestionNamesTheProgramAndReturnsTheAnswer) {
  struct Case {
    bool cleaning;
    bool yes;
    int ids;
    bool answer;
    QString button;
  } cases[] = {
      {false, true, 2, true, "Clean Up"},  {false, false, 2, false, "Scan"},
      {true, true, 70, true, "Re-Analyze"}, {true, false, 2, false, "Re-Analyze"},
      {true, true, 0, false, "Re-Analyze"},  // nothing listed: nothing agreed to
  };
  for (const Case& c : cases) {
    ScriptedPlugin plugin;
    auto holder = std::make_unique<QWidget>();
    auto& page = *new CInternetGrabagePage(3, &plugin);
    holder->setLayout(&page);
    if (c.cleaning) {
      plugin.script = [](ITraceSweepSink*) {};
      page.OnWipe();
      ASSERT_EQ(page.ActionButton()->Text(), "Clean Up");
    }
    QString asked;
    bool enabledDuringRun = true;
    bool answer = !c.answer;
    plugin.script = [&](ITraceSweepSink* sink) {
      enabledDuringRun = page.ActionButton()->isEnabled();
      modal::Answer([&](QWidget* w) {
        auto* box = qobject_cast<CMSGDlg*>(w);
        ASSERT_NE(box, nullptr);
        asked = box->TextLabel()->text();
        QTest::mouseClick(c.yes ? box->FirstButton() : box->SecondButton(), Qt::LeftButton);
      });
      std::vector<uint32_t> ids;
      // Above the largest process id Linux gives: no process of the machine is taken for them.
      for (int i = 0; i < c.ids; ++i) ids.push_back(4194400 + i);
      ids.push_back(0);
      answer = sink->OnTerminateProcess("Mozilla Firefox", ids.data(), c.ids);
    };
    page.OnWipe();
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_TRUE(page.ActionButton()->isEnabled());
    EXPECT_TRUE(asked.contains("Mozilla Firefox")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("Are you sure you want to close internet browsers?"));
    EXPECT_FALSE(asked.contains('\n')) << "no hard line breaks";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(page.ActionButton()->Text(), c.button);
    // A No is never told as success: the run says what it left alone and why.
    const QString skipped =
        "Mozilla Firefox was skipped: it is running and you chose not to close it; its traces stay.";
    const QString notClosed = "Mozilla Firefox was skipped: it could not be closed; its traces stay.";
    const QString partly = "Cleaning partly done: 0 files have been cleaned. ";
    if (!c.yes && !c.cleaning) {
      EXPECT_EQ(page.ResultLabel()->text(), "Analysis stopped. " + skipped);
    } else if (!c.yes) {
      EXPECT_EQ(page.ResultLabel()->text(), partly + skipped);
    } else if (c.cleaning && c.ids == 0) {
      EXPECT_EQ(page.ResultLabel()->text(), partly + notClosed);
    } else if (c.cleaning) {
      EXPECT_EQ(page.ResultLabel()->text(), "Cleaning completed. 0 files have been cleaned successfully.");
    }
  }
}

// The question shows the question picture, not the success one.
TEST(InternetTracesPage, TerminateQuestionAsksWithTheQuestionPicture) {
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
  ScriptedPlugin plugin;
  auto holder = std::make_unique<QWidget>();
  auto& page = *new CInternetGrabagePage(3, &plugin);
  holder->setLayout(&page);
  QImage shown;
  plugin.script = [&](ITraceSweepSink* sink) {
    modal::Answer([&](QWidget* w) {
      auto* box = qobject_cast<CMSGDlg*>(w);
      ASSERT_NE(box, nullptr);
      shown = box->IconLabel()->pixmap(Qt::ReturnByValue).toImage();
      QTest::mouseClick(box->SecondButton(), Qt::LeftButton);
    });
    const uint32_t ids[] = {4000, 0};
    sink->OnTerminateProcess("Mozilla Firefox", ids, 1);
  };
  page.OnWipe();
  const QImage question = QIcon(QStringLiteral("./Resources/tip_question.png")).pixmap(QSize(64, 64)).toImage();
  const QImage success = QIcon(QStringLiteral("./Resources/Success.png")).pixmap(QSize(64, 64)).toImage();
  QDir::setCurrent(cwd);
  ASSERT_FALSE(question.isNull());
  EXPECT_EQ(shown, question);
  EXPECT_NE(shown, success);
}

// A program the user agreed to close that still runs once the run has
// ended was left alone by the plug-in: the run says so.
TEST(InternetTracesPage, AProgramThatCouldNotBeClosedIsNamed) {
  const pid_t browser = fork();
  ASSERT_GE(browser, 0);
  if (browser == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ScriptedPlugin plugin;
  auto holder = std::make_unique<QWidget>();
  auto& page = *new CInternetGrabagePage(3, &plugin);
  holder->setLayout(&page);
  plugin.script = [](ITraceSweepSink*) {};
  page.OnWipe();  // analysed: the next run cleans
  plugin.script = [&](ITraceSweepSink* sink) {
    modal::Answer([](QWidget* w) {
      if (auto* box = qobject_cast<CMSGDlg*>(w)) QTest::mouseClick(box->FirstButton(), Qt::LeftButton);
    });
    const uint32_t ids[] = {static_cast<uint32_t>(browser), 0};
    EXPECT_TRUE(sink->OnTerminateProcess("Chromium", ids, 1));
    // The stand-in plug-in ends nothing: the program keeps running.
  };
  page.OnWipe();
  kill(browser, SIGKILL);
  waitpid(browser, nullptr, 0);
  EXPECT_EQ(page.ResultLabel()->text(),
            "Cleaning partly done: 0 files have been cleaned. Chromium was skipped: it could not be closed; its traces "
            "stay.");
}

TEST(InternetTracesPage, ReportsFromAnotherThreadNeitherHangNorAsk) {
  ScriptedPlugin plugin;
  auto holder = std::make_unique<QWidget>();
  auto& page = *new CInternetGrabagePage(3, &plugin);
  holder->setLayout(&page);
  bool answer = true;
  plugin.script = [&](ITraceSweepSink* sink) {
    std::thread worker([&] {
      const uint32_t ids[] = {4000, 0};
      sink->OnProgress(50, 0);
      sink->OnGarbageFound("/x", 100, nullptr);
      answer = sink->OnTerminateProcess("Mozilla Firefox", ids, 1);
    });
    worker.join();
  };
  page.OnWipe();
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(page.ActionButton()->Text(), "Scan");
  EXPECT_EQ(page.ResultLabel()->text(),
            "Analysis stopped. Mozilla Firefox was skipped: it is running and could not be closed; its traces stay.");
}

}  // namespace
