#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CMSGDlg.h"
#include "shell/CTitleBtn.h"
#include "shell/CWindowDlgTitle.h"
#include "tests/support/ModalHelper.h"
#include "tests/support/WholeText.h"
#include "include/MsgDefine.h"

namespace {

enum class Answer { First, Second, Escape, Return, TitleClose, BusClose, WindowClose };

const char* Name(Answer a) {
  switch (a) {
    case Answer::First: return "first button";
    case Answer::Second: return "second button";
    case Answer::Escape: return "Escape";
    case Answer::Return: return "Return on the untouched box";
    case Answer::TitleClose: return "title bar close button";
    case Answer::BusClose: return "MSG_TITLE_CLOSE";
    case Answer::WindowClose: return "the window manager's close";
  }
  return "?";
}

void Schedule(Answer answer) {
  modal::Answer([answer](QWidget* w) {
    auto* box = qobject_cast<CMSGDlg*>(w);
    ASSERT_NE(box, nullptr);
    switch (answer) {
      case Answer::First: QTest::mouseClick(box->FirstButton(), Qt::LeftButton); break;
      case Answer::Second: QTest::mouseClick(box->SecondButton(), Qt::LeftButton); break;
      case Answer::Escape: QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape); break;
      case Answer::Return: QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return); break;
      case Answer::TitleClose: QTest::mouseClick(box->TitleBar()->CloseButton(), Qt::LeftButton); break;
      case Answer::BusClose: SendBusMsg(MSG_TITLE_CLOSE); break;
      case Answer::WindowClose: box->close(); break;
    }
  });
}

TEST(ShellMessageDialog, ResultOfEveryWayOut) {
  struct Case {
    int set;
    Answer answer;
    int result;
  } cases[] = {
      {1, Answer::First, 0},      {1, Answer::Escape, 1},      {1, Answer::TitleClose, 1},  {1, Answer::Return, 0},
      {2, Answer::First, 0},      {2, Answer::Second, 1},      {2, Answer::Escape, 1},      {3, Answer::First, 0},
      {3, Answer::Second, 1},     {3, Answer::Return, 1},      {4, Answer::First, 0},       {4, Answer::Second, 1},
      {4, Answer::TitleClose, 1}, {5, Answer::First, 0},       {5, Answer::Second, 1},      {5, Answer::Escape, 1},
      {5, Answer::Return, 1},     {5, Answer::TitleClose, 1},  {5, Answer::BusClose, 1},    {9, Answer::TitleClose, 1},
      {9, Answer::Escape, 1},     {5, Answer::WindowClose, 1}, {1, Answer::WindowClose, 1}, {6, Answer::First, 0},
      {6, Answer::Second, 1},     {6, Answer::Escape, 1},      {6, Answer::Return, 1},      {6, Answer::TitleClose, 1},
  };
  for (const Case& c : cases) {
    CMSGDlg box(424, 244);
    box.InitUI(1, "Erase the selected files?", c.set, 0);
    Schedule(c.answer);
    EXPECT_EQ(box.exec(), c.result) << "set " << c.set << ", " << Name(c.answer);
    EXPECT_FALSE(box.isVisible());
  }
}

