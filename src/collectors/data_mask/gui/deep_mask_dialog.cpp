#include "collectors/data_mask/gui/deep_mask_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <random>

#include "collectors/data_mask/deep_mask.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

// The order is shared: entry t belongs to tab t and to the bond, fund and stock spin boxes in
// turn. The same words serve as keys of fake_num_map and as the text searched for in subject
// names, so a change here affects stored settings too.
const char* const keywords[] = {"债券投资", "基金投资", "股票投资"};

// Reads a count stored as text. A missing key, text without a leading number and a value too large
// for int all give 0; "12a" gives 12, because stoi stops at the first character that is not a
// digit.
int count_of(const Map& map, const char* keyword)
{
    auto it = map.find(keyword);
    if (it == map.end()) return 0;
    try {
        return std::stoi(it->second);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// --- products ---------------------------------------------------------------------------

int ProductModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(products.size());
}
int ProductModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ProductModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return section == 0 ? QStringLiteral("名称") : QString();
}

Qt::ItemFlags ProductModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant ProductModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const FakeProduct& p = *products[static_cast<size_t>(index.row())];
    // Column 0 is the name and column 1 the original symbol, whose header stays blank. setData
    // uses the same split, so the two must change together.
    return QString::fromStdString(index.column() == 0 ? p.name : p.original_symbol);
}

bool ProductModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount()) return false;
    // The edit goes into the shared FakeProduct itself, so every list holding this pointer sees
    // it. The caller's row is unaffected because ControlDeepMask cloned its products.
    FakeProduct& p = *products[static_cast<size_t>(index.row())];
    (index.column() == 0 ? p.name : p.original_symbol) = value.toString().toStdString();
    emit dataChanged(index, index);
    return true;
}

void ProductModel::reset(std::vector<std::shared_ptr<FakeProduct>> list)
{
    beginResetModel();
    products = std::move(list);
    endResetModel();
}

void ProductModel::fake_product(const std::string& name, int number)
{
    // An existing list is kept as it is, including names and symbols edited by hand; a new number
    // then has no effect on it. The check on number also protects the random range below, which
    // needs an upper bound of at least 1.
    if (!products.empty() || number <= 0) return;
    std::random_device rd;
    // Both ends are included, so each product can be drawn and exactly one is.
    const int genuine = std::uniform_int_distribution<int>(1, number)(rd);
    std::vector<std::shared_ptr<FakeProduct>> list;
    for (int i = 1; i <= number; ++i) {
        auto p = std::make_shared<FakeProduct>();
        // For name "A" and number 3 the products are A-1, A-2 and A-3; if 2 was drawn, A-2 gets
        // "*" as its original symbol and the others get an empty one.
        p->name = format("{}-{}", name, i);
        p->original_symbol = i == genuine ? "*" : "";
        list.push_back(std::move(p));
    }
    // The finished list goes in with one reset, so views never show it half filled.
    reset(std::move(list));
}

// --- dates ------------------------------------------------------------------------------

int FakeDateModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(dates.size());
}
int FakeDateModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant FakeDateModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return QStringLiteral("日期");
}

Qt::ItemFlags FakeDateModel::flags(const QModelIndex& index) const
{
    // Dates can be selected but not edited, since they are the keys of a product's map.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant FakeDateModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(dates[static_cast<size_t>(index.row())].first);
}

// Walks the map backwards, so the greatest key comes first: "20240102" stands above "20240101". A
// null map, passed when there is no valid product row, leaves the list empty.
void FakeDateModel::reset(const std::map<std::string, AssetMap>* map)
{
    beginResetModel();
    dates.clear();
    if (map)
        for (auto it = map->rbegin(); it != map->rend(); ++it) dates.emplace_back(it->first, it->second);
    endResetModel();
}

// --- pairs ------------------------------------------------------------------------------

int ModelFakeMap::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(pairs.size());
}
int ModelFakeMap::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant ModelFakeMap::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    static const char* const titles[] = {"原始代码", "原始名称", "目标代码", "目标名称"};
    return section >= 0 && section < 4 ? QString::fromUtf8(titles[section]) : QVariant();
}

