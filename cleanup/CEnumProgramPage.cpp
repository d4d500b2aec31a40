#include "cleanup/CEnumProgramPage.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <cstdint>
#include <cstring>

#include "cleanup/CAppEnum.h"
#include "libs/tlmqt/CBPNotifyCentor.h"
#include "libs/tlmqt/CBPQtLabel.h"
#include "shell/CBottomWidget.h"
#include "shell/CHeaderView.h"
#include "cleanup/CReadyUninstallDlg.h"
#include "shell/CSearchEdit.h"
#include "shell/CTitleBtn.h"
#include "shell/CUIPublic.h"
#include "shell/FolderSize.h"
#include "include/MsgDefine.h"
#include "cleanup/ProgramIcon.h"
#include "shell/UiHelpers.h"

namespace {

const char kCheckIndex[] = "checkindex";
const char kUninstallIndex[] = "uninstallindex";
const char kInstallerImage[] = "./Resources/Installer.png";

// The name cell's children, in the order they are made.
enum NameCellChild { kCellLayout = 0, kCheckBox = 1, kIconLabel = 2, kNameLabel = 3, kPublisherLabel = 4 };

// The int payload of a message; `fallback` when it has none.
int32_t IntPayload(const __MsgData& msg, int32_t fallback) {
  if (!msg.data || msg.size < sizeof(int32_t)) return fallback;
  int32_t value = 0;
  std::memcpy(&value, msg.data, sizeof value);
  return value;
}

QString ReadStyleSheet(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

CEnumProgramPage::CEnumProgramPage(int pageId)
    : QVBoxLayout(), CRightContentBase(pageId), CBPMsgReceiver(CBPNotifyCentor::instance(), 0) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  for (uint id : {MSG_PROGRAM_LIST_LOADED, MSG_UNINSTALL_FINISHED, MSG_PROGRAM_SIZES_DONE, MSG_PROGRAM_LIST_REFRESHED,
                  MSG_APP_CLOSING, MSG_HEADER_CHECK_TOGGLED})
    RegisterMsg(id);
  InitUI();
}

CEnumProgramPage::~CEnumProgramPage() {
  StopWorkers();
}

// --- building ------------------------------------------------------------------------------

void CEnumProgramPage::InitUI() {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(10, 2, 0, 0);
  m_introLabel = new CBPQtLabel(tr("Uninstall unnecessary programs to save more disk space."));
  SetWidgetFont(m_introLabel, 15);
  SetWidgetTextColor(m_introLabel, QColor(121, 129, 146));
  m_introLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  box->addWidget(m_introLabel);
  box->addItem(new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
  auto* views = new QHBoxLayout;
  m_loadingView = CreateLoadingView();
  m_listView = CreateListView();
  m_listView->hide();
  views->addWidget(m_loadingView, 0, Qt::AlignTop);
  views->addWidget(m_listView);
  box->addLayout(views);
  addLayout(box);
}

QWidget* CEnumProgramPage::CreateLoadingView() {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 50);
  auto* spinner = new QLabel;
  auto* movie = new QMovie(QStringLiteral("./Resources/Programloading.gif"), QByteArray(), spinner);
  spinner->setMovie(movie);
  movie->start();
  row->addWidget(spinner, 0, Qt::AlignRight | Qt::AlignTop);
  auto* text = new QLabel(tr("Loading..."));
  SetWidgetFont(text, 12);
  SetWidgetTextColor(text, QColor(121, 129, 146));
  row->addWidget(text, 0, Qt::AlignLeft | Qt::AlignTop);
  column->addLayout(row);
  column->addItem(new QSpacerItem(0, 200, QSizePolicy::Preferred, QSizePolicy::Fixed));
  return view;
}

QWidget* CEnumProgramPage::CreateListView() {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  auto* top = new QHBoxLayout;
  m_searchBox = new CSearchEdit;
  connect(m_searchBox->GetLineEdit(), &QLineEdit::textChanged, this, &CEnumProgramPage::searchTextChanged);
  top->addWidget(m_searchBox, 1, Qt::AlignLeft);
  m_refreshButton = CreateRefreshButton();
  connect(m_refreshButton, &CTitleBtn::clicked, this, &CEnumProgramPage::RefreshClicked);
  m_refreshButton->hide();
  top->addWidget(m_refreshButton, 0, Qt::AlignRight);
  top->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
  column->addLayout(top);
  m_tree = CreateTree();
  column->addWidget(m_tree, 0, Qt::AlignLeft);
  m_footer = new CBottomWidget;
  m_footer->InitUI();
  connect(m_footer->GetButton(), &QPushButton::clicked, this, &CEnumProgramPage::UninstallAllClicked);
  column->addWidget(m_footer);
  m_programs = CUIPublic::instance()->GetProgramList();
  m_icons.assign(m_programs.size(), QPixmap());
  ShowPrograms();
  return view;
}

CTitleBtn* CEnumProgramPage::CreateRefreshButton() {
  auto* button = new CTitleBtn;
  button->setFocusPolicy(Qt::NoFocus);
  const QIcon icon = MakeStateIcon(
      {QStringLiteral("./Resources/refresh_normal.png"), QStringLiteral("./Resources/refresh_hover.png"),
       QStringLiteral("./Resources/refresh_press.png"), QStringLiteral("./Resources/refresh_disable.png")});
  button->setIcon(icon);
  button->setIconSize(GetIconActualSize(icon));
  button->setToolTip(tr("Refresh"));
  return button;
}

QTreeWidget* CEnumProgramPage::CreateTree() {
  auto* tree = new QTreeWidget;
  tree->setObjectName(QStringLiteral("Special"));
  tree->setFrameShape(QFrame::NoFrame);
  tree->setFocusPolicy(Qt::NoFocus);
  tree->setIndentation(0);
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::NoSelection);
  tree->setStyleSheet(QStringLiteral("QTreeWidget{background-image:url(\"./Resources/TreeBk.png\")}"));
  m_header = new CHeaderView(Qt::Horizontal, nullptr, true);
  tree->setHeader(m_header);
  m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_header->setStretchLastSection(true);
  m_header->setSectionsClickable(true);
  m_header->setStyleSheet(
      QStringLiteral("QHeaderView::section{border-image: url(\"./Resources/TreeBk.png\"); height:25px;}"
                     // The select-all box stands before the name.
                     "QHeaderView::section:first{padding-left:34px;}"));
  tree->verticalScrollBar()->setStyleSheet(ReadStyleSheet(QStringLiteral("./QSS/vscrollbar.qss")));
  tree->horizontalScrollBar()->setStyleSheet(ReadStyleSheet(QStringLiteral("./QSS/hscrollbar.qss")));
  tree->setFixedWidth(620);
  // The columns fit the width: no sideways scrolling.
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree->setColumnCount(6);
  tree->setColumnHidden(kNameKey, true);
  tree->setColumnHidden(kSizeKey, true);
  tree->setSortingEnabled(true);
  m_header->setSortIndicatorShown(false);
  tree->sortByColumn(kNameKey, Qt::AscendingOrder);
  tree->setColumnWidth(kName, 340);
  tree->setColumnWidth(kSize, 90);
  tree->setColumnWidth(kVersion, 90);
  connect(m_header, &QHeaderView::sectionClicked, this, &CEnumProgramPage::sectionClickedSlot);
  return tree;
}

