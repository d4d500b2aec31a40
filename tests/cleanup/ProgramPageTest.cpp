// The program list page on the offscreen platform (with QT_FATAL_WARNINGS;
// the offscreen platform allows pixmaps on any thread without a warning, so
// the reload test watches the tree's model for changes made off the GUI
// thread), over a copy of
// the package sandbox whose status file the test edits: a maintainer of its
// own for one package, packages without an Installed-Size whose install
// folders the size worker measures, icons from a theme of the package root
// and from an absolute path.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/BusSpy.h"
#include "cleanup/CAppEnum.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CBottomWidget.h"
#include "cleanup/CEnumProgramPage.h"
#include "shell/CHeaderView.h"
#include "cleanup/CReadyUninstallDlg.h"
#include "shell/CSearchEdit.h"
#include "shell/CTitleBtn.h"
#include "shell/CUIPublic.h"
#include "tests/support/ModalHelper.h"
#include "include/MsgDefine.h"
#include "cleanup/ProgramIcon.h"
#include "tests/support/TestUtil.h"
#include "shell/UiHelpers.h"

namespace {

using testutil::BusSpy;
using testutil::Pump;

constexpr int kWaitMs = 60000;

// Runs `edit` over the lines of `package`'s stanza in a dpkg status file.
void EditStanza(const std::string& status, const std::string& package,
                const std::function<void(std::vector<std::string>*)>& edit) {
  const std::string text = testutil::ReadFile(status);
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    end = end == std::string::npos ? text.size() : end + 2;
    std::string stanza = text.substr(start, end - start);
    if (stanza.rfind("Package: " + package + "\n", 0) == 0) {
      std::vector<std::string> lines = testutil::Lines(stanza);
      edit(&lines);
      stanza.clear();
      for (const std::string& line : lines) stanza += line + "\n";
      stanza += "\n";
    }
    out += stanza;
    start = end;
  }
  testutil::WriteFile(status, out);
}

void DropInstalledSize(const std::string& status, const std::string& package) {
  EditStanza(status, package, [](std::vector<std::string>* lines) {
    for (auto it = lines->begin(); it != lines->end(); ++it)
      if (it->rfind("Installed-Size:", 0) == 0) {
        lines->erase(it);
        return;
      }
  });
}

void WriteText(const std::string& path, const std::string& text) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  testutil::WriteFile(path, text);
}

void WriteImage(const std::string& path, QColor colour) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// Bytes of the regular files below a folder, as find counts them.
qint64 FindBytes(const std::string& folder) {
  const auto r = testutil::Run({"find", folder, "-type", "f", "-printf", "%s\\n"});
  qint64 sum = 0;
  for (const std::string& line : testutil::Lines(r.output)) sum += std::stoll(line);
  return sum;
}

// The page in a plain window: the window itself gets no size constraints,
// which the offscreen platform would warn about.
struct ShownPage {
  ShownPage() {
    QWidget* host = CreateEnumProgramPage(4, &window);
    page = qobject_cast<CEnumProgramPage*>(host->layout());
    host->resize(680, 720);
    window.resize(680, 720);
    window.show();
  }
  QWidget window;
  CEnumProgramPage* page = nullptr;
};

