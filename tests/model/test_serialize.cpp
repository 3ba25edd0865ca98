#include <gtest/gtest.h>

#include "collectors/cstp/cstp_kind.h"
#include "collectors/db/db_kind.h"
#include "collectors/db/filter_db.h"
#include "model/condition.h"
#include "model/filter.h"
#include "model/serialize.h"
#include "model/task.h"
#include "model/task_kind.h"
#include "support/log_capture.h"

using namespace tavrin;
using tavrin::test::LogCapture;

namespace {

// A record with every kind of field the writer knows.
class Sample : public Record {
public:
    static constexpr const char* kClassName = "Sample";
    std::string class_name() const override { return kClassName; }
    const FieldTable& fields() const override
    {
        static const FieldTable t = Fields<Sample>()
                                        .text("text", &Sample::text)
                                        .integer("number", &Sample::number)
                                        .boolean("flag", &Sample::flag)
                                        .texts("names", &Sample::names)
                                        .map("pairs", &Sample::pairs)
                                        .record("child", &Sample::child)
                                        .text("checked", &Sample::checked,
                                              [](const std::string& v) {
                                                  if (v == "bad") throw ValidationError("不能为bad！");
                                              })
                                        .text("", &Sample::unnamed);
        return t;
    }
    std::string text;
    int number = 7;
    bool flag = false;
    std::vector<std::string> names;
    Map pairs;
    std::shared_ptr<Sample> child;
    std::string checked = "ok";
    std::string unnamed;
};

// A record whose class was renamed: task files keep the name they were written with.
class RenamedClient : public Record {
    TAVRIN_RECORD_AS(RenamedClient, "ClientOldName")
public:
    std::string address;
};

const FieldTable& RenamedClient::field_table()
{
    static const FieldTable t = Fields<RenamedClient>().text("address", &RenamedClient::address).build();
    return t;
}

struct Registered {
    Registered()
    {
        register_record<Sample>();
        register_record<RenamedClient>();
    }
};
const Registered registered;

TaskPtr worked_example()
{
    auto task = std::make_shared<Task>();
    task->name = "持仓导出";
    task->type = TaskTypeDB;
    task->uuid = "6f1d2c3a-0b1e-11ef-9a4b-0242ac120002";
    auto filter = std::make_shared<FilterDB>();
    filter->name = "持仓导出";
    auto client = std::make_shared<DBClientOracle>();
    client->address = "orcl";
    client->user = "report";
    filter->client = client;
    auto row = std::make_shared<ConditionDB>();
    row->sql_file = "hold.sql";
    row->output_file = "hold.csv";
    row->output_path = "D:\\out";
    filter->filter_conditions.push_back(row);
    task->filter = filter;
    auto timer = std::make_shared<TimerParam>();
    timer->repeated_pattern = RepeatedPatternRepeated;
    timer->interval = 5;
    timer->start_time = "07:00";
    timer->end_time = "22:00";
    task->timer_param = timer;
    return task;
}

const char* const worked_example_bytes =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<Root>\r\n"
    "\t<Task last_call_time=\"\" name=\"持仓导出\" status=\"False\" type=\"2\" use_proxy=\"False\" "
    "uuid=\"6f1d2c3a-0b1e-11ef-9a4b-0242ac120002\">\r\n"
    "\t\t<FilterDB field=\"filter\" import_condition_file=\"\" name=\"持仓导出\" split_by_date=\"False\">\r\n"
    "\t\t\t<DBClientOracle address=\"orcl\" db_type=\"0\" field=\"client\" password=\"\" user=\"report\"/>\r\n"
    "\t\t\t<list field=\"filter_conditions\">\r\n"
    "\t\t\t\t<ConditionDB output_file=\"hold.csv\" output_path=\"D:\\out\" param1=\"\" param2=\"\" param3=\"\" "
    "param4=\"\" sql_file=\"hold.sql\"/>\r\n"
    "\t\t\t</list>\r\n"
    "\t\t</FilterDB>\r\n"
    "\t\t<TimerParam end_time=\"22:00\" field=\"timer_param\" interval=\"5\" repeated_pattern=\"0\" "
    "start_time=\"07:00\"/>\r\n"
    "\t</Task>\r\n"
    "</Root>\r\n";

RecordPtr load_single(const std::string& xml)
{
    auto objects = SerializeXML::load(xml);
    EXPECT_TRUE(objects);
    if (!objects || objects->size() != 1 || !objects->front().is<RecordPtr>()) return nullptr;
    return objects->front().as<RecordPtr>();
}

}  // namespace