Qt::ItemFlags ModelFakeMap::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant ModelFakeMap::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    // Each pair runs from the original asset to its replacement: columns 0 and 1 come from the
    // first, 2 and 3 from the second, matching the header titles.
    const auto& [from, to] = pairs[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case 0: return QString::fromStdString(from.asset_code);
    case 1: return QString::fromStdString(from.asset_name);
    case 2: return QString::fromStdString(to.asset_code);
    case 3: return QString::fromStdString(to.asset_name);
    default: return {};
    }
}

void ModelFakeMap::reset(std::vector<std::pair<Asset, Asset>> list)
{
    beginResetModel();
    pairs = std::move(list);
    endResetModel();
}

TabFakeSecurity::TabFakeSecurity(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    tblFakeMap = new QTableView(this);
    tblFakeMap->setObjectName(QStringLiteral("tblFakeMap"));
    tblFakeMap->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    model = new ModelFakeMap(this);
    tblFakeMap->setModel(model);
    lyt->addWidget(tblFakeMap);
}

// --- the dialog -------------------------------------------------------------------------

ViewDeepMask::ViewDeepMask(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("深度脱敏"));
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);

    auto* left = new QVBoxLayout;
    auto* grid = new QGridLayout;
    lblName = new QLabel(QStringLiteral("模拟名称"), this);
    lblName->setObjectName(QStringLiteral("lblName"));
    lnEdtName = new QLineEdit(this);
    lnEdtName->setObjectName(QStringLiteral("lnEdtName"));
    lblFakeNum = new QLabel(QStringLiteral("模拟产品数"), this);
    lblFakeNum->setObjectName(QStringLiteral("lblFakeNum"));
    // The minimum is set before the value. The maximum stays at Qt's default of 99, and setValue
    // clamps anything above it.
    auto spin = [this](const char* name, int value, int minimum) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QString::fromLatin1(name));
        s->setMinimum(minimum);
        s->setValue(value);
        s->setMaximumWidth(50);
        return s;
    };
    // The minimum of 1 means fake_product gets a usable number from this box; the counts per kind
    // below may be 0.
    spnBxFakeNum = spin("spnBxFakeNum", 5, 1);
    grpBxFakeCount = new QGroupBox(QStringLiteral("混淆数量"), this);
    auto* counts = new QGridLayout(grpBxFakeCount);
    // The box was created as a child of the dialog, so it is moved into the group box along with
    // its label.
    auto count_row = [&](const char* label_name, const char* text, QSpinBox* box, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), grpBxFakeCount);
        l->setObjectName(QString::fromLatin1(label_name));
        box->setParent(grpBxFakeCount);
        counts->addWidget(l, row, 0);
        counts->addWidget(box, row, 1);
    };
    spnBxFakeNumBond = spin("spnBxFakeNumBond", 3, 0);
    spnBxFakeNumFund = spin("spnBxFakeNumFund", 2, 0);
    spnBxFakeNumStock = spin("spnBxFakeNumStock", 0, 0);
    count_row("lblFakeNumBond", "债券", spnBxFakeNumBond, 0);
    count_row("lblFakeNumFund", "基金", spnBxFakeNumFund, 1);
    count_row("lblFakeNumStock", "股票", spnBxFakeNumStock, 2);
    pshBtnFake = new QPushButton(QStringLiteral("模拟"), this);
    pshBtnFake->setObjectName(QStringLiteral("pshBtnFake"));
    pshBtnFake->setFixedHeight(80);
    grid->addWidget(lblName, 0, 0);
    grid->addWidget(lnEdtName, 0, 1);
    grid->addWidget(lblFakeNum, 1, 0);
    grid->addWidget(spnBxFakeNum, 1, 1);
    grid->addWidget(grpBxFakeCount, 2, 0);
    grid->addWidget(pshBtnFake, 2, 1);
    left->addLayout(grid);
    tbVwProducts = new QTableView(this);
    tbVwProducts->setObjectName(QStringLiteral("tbVwProducts"));
    tbVwProducts->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    product_model = new ProductModel(this);
    tbVwProducts->setModel(product_model);
    left->addWidget(tbVwProducts);
    columns->addLayout(left, 3);

    lstVvDate = new QListView(this);
    lstVvDate->setObjectName(QStringLiteral("lstVvDate"));
    date_model = new FakeDateModel(this);
    lstVvDate->setModel(date_model);
    columns->addWidget(lstVvDate, 1);

    tabFakeSecurity = new QTabWidget(this);
    tabFakeSecurity->setObjectName(QStringLiteral("tabFakeSecurity"));
    // Tabs are created in the order of keywords, because show_fake_date uses one index for both.
    for (const char* title : {"债券", "基金", "股票"}) {
        auto* tab = new TabFakeSecurity(tabFakeSecurity);
        tabFakeSecurity->addTab(tab, QString::fromUtf8(title));
        fake_tabs.push_back(tab);
    }
    columns->addWidget(tabFakeSecurity, 6);

    btnBoxOKCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    btnBoxOKCancel->setObjectName(QStringLiteral("btnBoxOKCancel"));
    outer->addWidget(btnBoxOKCancel);
    connect(btnBoxOKCancel, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(btnBoxOKCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(pshBtnFake, &QPushButton::clicked, this, &ViewDeepMask::prepare_fake);
    // The selection model exists only once setModel has run, so this connection has to come after
    // it. With no current row the slot receives -1, which empties the dates and pairs.
    connect(tbVwProducts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_fake_map(current.row()); });
    connect(product_model, &QAbstractItemModel::modelReset, this, [this] {
        // the selection model of a reset model: watch it again
        connect(
            tbVwProducts->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_fake_map(current.row()); }, Qt::UniqueConnection);
    });
    connect(lstVvDate->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_fake_date(current.row()); });
    resize(1000, 520);
}