// A package root of the test's own and a desktop user of its own; the page
// runs from the program folder, so its images are found.
class ProgramPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
    unsetenv("SUDO_USER");
    unsetenv("PKEXEC_UID");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", m_tmp.file("home").c_str(), 1);
    QDir().mkpath(QString::fromStdString(m_tmp.file("home/.local/share/applications")));
  }
  void TearDown() override {
    CUIPublic::instance()->SetAppEnum(nullptr);
    unsetenv("VANTOREL_DPKG_ROOT");
    QDir::setCurrent(m_oldDir);
  }

  // A copy of the sandbox: nvt-viewer maintained by someone else, nvt-editor
  // without a size, icons for nvt-suite (theme) and nvt-viewer (a path).
  bool UseSandbox() {
    std::string error;
    const std::string fixture = testutil::SharedFixture("make-dpkg-sandbox.sh", {}, "", error);
    if (fixture.empty()) {
      ADD_FAILURE() << error;
      return false;
    }
    m_root = m_tmp.file("root");
    if (testutil::Run({"cp", "-a", fixture + "/root", m_root}).exitCode != 0) return false;
    const std::string status = m_root + "/var/lib/dpkg/status";
    EditStanza(status, "nvt-viewer", [](std::vector<std::string>* lines) {
      for (std::string& line : *lines)
        if (line.rfind("Maintainer:", 0) == 0) line = "Maintainer: Zorro Quux <z@nvt.example>";
    });
    DropInstalledSize(status, "nvt-editor");
    WriteText(m_root + "/usr/share/icons/hicolor/index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,24x24/apps\n\n"
              "[48x48/apps]\nSize=48\nType=Fixed\n\n[24x24/apps]\nSize=24\nType=Fixed\n");
    WriteImage(m_root + "/usr/share/icons/hicolor/48x48/apps/nvt-suite.png", Qt::blue);
    WriteImage(m_root + "/usr/share/icons/hicolor/24x24/apps/nvt-suite.png", Qt::red);
    WriteImage(m_tmp.file("viewer.png"), Qt::green);
    UserEntry("nvt-viewer.desktop", "NVT Viewer", "Icon=" + m_tmp.file("viewer.png"));
    UseRoot(m_root);
    return true;
  }
  void UseRoot(const std::string& root) {
    setenv("VANTOREL_DPKG_ROOT", root.c_str(), 1);
    m_enum.reset(new CAppEnum(DpkgDatabase(QString::fromStdString(root))));
    CUIPublic::instance()->SetAppEnum(m_enum.get());
  }
  void UserEntry(const std::string& id, const std::string& name, const std::string& line = std::string()) {
    testutil::WriteFile(m_tmp.file("home/.local/share/applications/" + id),
                        "[Desktop Entry]\nType=Application\nName=" + name + "\n" + line + "\n");
  }

  // A shown page, activated, with its list and sizes in.
  void Load(CEnumProgramPage* page, BusSpy* bus) {
    const int lists = bus->Count(MSG_PROGRAM_LIST_REFRESHED);
    const int sizes = bus->Count(MSG_PROGRAM_SIZES_DONE);
    page->Activate(0, 0);
    ASSERT_TRUE(bus->WaitFor(MSG_PROGRAM_LIST_REFRESHED, lists + 1, kWaitMs));
    ASSERT_TRUE(bus->WaitFor(MSG_PROGRAM_SIZES_DONE, sizes + 1, kWaitMs));
  }

  static std::vector<std::string> Names(CEnumProgramPage* page, bool visibleOnly = false) {
    std::vector<std::string> names;
    for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = page->Row(i);
      if (!visibleOnly || !row->isHidden()) names.push_back(page->RowName(row)->text().toStdString());
    }
    return names;
  }
  static QTreeWidgetItem* RowNamed(CEnumProgramPage* page, const QString& name) {
    for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i)
      if (page->RowName(page->Row(i))->text() == name) return page->Row(i);
    return nullptr;
  }
  static void Tick(CEnumProgramPage* page, const QString& name) {
    QTreeWidgetItem* row = RowNamed(page, name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    QTest::mouseClick(page->RowCheckBox(row), Qt::LeftButton);
  }
  static std::string HeaderText(CEnumProgramPage* page) {
    return page->ProgramTree()->headerItem()->text(CEnumProgramPage::kName).toStdString();
  }

  // Answers the next wizard: notes what it was given and closes it.
  void CatchWizard(std::vector<InstalledApp>* given, int* opened, int polls = 100) {
    modal::Answer(
        [given, opened](QWidget* w) {
          auto* wizard = qobject_cast<CReadyUninstallDlg*>(w);
          if (!wizard) return;
          ++*opened;
          *given = wizard->Programs();
          wizard->reject();
        },
        polls);
  }

  testutil::TempDir m_tmp{"programpage"};
  std::string m_root;
  std::unique_ptr<CAppEnum> m_enum;
  QString m_oldDir;
};

// Names in the tree's own order of names (locale-aware).
bool SortedByName(const std::vector<std::string>& names, bool ascending) {
  for (size_t i = 1; i < names.size(); ++i) {
    const int order = QString::fromStdString(names[i - 1]).localeAwareCompare(QString::fromStdString(names[i]));
    if (ascending ? order > 0 : order < 0) return false;
  }
  return true;
}