TEST(TaskFile, WorkedExampleIsWrittenByteForByte)
{
    EXPECT_EQ(SerializeXML::dump({worked_example()}), worked_example_bytes);
}

TEST(TaskFile, WorkedExampleReadsBackAndWritesTheSameBytes)
{
    RecordPtr obj = load_single(worked_example_bytes);
    auto task = std::dynamic_pointer_cast<Task>(obj);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->uuid, "6f1d2c3a-0b1e-11ef-9a4b-0242ac120002");
    EXPECT_EQ(task->type, TaskTypeDB);
    ASSERT_TRUE(task->filter);
    EXPECT_EQ(task->filter->class_name(), "FilterDB");
    ASSERT_EQ(task->filter->filter_conditions.size(), 1u);
    EXPECT_EQ(task->filter->filter_conditions[0]->get("output_path").text(), "D:\\out");
    EXPECT_EQ(task->timer_param->interval, 5);
    EXPECT_EQ(SerializeXML::dump({task}), worked_example_bytes);
}

TEST(TaskFile, EmptySequenceWritesNothing) { EXPECT_EQ(SerializeXML::dump({}), ""); }

TEST(TaskFile, EscapesTheFourEntitiesAndKeepsTabsAndLineEnds)
{
    auto s = std::make_shared<Sample>();
    s->text = "a&b<c>\"d' 估\tx\ny\rz";
    std::string bytes = SerializeXML::dump({s});
    // a tab or line end written as it is would come back as a space: they are references
    EXPECT_NE(bytes.find("text=\"a&amp;b&lt;c&gt;&quot;d' 估&#9;x&#10;y&#13;z\""), std::string::npos) << bytes;
    auto back = std::dynamic_pointer_cast<Sample>(load_single(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "a&b<c>\"d' 估\tx\ny\rz");
}

TEST(TaskFile, RoundTripKeepsEveryKindOfField)
{
    auto s = std::make_shared<Sample>();
    s->text = "文本";
    s->number = -42;
    s->flag = true;
    s->names = {"a", "", "b"};
    s->pairs = {{"k1", "v1"}, {"k2", "v2"}};
    s->child = std::make_shared<Sample>();
    s->child->text = "inner";
    s->unnamed = "never written";
    std::string bytes = SerializeXML::dump({s});
    EXPECT_EQ(bytes.find("never written"), std::string::npos);
    auto back = std::dynamic_pointer_cast<Sample>(load_single(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "文本");
    EXPECT_EQ(back->number, -42);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->names, (std::vector<std::string>{"a", "b"}));  // the empty text is dropped
    EXPECT_EQ(back->pairs, (Map{{"k1", "v1"}, {"k2", "v2"}}));
    ASSERT_TRUE(back->child);
    EXPECT_EQ(back->child->text, "inner");
    EXPECT_EQ(SerializeXML::dump({back}), SerializeXML::dump({s}));
}

TEST(TaskFile, ARenamedClassReadsAndWritesItsStoredName)
{
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root>\r\n\t<ClientOldName "
        "address=\"10.0.0.1\"/>\r\n</Root>\r\n";
    auto back = std::dynamic_pointer_cast<RenamedClient>(load_single(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, "10.0.0.1");
    EXPECT_EQ(SerializeXML::dump({back}), bytes);
    EXPECT_FALSE(make_record("RenamedClient"));
}

TEST(TaskFile, ReaderSkipsWhatItDoesNotKnow)
{
    const char* xml =
        "<?xml version=\"1.0\"?><Anything><!-- a comment -->text"
        "<Sample text=\"t\" unknown=\"x\" flag=\"true\" number=\"12\">"
        "  <list field=\"names\"><str value=\"a\"/><Unknown/><str/><int/><str value=\"b\"/></list>"
        "  <dict field=\"pairs\" x=\"1\" y=\"2\"/>"
        "  <Sample text=\"no field\"/>"
        "  <Sample field=\"nonmember\" text=\"x\"/>"
        "</Sample><Unknown name=\"x\"/></Anything>";
    LogCapture logs;
    auto objects = SerializeXML::load(xml);
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 1u);
    auto s = std::dynamic_pointer_cast<Sample>(objects->front().as<RecordPtr>());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "t");
    EXPECT_FALSE(s->flag);  // only "True" is true
    EXPECT_EQ(s->number, 12);
    EXPECT_EQ(s->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->pairs, (Map{{"x", "1"}, {"y", "2"}}));
    EXPECT_FALSE(s->child);
    EXPECT_TRUE(logs.messages(log4cplus::ERROR_LOG_LEVEL).empty());
}