// Fills the widgets from a row. Without deep-mask settings the spin boxes keep their initial 5, 3,
// 2 and 0, and the output file keyword is offered as the name.
void ViewDeepMask::unpack_condition(const ConditionDataMask& row)
{
    if (const auto& s = row.deep_mask) {
        lnEdtName->setText(QString::fromStdString(s->name));
        spnBxFakeNum->setValue(s->fake_num);
        spnBxFakeNumBond->setValue(count_of(s->fake_num_map, keywords[0]));
        spnBxFakeNumFund->setValue(count_of(s->fake_num_map, keywords[1]));
        spnBxFakeNumStock->setValue(count_of(s->fake_num_map, keywords[2]));
        // The maps are loaded before the list is shown, because select_first_product reads them
        // right afterwards.
        for (const auto& p : s->fake_products) p->load_fake_asset_map();
        product_model->reset(s->fake_products);
    } else {
        lnEdtName->setText(QString::fromStdString(row.output_file));
    }
    // Runs in both cases: with no products it clears the date list and the pair tables.
    select_first_product();
}

// Serves two targets: prepare_fake packs into the dialog's copy, and acceptance packs into the
// caller's row. A settings object that already exists is changed in place.
void ViewDeepMask::pack_condition(ConditionDataMask& row) const
{
    if (!row.deep_mask) row.deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    auto& s = *row.deep_mask;
    s.name = lnEdtName->text().toStdString();
    s.fake_num = spnBxFakeNum->value();
    // The whole map is replaced, so other keys do not survive. Counts are stored as decimal text,
    // the form count_of reads back.
    s.fake_num_map = {{keywords[0], std::to_string(spnBxFakeNumBond->value())},
                      {keywords[1], std::to_string(spnBxFakeNumFund->value())},
                      {keywords[2], std::to_string(spnBxFakeNumStock->value())}};
    // This copies pointers, so the row and the table refer to the same products afterwards.
    s.fake_products = product_model->products;
}

void ViewDeepMask::select_first_product()
{
    if (product_model->rowCount() == 0) {
        show_fake_map(-1);
        return;
    }
    tbVwProducts->setCurrentIndex(product_model->index(0, 0));
    // Called directly because the selection signal fires only when the row changes. After a
    // repeated simulation row 0 may already be current while its maps are new.
    show_fake_map(0);
}

// Shows one product's dates and then the pairs of the first date. Any row outside the list, such
// as -1, clears both levels.
void ViewDeepMask::show_fake_map(int product_row)
{
    const std::map<std::string, AssetMap>* map = nullptr;
    if (product_row >= 0 && product_row < product_model->rowCount())
        map = &product_model->products[static_cast<size_t>(product_row)]->fake_asset_map;
    date_model->reset(map);
    if (date_model->rowCount() > 0) lstVvDate->setCurrentIndex(date_model->index(0, 0));
    // The pairs are refreshed explicitly, so they are right even if selecting the date emits no
    // signal; -1 empties the tabs when the product has no dates.
    show_fake_date(date_model->rowCount() > 0 ? 0 : -1);
}