QRgb CentrePixel(QLabel* label) {
  const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
  return pixmap.isNull() ? 0 : pixmap.toImage().pixel(12, 12);
}

// Where icons are found: a path as it is, a name in the themes by the
// nearest size, through a theme's Inherits, then in the loose images.
TEST_F(ProgramPageTest, IconFiles) {
  const std::string root = m_tmp.file("icons");
  WriteText(root + "/usr/share/icons/Nvt/index.theme",
            "[Icon Theme]\nName=Nvt\nInherits=NvtBase\nDirectories=16x16/apps,scalable/apps\n\n"
            "[16x16/apps]\nSize=16\nType=Fixed\n\n"
            "[scalable/apps]\nSize=48\nMinSize=32\nMaxSize=256\nType=Scalable\n");
  WriteText(root + "/usr/share/icons/NvtBase/index.theme",
            "[Icon Theme]\nName=NvtBase\nDirectories=22x22/apps\n\n[22x22/apps]\nSize=22\n");
  WriteText(root + "/usr/share/icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=24x24/apps\n\n[24x24/apps]\nSize=24\nType=Fixed\n");
  for (const char* file : {"Nvt/16x16/apps/a.png", "Nvt/scalable/apps/a.png", "NvtBase/22x22/apps/b.png",
                           "hicolor/24x24/apps/b.png", "hicolor/24x24/apps/c.png"})
    WriteImage(root + "/usr/share/icons/" + file, Qt::red);
  WriteImage(root + "/usr/share/pixmaps/d.xpm", Qt::red);
  WriteImage(m_tmp.file("own.png"), Qt::red);
  const IconSearch search = ProgramIconSearch(QString::fromStdString(root), QStringLiteral("Nvt"));
  const std::string icons = root + "/usr/share/icons/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", icons + "Nvt/16x16/apps/a.png"},      // 8 from 16, 8 from 32
      {"b", icons + "NvtBase/22x22/apps/b.png"},  // inherited (threshold 2) before hicolor
      {"c", icons + "hicolor/24x24/apps/c.png"},
      {"d", root + "/usr/share/pixmaps/d.xpm"},
      {"\"" + m_tmp.file("own.png") + "\",0", m_tmp.file("own.png")},
      {m_tmp.file("missing.png"), ""},
      {"../icons/Nvt/16x16/apps/a", ""},
      {"none", ""},
      {"", ""},
  };
  for (const auto& [key, file] : cases)
    EXPECT_EQ(FindIconFile(QString::fromStdString(key), 24, search).toStdString(), file) << key;
  EXPECT_EQ(FindIconFile(QStringLiteral("a"), 40, search).toStdString(), icons + "Nvt/scalable/apps/a.png");
  const QImage image = LoadProgramIcon(QStringLiteral("c"), 24, search);
  EXPECT_EQ(image.size(), QSize(24, 24));
  EXPECT_EQ(image.pixel(12, 12), QColor(Qt::red).rgb());
  EXPECT_TRUE(LoadProgramIcon(QStringLiteral("none"), 24, search).isNull());
}

TEST_F(ProgramPageTest, EmptyPackageDatabaseGivesNoRows) {
  VT_REQUIRE_TOOL("dpkg-query");
  const std::string root = m_tmp.file("empty");
  QDir().mkpath(QString::fromStdString(root + "/var/lib/dpkg"));
  testutil::WriteFile(root + "/var/lib/dpkg/status", "");
  UseRoot(root);
  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  Load(page, &bus);
  EXPECT_EQ(page->ProgramCount(), 0);
  EXPECT_EQ(page->ProgramTree()->topLevelItemCount(), 0);
  EXPECT_EQ(HeaderText(page), "Program Name (0 programs)");
  EXPECT_TRUE(page->ListView()->isVisible());
  EXPECT_TRUE(page->RefreshButton()->isVisible());
}

