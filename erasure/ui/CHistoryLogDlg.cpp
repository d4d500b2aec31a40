#include "erasure/ui/CHistoryLogDlg.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseMethods.h"
#include "erasure/runs/EraseResult.h"
#include "shell/CMSGDlg.h"
#include "shell/CUIPublic.h"
#include "shell/CWindowDlgTitle.h"
#include "platform/DesktopUser.h"
#include "erasure/runs/HistoryHtml.h"
#include "include/MsgDefine.h"
#include "shell/UiHelpers.h"
#include "erasure/ui/RunHistoryNote.h"

namespace {

// Room between the list and the dialog's right edge.
constexpr int kTreeRightMargin = 15;

QString IconButtonStyle(const char* image) {
  const QString url = QStringLiteral("border-image: url(./Resources/%1);").arg(QLatin1String(image));
  return QStringLiteral("QPushButton{%1}QPushButton:hover{%1}QPushButton:pressed{%1}").arg(url);
}

}  // namespace

CHistoryLogDlg::CHistoryLogDlg(QWidget* parent) : CBaseDialog(parent), m_dbPath(CHistoryDataBase::DefaultPath()) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  RegisterMsg(MSG_HISTORY_LOADED);
  setFixedSize(560, 460);
  TitleBar()->SetTitle(QObject::tr("Erasure History"));
}

CHistoryLogDlg::~CHistoryLogDlg() {
  if (m_loader.joinable()) m_loader.join();
}

void CHistoryLogDlg::InitUI() {
  m_layout = new QVBoxLayout;
  m_layout->setContentsMargins(18, 22, kTreeRightMargin, 10);
  m_loading = new CBPQtLabel(tr("Loading logs, please wait..."));
  SetWidgetFont(m_loading, 13);
  m_layout->addWidget(m_loading, 0, Qt::AlignHCenter | Qt::AlignBottom);
  m_notice = new CBPQtLabel;
  m_notice->setObjectName(QStringLiteral("HistoryNotice"));
  m_notice->setTextFormat(Qt::PlainText);  // it names the history's path
  m_notice->setWordWrap(true);
  SetWidgetFont(m_notice, 13);
  SetWidgetTextColor(m_notice, QColor(0xD9, 0x36, 0x36));
  m_notice->hide();
  m_layout->addWidget(m_notice, 0, Qt::AlignLeft | Qt::AlignTop);
  CreateTree();
  m_layout->addWidget(m_tree);
  m_empty = new QPushButton(QStringLiteral("Empty List"));
  m_empty->setFixedSize(96, 26);
  m_empty->setStyleSheet(PrimaryButtonStyle());
  // It deletes every run: Return pressed while the dialog opens does not
  // press it, nor does Space, since the list has the first focus; pressed,
  // it asks first.
  m_empty->setAutoDefault(false);
  connect(m_empty, &QPushButton::clicked, this, &CHistoryLogDlg::EmptyClicked);
  m_layout->addWidget(m_empty, 0, Qt::AlignHCenter | Qt::AlignBottom);
  m_content->addLayout(m_layout);
  m_tree->setFocus(Qt::OtherFocusReason);
  if (!m_loader.joinable()) m_loader = std::thread([this] { LoadLogs(); });
}

void CHistoryLogDlg::CreateTree() {
  m_tree = new QTreeWidget;
  m_tree->setObjectName(QStringLiteral("Log"));
  m_tree->setFrameShape(QFrame::NoFrame);
  // The list takes the first focus (the arrow keys walk the runs), so that
  // no key reaches "Empty List" unless the user moves there.
  m_tree->setFocusPolicy(Qt::StrongFocus);
  m_tree->setHeaderHidden(true);
  m_tree->setColumnCount(3);
  m_tree->setSortingEnabled(false);
  // The items column takes what the method and result columns leave, so the
  // list and its scroll bar stay inside the dialog; long paths are elided
  // with the whole path as their tooltip.
  m_tree->setColumnWidth(0, 270);
  m_tree->setColumnWidth(1, 170);
  m_tree->setColumnWidth(2, 70);
  m_tree->header()->setStretchLastSection(false);
  m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A path too long for its column keeps its name: it is shortened in its
  // middle, and the whole path is its tooltip.
  m_tree->setTextElideMode(Qt::ElideMiddle);
  m_tree->setFixedSize(width() - 18 - kTreeRightMargin, 340);
  QFile qss(QStringLiteral("./QSS/logtree.qss"));
  m_tree->setStyleSheet(qss.open(QIODevice::ReadOnly) ? QString::fromUtf8(qss.readAll()) : QString());
}