TEST(ShellMessageDialog, ButtonsTextsOrderAndDefault) {
  struct Case {
    int set;
    const char* first;
    const char* second;
  } cases[] = {{1, "OK", nullptr},        {2, "OK", "Cancel"},        {3, "Yes", "No"},
               {4, "Continue", "Cancel"}, {5, "Erase Now", "Cancel"}, {6, "Stop", "Continue"}};
  for (const Case& c : cases) {
    CMSGDlg box(424, 244);
    box.InitUI(1, "text", c.set, 0);
    box.show();
    QApplication::processEvents();
    ASSERT_NE(box.FirstButton(), nullptr);
    EXPECT_EQ(box.FirstButton()->text(), c.first);
    EXPECT_EQ(box.FirstButton()->size(), QSize(96, 26));
    if (!c.second) {
      EXPECT_EQ(box.SecondButton(), nullptr);
      EXPECT_TRUE(box.FirstButton()->isDefault());
      continue;
    }
    ASSERT_NE(box.SecondButton(), nullptr);
    EXPECT_EQ(box.SecondButton()->text(), c.second);
    // The button that changes nothing is the default and has the focus.
    EXPECT_TRUE(box.SecondButton()->isDefault()) << c.set;
    EXPECT_FALSE(box.FirstButton()->isDefault()) << c.set;
    EXPECT_EQ(box.focusWidget(), box.SecondButton()) << c.set;
    const int firstX = box.FirstButton()->mapTo(&box, QPoint()).x();
    const int secondX = box.SecondButton()->mapTo(&box, QPoint()).x();
    if (c.set == 5 || c.set == 6)
      EXPECT_LT(secondX, firstX) << "the safe answer stands on the left";
    else
      EXPECT_LT(firstX, secondX) << c.set;
    box.close();
  }
  CMSGDlg none(424, 244);
  none.InitUI(7, "text", 0, 0);
  EXPECT_EQ(none.FirstButton(), nullptr);
  EXPECT_EQ(none.SecondButton(), nullptr);
}

// In every box that asks, the first focus is the answer that changes
// nothing, and the focus is always seen: a button draws a ring while it
// holds the focus. Tab moves the focus (and the ring) to the other answer;
// Return then presses the button that shows the ring, never one that does
// not.
TEST(ShellMessageDialog, FocusIsShownAndStartsOnTheSafeAnswer) {
  // The buttons' images, as the program finds them.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
  for (int set : {2, 3, 4, 5, 6}) {
    SCOPED_TRACE(set);
    CMSGDlg box(424, 244);
    box.InitUI(1, "Erase the selected files?", set, 0);
    modal::Answer([](QWidget* w) {
      auto* b = qobject_cast<CMSGDlg*>(w);
      ASSERT_NE(b, nullptr);
      QPushButton* first = b->FirstButton();
      QPushButton* second = b->SecondButton();
      QApplication::setActiveWindow(b);
      ASSERT_TRUE(QTest::qWaitForWindowActive(b));
      ASSERT_TRUE(second->hasFocus());
      const QImage firstPlain = first->grab().toImage();
      const QImage secondRinged = second->grab().toImage();
      QTest::keyClick(second, Qt::Key_Tab);
      ASSERT_TRUE(first->hasFocus());
      EXPECT_TRUE(first->isDefault());  // Return presses the ringed button
      EXPECT_NE(first->grab().toImage(), firstPlain) << "no focus ring on the confirming button";
      EXPECT_NE(second->grab().toImage(), secondRinged) << "no focus ring on the safe button";
      QTest::keyClick(first, Qt::Key_Tab);
      ASSERT_TRUE(second->hasFocus());
      EXPECT_EQ(first->grab().toImage(), firstPlain);
      QTest::keyClick(second, Qt::Key_Return);
    });
    EXPECT_EQ(box.exec(), 1);
  }
  QDir::setCurrent(cwd);
}