QWidget* CEnumProgramPage::CreateNameCell(const InstalledApp& app, int index) {
  auto* cell = new QWidget;
  cell->setFixedHeight(50);
  auto* row = new QHBoxLayout(cell);  // child 0
  row->setContentsMargins(38, 0, 0, 0);
  row->setAlignment(Qt::AlignLeft);
  auto* check = new QCheckBox;  // child 1
  check->setProperty(kCheckIndex, index);
  connect(check, &QCheckBox::clicked, this, &CEnumProgramPage::CheckSize);
  row->addWidget(check);
  auto* icon = new QLabel;  // child 2
  icon->setFixedSize(kIconSize, kIconSize);
  icon->setPixmap(ProgramIcon(index));
  row->addWidget(icon);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(0);
  auto* name = new CBPQtLabel(app.name, cell);  // child 3
  name->setTextFormat(Qt::PlainText);
  SetWidgetFont(name, 12);
  name->setStyleSheet(QStringLiteral("color:#333333;"));
  auto* publisher = new CBPQtLabel(app.publisher, cell);  // child 4
  publisher->setTextFormat(Qt::PlainText);
  SetWidgetFont(publisher, 11);
  publisher->setAlignment(Qt::AlignTop);
  publisher->setStyleSheet(QStringLiteral("color:#798192;"));
  labels->addWidget(name);
  labels->addWidget(publisher);
  row->addLayout(labels);
  return cell;
}

