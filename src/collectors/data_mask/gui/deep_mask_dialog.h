#pragma once
// The deep-mask dialog of a data-masking row: the simulated products' base name, number and
// replacement counts, "模拟" that creates the products and draws their maps, and per product
// and valuation date which securities replace which.
#include <QAbstractTableModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <memory>
#include <vector>

#include "collectors/data_mask/data_mask.h"

namespace tavrin {

class ProductModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    std::vector<std::shared_ptr<FakeProduct>> products;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void reset(std::vector<std::shared_ptr<FakeProduct>> list);
    // Creates `number` products "<name>-<n>", one of them at random the genuine one; products
    // already in the table are kept as they are.
    void fake_product(const std::string& name, int number);
};

class FakeDateModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    std::vector<std::pair<std::string, AssetMap>> dates;  // newest first

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void reset(const std::map<std::string, AssetMap>* map);
};

class ModelFakeMap : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    std::vector<std::pair<Asset, Asset>> pairs;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void reset(std::vector<std::pair<Asset, Asset>> list);
};

class TabFakeSecurity : public QWidget {
    Q_OBJECT
public:
    explicit TabFakeSecurity(QWidget* parent = nullptr);
    QTableView* tblFakeMap;
    ModelFakeMap* model;
};

class ViewDeepMask : public QDialog {
    Q_OBJECT
public:
    explicit ViewDeepMask(QWidget* parent = nullptr);

    QLabel* lblName;
    QLineEdit* lnEdtName;
    QLabel* lblFakeNum;
    QSpinBox* spnBxFakeNum;
    QGroupBox* grpBxFakeCount;
    QSpinBox* spnBxFakeNumBond;
    QSpinBox* spnBxFakeNumFund;
    QSpinBox* spnBxFakeNumStock;
    QPushButton* pshBtnFake;
    QTableView* tbVwProducts;
    QListView* lstVvDate;
    QTabWidget* tabFakeSecurity;
    std::vector<TabFakeSecurity*> fake_tabs;  // 债券, 基金, 股票
    QDialogButtonBox* btnBoxOKCancel;
    ProductModel* product_model;
    FakeDateModel* date_model;

    // The row being edited: an independent copy, set by the controller.
    std::shared_ptr<ConditionDataMask> condition;

    void unpack_condition(const ConditionDataMask& row);
    void pack_condition(ConditionDataMask& row) const;

public slots:
    void prepare_fake();
    void show_fake_map(int product_row);
    void show_fake_date(int date_row);

private:
    void select_first_product();
};

class ControlDeepMask : public QObject {
    Q_OBJECT
public:
    // Works on a copy of `row`; OK writes the dialog into the row itself.
    ControlDeepMask(ViewDeepMask* view, std::shared_ptr<ConditionDataMask> row);

private:
    ViewDeepMask* view_;
    std::shared_ptr<ConditionDataMask> row_;
};

}  // namespace tavrin
