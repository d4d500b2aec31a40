#include "shell/CMSGDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "include/MsgDefine.h"
#include "shell/UiHelpers.h"
#include "shell/WindowPlacement.h"

namespace {

// Where the text begins: the box's left margin, the icon and the spaces
// on both sides of it.
constexpr int kTextLeft = 30 + 10 + 64 + 10;

}  // namespace

CMSGDlg::CMSGDlg(int width, int height, QWidget* parent) : CBaseDialog(parent), m_width(width), m_height(height) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(width, height);
  SetTitleLineVisible(false);
  ClearTitle();
  if (parent) CenterOnWidget(parent);
}

CMSGDlg::~CMSGDlg() {
  delete m_icon;
  delete m_text;
}

QString CMSGDlg::ListedText(const QString& text, const QStringList& lines) {
  if (lines.isEmpty()) return text;
  QStringList said;
  if (!text.isEmpty()) said << text;
  said << lines.mid(0, kNamedLines);
  if (lines.size() > kNamedLines)
    said << tr("and %1 more; Details lists every one.").arg(lines.size() - kNamedLines);
  return said.join(QLatin1Char('\n'));
}

int CMSGDlg::TextWidth(int boxWidth) {
  return std::max(120, boxWidth - kTextLeft - 20);  // and the right margin
}