TEST_F(ProgramPageTest, FirstActivationShowsTheListWithIconsAndSizes) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  ASSERT_TRUE(UseSandbox());
  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  EXPECT_TRUE(page->LoadingView()->isVisible());
  EXPECT_FALSE(page->ListView()->isVisible());

  page->Activate(0, 0);
  EXPECT_TRUE(page->IsLoading());
  // A second activation while the list loads keeps the loading view.
  page->Activate(0, 0);
  EXPECT_TRUE(page->LoadingView()->isVisible());
  EXPECT_FALSE(page->ListView()->isVisible());
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 1, kWaitMs));
  EXPECT_FALSE(page->LoadingView()->isVisible());
  EXPECT_TRUE(page->ListView()->isVisible());
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_SIZES_DONE, 1, kWaitMs));
  EXPECT_TRUE(page->RefreshButton()->isVisible());

  // The rows against the package database as dpkg-query reads it.
  const auto oracle = testutil::Run(
      {"dpkg-query", "--root=" + m_root, "-W", "-f=${Package}\t${Version}\t${Installed-Size}\t${Maintainer}\n"});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.output;
  std::map<std::string, std::vector<std::string>> db;
  for (const std::string& line : testutil::Lines(oracle.output)) {
    std::vector<std::string> f = testutil::Fields(line);
    if (f.size() == 3) f.insert(f.begin() + 2, "");  // no Installed-Size
    ASSERT_EQ(f.size(), 4u) << line;
    db[f[0]] = f;
  }
  EXPECT_EQ(HeaderText(page), "Program Name (7 programs)");
  EXPECT_EQ(page->ProgramCount(), 7);
  EXPECT_TRUE(SortedByName(Names(page), true));
  std::string longName = "L";
  for (int i = 0; i < 49; ++i) longName += "\u00e9";  // cut to 99 bytes
  std::vector<std::string> expected = {
      longName,     "NVT Editor",           "NVT Editor Extra", "NVT Own Tool", "NVT Suite \u2013 \u03a9mega",
      "NVT Viewer", "Norvanta Vantorel Pro"};
  std::vector<std::string> rows = Names(page);
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  const qint64 editorBytes = FindBytes(m_root + "/opt/nvt-editor");
  ASSERT_GT(editorBytes, 0);
  for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = page->Row(i);
    const std::string package =
        page->Programs()[row->data(CEnumProgramPage::kName, Qt::UserRole).toInt()].packageId.toStdString();
    const auto& f = db[package];
    ASSERT_EQ(f.size(), 4u) << package;
    SCOPED_TRACE(package);
    EXPECT_EQ(page->RowPublisher(row)->text().toStdString(), f[3].substr(0, f[3].find(" <")));
    EXPECT_EQ(row->text(CEnumProgramPage::kVersion).toStdString(), f[1]);
    // The package database's size, or the measured install folder.
    const qint64 size = package == "nvt-editor" ? editorBytes : std::stoll(f[2]) * 1024;
    EXPECT_EQ(row->data(CEnumProgramPage::kSizeKey, Qt::DisplayRole).toLongLong(), size);
    EXPECT_EQ(row->text(CEnumProgramPage::kSize), FormatSizeText(static_cast<quint64>(size)));
    EXPECT_EQ(page->RowCheckBox(row)->property("checkindex"), row->data(CEnumProgramPage::kName, Qt::UserRole));
    EXPECT_EQ(page->RowTrashButton(row)->property("uninstallindex"), row->data(CEnumProgramPage::kName, Qt::UserRole));
    // Icons: the theme's 24-pixel file, the entry's own path, else the installer image.
    const QRgb centre = CentrePixel(page->RowIcon(row));
    if (package == "nvt-suite")
      EXPECT_EQ(centre, QColor(Qt::red).rgb());
    else if (package == "nvt-viewer")
      EXPECT_EQ(centre, QColor(Qt::green).rgb());
    else
      EXPECT_EQ(page->RowIcon(row)->pixmap(Qt::ReturnByValue).toImage(),
                QIcon(QStringLiteral("./Resources/Installer.png")).pixmap(24, 24).toImage());
  }
}