QWidget* CEnumProgramPage::CreateOperationCell(int index) {
  auto* cell = new QWidget;
  cell->setFixedHeight(50);
  auto* column = new QVBoxLayout(cell);
  column->setSpacing(5);
  auto* trash = new QPushButton;
  trash->setFixedSize(16, 16);
  trash->setStyleSheet(
      QStringLiteral("QPushButton{border-image: url(./Resources/icon_trash.png);}"
                     "QPushButton:hover{border-image: url(./Resources/icon_trash_hover.png);}"
                     "QPushButton:pressed{border-image: url(./Resources/icon_trash_press.png);}"));
  trash->setProperty(kUninstallIndex, index);
  trash->setToolTip(tr("Uninstall"));
  connect(trash, &QPushButton::clicked, this, &CEnumProgramPage::UninstallClicked);
  column->addWidget(trash);
  return cell;
}

QPixmap CEnumProgramPage::ProgramIcon(int index) const {
  if (index >= 0 && static_cast<size_t>(index) < m_icons.size() && !m_icons[index].isNull()) return m_icons[index];
  return QIcon(QString::fromLatin1(kInstallerImage)).pixmap(kIconSize, kIconSize);
}

void CEnumProgramPage::SetHeaderLabels(int count) {
  m_tree->setHeaderLabels({tr("Program Name Order"), tr("Program Name (%1 programs)").arg(count), tr("Size"),
                           tr("Version"), tr("Operation"), tr("Size Order")});
}

void CEnumProgramPage::ShowPrograms() {
  // A new list: sizes still being measured for the old one are not wanted.
  StopSizeWorker();
  ++m_generation;
  m_programCount = static_cast<int>(m_programs.size());
  SetHeaderLabels(m_programCount);
  AddProgramItems();
  m_selectedCount = 0;
  m_selectedSize = 0;
  StartSizeWorker();
}

void CEnumProgramPage::AddProgramItems() {
  m_tree->clear();
  m_rows.assign(m_programs.size(), nullptr);
  m_tree->setSortingEnabled(false);
  for (size_t i = 0; i < m_programs.size(); ++i) {
    const InstalledApp& app = m_programs[i];
    const int index = static_cast<int>(i);
    auto* item = new QTreeWidgetItem;
    item->setText(kNameKey, app.name);
    item->setData(kName, Qt::UserRole, index);
    item->setText(kSize, FormatSizeText(static_cast<quint64>(app.size)));
    item->setText(kVersion, app.version.isEmpty() ? QStringLiteral("-") : app.version);
    item->setData(kSizeKey, Qt::DisplayRole, app.size);
    m_tree->addTopLevelItem(item);
    m_tree->setItemWidget(item, kName, CreateNameCell(app, index));
    m_tree->setItemWidget(item, kOperation, CreateOperationCell(index));
    m_rows[i] = item;
  }
  // Sorted again by the key shown last.
  m_tree->setSortingEnabled(true);
}