void CMSGDlg::InitUI(int iconKind, const QString& text, int buttonSet, int topMargin) {
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(0, topMargin, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* keeper = new QLabel(QString());
  keeper->setFixedWidth(m_width);

  const QString image = (iconKind == 0 || iconKind == 2) ? QStringLiteral("./Resources/Success.png")
                        : iconKind == 3                  ? QStringLiteral("./Resources/tip_question.png")
                                                         : QStringLiteral("./Resources/tip_warnning.png");
  m_icon = new QLabel;
  m_icon->setPixmap(QIcon(image).pixmap(QSize(64, 64), QIcon::Normal, QIcon::Off));

  // The whole text, as tall as its lines need at the width it is given.
  m_text = new CBPQtLabel(ListedText(text, m_list));
  // Names, paths and holders show as they are written, never as markup.
  m_text->setTextFormat(Qt::PlainText);
  m_text->setAlignment(Qt::AlignLeft);
  m_text->setWordWrap(m_wordWrap);
  if (m_wordWrap) m_text->SetWrapAnywhere(true);
  SetWidgetFont(m_text, 13);
  SetWidgetTextColor(m_text, QColor(121, 129, 146));
  const int textWidth = TextWidth(m_width);
  const int need = m_wordWrap ? m_text->heightForWidth(textWidth) : m_text->sizeHint().height();
  QWidget* textPart = m_text;
  if (need > kMostTextHeight) {
    // Taller than a screen holds beside the buttons: the text scrolls.
    m_scroller = new QScrollArea;
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroller->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_scroller->viewport()->setAutoFillBackground(false);
    const int inner = textWidth - m_scroller->verticalScrollBar()->sizeHint().width();
    m_text->setFixedSize(inner, m_wordWrap ? m_text->heightForWidth(inner) : need);
    m_text->setAutoFillBackground(false);
    m_scroller->setWidget(m_text);
    m_scroller->setFixedSize(textWidth, kMostTextHeight);
    textPart = m_scroller;
  } else {
    m_text->setFixedSize(textWidth, std::max(96, need));
  }

  row->addItem(new QSpacerItem(30, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
  row->addWidget(m_icon, 0, Qt::AlignHCenter | Qt::AlignTop);
  row->addWidget(textPart, 10, Qt::AlignLeft);

  outer->addWidget(keeper, 0);
  outer->addLayout(row);
  if (m_list.size() > kNamedLines) {
    // The whole list, out of sight until the user asks for it.
    m_detailsButton = new QPushButton(tr("Details"));
    m_detailsButton->setCheckable(true);
    m_detailsButton->setStyleSheet(SecondaryButtonStyle());
    m_detailsButton->setFixedSize(96, 26);
    connect(m_detailsButton, &QPushButton::toggled, this, &CMSGDlg::ShowDetails);
    auto* detailsRow = new QHBoxLayout;
    detailsRow->addItem(new QSpacerItem(kTextLeft, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    detailsRow->addWidget(m_detailsButton, 0, Qt::AlignLeft);
    detailsRow->addStretch(1);
    outer->addLayout(detailsRow);
    m_details = new QPlainTextEdit(m_list.join(QLatin1Char('\n')));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    SetWidgetFont(m_details, 12);
    m_details->setFixedSize(textWidth, 160);
    m_details->hide();
    auto* detailsArea = new QHBoxLayout;
    detailsArea->addItem(new QSpacerItem(kTextLeft, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    detailsArea->addWidget(m_details, 0, Qt::AlignLeft);
    detailsArea->addStretch(1);
    outer->addLayout(detailsArea);
  }
  outer->addItem(new QSpacerItem(0, 16, QSizePolicy::Fixed, QSizePolicy::Expanding));

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 26, 0);
  buttons->setSpacing(10);
  auto makeButton = [this](const QString& label, bool primary) {
    auto* b = new QPushButton(label);
    b->setStyleSheet(primary ? PrimaryButtonStyle() : SecondaryButtonStyle());
    b->setFixedSize(96, 26);
    return b;
  };
  switch (buttonSet) {
    case 1:
      m_first = makeButton(QStringLiteral("OK"), true);
      connect(m_first, &QPushButton::clicked, this, &CMSGDlg::OKClicked);
      m_first->setDefault(true);
      buttons->addWidget(m_first, 0, Qt::AlignRight);
      buttons->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
      outer->addItem(new QSpacerItem(0, 40, QSizePolicy::Expanding, QSizePolicy::Expanding));
      outer->addLayout(buttons);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      static const char* const kFirst[] = {"OK", "Yes", "Continue", "Erase Now", "Stop"};
      static const char* const kSecond[] = {"Cancel", "No", "Cancel", "Cancel", "Continue"};
      m_first = makeButton(QString::fromLatin1(kFirst[buttonSet - 2]), true);
      m_second = makeButton(QString::fromLatin1(kSecond[buttonSet - 2]), false);
      connect(m_first, &QPushButton::clicked, this, &CMSGDlg::OKClicked);
      connect(m_second, &QPushButton::clicked, this, &CMSGDlg::CancelClicked);
      // Enter on an untouched box must never confirm.
      m_second->setDefault(true);
      if (buttonSet == 5 || buttonSet == 6) {
        buttons->addWidget(m_second, 10, Qt::AlignRight);
        buttons->addWidget(m_first, 3, Qt::AlignLeft);
      } else {
        buttons->addWidget(m_first, 10, Qt::AlignRight);
        buttons->addWidget(m_second, 3, Qt::AlignLeft);
      }
      outer->addItem(new QSpacerItem(0, 40, QSizePolicy::Expanding, QSizePolicy::Fixed));
      outer->addLayout(buttons);
      break;
    }
    default:
      delete buttons;
      break;
  }
  m_content->addLayout(outer);
  // Room for every line: the box grows, keeping its centre. A box nobody
  // placed is still placed when it is shown (over its window).
  const bool placed = testAttribute(Qt::WA_Moved);
  FitHeightToContent();
  if (!placed) setAttribute(Qt::WA_Moved, false);
}

void CMSGDlg::ShowDetails(bool shown) {
  if (!m_details || m_details->isVisibleTo(this) == shown) return;
  if (m_detailsButton->isChecked() != shown) {
    m_detailsButton->setChecked(shown);  // its toggle comes back here
    return;
  }
  m_detailsButton->setText(shown ? tr("Hide details") : tr("Details"));
  // The content keeps the size it was first shown with: it grows and
  // shrinks with the details, and the box with it.
  if (shown) {
    m_closedHeight = height();
    m_closedContent = m_container->height();
    m_details->show();
    m_outer->activate();
    m_container->resize(m_container->width(), std::max(m_container->height(), m_container->sizeHint().height()));
    FitHeightToContent();
  } else {
    m_details->hide();
    m_container->resize(m_container->width(), m_closedContent);
    move(x(), y() + (height() - m_closedHeight) / 2);
    setFixedHeight(m_closedHeight);
  }
}

void CMSGDlg::CenterOnWidget(QWidget* widget) {
  if (!widget) return;
  const QWidget* over = widget->window();
  move(CenteredOver(size(), over->frameGeometry(), over->isVisible() ? AvailableScreenArea(over) : QRect()));
}

void CMSGDlg::showEvent(QShowEvent* event) {
  CBaseDialog::showEvent(event);
  if (m_second)
    m_second->setFocus(Qt::OtherFocusReason);
  else if (m_first)
    m_first->setFocus(Qt::OtherFocusReason);
}

void CMSGDlg::OKClicked() {
  done(0);
  close();
}

void CMSGDlg::CancelClicked() {
  done(1);
  close();
}

void CMSGDlg::reject() { done(1); }

int CMSGDlg::ReceiveMsg(__MsgData msg) {
  if (msg.id == MSG_TITLE_CLOSE) {
    done(1);
    close();
  }
  return 0;
}