// The list the UI service holds is shown as soon as the page is made: an
// empty version reads "-", a row without a size is measured from its
// install folder only, and one without a folder keeps an empty Size cell.
TEST_F(ProgramPageTest, RowsOfTheUiServiceList) {
  const std::string folder = m_tmp.file("opt/own");
  WriteText(folder + "/bin/tool", std::string(3000, 'x'));
  WriteText(folder + "/.hidden", std::string(700, 'h'));  // not counted
  std::vector<InstalledApp> list(3);
  list[0].name = QStringLiteral("No Version");
  list[0].packageId = QStringLiteral("nvt-a");
  list[1].name = QStringLiteral("Measured");
  list[1].packageId = QStringLiteral("nvt-b");
  list[1].version = QStringLiteral("1.0");
  list[1].installLocation = QString::fromStdString(folder);
  list[2].name = QStringLiteral("Known Size");
  list[2].packageId = QStringLiteral("nvt-c");
  list[2].version = QStringLiteral("2.0");
  list[2].installLocation = QString::fromStdString(folder);
  list[2].size = 5 * 1024;
  CUIPublic::instance()->SetProgramList(list);
  BusSpy bus({MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CUIPublic::instance()->SetProgramList({});
  CEnumProgramPage* page = shown.page;
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_SIZES_DONE, 1, kWaitMs));
  ASSERT_EQ(page->ProgramTree()->topLevelItemCount(), 3);
  EXPECT_EQ(HeaderText(page), "Program Name (3 programs)");
  const struct {
    const char* name;
    const char* version;
    qint64 size;
  } rows[] = {{"No Version", "-", 0}, {"Measured", "1.0", 3000}, {"Known Size", "2.0", 5 * 1024}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    QTreeWidgetItem* row = RowNamed(page, QString::fromUtf8(r.name));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(CEnumProgramPage::kVersion).toStdString(), r.version);
    EXPECT_EQ(row->data(CEnumProgramPage::kSizeKey, Qt::DisplayRole).toLongLong(), r.size);
    EXPECT_EQ(row->text(CEnumProgramPage::kSize), FormatSizeText(static_cast<quint64>(r.size)));
  }
  EXPECT_EQ(RowNamed(page, QStringLiteral("No Version"))->text(CEnumProgramPage::kSize), QString());
}

// The list with the store apps, which no control of the page asks for.
TEST_F(ProgramPageTest, EnumAllProgramsFillsTheUiServiceAndThePage) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  ASSERT_TRUE(UseSandbox());
  setenv("FLATPAK_SYSTEM_DIR", m_tmp.file("flatpak-system").c_str(), 1);
  setenv("FLATPAK_USER_DIR", m_tmp.file("flatpak-user").c_str(), 1);
  BusSpy bus({MSG_PROGRAM_LIST_LOADED, MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  CUIPublic::instance()->SetProgramList({});
  page->EnumAllPrograms();
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_LOADED, 1, kWaitMs));
  EXPECT_EQ(CUIPublic::instance()->GetProgramList().size(), 7u);
  EXPECT_EQ(page->ProgramCount(), 7);
  EXPECT_EQ(page->ProgramTree()->topLevelItemCount(), 7);
  EXPECT_EQ(HeaderText(page), "Program Name (7 programs)");
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_SIZES_DONE, 1, kWaitMs));
  CUIPublic::instance()->SetProgramList({});
  unsetenv("FLATPAK_SYSTEM_DIR");
  unsetenv("FLATPAK_USER_DIR");
}