void ViewDeepMask::show_fake_date(int date_row)
{
    for (size_t t = 0; t < fake_tabs.size(); ++t) {
        std::vector<std::pair<Asset, Asset>> pairs;
        if (date_row >= 0 && date_row < date_model->rowCount()) {
            for (const auto& [subject, map] : date_model->dates[static_cast<size_t>(date_row)].second) {
                // The keyword may stand anywhere in the subject name. The first match in map order
                // supplies the pairs and ends the search for this tab.
                if (subject.find(keywords[t]) == std::string::npos) continue;
                pairs.assign(map.begin(), map.end());
                break;
            }
        }
        // The reset also runs when nothing matched, with an empty list; otherwise the tab would
        // keep the pairs of the previously selected date.
        fake_tabs[t]->model->reset(std::move(pairs));
    }
}

// Runs a simulation in a fixed order: check the name and pool, read the input tables, create
// products if there are none, pack the settings, drop the old maps, build new ones and show the
// first product. Each refusal returns before the product list or a map has changed.
void ViewDeepMask::prepare_fake()
{
    auto refuse = [this](const std::string& why) {
        TLOG_ERROR(why);
        QMessageBox::warning(this, QStringLiteral("深度脱敏"), QString::fromStdString(why));
    };
    const std::string name = lnEdtName->text().toStdString();
    if (name.empty()) return refuse("请输入模拟名称");
    // without look-alikes every simulated product would keep its real securities
    if (SecurityPool::instance().size() == 0) return refuse("证券池为空，无法模拟。请先在“证券池”页添加证券。");
    // Covers a view that was opened without a controller to supply the condition.
    if (!condition) condition = std::make_shared<ConditionDataMask>();
    // the tables first: without its input folder no product and no map is touched
    DeepMask mask(condition);
    try {
        mask.init_parser();
    } catch (const InputFolderError& e) {
        return refuse(e.what());
    }
    product_model->fake_product(name, spnBxFakeNum->value());
    // The condition given to the mask must hold the current counts and product list before
    // make_asset_map runs. This is the dialog's copy, so the caller's row still waits for OK.
    pack_condition(*condition);
    // Products survive from one run to the next, so their earlier maps are cleared to keep old
    // pairs from mixing with new ones.
    for (const auto& p : product_model->products) p->clear_fake_asset_map();
    mask.make_asset_map();
    select_first_product();
}

// Links a view to one condition row for the life of the dialog. Being a child of the view, it must
// not outlive it; the shared pointer keeps the row alive meanwhile.
ControlDeepMask::ControlDeepMask(ViewDeepMask* view, std::shared_ptr<ConditionDataMask> row)
    : QObject(view), view_(view), row_(std::move(row))
{
    // an independent copy: products and settings are copied, not shared
    auto copy = std::make_shared<ConditionDataMask>(*row_);
    // Copying the row copied only the pointer to its settings. Without a new settings object and
    // new products, edits in the dialog would reach the caller's row even on Cancel.
    if (row_->deep_mask) {
        copy->deep_mask = std::make_shared<ConditionDataMaskDeepMask>(*row_->deep_mask);
        // The copied list still points at the original products. Left uncleared, 5 products would
        // become 10: the 5 originals followed by their 5 clones.
        copy->deep_mask->fake_products.clear();
        for (const auto& p : row_->deep_mask->fake_products)
            copy->deep_mask->fake_products.push_back(std::make_shared<FakeProduct>(*p));
    }
    // The view and this constructor share the copy, so a later prepare_fake works on the same
    // object that filled the widgets.
    view_->condition = copy;
    view_->unpack_condition(*copy);
    // On OK the row receives the current widget values and the dialog's products in place of its
    // old ones. Cancel emits rejected instead, so nothing is packed.
    connect(view_, &QDialog::accepted, this, [this] { view_->pack_condition(*row_); });
}

}  // namespace tavrin