QTreeWidgetItem* CEnumProgramPage::Row(int position) const {
  return m_tree->topLevelItem(position);
}

QWidget* CEnumProgramPage::NameCellChild(QTreeWidgetItem* row, int child) const {
  if (!row || row->treeWidget() != m_tree) return nullptr;
  QWidget* cell = m_tree->itemWidget(row, kName);
  if (!cell || cell->children().size() <= child) return nullptr;
  return qobject_cast<QWidget*>(cell->children().at(child));
}

QCheckBox* CEnumProgramPage::RowCheckBox(QTreeWidgetItem* row) const {
  return qobject_cast<QCheckBox*>(NameCellChild(row, kCheckBox));
}

QLabel* CEnumProgramPage::RowIcon(QTreeWidgetItem* row) const {
  return qobject_cast<QLabel*>(NameCellChild(row, kIconLabel));
}

CBPQtLabel* CEnumProgramPage::RowName(QTreeWidgetItem* row) const {
  return qobject_cast<CBPQtLabel*>(NameCellChild(row, kNameLabel));
}

CBPQtLabel* CEnumProgramPage::RowPublisher(QTreeWidgetItem* row) const {
  return qobject_cast<CBPQtLabel*>(NameCellChild(row, kPublisherLabel));
}

QPushButton* CEnumProgramPage::RowTrashButton(QTreeWidgetItem* row) const {
  if (!row || row->treeWidget() != m_tree) return nullptr;
  QWidget* cell = m_tree->itemWidget(row, kOperation);
  return cell ? cell->findChild<QPushButton*>() : nullptr;
}

// --- loading -------------------------------------------------------------------------------

void CEnumProgramPage::Activate(int, int) {
  if (!m_activated) {
    m_activated = 1;
    RefreshClicked();
    return;
  }
  // A list still being replaced is not shown half made.
  if (m_loading) return;
  m_loadingView->hide();
  m_listView->show();
}

void CEnumProgramPage::RefreshClicked() {
  m_loadingView->show();
  m_listView->hide();
  m_searchBox->GetLineEdit()->setText(QString());
  m_footer->SetText(QString());
  m_refreshButton->hide();
  // The list on show is given up: its sizes still to come are not wanted.
  StopSizeWorker();
  ++m_generation;
  m_loading = true;
  StartEnumeration();
}

void CEnumProgramPage::StartEnumeration() {
  if (m_enumThread.joinable()) {
    // One enumeration at a time; its list would be older than the one asked for.
    m_reloadPending = true;
    return;
  }
  CUIPublic* ui = CUIPublic::instance();
  if (!ui->GetAppEnum()) {
    // The shared enumerator lives as long as the process; the page never
    // deletes it.
    ui->SetAppEnum(new CAppEnum);
  }
  // The worker enumerates through a copy: it shares nothing with the GUI thread.
  CAppEnum enumerator = *ui->GetAppEnum();
  const QString theme = QIcon::themeName();
  m_enumThread = std::thread([this, enumerator, theme] {
    EnumResult result = EnumPrograms(enumerator, theme);
    QMetaObject::invokeMethod(
        this, [this, result]() mutable { TakeEnumResult(std::move(result)); }, Qt::QueuedConnection);
  });
}

CEnumProgramPage::EnumResult CEnumProgramPage::EnumPrograms(CAppEnum enumerator, QString theme) {
  EnumResult result;
  enumerator.Enum();
  result.programs = enumerator.GetApps();
  LoadIcons(&result, enumerator.Database().Root(), theme);
  return result;
}

void CEnumProgramPage::LoadIcons(EnumResult* result, const QString& packageRoot, const QString& theme) {
  const IconSearch search = ProgramIconSearch(packageRoot, theme);
  result->icons.clear();
  for (const InstalledApp& app : result->programs)
    result->icons.push_back(LoadProgramIcon(app.iconPath, kIconSize, search));
}