TEST(TaskFile, RefusedAndMistypedValuesKeepTheDefault)
{
    LogCapture logs;
    testing::internal::CaptureStdout();
    RecordPtr obj = load_single("<Root><Sample checked=\"bad\" number=\"abc\" text=\"kept\"/></Root>");
    std::string printed = testing::internal::GetCapturedStdout();
    auto s = std::dynamic_pointer_cast<Sample>(obj);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->checked, "ok");
    EXPECT_EQ(s->number, 7);
    EXPECT_EQ(s->text, "kept");
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Sample.checked = bad 出错，不能为bad！"));
    EXPECT_NE(printed.find("存在类型问题, attr: number, value: abc, "), std::string::npos) << printed;
}

TEST(TaskFile, NotWellFormedGivesNothing)
{
    for (const char* bad : {"", "   ", "<Root><Task></Root>", "not xml at all", "<Root/><Root/>"}) {
        LogCapture logs;
        EXPECT_FALSE(SerializeXML::load(bad)) << bad;
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "XML文件格式错误！")) << bad;
        EXPECT_EQ(logs.messages(log4cplus::DEBUG_LOG_LEVEL).size(), 1u);
    }
    // where and what, in the program's words, counting characters
    const struct {
        const char* content;
        const char* fault_start;
    } faults[] = {
        {"", "第1行第1列：没有根元素"},
        {"<Root/><Root/>", "根元素之后还有内容"},
        {"<Root>\n  <Task name=\"甲乙\"></Root>", "第2行第"},
        {"<Root>\n\n<任务 a=\"1\" <b/></Root>", "第3行第"},
    };
    for (const auto& f : faults) {
        std::string fault;
        EXPECT_FALSE(SerializeXML::load(f.content, &fault));
        EXPECT_EQ(fault.rfind(f.fault_start, 0), 0u) << f.content << " -> " << fault;
    }
}

TEST(TaskFile, EmptyValuesAreLeftOutOrWrittenEmpty)
{
    SerializeXML::Element root{"Root", {}, {}};
    for (const Value& v : {Value(), Value(""), Value(0), Value(false), Value(List{}), Value(Map{})})
        SerializeXML::dump_one(v, "", root);
    EXPECT_TRUE(root.children.empty());

    // inside a record an empty list still gives its element, an empty text an empty attribute
    auto filter = std::make_shared<Filter>();
    std::string bytes = SerializeXML::dump({filter});
    EXPECT_NE(bytes.find("\t<Filter import_condition_file=\"\" name=\"\">\r\n\t\t<list field=\"filter_conditions\"/>"),
              std::string::npos)
        << bytes;
}

TEST(TaskFile, NumbersInsideAListBecomeBareElementsTheReaderSkips)
{
    SerializeXML::Element root{"Root", {}, {}};
    SerializeXML::dump_one(Value(List{Value(3), Value(true), Value("s")}), "", root);
    EXPECT_EQ(SerializeXML::write_document(root),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root>\r\n\t<list>\r\n\t\t<int/>\r\n\t\t<bool/>\r\n"
              "\t\t<str value=\"s\"/>\r\n\t</list>\r\n</Root>\r\n");
}