TEST(ShellMessageDialog, LookAndPlacement) {
  QWidget main;
  main.setGeometry(100, 100, 1000, 660);
  CMSGDlg box(424, 244, &main);
  EXPECT_EQ(box.pos(), QPoint(100 + 500 - 212, 100 + 330 - 122));
  EXPECT_EQ(box.size(), QSize(424, 244));
  EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(box.IsTitleLineVisible());
  box.InitUI(0, "A long message that is wrapped inside the fixed label of the message box.", 1, 0);
  EXPECT_TRUE(box.TextLabel()->wordWrap());
  EXPECT_EQ(box.TextLabel()->size(), QSize(290, 96));
  box.show();
  QApplication::processEvents();
  EXPECT_TRUE(box.TitleBar()->CaptionLabel()->text().isEmpty());
  EXPECT_FALSE(box.TitleBar()->LogoLabel()->isVisible());
  EXPECT_TRUE(box.TitleBar()->CloseButton()->isVisible());

  // The smaller boxes of the wipe pages still show their whole buttons.
  for (QSize size : {QSize(450, 210), QSize(440, 220), QSize(420, 190)}) {
    CMSGDlg small(size.width(), size.height(), &main);
    small.InitUI(1, "All data on the partition will be destroyed.", 4, 0);
    small.show();
    QApplication::processEvents();
    const QRect button(small.SecondButton()->mapTo(&small, QPoint()), small.SecondButton()->size());
    EXPECT_TRUE(small.rect().contains(button)) << size.width() << "x" << size.height();
    EXPECT_EQ(small.width(), size.width());
    small.close();
  }

  CMSGDlg unparented(424, 244);
  const QPoint before = unparented.pos();
  unparented.CenterOnWidget(nullptr);
  EXPECT_EQ(unparented.pos(), before);
  unparented.SetWordWrap(false);
  unparented.InitUI(1, "one\ntwo", 1, 0);
  EXPECT_FALSE(unparented.TextLabel()->wordWrap());
}

// Every box shows all of its text at the width it is given: the text wraps
// into as many lines as it needs (a long path or name without spaces
// breaks where the line ends), the box grows to hold them, and its buttons
// stay inside it. The holder a refusal names is there whole.
TEST(ShellMessageDialog, EveryBoxShowsItsWholeText) {
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(QStringLiteral(VANTOREL_BIN_DIR));
  const QString holder = QStringLiteral(
      "/dev/loop7 is mounted at /mnt/vantorel-test-mount-point-with-a-rather-long-unbroken-name-0123456789 in the "
      "mount namespace of process 81234 (bash)");
  const QString texts[] = {
      QStringLiteral("Please select the partition/device that you want to wipe."),
      QStringLiteral("The partition is occupied or the partition is read-only. Close other programs or remove the "
                     "read-only attribute to try again.\n\nReason: the volume is in use: ") +
          holder,
      QStringLiteral("Very sorry that you can't wipe this partition: the running system lives on it: it holds "
                     "/boot. A partition that holds \"/\", /boot, /usr, /home or a swap file of this computer is "
                     "never wiped: that would destroy the system. You can try \"Erase Files/Folders\" and "
                     "\"Wipe Free Space\" to destroy data on this partition."),
      QStringLiteral("Can't select /home/ana/") + QString(180, QLatin1Char('x')) +
          QStringLiteral(".txt: it is a mount point."),
  };
  for (int width : {420, 424, 440, 450, 460, 540}) {
    for (const QString& text : texts) {
      for (int set : {1, 4}) {
        SCOPED_TRACE(std::to_string(width) + " wide, set " + std::to_string(set) + ": " + text.left(40).toStdString());
        CMSGDlg box(width, 200);
        box.InitUI(1, text, set, 0);
        box.show();
        QApplication::processEvents();
        EXPECT_EQ(box.TextLabel()->text(), text);
        EXPECT_EQ(box.width(), width);
        EXPECT_EQ(wholetext::CutTexts(&box), std::vector<std::string>()) << wholetext::Lines(wholetext::CutTexts(&box));
        EXPECT_EQ(box.TextScroller(), nullptr);
        box.close();
      }
    }
  }
  QDir::setCurrent(cwd);
}

