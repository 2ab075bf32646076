#include "container/control/select_folder_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv4r::container {
namespace {

// "desc|patterns|desc|patterns||" or a bare pattern list; empty for an empty filter.
std::vector<std::pair<QString, QStringList>> parseFilter(const std::string& filter) {
  std::vector<std::pair<QString, QStringList>> types;
  const QStringList parts = QString::fromStdString(filter).split('|');
  if (parts.size() == 1) {
    if (!parts[0].isEmpty()) types.emplace_back(parts[0], parts[0].split(';', Qt::SkipEmptyParts));
    return types;
  }
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;  // the closing "||"
    types.emplace_back(parts[i], parts[i + 1].split(';', Qt::SkipEmptyParts));
  }
  return types;
}

// The folder itself when it exists, else its nearest existing parent; the home folder when the
// text is empty or nothing of it exists.
QString startFolder(const std::string& initial) {
  if (initial.empty()) return QDir::homePath();
  QFileInfo info(QString::fromStdString(initial));
  while (!info.isDir()) {
    const QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath()) return QDir::homePath();
    info = QFileInfo(parent);
  }
  return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

CSelectFolderDialog::CSelectFolderDialog(bool show_files, const std::string& initial_folder,
                                         const std::string& filter, platform::MessageBoxes& boxes,
                                         QWidget* owner)
    : QDialog(owner), boxes_(boxes) {
  setWindowTitle(kSelectFolderTitle);
  if (show_files) filter_ = parseFilter(filter);

  model_ = new QFileSystemModel(this);
  model_->setReadOnly(true);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot |
                    (show_files ? QDir::Files : QDir::Filters()));
  model_->setNameFilterDisables(false);  // hide other files rather than grey them

  up_ = new QToolButton(this);
  up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up_->setToolTip("Up One Level");
  up_->setAutoRaise(true);
  connect(up_, &QToolButton::clicked, this, [this] {
    QDir here(current_);
    if (here.cdUp()) openFolder(here.absolutePath());
  });

  list_ = new QListView(this);
  list_->setModel(model_);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setUniformItemSizes(true);
  list_->installEventFilter(this);
  connect(list_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { openEntry(index); });

  auto* edit_label = new QLabel("Current Folder", this);
  edit_ = new QLineEdit(this);
  edit_label->setBuddy(edit_);
  auto* fields = new QGridLayout;
  fields->addWidget(edit_label, 0, 0);
  fields->addWidget(edit_, 0, 1);
  if (!filter_.empty()) {
    auto* type_label = new QLabel("Files of type:", this);
    types_ = new QComboBox(this);
    type_label->setBuddy(types_);
    for (const auto& [description, patterns] : filter_) types_->addItem(description);
    connect(types_, &QComboBox::currentIndexChanged, this, [this](int type) { useType(type); });
    useType(0);
    fields->addWidget(type_label, 1, 0);
    fields->addWidget(types_, 1, 1);
  }

  select_ = new QPushButton("Select", this);
  select_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  connect(select_, &QPushButton::clicked, this, [this] { (void)select(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(up_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(select_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  resize(480, 360);

  openFolder(startFolder(initial_folder));
  if (!initial_folder.empty()) edit_->setText(QString::fromStdString(initial_folder));
}

FolderChoice CSelectFolderDialog::select() {
  FolderChoice choice = chooseFolder(edit_->text().toStdString(), currentFolder(), boxes_);
  if (choice.accepted) {
    selected_path_ = choice.path;
    accept();
  }
  return choice;
}

void CSelectFolderDialog::openFolder(const QString& folder) {
  current_ = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  model_->setRootPath(current_);
  list_->setRootIndex(model_->index(current_));
  up_->setEnabled(!QDir(current_).isRoot());
  edit_->setText(current_);
}

std::string CSelectFolderDialog::currentFolder() const {
  return current_.toStdString();
}

bool CSelectFolderDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const QModelIndex index = list_->currentIndex();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && index.isValid() &&
        model_->isDir(index)) {
      openEntry(index);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CSelectFolderDialog::openEntry(const QModelIndex& index) {
  if (index.isValid() && model_->isDir(index)) openFolder(model_->filePath(index));
}

void CSelectFolderDialog::useType(int type) {
  if (type < 0 || static_cast<std::size_t>(type) >= filter_.size()) return;
  model_->setNameFilters(filter_[static_cast<std::size_t>(type)].second);
}

}  // namespace kv4r::container
