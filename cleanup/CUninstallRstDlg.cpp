#include "cleanup/CUninstallRstDlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdint>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CTitleBtn.h"
#include "shell/CUIPublic.h"
#include "shell/DesktopLinks.h"
#include "include/MsgDefine.h"
#include "shell/UiHelpers.h"

namespace {

// Names in a sentence: the first few, then how many more.
QString NameList(const QStringList& names) {
  constexpr int kShown = 3;
  QStringList shown;
  for (int i = 0; i < names.size() && i < kShown; ++i)
    shown << QStringLiteral("<b>%1</b>").arg(names[i].toHtmlEscaped());
  QString text = shown.join(QStringLiteral(", "));
  if (names.size() > kShown) text += QStringLiteral(" and %1 more").arg(names.size() - kShown);
  return text;
}

}  // namespace

CUninstallRstDlg::CUninstallRstDlg(QWidget* parent) : CBaseDialog(parent) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(480, 250);
}

CUninstallRstDlg::~CUninstallRstDlg() {
  // Placed nowhere, so owned by nobody else.
  delete m_shareRow;
  delete m_shareLabel;
  delete m_facebook;
  delete m_twitter;
  delete m_google;
}

void CUninstallRstDlg::SetResult(int programCount, int secondValue, int storeFlag) {
  m_programCount = programCount;
  m_secondValue = secondValue;
  m_storeFlag = storeFlag;
}

void CUninstallRstDlg::SetShortfalls(const QStringList& notRemoved, const QStringList& notDeleted) {
  m_notRemoved = notRemoved;
  m_notDeleted = notDeleted;
}

QString CUninstallRstDlg::ResultText(int programCount, qint64 size, const QStringList& notRemoved,
                                     const QStringList& notDeleted) {
  QString text = size == 0 ? QStringLiteral("Successfully uninstall <b>%1</b> program(s).").arg(programCount)
                           : QStringLiteral("Successfully uninstall <b>%1</b> program(s) and free up %2 disk space.")
                                 .arg(programCount)
                                 .arg(FormatSizeText(static_cast<quint64>(size)));
  if (!notRemoved.isEmpty()) text += QStringLiteral(" Not removed: %1.").arg(NameList(notRemoved));
  if (!notDeleted.isEmpty()) text += QStringLiteral(" Leftovers not deleted: %1.").arg(NameList(notDeleted));
  return text;
}

void CUninstallRstDlg::InitUI() {
  auto* outer = new QVBoxLayout;
  outer->setSpacing(20);
  outer->setContentsMargins(20, 20, 20, 20);
  auto* inner = new QVBoxLayout;
  inner->setSpacing(5);
  auto* keeper = new QLabel;
  keeper->setFixedSize(450, 30);
  auto* picture = new QLabel;
  picture->setPixmap(QIcon(QStringLiteral("./Resources/Success.png")).pixmap(85, 73));
  m_title = new CBPQtLabel(tr("Uninstall Completed"));
  SetWidgetFont(m_title, 16);
  SetWidgetTextColor(m_title, QColor(9, 9, 9));
  m_message = new CBPQtLabel;
  SetWidgetFont(m_message, 12);
  SetWidgetTextColor(m_message, QColor(96, 96, 96));
  m_message->setAlignment(Qt::AlignHCenter);
  // Bold figures and names, each name escaped (NameList).
  m_message->setTextFormat(Qt::RichText);
  // The further sentence may take more than one line.
  m_message->setWordWrap(true);
  m_message->setText(ResultText(m_programCount, CUIPublic::instance()->GetUninstallSize(), m_notRemoved, m_notDeleted));
  inner->addWidget(keeper, 0, Qt::AlignHCenter);
  inner->addWidget(picture, 0, Qt::AlignHCenter);
  inner->addItem(new QSpacerItem(0, 14, QSizePolicy::Expanding, QSizePolicy::Fixed));
  inner->addWidget(m_title, 0, Qt::AlignHCenter);
  // As wide as the dialog: a longer result wraps instead of being cut.
  inner->addWidget(m_message);
  outer->addLayout(inner);
  outer->addItem(new QSpacerItem(0, 30, QSizePolicy::Expanding, QSizePolicy::Fixed));
  m_content->addLayout(outer);

  m_shareLabel = new QLabel(tr("Share your happiness with:"));
  SetWidgetFont(m_shareLabel, 14);
  SetWidgetTextColor(m_shareLabel, QColor(96, 96, 96));
  auto* share = new QHBoxLayout;
  share->setSpacing(10);
  m_facebook = CreateIconButton(
      {QStringLiteral("./Resources/facebook_normal.png"), QStringLiteral("./Resources/facebook_hover.png"),
       QStringLiteral("./Resources/facebook_active.png"), QStringLiteral("./Resources/facebook_disable.png")});
  connect(m_facebook, &QPushButton::clicked, this, &CUninstallRstDlg::facebookClicked);
  m_twitter = CreateIconButton(
      {QStringLiteral("./Resources/twitter_normal.png"), QStringLiteral("./Resources/twitter_hover.png"),
       QStringLiteral("./Resources/twitter_active.png"), QStringLiteral("./Resources/twitter_disable.png")});
  connect(m_twitter, &QPushButton::clicked, this, &CUninstallRstDlg::twitterClicked);
  m_google = CreateIconButton(
      {QStringLiteral("./Resources/google_normal.png"), QStringLiteral("./Resources/google_hover.png"),
       QStringLiteral("./Resources/google_active.png"), QStringLiteral("./Resources/google_disable.png")});
  connect(m_google, &QPushButton::clicked, this, &CUninstallRstDlg::googleplusClicked);
  share->addWidget(m_facebook, 0, Qt::AlignRight);
  share->addWidget(m_twitter, 0, Qt::AlignCenter);
  share->addWidget(m_google, 0, Qt::AlignLeft);
  // Given to no widget: the buttons stay owned here.
  m_shareRow = share;
}

int CUninstallRstDlg::ReceiveMsg(__MsgData msg) {
  // Every dialog hears a title bar's close: only an open result dialog ends.
  if (msg.id == MSG_TITLE_CLOSE && isVisible() && !HasEnded()) {
    close();
    SendBusMsg(MSG_UNINSTALL_FINISHED, int32_t{m_storeFlag != 0 ? 1 : 0});
  }
  return 0;
}

void CUninstallRstDlg::facebookClicked() {
  OpenConfiguredLink(QStringLiteral("ID_LINK_FACEBOOK"));
}

void CUninstallRstDlg::twitterClicked() {
  OpenConfiguredLink(QStringLiteral("ID_LINK_TWITTER"));
}

void CUninstallRstDlg::googleplusClicked() {
  OpenConfiguredLink(QStringLiteral("ID_LINK_GOOLE"));
}