// A list longer than a box names is named in part, with how many more
// there are; its details, which the Details button opens and closes, hold
// every line, inside the box.
TEST(ShellMessageDialog, AListIsNamedInPartAndWholeInItsDetails) {
  QStringList lines;
  for (int i = 1; i <= 9; ++i)
    lines << QStringLiteral("/usr/lib/nvt-viewer/part%1.so stays unticked, it will not be erased: an installed "
                            "package names it or something in it.")
                 .arg(i);
  {
    CMSGDlg box(424, 244);
    box.SetList(lines);
    box.InitUI(1, QString(), 1, 0);
    box.show();
    QApplication::processEvents();
    const QString text = box.TextLabel()->text();
    for (int i = 0; i < CMSGDlg::kNamedLines; ++i) EXPECT_TRUE(text.contains(lines[i])) << i;
    EXPECT_FALSE(text.contains(lines[CMSGDlg::kNamedLines]));
    EXPECT_TRUE(text.contains(QStringLiteral("and %1 more").arg(lines.size() - CMSGDlg::kNamedLines)))
        << text.toStdString();
    EXPECT_EQ(wholetext::CutTexts(&box), std::vector<std::string>()) << wholetext::Lines(wholetext::CutTexts(&box));
    ASSERT_NE(box.DetailsButton(), nullptr);
    ASSERT_NE(box.Details(), nullptr);
    EXPECT_FALSE(box.Details()->isVisible());
    const int closed = box.height();
    QTest::mouseClick(box.DetailsButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(box.Details()->isVisible());
    EXPECT_GT(box.height(), closed);
    EXPECT_EQ(box.Details()->toPlainText(), lines.join(QLatin1Char('\n')));
    const QRect details(box.Details()->mapTo(&box, QPoint()), box.Details()->size());
    EXPECT_TRUE(box.rect().contains(details));
    // Below the text and the button that opened them, above OK: nothing
    // lies over another.
    for (QWidget* other : std::vector<QWidget*>{box.TextLabel(), box.DetailsButton(), box.FirstButton()}) {
      const QRect rect(other->mapTo(&box, QPoint()), other->size());
      EXPECT_FALSE(rect.intersects(details)) << other->metaObject()->className();
    }
    const QRect label(box.TextLabel()->mapTo(&box, QPoint()), box.TextLabel()->size());
    EXPECT_LE(label.bottom(), box.DetailsButton()->mapTo(&box, QPoint()).y());
    EXPECT_EQ(wholetext::CutTexts(&box), std::vector<std::string>()) << wholetext::Lines(wholetext::CutTexts(&box));
    QTest::mouseClick(box.DetailsButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(box.Details()->isVisible());
    EXPECT_EQ(box.height(), closed);
    box.close();
  }
  {
    // No more than it names: every line in the text, no details.
    CMSGDlg box(424, 244);
    box.SetList(lines.mid(0, CMSGDlg::kNamedLines));
    box.InitUI(1, QString(), 1, 0);
    box.show();
    QApplication::processEvents();
    EXPECT_EQ(box.TextLabel()->text(), lines.mid(0, CMSGDlg::kNamedLines).join(QLatin1Char('\n')));
    EXPECT_EQ(box.DetailsButton(), nullptr);
    EXPECT_EQ(wholetext::CutTexts(&box), std::vector<std::string>()) << wholetext::Lines(wholetext::CutTexts(&box));
    box.close();
  }
}

// A name is text, never markup: names with tags and entities show in the
// box as they are written, in its text (the first line too, where Qt looks
// for markup) as in the lines of its list and its details.
TEST(ShellMessageDialog, NamesShowAsWritten) {
  const QString folder = QStringLiteral("/home/ana/x<b>bold</b>&amp;y");
  const QStringList lines = {
      folder + QStringLiteral(" stays unticked, it will not be erased: a home folder."),
      QStringLiteral("i>&lt;z \u2014 the folder still holds items that were not erased."),
      QStringLiteral("<i>report</i>.txt \u2014 Permission denied"),
  };
  for (const QString& text : {lines[0], lines[1], lines[2], QStringLiteral("Reason: ") + lines.join('\n')}) {
    CMSGDlg box(424, 244);
    box.InitUI(1, text, 1, 0);
    EXPECT_EQ(wholetext::ShownText(box.TextLabel()), text);
  }
  QStringList many = lines;
  for (int i = 0; i < CMSGDlg::kNamedLines; ++i) many << lines[i % lines.size()];
  CMSGDlg box(424, 244);
  box.SetList(many);
  box.InitUI(1, QString(), 1, 0);
  EXPECT_EQ(wholetext::ShownText(box.TextLabel()), CMSGDlg::ListedText(QString(), many));
  EXPECT_TRUE(wholetext::ShownText(box.TextLabel()).startsWith(folder));
  ASSERT_NE(box.Details(), nullptr);
  EXPECT_EQ(box.Details()->toPlainText(), many.join(QLatin1Char('\n')));
}

// Return presses the button that has the focus: on Details it opens the
// details (and closes them again), the box staying open; on OK it closes
// the box, as Space does on either.
TEST(ShellMessageDialog, ReturnPressesTheFocusedButton) {
  QStringList lines;
  for (int i = 1; i <= CMSGDlg::kNamedLines + 2; ++i) lines << QStringLiteral("item %1 was not erased").arg(i);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    CMSGDlg box(424, 244);
    box.SetList(lines);
    box.InitUI(1, QString(), 1, 0);
    bool detailsShown = false, detailsHidden = false;
    modal::Answer([&](QWidget* w) {
      auto* b = qobject_cast<CMSGDlg*>(w);
      ASSERT_NE(b, nullptr);
      QApplication::setActiveWindow(b);
      ASSERT_TRUE(QTest::qWaitForWindowActive(b));
      ASSERT_TRUE(b->FirstButton()->hasFocus());
      for (int i = 0; i < 4 && !b->DetailsButton()->hasFocus(); ++i) QTest::keyClick(b->focusWidget(), Qt::Key_Tab);
      ASSERT_TRUE(b->DetailsButton()->hasFocus());
      QTest::keyClick(b->DetailsButton(), key);
      detailsShown = b->isVisible() && b->Details()->isVisible();
      QTest::keyClick(b->DetailsButton(), key);
      detailsHidden = b->isVisible() && !b->Details()->isVisible();
      for (int i = 0; i < 4 && !b->FirstButton()->hasFocus(); ++i) QTest::keyClick(b->focusWidget(), Qt::Key_Tab);
      ASSERT_TRUE(b->FirstButton()->hasFocus());
      QTest::keyClick(b->FirstButton(), key);
    });
    EXPECT_EQ(box.exec(), 0);
    EXPECT_TRUE(detailsShown);
    EXPECT_TRUE(detailsHidden);
  }
}

// The check at twice the scale passes only when the child ran each test it
// names and each passed: a name the child does not know (a renamed test),
// or a test it skips, leaves the check empty, and that fails.
TEST(ShellMessageDialog, TwiceTheScaleCheckFailsWhenTheChildChecksNothing) {
  if (wholetext::AtTwiceTheScale()) GTEST_SKIP() << "the run at twice the scale itself";
  const struct {
    const char* filter;
    bool passes;
  } cases[] = {
      {"ShellMessageDialog.ResultOfEveryWayOut", true},
      {"ShellMessageDialog.NoSuchTest", false},
      {"ShellMessageDialog.ResultOfEveryWayOut:ShellMessageDialog.NoSuchTest", false},
      {"ShellMessageDialog.WholeTextAtTwiceTheScale", false},  // skipped by the child
  };
  for (const auto& c : cases) EXPECT_EQ(wholetext::FailuresAtTwiceTheScale(c.filter).empty(), c.passes) << c.filter;
}

TEST(ShellMessageDialog, WholeTextAtTwiceTheScale) {
  if (wholetext::AtTwiceTheScale()) GTEST_SKIP() << "the run at twice the scale itself";
  EXPECT_EQ(wholetext::FailuresAtTwiceTheScale(
                "ShellMessageDialog.EveryBoxShowsItsWholeText:ShellMessageDialog.AListIsNamedInPartAndWholeInItsDetails"),
            "");
}

}  // namespace
