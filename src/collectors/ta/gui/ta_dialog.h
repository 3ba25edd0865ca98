#pragma once
// The TA task dialog: the custodian, address and application key, the rate limits (the
// schedule interval follows from the daily limit), the interface tree and the file settings.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "collectors/ta/ta_kind.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

class TabTABasic : public QWidget {
    Q_OBJECT
public:
    explicit TabTABasic(QWidget* parent = nullptr);
    QGroupBox* grpBxBasic;
    QLabel* lblTAType;
    QComboBox* cmbBxTAType;
    QLabel* lblUrl;
    QLineEdit* lnEdtUrl;
    QLabel* lblConsumerAuth;
    QLineEdit* lnEdtConsumerAuth;
    QGroupBox* grpBxRateLimit;
    QLabel* lblRateLimitDay;
    QSpinBox* spnBxRateLimitDay;
    QLabel* lblRateLimitSecond;
    QSpinBox* spnBxRateLimitSecond;
};

class TabTAAdvanced : public QWidget {
    Q_OBJECT
public:
    explicit TabTAAdvanced(QWidget* parent = nullptr);
    QTreeWidget* tVtaApi;
    QGroupBox* grpBxBasic;
    QLabel* lblOutputPath;
    PathBrowser* lnEdtOutputPath;
    QLabel* lblStartDay;
    QSpinBox* spnBxStartDay;
    QLabel* lblPrefix;
    QLineEdit* lnEdtPrefix;
    QLabel* lblSuffix;
    QLineEdit* lnEdtSuffix;

    // The chosen interfaces, in the order they were ticked.
    std::vector<std::string> query_api;
    // Refills the tree from config/TA/ta_api_zxtg.json, ticking the chosen interfaces.
    void unpack_api();

public slots:
    void item_changed(QTreeWidgetItem* item, int column);

private:
    bool filling_ = false;
};

class ViewTaskDetailTA : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailTA(QWidget* parent = nullptr);
    TabTABasic* ta_basic;
    TabTAAdvanced* advanced_tab;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;

public slots:
    void accept() override;
    // The end label and the schedule interval from the window and the daily limit.
    void rate_limit();
};

class ControlTaskDetailTA : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

void register_dialog_ta();

}  // namespace tavrin
