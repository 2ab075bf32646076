#include "container/control/file_list_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "container/file_list.h"

namespace kv4r::container {

CFileListDlg::CFileListDlg(const std::string& storage_folder, const std::string& player_dir,
                           QWidget* parent)
    : QDialog(parent), launcher_(&launchPlayer) {
  setWindowTitle(kFileListTitle);

  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setSortingEnabled(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  ok_ = new QPushButton("OK", this);
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(324, 366);

  connect(ok_, &QPushButton::clicked, this, [this] {
    if (!selected_.empty()) launch(selected_);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  if (!ensureFolder(storage_folder)) {
    list_->setColumnCount(0);
    list_->setHeaderHidden(true);
    return;
  }
  folder_ = storage_folder;
  player_dir_ = player_dir;

  list_->setHeaderLabels({kFileListColumn});
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  list_->setColumnWidth(0, 300);
  for (const std::string& name : listRecordings(folder_)) {
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(name)}));
  }

  // The selection also follows the keyboard, so OK starts what is highlighted; a selection that
  // is cleared keeps the earlier name, as a press on empty space does.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    if (!items.isEmpty()) selected_ = items.front()->text(0).toStdString();
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    const std::string name = item->text(0).toStdString();
    if (!name.empty()) launch(name);
  });
}

void CFileListDlg::launch(const std::string& name) {
  // A player that cannot be started is not reported: the dialog goes on as after a start.
  if (launcher_) (void)launcher_(player_dir_, folder_, name);
}

}  // namespace kv4r::container