TEST(Records, StateRestoreAndCloneAreIndependent)
{
    TaskPtr task = worked_example();
    State state = task->state();
    ASSERT_EQ(state.size(), 9u);
    EXPECT_EQ(state[0].first, "name");
    EXPECT_EQ(state[8].first, "uuid");

    auto copy = clone_as(*task);
    ASSERT_TRUE(copy);
    EXPECT_EQ(SerializeXML::dump({copy}), SerializeXML::dump({task}));
    copy->filter->filter_conditions[0]->set("sql_file", Value("other.sql"));
    EXPECT_EQ(task->filter->filter_conditions[0]->get("sql_file").text(), "hold.sql");
}

TEST(Records, RestoreLogsRefusedValuesAndGoesOn)
{
    LogCapture logs;
    RecordPtr r = restore_record("Sample", {{"text", Value("t")}, {"checked", Value("bad")}, {"number", Value(3)}});
    auto s = std::dynamic_pointer_cast<Sample>(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "t");
    EXPECT_EQ(s->checked, "ok");
    EXPECT_EQ(s->number, 3);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "Sample.checked = bad 出错，不能为bad！"));
    EXPECT_THROW(restore_record("NoSuchClass", {}), Error);
}

TEST(Records, SettersRefuseWrongTypes)
{
    Sample s;
    EXPECT_THROW(s.set("child", Value(std::make_shared<Filter>())), Error);
    EXPECT_THROW(s.set("no_member", Value("x")), Error);
    EXPECT_THROW(s.set("checked", Value("bad")), ValidationError);
}

TEST(Records, TasksGetDistinctTimeBasedUuids)
{
    Task a, b;
    EXPECT_NE(a.uuid, b.uuid);
    ASSERT_EQ(a.uuid.size(), 36u);
    EXPECT_EQ(a.uuid[14], '1');  // version 1
    for (char c : a.uuid) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f'));
}

TEST(Records, KindAndPatternTexts)
{
    // the system's kinds, in the order it lists them; a kind added later comes after them
    const std::vector<std::string> kinds = {"PB任务",  "DB任务",  "Mail任务", "CSTP任务",
                                            "UFX任务", "EQD任务", "TA任务",   "数据混淆任务"};
    ASSERT_GE(task_type_dict().size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(task_type_dict()[i].second, kinds[i]) << i;
    EXPECT_EQ(task_type_text(TaskTypeNA), "");
    EXPECT_EQ(task_type_text(TaskTypeCSTP), "CSTP任务");
    EXPECT_EQ(repeated_pattern_text(RepeatedPatternOnce), "手动模式");
    EXPECT_EQ(repeated_pattern_dict().front().second, "循环模式");
}

TEST(TaskKinds, AKindThatSharesATypeOrAKeyIsRefused)
{
    const TaskKind* db = find_task_kind(TaskTypeDB);
    ASSERT_TRUE(db);
    const size_t before = task_kinds().size();
    struct Case {
        int type;
        std::string key;
        bool refused;
    } cases[] = {
        {TaskTypeDB, db->key, false},  // the same kind again
        {TaskTypeDB, "Other", true},  // its type under another key
        {9901, db->key, true},  // its key under another type
        {9902, "", true},  // no key
        {0, "NoType", true},  // no type
    };
    for (const auto& c : cases) {
        TaskKind k;
        k.type = c.type;
        k.key = c.key;
        if (c.refused) EXPECT_THROW(register_task_kind(k), Error) << c.type << " " << c.key;
        else EXPECT_NO_THROW(register_task_kind(k)) << c.type << " " << c.key;
    }
    EXPECT_EQ(task_kinds().size(), before);
}

TEST(TaskKinds, AKeyNamesItsFolderInLowerCaseWithoutUnderscores)
{
    static_assert(key_names_folder("DataMask", "data_mask"));
    EXPECT_TRUE(key_names_folder("PB", "pb"));
    EXPECT_TRUE(key_names_folder("DATA_MASK", "datamask"));
    EXPECT_FALSE(key_names_folder("Mail", "mails"));
    EXPECT_FALSE(key_names_folder("EQD", "ta"));
    EXPECT_FALSE(key_names_folder("", "pb"));
}