// The edge cases, one after the other over one loaded page.
TEST_F(ProgramPageTest, EdgeCases) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  ASSERT_TRUE(UseSandbox());
  // A second entry of the program's own name.
  UserEntry("nvt-long.desktop", "Norvanta Vantorel Pro Helper");
  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE, MSG_UNINSTALL_FINISHED});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  Load(page, &bus);
  QHeaderView* header = page->Header();
  auto clickSection = [&](int section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(section) + 40, 10));
  };
  auto sizeKeys = [&] {
    std::vector<qint64> keys;
    for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i)
      keys.push_back(page->Row(i)->data(CEnumProgramPage::kSizeKey, Qt::DisplayRole).toLongLong());
    return keys;
  };

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a search found only in the publisher, in any letter case",
       [&] {
         page->SearchBox()->GetLineEdit()->setText(QStringLiteral("zORRO qu"));
         EXPECT_EQ(Names(page, true), std::vector<std::string>{"NVT Viewer"});
         EXPECT_EQ(HeaderText(page), "Program Name (1 programs)");
         page->SearchBox()->GetLineEdit()->setText(QString());
         EXPECT_EQ(Names(page, true).size(), 7u);
         EXPECT_EQ(HeaderText(page), "Program Name (7 programs)");
       }},
      {"unticking the last ticked row empties the footer",
       [&] {
         Tick(page, "NVT Viewer");
         Tick(page, "NVT Editor");
         const qint64 total = page->Programs()[RowNamed(page, "NVT Viewer")->data(1, Qt::UserRole).toInt()].size +
                              page->Programs()[RowNamed(page, "NVT Editor")->data(1, Qt::UserRole).toInt()].size;
         EXPECT_EQ(page->SelectedSize(), total);
         EXPECT_EQ(
             page->Footer()->Text(),
             QStringLiteral("2 program(s) selected. Total size: %1").arg(FormatSizeText(static_cast<quint64>(total))));
         Tick(page, "NVT Viewer");
         EXPECT_EQ(page->SelectedCount(), 1);
         Tick(page, "NVT Editor");
         EXPECT_EQ(page->SelectedCount(), 0);
         EXPECT_EQ(page->SelectedSize(), 0);
         EXPECT_EQ(page->Footer()->Text(), QString());
       }},
      {"the size header sorts by the number, ascending then descending; the name header goes on flipped",
       [&] {
         clickSection(CEnumProgramPage::kSize);
         std::vector<qint64> keys = sizeKeys();
         EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
         // As text "1.17 MB" would come before "2.00 KB".
         EXPECT_LT(keys.front(), 10000);
         EXPECT_GT(keys.back(), 1000000);
         clickSection(CEnumProgramPage::kSize);
         keys = sizeKeys();
         EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
         clickSection(CEnumProgramPage::kName);
         EXPECT_TRUE(SortedByName(Names(page), true));
         clickSection(CEnumProgramPage::kName);
         EXPECT_TRUE(SortedByName(Names(page), false));
       }},
      {"two own entries: only the last goes, last, with its self flag",
       [&] {
         Tick(page, "Norvanta Vantorel Pro Helper");
         Tick(page, "Norvanta Vantorel Pro");
         Tick(page, "NVT Viewer");
         // The own row that stands last in the tree.
         QString lastOwn;
         for (const std::string& name : Names(page))
           if (name.rfind("Norvanta", 0) == 0) lastOwn = QString::fromStdString(name);
         std::vector<InstalledApp> given;
         int opened = 0;
         CatchWizard(&given, &opened);
         QTest::mouseClick(page->Footer()->GetButton(), Qt::LeftButton);
         ASSERT_EQ(opened, 1);
         ASSERT_EQ(given.size(), 2u);
         EXPECT_EQ(given[0].packageId, QStringLiteral("nvt-viewer"));
         EXPECT_EQ(given[0].selfFlag, 0);
         EXPECT_EQ(given[1].name, lastOwn);
         EXPECT_EQ(given[1].selfFlag, 1);
         EXPECT_EQ(CUIPublic::instance()->GetUninstallSize(), given[0].size + given[1].size);
         // A row's trash button: that program alone.
         CatchWizard(&given, &opened);
         QTest::mouseClick(page->RowTrashButton(RowNamed(page, "Norvanta Vantorel Pro Helper")), Qt::LeftButton);
         ASSERT_EQ(opened, 2);
         ASSERT_EQ(given.size(), 1u);
         EXPECT_EQ(given[0].packageId, QStringLiteral("nvt-long"));
         EXPECT_EQ(given[0].selfFlag, 1);
         page->UpdateSelection(false);
       }},
      {"4710 or 4711 with another payload and 4708 with 1 change nothing",
       [&] {
         QTreeWidgetItem* first = page->Row(0);
         page->RefreshButton()->hide();
         SendBusMsg(MSG_PROGRAM_LIST_REFRESHED, int32_t{1});
         SendBusMsg(MSG_PROGRAM_SIZES_DONE, int32_t{1});
         SendBusMsg(MSG_UNINSTALL_FINISHED, int32_t{1});
         Pump(50);
         EXPECT_EQ(page->Row(0), first);
         EXPECT_FALSE(page->IsLoading());
         EXPECT_TRUE(page->ListView()->isVisible());
         EXPECT_FALSE(page->RefreshButton()->isVisible());
         SendBusMsg(MSG_PROGRAM_SIZES_DONE, int32_t{0});
         EXPECT_TRUE(page->RefreshButton()->isVisible());
       }},
      {"the trash button's row taken out without a reload",
       [&] {
         std::vector<InstalledApp> given;
         int opened = 0;
         CatchWizard(&given, &opened);
         QTest::mouseClick(page->RowTrashButton(RowNamed(page, "NVT Editor Extra")), Qt::LeftButton);
         ASSERT_EQ(opened, 1);
         page->RemoveUninstalledRows(true);
         EXPECT_EQ(RowNamed(page, "NVT Editor Extra"), nullptr);
         EXPECT_EQ(page->ProgramTree()->topLevelItemCount(), 6);
         EXPECT_EQ(HeaderText(page), "Program Name (6 programs)");
       }},
      {"the rows of the footer's run taken out by their names without a reload",
       [&] {
         Tick(page, "NVT Viewer");
         Tick(page, "NVT Editor");
         std::vector<InstalledApp> given;
         int opened = 0;
         CatchWizard(&given, &opened);
         QTest::mouseClick(page->Footer()->GetButton(), Qt::LeftButton);
         ASSERT_EQ(opened, 1);
         page->RemoveUninstalledRows(false);
         EXPECT_EQ(RowNamed(page, "NVT Viewer"), nullptr);
         EXPECT_EQ(RowNamed(page, "NVT Editor"), nullptr);
         EXPECT_EQ(page->ProgramTree()->topLevelItemCount(), 4);
         EXPECT_EQ(HeaderText(page), "Program Name (4 programs)");
         EXPECT_EQ(page->SelectedCount(), 0);
         EXPECT_EQ(page->Footer()->Text(), QString());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
  // The wizard was closed before any removal: nothing asked for a reload.
  EXPECT_EQ(bus.Count(MSG_UNINSTALL_FINISHED), 1);  // the test's own
}

// A search, the header's box, the footer's button: the wizard gets exactly
// the rows shown. Without a ticked row no wizard opens.
TEST_F(ProgramPageTest, SelectAllAndUninstallTakeVisibleRowsOnly) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  ASSERT_TRUE(UseSandbox());
  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  Load(page, &bus);

  std::vector<InstalledApp> given;
  int opened = 0;
  CatchWizard(&given, &opened, 10);
  QTest::mouseClick(page->Footer()->GetButton(), Qt::LeftButton);
  Pump(300);
  EXPECT_EQ(opened, 0);

  page->SearchBox()->GetLineEdit()->setText(QStringLiteral("edit"));
  ASSERT_EQ(Names(page, true), (std::vector<std::string>{"NVT Editor", "NVT Editor Extra"}));
  QTest::mouseClick(page->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, CHeaderView::CheckBoxRect().center());
  EXPECT_EQ(page->Header()->CheckState(), 2);
  for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i)
    EXPECT_EQ(page->RowCheckBox(page->Row(i))->isChecked(), !page->Row(i)->isHidden()) << i;
  EXPECT_EQ(page->SelectedCount(), 2);
  EXPECT_TRUE(page->Footer()->Text().startsWith(QStringLiteral("2 program(s) selected.")));
  CatchWizard(&given, &opened);
  QTest::mouseClick(page->Footer()->GetButton(), Qt::LeftButton);
  ASSERT_EQ(opened, 1);
  std::vector<QString> packages;
  for (const InstalledApp& app : given) packages.push_back(app.packageId);
  EXPECT_EQ(packages, (std::vector<QString>{"nvt-editor", "nvt-editor-extra"}));
  EXPECT_EQ(page->ChosenPrograms().size(), 2u);

  // The box again: every row unticked, the footer empty.
  QTest::mouseClick(page->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, CHeaderView::CheckBoxRect().center());
  EXPECT_EQ(page->SelectedCount(), 0);
  EXPECT_EQ(page->Footer()->Text(), QString());
}

