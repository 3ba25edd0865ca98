// The program's own record classes, registered under their class names.
#include "model/cstp/filter_cstp.h"
#include "model/data_mask/data_mask.h"
#include "model/db/db_client.h"
#include "model/db/filter_db.h"
#include "model/filter.h"
#include "model/pb/filter_pb.h"
#include "model/proxy.h"
#include "model/serialize.h"
#include "model/task.h"
#include "model/task_timer.h"

namespace tavrin {

// Files a factory under the class's kClassName, the text class_name() also returns, so that
// make_record can build an object from the element name read in a task file. T needs a default
// constructor.
template <class T>
static void add(ClassMap& map)
{
    map[T::kClassName] = [] { return std::make_shared<T>(); };
}

// Entries are assigned by name, so calling this again, or on a map that already holds one of these
// classes, replaces the factory and does not fail.
void register_builtin_records(ClassMap& map)
{
    add<Task>(map);
    add<Filter>(map);
    add<TimerParam>(map);
    add<Proxy>(map);
    add<FilterPB>(map);
    add<ConditionPB>(map);
    add<PBTransfer>(map);
    add<PBTransferHS>(map);
    add<PBTransferXT>(map);
    add<PBTransferJZ>(map);
    add<PBTransferPTrade>(map);
    add<PBTransferIMS>(map);
    add<FilterCSTP>(map);
    add<FilterDataMask>(map);
    add<ConditionDataMask>(map);
    add<ConditionDataMaskDeepMask>(map);
    add<FakeProduct>(map);
    add<DataMask>(map);
    add<FilterDB>(map);
    add<ConditionDB>(map);
    add<DBClient>(map);
    add<DBClientOracle>(map);
    add<DBClientSQLServer>(map);
    add<DBClientMySQL>(map);
}

}  // namespace tavrin