void CHistoryLogDlg::LoadLogs() {
  // Runs on the loader thread: no widget is touched here.
  m_contents = CHistoryDataBase(m_dbPath).Read();
  m_loaded.store(true);
  SendBusMsg(MSG_HISTORY_LOADED);
}

int CHistoryLogDlg::ReceiveMsg(__MsgData msg) {
  switch (msg.id) {
    case MSG_HISTORY_LOADED:
      // The message names no dialog: only our own loader's news fills us.
      if (!m_filled && m_loaded.load()) {
        if (m_loader.joinable()) m_loader.join();
        m_runCount = static_cast<int>(m_contents.runs.size());
        m_filled = true;
        FillTree();
        m_loading->hide();
      }
      break;
    case MSG_TITLE_CLOSE:
      DestroyNativeWindow();
      break;
    default:
      break;
  }
  return 0;
}

void CHistoryLogDlg::ShowNotice() {
  const std::string text = HistoryStatusText(m_dbPath, m_contents.status);
  if (text.empty()) return;
  m_notice->setText(BreakablePathText(text));
  m_notice->setFixedWidth(m_tree->width());
  FitWrappedLabelHeight(m_notice);
  m_notice->show();
  // The list gives the notice its room, so the dialog keeps its size.
  m_tree->setFixedHeight(std::max(80, m_tree->height() - m_notice->minimumHeight() - m_layout->spacing()));
}

void CHistoryLogDlg::FillTree() {
  ShowNotice();
  // Nothing is deleted from a history that is not sound: a damaged file is
  // kept as it is, and a read-only one cannot change (its buttons say so).
  if (!m_contents.status.Readable()) {
    // Never an empty list in place of a history that could not be read: the
    // list stays empty under the notice, and out of reach.
    m_tree->setEnabled(false);
    m_empty->setEnabled(false);
    return;
  }
  const auto& runs = m_contents.runs;
  if (runs.empty()) {
    m_tree->setColumnWidth(0, 210);
    m_tree->setColumnWidth(1, 230);
    m_tree->setColumnWidth(2, 80);
    auto* none = new QTreeWidgetItem(m_tree);
    none->setText(1, tr("No Erasure Logs"));
    m_empty->setEnabled(false);
    return;
  }
  // A read-only history lists its runs; its buttons say why nothing goes.
  m_empty->setEnabled(true);
  int index = 0;
  // The result column is as wide as the widest result it shows ("Wiped, not
  // formatted"), the items' column takes the rest.
  int resultWidth = m_tree->columnWidth(2);
  const QFontMetrics metrics(m_tree->font());
  for (auto run = runs.rbegin(); run != runs.rend(); ++run, ++index) {
    const QString time = QString::fromStdString(run->first);
    auto* top = new QTreeWidgetItem(m_tree);
    top->setText(0, time);
    m_tree->setItemWidget(top, 2, CreateRowButtons(index, time));
    const std::vector<HistoryHtmlRow> rows = HistoryRowsOf(run->second);
    auto* title = new QTreeWidgetItem(top);
    for (int c = 0; c < 3; ++c) title->setText(c, QString::fromStdString(rows[0][static_cast<size_t>(c)]));
    title->setDisabled(true);
    for (const EraseItem& item : run->second) {
      auto* child = new QTreeWidgetItem(top);
      child->setText(0, QString::fromStdString(item.path));
      child->setText(1, QString::fromLatin1(ErasureMethodName(item.algorithm)));
      child->setText(2, QString::fromLatin1(HistoryResultText(item.result)));
      child->setToolTip(0, PlainToolTip(child->text(0)));
      resultWidth = std::max(resultWidth, metrics.horizontalAdvance(child->text(2)) + 16);
      if (item.reason.empty()) continue;
      // Why it was not erased (or what was not done), on a line of its own
      // below the item, in the whole width of the list.
      const QString reason = QString::fromStdString(item.reason);
      child->setToolTip(2, PlainToolTip(child->text(2) + QStringLiteral(" \u2014 ") + reason));
      auto* why = new QTreeWidgetItem(child);
      why->setText(0, reason);
      why->setToolTip(0, PlainToolTip(reason));
      why->setFirstColumnSpanned(true);
      why->setForeground(0, QColor(0x98, 0x9e, 0xaa));
      child->setExpanded(true);
    }
  }
  m_tree->setColumnWidth(2, resultWidth);
  m_tree->expandItem(m_tree->topLevelItem(0));
}