// A reload (an uninstall run's end) while the sizes are being measured: the
// size worker is stopped and waited for, the new list measures its own, and
// the end of the program stops a worker that is still measuring.
TEST_F(ProgramPageTest, ReloadWhileSizesAreMeasured) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("dpkg-deb");
  ASSERT_TRUE(UseSandbox());
  DropInstalledSize(m_root + "/var/lib/dpkg/status", "nvt-suite");
  // Enough folders to keep the worker busy for a while.
  const QString big = QString::fromStdString(m_root + "/usr/share/nvt-suite/bulk");
  const QByteArray bytes(100, 'x');
  for (int d = 0; d < 1500; ++d) {
    const QString folder = big + QStringLiteral("/d%1").arg(d);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int f = 0; f < 8; ++f) {
      QFile file(folder + QStringLiteral("/f%1").arg(f));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
  }
  BusSpy bus({MSG_PROGRAM_LIST_REFRESHED, MSG_PROGRAM_SIZES_DONE});
  ShownPage shown;
  CEnumProgramPage* page = shown.page;
  // Every change of the tree's rows and cells is made on the GUI thread
  // (the offscreen platform lets a pixmap or a cell be made anywhere
  // without a warning, so the model's own signals are watched).
  int offThread = 0;
  QAbstractItemModel* model = page->ProgramTree()->model();
  auto probe = [&offThread] { offThread += QThread::currentThread() != qApp->thread(); };
  QObject::connect(model, &QAbstractItemModel::dataChanged, probe);
  QObject::connect(model, &QAbstractItemModel::rowsInserted, probe);
  QObject::connect(model, &QAbstractItemModel::modelReset, probe);
  page->Activate(0, 0);
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 1, kWaitMs));
  ASSERT_TRUE(page->IsMeasuringSizes()) << "the size worker ended before the reload";

  // The next list: the editor has its size from the database again.
  EditStanza(m_root + "/var/lib/dpkg/status", "nvt-editor",
             [](std::vector<std::string>* lines) { lines->push_back("Installed-Size: 9"); });
  QFile more(big + QStringLiteral("/more"));
  ASSERT_TRUE(more.open(QIODevice::WriteOnly));
  more.write(QByteArray(5000, 'y'));
  more.close();
  SendBusMsg(MSG_UNINSTALL_FINISHED, int32_t{0});
  EXPECT_FALSE(page->IsMeasuringSizes());
  EXPECT_TRUE(page->IsLoading());
  EXPECT_TRUE(page->LoadingView()->isVisible());
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 2, kWaitMs));
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_SIZES_DONE, 1, kWaitMs));
  Pump(50);
  EXPECT_EQ(bus.Count(MSG_PROGRAM_SIZES_DONE), 1);  // none for the list given up
  const qint64 suite = FindBytes(m_root + "/usr/share/nvt-suite");
  for (int i = 0; i < page->ProgramTree()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = page->Row(i);
    const InstalledApp& app = page->Programs()[row->data(CEnumProgramPage::kName, Qt::UserRole).toInt()];
    const qint64 shown = row->data(CEnumProgramPage::kSizeKey, Qt::DisplayRole).toLongLong();
    EXPECT_EQ(shown, app.size) << app.packageId.toStdString();
    if (app.packageId == QLatin1String("nvt-suite")) {
      EXPECT_EQ(shown, suite);
    }
    if (app.packageId == QLatin1String("nvt-editor")) {
      EXPECT_EQ(shown, 9 * 1024);
    }
  }

  // The program ends while the sizes of a new list are measured.
  page->RefreshClicked();
  ASSERT_TRUE(bus.WaitFor(MSG_PROGRAM_LIST_REFRESHED, 3, kWaitMs));
  ASSERT_TRUE(page->IsMeasuringSizes()) << "the size worker ended before the program";
  SendBusMsg(MSG_APP_CLOSING);
  EXPECT_FALSE(page->IsMeasuringSizes());
  Pump(100);
  EXPECT_EQ(bus.Count(MSG_PROGRAM_SIZES_DONE), 1);
  EXPECT_EQ(offThread, 0);
}

}  // namespace