void CEnumProgramPage::TakeEnumResult(EnumResult result) {
  if (m_enumThread.joinable()) m_enumThread.join();
  if (m_reloadPending) {
    m_reloadPending = false;
    StartEnumeration();
    return;
  }
  ReplacePrograms(std::move(result.programs), result.icons);
  m_loading = false;
  SendBusMsg(MSG_PROGRAM_LIST_REFRESHED, int32_t{0});
}

void CEnumProgramPage::ReplacePrograms(std::vector<InstalledApp> programs, const std::vector<QImage>& icons) {
  StopSizeWorker();
  ++m_generation;
  m_programs = std::move(programs);
  m_icons.assign(m_programs.size(), QPixmap());
  for (size_t i = 0; i < m_icons.size() && i < icons.size(); ++i)
    if (!icons[i].isNull()) m_icons[i] = QPixmap::fromImage(icons[i]);
}

void CEnumProgramPage::EnumAllPrograms() {
  if (m_allThread.joinable()) m_allThread.join();
  m_allThread = std::thread([this] {
    CAppEnum enumerator;
    enumerator.Enum();
    enumerator.EnumWinApps();
    std::vector<InstalledApp> programs = enumerator.GetApps();
    QMetaObject::invokeMethod(
        this, [this, programs]() mutable { TakeAllPrograms(std::move(programs)); }, Qt::QueuedConnection);
  });
}

void CEnumProgramPage::TakeAllPrograms(std::vector<InstalledApp> programs) {
  if (m_allThread.joinable()) m_allThread.join();
  CUIPublic::instance()->SetProgramList(programs);
  ReplacePrograms(std::move(programs), {});
  SendBusMsg(MSG_PROGRAM_LIST_LOADED);
}

// --- sizes ---------------------------------------------------------------------------------

void CEnumProgramPage::StartSizeWorker() {
  // Only rows without a size are measured, from their own install folder.
  std::vector<SizeJob> jobs;
  for (size_t i = 0; i < m_programs.size(); ++i) {
    const InstalledApp& app = m_programs[i];
    if (app.size == 0 && !app.isStoreApp && QDir::isAbsolutePath(app.installLocation))
      jobs.push_back({static_cast<int>(i), app.installLocation});
  }
  m_sizesDone = false;
  m_stopSizes = std::make_shared<std::atomic<bool>>(false);
  m_sizeThread = std::thread(&CEnumProgramPage::ComputeSizes, this, m_generation, std::move(jobs), m_stopSizes);
}

void CEnumProgramPage::StopSizeWorker() {
  if (m_stopSizes) m_stopSizes->store(true);
  if (m_sizeThread.joinable()) m_sizeThread.join();
}

void CEnumProgramPage::ComputeSizes(CEnumProgramPage* page, int generation, std::vector<SizeJob> jobs,
                                    std::shared_ptr<std::atomic<bool>> stop) {
  for (const SizeJob& job : jobs) {
    if (stop->load()) return;
    const qint64 size = static_cast<qint64>(GetFolderSize(job.folder, true, stop.get()));
    if (stop->load()) return;
    const int index = job.index;
    QMetaObject::invokeMethod(
        page, [page, generation, index, size] { page->ApplySize(generation, index, size); }, Qt::QueuedConnection);
  }
  QMetaObject::invokeMethod(
      page, [page, generation] { page->SizesDone(generation); }, Qt::QueuedConnection);
}

void CEnumProgramPage::ApplySize(int generation, int index, qint64 size) {
  if (generation != m_generation || index < 0 || static_cast<size_t>(index) >= m_programs.size()) return;
  m_programs[index].size = size;
  QTreeWidgetItem* item = m_rows[index];
  if (!item) return;
  item->setText(kSize, FormatSizeText(static_cast<quint64>(size)));
  item->setData(kSizeKey, Qt::DisplayRole, size);
  QCheckBox* check = RowCheckBox(item);
  if (check && check->isChecked()) UpdateSummary();
}