QWidget* CHistoryLogDlg::CreateRowButtons(int index, const QString& time) {
  auto* pair = new QWidget;
  pair->setFixedHeight(30);
  auto* layout = new QHBoxLayout(pair);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  // The row's small picture buttons show no focus: they take none, so that
  // no key reaches them unseen.
  auto* exportButton = new QPushButton;
  exportButton->setFocusPolicy(Qt::NoFocus);
  exportButton->setFixedSize(16, 16);
  exportButton->setStyleSheet(IconButtonStyle("icon_export.png"));
  exportButton->setProperty("exportbtn", time);
  exportButton->setProperty("operindex", index);
  exportButton->setToolTip(tr("Export erasure history"));
  connect(exportButton, &QPushButton::clicked, this, &CHistoryLogDlg::ExportClicked);
  auto* deleteButton = new QPushButton;
  deleteButton->setFocusPolicy(Qt::NoFocus);
  deleteButton->setFixedSize(16, 16);
  deleteButton->setStyleSheet(IconButtonStyle("icon_delete.png"));
  deleteButton->setProperty("delbtn", time);
  deleteButton->setProperty("operindex", index);
  connect(deleteButton, &QPushButton::clicked, this, &CHistoryLogDlg::DelClicked);
  layout->addWidget(exportButton);
  layout->addWidget(deleteButton);
  return pair;
}

void CHistoryLogDlg::DelClicked() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button) return;
  const QString time = button->property("delbtn").toString();
  const int index = button->property("operindex").toInt();
  // A read-only history is not asked again: nothing would be deleted.
  const HistoryStatus done = m_contents.status.Sound()
                                 ? CHistoryDataBase(m_dbPath).DeleteByTime(time.toStdString().c_str())
                                 : m_contents.status;
  if (!done.Sound()) {
    TellNothingDeleted(done, false);
    return;
  }
  if (QTreeWidgetItem* top = m_tree->topLevelItem(index)) top->setHidden(true);
  --m_runCount;
  if (m_runCount <= 0) m_empty->setEnabled(false);
}

void CHistoryLogDlg::TellNothingDeleted(const HistoryStatus& status, bool all) {
  CMSGDlg box(424, 244, this);
  box.SetWordWrap(true);
  box.InitUI(1, BreakablePathText(HistoryDeleteText(m_dbPath, status, all)), 1, 0);
  box.exec();
}

void CHistoryLogDlg::EmptyClicked() {
  // Asked before the question: the history may be read-only, or damaged
  // since it was read.
  const HistoryStatus now = m_contents.status.Sound() ? CHistoryDataBase(m_dbPath).Check() : m_contents.status;
  if (!now.Sound()) {
    TellNothingDeleted(now, true);
    return;
  }
  {
    // Cancel is the default and has the focus; only a press of OK empties.
    CMSGDlg ask(424, 244, this);
    ask.InitUI(3,
               tr("Delete every run from the erasure history? The record of what was erased cannot be brought "
                  "back."),
               2, 0);
    bool confirmed = false;
    connect(ask.FirstButton(), &QAbstractButton::clicked, &ask, [&confirmed] { confirmed = true; });
    if (ask.exec() != 0 || !confirmed) return;
  }
  const HistoryStatus done = CHistoryDataBase(m_dbPath).DeleteAll();
  if (!done.Sound()) {
    TellNothingDeleted(done, true);
    return;
  }
  m_tree->clear();
  m_runCount = 0;
  m_empty->setEnabled(false);
}

void CHistoryLogDlg::ExportClicked() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button) return;
  const QString time = button->property("exportbtn").toString();
  QFileDialog chooser(CUIPublic::instance()->GetMainWindow(), tr("Export erasure history"),
                      FileDialogFolder() + QStringLiteral("/ErasureHistory(%1).html").arg(time),
                      tr("html files(*.html)"));
  SizeFileDialog(&chooser);
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setDefaultSuffix(QStringLiteral("html"));
  const int answer = chooser.exec();
  RememberFileDialogFolder(chooser.directory().absolutePath());
  const QStringList chosen = chooser.selectedFiles();
  if (answer != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) return;
  QString path = chosen.first();
  // A name typed without the suffix still makes a page the browser opens.
  if (!path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)) path += QStringLiteral(".html");
  // The run as the history holds it: each item with its result and reason.
  const auto run = m_contents.runs.find(time.toStdString());
  if (run == m_contents.runs.end()) return;
  if (!ExportHistoryHtml(path.toStdString(), time.toStdString(), HistoryRowsOf(run->second))) return;
  CMSGDlg box(420, 190);
  box.InitUI(0, QStringLiteral("Export Successful!\n%1").arg(QDir::toNativeSeparators(path)), 1, 0);
  box.exec();
}

void OpenHistoryDialog(QWidget* parent) {
  if (!parent) parent = CUIPublic::instance()->GetMainWindow();
  auto* dialog = new CHistoryLogDlg(parent);
  dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  dialog->InitUI();
  dialog->exec();
  // A finished dialog is not kept: a later title-close or loader message
  // must not reach it.
  dialog->deleteLater();
}
