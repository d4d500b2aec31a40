// The rules of the leftover scan that need no machine: the names a
// program's leftovers are looked for by, which folder is a program's own,
// and the rewrite of a mimeapps.list that takes out one association.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "cleanup/CLeftoverClean.h"
#include "cleanup/CLeftoverScan.h"

namespace {

TEST(LeftoverRules, ProgramNamesAreWholeComponents) {
  const struct {
    const char* location;
    const char* root;
    const char* name;
  } folders[] = {
      {"/opt/Tools", "", "Tools"},
      {"/opt/Tools/", "", "Tools"},
      {"/usr/lib/tools", "", "tools"},
      {"/usr/share/tools", "", "tools"},
      {"/srv/r/opt/Tools", "/srv/r", "Tools"},
      {"/opt/Tools", "/srv/r", ""},  // not below the package root
      {"/opt", "", ""},
      {"/usr", "", ""},
      {"/", "", ""},
      {"/opt/Tools/bin", "", ""},
      {"/home/u/.config", "", ""},
      {"/usr/local/Tools", "", ""},
      {"/opt/..", "", ""},
      {"opt/Tools", "", ""},
  };
  for (const auto& f : folders)
    EXPECT_EQ(CLeftoverScan::InstallFolderName(QString::fromUtf8(f.location), QString::fromUtf8(f.root)),
              QString::fromUtf8(f.name))
        << f.location << " in " << f.root;

  InstalledApp app;
  app.packageId = QStringLiteral("tools");
  app.desktopIds = QStringList{QStringLiteral("tools.desktop"), QStringLiteral("org.nvt.Draw.desktop"),
                               QStringLiteral("../x.desktop"), QStringLiteral("plain")};
  EXPECT_EQ(CLeftoverScan::ProgramNames(app, QStringLiteral("Tools")),
            (QStringList{QStringLiteral("tools"), QStringLiteral("org.nvt.Draw"), QStringLiteral("Tools")}));
  app.packageId = QStringLiteral("..");
  app.desktopIds.clear();
  EXPECT_TRUE(CLeftoverScan::ProgramNames(app, QString()).isEmpty());
}

// An install folder is the program's own only when it is named after the
// program; a folder that many packages share never is.
TEST(LeftoverRules, AProgramsFolderIsNamedAfterIt) {
  const QStringList names = {QStringLiteral("nvt-sublime-text"), QStringLiteral("Sublime Text"),
                             QStringLiteral("nvt-sublime.desktop"), QStringLiteral("org.nvt.Draw.desktop")};
  const struct {
    const char* folder;
    bool own;
  } cases[] = {
      {"nvt-sublime-text", true},
      {"NVT_Sublime_Text", true},  // letter case and separators aside
      {"sublime_text", true},      // the program's name
      {"Sublime Text", true},
      {"nvt-sublime", true},  // a desktop id
      {"org.nvt.Draw", true},
      {"Draw", true},  // the last part of a reverse-domain id
      {"x86_64-linux-gnu", false},
      {"i386-linux-gnu", false},
      {"arm-linux-gnueabihf", false},
      {"mimelnk", false},
      {"sublime", false},
      {"nvt", false},
      {"nvt-sublime-text-extra", false},
      {"", false},
      {"-", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CAppEnum::IsProgramFolderName(QString::fromUtf8(c.folder), names), c.own) << c.folder;
  // A multiarch folder is never a program's, even one named so.
  EXPECT_FALSE(CAppEnum::IsProgramFolderName(QStringLiteral("x86_64-linux-gnu"), {QStringLiteral("x86_64-linux-gnu")}));
  EXPECT_TRUE(CAppEnum::IsProgramFolderName(QStringLiteral("nvt-linuxtools"), {QStringLiteral("nvt-linuxtools")}));
}

TEST(LeftoverRules, AnAssociationLeavesItsLineAlone) {
  const QByteArray list =
      "# kept as it is\n"
      "[Default Applications]\n"
      "text/plain=other.desktop;tools.desktop;\n"
      "text/html = tools.desktop\r\n"
      "image/png=tools.desktop;tools.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "text/plain=tools.desktop;more.desktop\n"
      "x-scheme-handler/x=tools.desktop-extra;\n";
  const struct {
    const char* association;
    bool removed;
    QByteArray expected;
  } cases[] = {
      {"[Default Applications] text/plain=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;\ntext/html = tools.desktop\r\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      // The only id of its line: the line goes.
      {"[Default Applications] text/html=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      {"[Default Applications] image/png=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\ntext/html = tools.desktop\r\n"
       "\n[Added Associations]\ntext/plain=tools.desktop;more.desktop\nx-scheme-handler/x=tools.desktop-extra;\n"},
      {"[Added Associations] text/plain=tools.desktop", true,
       "# kept as it is\n[Default Applications]\ntext/plain=other.desktop;tools.desktop;\ntext/html = tools.desktop\r\n"
       "image/png=tools.desktop;tools.desktop;\n\n[Added Associations]\ntext/plain=more.desktop\n"
       "x-scheme-handler/x=tools.desktop-extra;\n"},
      // Names are compared whole; other groups and types are not touched.
      {"[Added Associations] x-scheme-handler/x=tools.desktop", false, ""},
      {"[Removed Associations] text/plain=tools.desktop", false, ""},
      {"[Default Applications] text/css=tools.desktop", false, ""},
      {"not an association", false, ""},
  };
  // Bytes that are no text name nothing, though they read as the
  // replacement character the association holds.
  QByteArray out;
  EXPECT_FALSE(CLeftoverClean::RemoveAssociation("[Default Applications]\nimage/png=\xff.desktop;a.desktop\n",
                                                 QStringLiteral("[Default Applications] image/png=\uFFFD.desktop"),
                                                 &out));
  EXPECT_FALSE(CLeftoverClean::RemoveAssociation("[Default \xfe]\nimage/png=b.desktop\n",
                                                 QStringLiteral("[Default \uFFFD] image/png=b.desktop"), &out));
  for (const auto& c : cases) {
    QByteArray out;
    EXPECT_EQ(CLeftoverClean::RemoveAssociation(list, QString::fromUtf8(c.association), &out), c.removed)
        << c.association;
    if (c.removed) {
      EXPECT_EQ(out.toStdString(), c.expected.toStdString()) << c.association;
    }
  }
}

}  // namespace