void CEnumProgramPage::SizesDone(int generation) {
  if (generation != m_generation) return;
  if (m_sizeThread.joinable()) m_sizeThread.join();
  m_sizesDone = true;
  SendBusMsg(MSG_PROGRAM_SIZES_DONE, int32_t{0});
}

void CEnumProgramPage::StopWorkers() {
  StopSizeWorker();
  if (m_enumThread.joinable()) m_enumThread.join();
  if (m_allThread.joinable()) m_allThread.join();
}

// --- bus -----------------------------------------------------------------------------------

int CEnumProgramPage::ReceiveMsg(__MsgData msg) {
  switch (msg.id) {
    case MSG_PROGRAM_LIST_LOADED:
      m_tree->clear();
      ShowPrograms();
      break;
    case MSG_SEARCH_PROGRAMS:
      if (msg.data && msg.size == sizeof(QString)) SearchText(*static_cast<const QString*>(msg.data));
      break;
    case MSG_UNINSTALL_FINISHED:
      if (IntPayload(msg, -1) == 0) RefreshClicked();
      break;
    case MSG_PROGRAM_LIST_REFRESHED:
      if (IntPayload(msg, -1) == 0) {
        m_loadingView->hide();
        m_listView->show();
        m_tree->clear();
        ShowPrograms();
      }
      break;
    case MSG_PROGRAM_SIZES_DONE:
      if (IntPayload(msg, -1) == 0 && !m_loading) m_refreshButton->show();
      break;
    case MSG_HEADER_CHECK_TOGGLED:
      // Only a header on show can have been clicked: another page's is not ours.
      if (m_listView->isVisible() && msg.data && msg.size >= sizeof(int32_t)) UpdateSelection(IntPayload(msg, 0) == 2);
      break;
    case MSG_APP_CLOSING:
      StopWorkers();
      break;
    default:
      break;
  }
  return 0;
}

// --- selection, search, sorting ------------------------------------------------------------

void CEnumProgramPage::UpdateSummary() {
  int count = 0;
  qint64 total = 0;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_tree->topLevelItem(i);
    QCheckBox* check = RowCheckBox(item);
    if (item->isHidden() || !check || !check->isChecked()) continue;
    const int index = item->data(kName, Qt::UserRole).toInt();
    ++count;
    total += m_programs.at(index).size;
  }
  m_selectedCount = count;
  m_selectedSize = total;
  m_footer->SetText(
      count == 0
          ? QString()
          : tr("%1 program(s) selected. Total size: %2").arg(count).arg(FormatSizeText(static_cast<quint64>(total))));
}

void CEnumProgramPage::CheckSize() {
  if (!qobject_cast<QCheckBox*>(sender())) return;
  UpdateSummary();
}

void CEnumProgramPage::UpdateSelection(bool checkAll) {
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_tree->topLevelItem(i);
    if (QCheckBox* check = RowCheckBox(item)) check->setChecked(checkAll && !item->isHidden());
  }
  UpdateSummary();
}

void CEnumProgramPage::searchTextChanged(const QString& text) {
  m_footer->SetText(QString());
  UpdateSelection(false);
  SearchText(text);
}

void CEnumProgramPage::SearchText(QString text) {
  int visible = 0;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_tree->topLevelItem(i);
    const InstalledApp& app = m_programs.at(item->data(kName, Qt::UserRole).toInt());
    const bool shown =
        app.name.contains(text, Qt::CaseInsensitive) || app.publisher.contains(text, Qt::CaseInsensitive);
    item->setHidden(!shown);
    visible += shown;
  }
  SetHeaderLabels(visible);
}

void CEnumProgramPage::sectionClickedSlot(int section) {
  int column = -1;
  if (section == kName) column = kNameKey;
  if (section == kSize) column = kSizeKey;
  if (column < 0) return;
  m_tree->sortByColumn(column, m_sortOrder == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
  m_sortOrder = 1 - m_sortOrder;
}

void CEnumProgramPage::TreeitemClicked(QTreeWidgetItem* item, int column) {
  if (!item || column != 0) return;
  item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// --- uninstall -----------------------------------------------------------------------------

bool CEnumProgramPage::IsOwnEntry(const InstalledApp& app, const QString& nameKey) const {
  if (app.selfFlag == 1) return true;
  QWidget* window = CUIPublic::instance()->GetMainWindow();
  const QString title = window ? window->windowTitle() : QString();
  return !title.isEmpty() && nameKey.contains(title, Qt::CaseSensitive);
}

void CEnumProgramPage::UninstallAllClicked() {
  m_chosenPrograms.clear();
  bool haveOwn = false;
  InstalledApp own;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_tree->topLevelItem(i);
    QCheckBox* check = RowCheckBox(item);
    if (item->isHidden() || !check || !check->isChecked()) continue;
    const InstalledApp& app = m_programs.at(item->data(kName, Qt::UserRole).toInt());
    if (IsOwnEntry(app, item->text(kNameKey))) {
      // The program's own entry goes last, once: it ends the program.
      own = app;
      haveOwn = true;
    } else {
      m_chosenPrograms.push_back(app);
    }
  }
  if (haveOwn) {
    own.selfFlag = 1;
    m_chosenPrograms.push_back(own);
  }
  if (m_chosenPrograms.empty()) return;
  qint64 total = 0;
  for (const InstalledApp& app : m_chosenPrograms) total += app.size;
  CUIPublic::instance()->SetUninstallSize(total);
  OpenWizard(m_chosenPrograms);
}

void CEnumProgramPage::UninstallClicked() {
  QObject* button = sender();
  if (!button) return;
  bool ok = false;
  const int index = button->property(kUninstallIndex).toInt(&ok);
  if (!ok || index < 0 || static_cast<size_t>(index) >= m_programs.size()) return;
  m_chosenIndex = index;
  InstalledApp app = m_programs[index];
  if (IsOwnEntry(app, app.name)) app.selfFlag = 1;
  CUIPublic::instance()->SetUninstallSize(app.size);
  OpenWizard({app});
}

void CEnumProgramPage::OpenWizard(const std::vector<InstalledApp>& programs) {
  QPointer<CReadyUninstallDlg> wizard = new CReadyUninstallDlg(CUIPublic::instance()->GetMainWindow());
  wizard->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  wizard->SetPrograms(programs, 0);
  wizard->InitUI();
  wizard->exec();
  delete wizard.data();
}

void CEnumProgramPage::RemoveUninstalledRows(bool single) {
  auto takeRow = [this](int position) {
    QTreeWidgetItem* item = m_tree->takeTopLevelItem(position);
    const int index = item->data(kName, Qt::UserRole).toInt();
    if (index >= 0 && static_cast<size_t>(index) < m_rows.size()) m_rows[index] = nullptr;
    delete item;
  };
  if (single) {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
      if (m_tree->topLevelItem(i)->data(kName, Qt::UserRole).toInt() == m_chosenIndex) {
        takeRow(i);
        --m_programCount;
        break;
      }
    }
  } else {
    for (const InstalledApp& app : m_chosenPrograms) {
      for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        CBPQtLabel* name = RowName(m_tree->topLevelItem(i));
        if (name && name->text() == app.name) {
          takeRow(i);
          break;
        }
      }
    }
    m_programCount -= static_cast<int>(m_chosenPrograms.size());
  }
  SetHeaderLabels(m_programCount);
  UpdateSelection(false);
}

QWidget* CreateEnumProgramPage(int pageId, QWidget* parent) {
  auto* host = new QWidget(parent);
  host->setLayout(new CEnumProgramPage(pageId));
  return host;
}
