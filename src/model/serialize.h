#pragma once
// Serializable records: classes registered by name with an ordered list of serialized
// fields, their state export and restore, and the task file reader and writer.
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/value.h"
#include "util/exception.h"

namespace pugi {
class xml_node;
}

namespace tavrin {

// An ordered map from field name to value, one entry per serialized field.
using State = std::vector<std::pair<std::string, Value>>;

class Record;

// One member of a record, readable and writable by name.
struct FieldDesc {
    std::string name;
    bool serialized = true;
    bool secret = false;  // its value never appears in a log line
    std::function<Value(const Record&)> get;
    // Throws ValidationError with the message for the operator when the value is refused.
    std::function<void(Record&, const Value&)> set;
};

class FieldTable {
public:
    void add(FieldDesc d);
    const FieldDesc* find(std::string_view name) const;
    void mark_secret(const std::string& name);
    // The serialized field names in order.
    const std::vector<std::string>& serialized() const { return order_; }
    const std::vector<FieldDesc>& all() const { return fields_; }

private:
    std::vector<FieldDesc> fields_;
    std::vector<std::string> order_;
};

class Record {
public:
    virtual ~Record() = default;
    virtual std::string class_name() const = 0;
    virtual const FieldTable& fields() const = 0;
    // The record's text form (a task's is its name).
    virtual std::string to_string() const { return class_name(); }

    bool has_member(std::string_view name) const { return fields().find(name) != nullptr; }
    Value get(std::string_view name) const;
    // Sets a member through its setter. ValidationError: refused with a message;
    // Error: the member does not exist or cannot hold such a value.
    void set(std::string_view name, const Value& value);

    // The state: one entry per serialized field, in field order.
    State state() const;

    // Text that a number field held in the task file and that is no number: the field keeps
    // its value, and the text is written back as it was while the field still holds that value.
    void keep_unparsed(const std::string& field, std::string text);
    std::optional<std::string> unparsed(const std::string& field) const;

private:
    std::map<std::string, std::pair<std::string, std::string>> unparsed_;  // field -> (text, value's text)
};

// Builds a record of a registered class from a state; refused values are logged and the
// field keeps its default. Error when the class is not registered.
RecordPtr restore_record(const std::string& class_name, const State& state);
// An independent copy of a record, records and lists inside it copied too.
RecordPtr clone_record(const Record& record);
template <class T>
std::shared_ptr<T> clone_as(const T& record)
{
    return std::dynamic_pointer_cast<T>(clone_record(record));
}
// Deep copy of a value (records inside are cloned).
Value clone_value(const Value& v);

// --- registry ---------------------------------------------------------------------------

using RecordFactory = std::function<RecordPtr()>;
using ClassMap = std::map<std::string, RecordFactory>;
// The registry of record classes, by class name: the task's own records from the start, each
// kind's records when its kind is registered (register_task_kind).
ClassMap& class_map();
void register_class(const std::string& name, RecordFactory factory);
template <class T>
void register_record()
{
    register_class(T::kClassName, [] { return std::make_shared<T>(); });
}
// Constructs a registered class with its defaults; nullptr when the name is unknown.
RecordPtr make_record(const std::string& name);

// --- declaring fields -------------------------------------------------------------------

namespace field_conv {
std::string to_string_value(const Value& v, const std::string& field);
long long to_int_value(const Value& v, const std::string& field, long long current);
bool to_bool_value(const Value& v);
RecordPtr to_record_value(const Value& v, const std::string& field);
List to_list_value(const Value& v, const std::string& field);
Map to_map_value(const Value& v, const std::string& field);
}  // namespace field_conv

// Builds the field table of a record class T:
//   static const FieldTable& table() { static FieldTable t = Fields<T>().text("name", &T::name)...; }
template <class T>
class Fields {
public:
    using Check = std::function<void(const std::string&)>;

    Fields& text(const std::string& name, std::string T::*m, Check check = {}, bool serialized = true)
    {
        return add(
            name, serialized, [m](const T& r) { return Value(r.*m); },
            [m, name, check](T& r, const Value& v) {
                std::string s = field_conv::to_string_value(v, name);
                if (check) check(s);
                r.*m = std::move(s);
            });
    }
    // A password field: its value is never logged; `convert` may turn a value on the way in.
    Fields& secret(const std::string& name, std::string T::*m,
                   std::function<std::string(const std::string&)> convert = {})
    {
        add(
            name, true, [m](const T& r) { return Value(r.*m); },
            [m, name, convert](T& r, const Value& v) {
                std::string s = field_conv::to_string_value(v, name);
                r.*m = convert ? convert(s) : std::move(s);
            });
        table_.mark_secret(name);
        return *this;
    }
    template <class I>
    Fields& integer(const std::string& name, I T::*m, bool serialized = true)
    {
        return add(
            name, serialized, [m](const T& r) { return Value(static_cast<long long>(r.*m)); },
            [m, name](T& r, const Value& v) {
                r.*m = static_cast<I>(field_conv::to_int_value(v, name, static_cast<long long>(r.*m)));
            });
    }
    Fields& boolean(const std::string& name, bool T::*m, bool serialized = true)
    {
        return add(
            name, serialized, [m](const T& r) { return Value(r.*m); },
            [m](T& r, const Value& v) { r.*m = field_conv::to_bool_value(v); });
    }
    // A nested record of class R (or derived from it), or none.
    template <class R>
    Fields& record(const std::string& name, std::shared_ptr<R> T::*m, bool serialized = true)
    {
        return add(
            name, serialized, [m](const T& r) { return Value(RecordPtr(r.*m)); },
            [m, name](T& r, const Value& v) {
                RecordPtr p = field_conv::to_record_value(v, name);
                auto typed = std::dynamic_pointer_cast<R>(p);
                if (p && !typed) throw Error(std::string("类型不匹配：") + name + " = " + p->class_name());
                r.*m = typed;
            });
    }
    // A list of records of class R; items of other types are left out.
    template <class R>
    Fields& records(const std::string& name, std::vector<std::shared_ptr<R>> T::*m, bool serialized = true)
    {
        return add(
            name, serialized,
            [m](const T& r) {
                List l;
                for (const auto& item : r.*m) l.emplace_back(RecordPtr(item));
                return Value(std::move(l));
            },
            [m, name](T& r, const Value& v) {
                std::vector<std::shared_ptr<R>> out;
                for (const auto& item : field_conv::to_list_value(v, name))
                    if (auto p = item.get_if<RecordPtr>())
                        if (auto typed = std::dynamic_pointer_cast<R>(*p)) out.push_back(typed);
                r.*m = std::move(out);
            });
    }
    // A list of texts.
    Fields& texts(const std::string& name, std::vector<std::string> T::*m, bool serialized = true)
    {
        return add(
            name, serialized,
            [m](const T& r) {
                List l;
                for (const auto& s : r.*m) l.emplace_back(s);
                return Value(std::move(l));
            },
            [m, name](T& r, const Value& v) {
                std::vector<std::string> out;
                for (const auto& item : field_conv::to_list_value(v, name))
                    if (auto s = item.get_if<std::string>()) out.push_back(*s);
                r.*m = std::move(out);
            });
    }
    Fields& map(const std::string& name, Map T::*m, bool serialized = true)
    {
        return add(
            name, serialized, [m](const T& r) { return Value(r.*m); },
            [m, name](T& r, const Value& v) { r.*m = field_conv::to_map_value(v, name); });
    }
    Fields& custom(const std::string& name, std::function<Value(const T&)> get,
                   std::function<void(T&, const Value&)> set, bool serialized = true)
    {
        return add(name, serialized, std::move(get), std::move(set));
    }
    // Every field of another table (a base class's), in its order.
    Fields& inherit(const FieldTable& base)
    {
        for (const auto& d : base.all()) table_.add(d);
        return *this;
    }

    FieldTable build() { return std::move(table_); }
    operator FieldTable() { return build(); }

private:
    Fields& add(const std::string& name, bool serialized, std::function<Value(const T&)> get,
                std::function<void(T&, const Value&)> set)
    {
        FieldDesc d;
        d.name = name;
        d.serialized = serialized;
        d.get = [get = std::move(get)](const Record& r) { return get(static_cast<const T&>(r)); };
        d.set = [set = std::move(set)](Record& r, const Value& v) { set(static_cast<T&>(r), v); };
        table_.add(std::move(d));
        return *this;
    }

    FieldTable table_;
};

// Declares the registered name and field table of a record class; the class's name is the
// name stored in task.xml.
#define TAVRIN_RECORD(Class) TAVRIN_RECORD_AS(Class, #Class)
// The same with the name stored in task.xml given apart, so that a class can be renamed while
// the task files stay byte for byte the same.
#define TAVRIN_RECORD_AS(Class, StoredName)                                    \
public:                                                                        \
    static constexpr const char* kClassName = StoredName;                      \
    std::string class_name() const override { return kClassName; }             \
    const FieldTable& fields() const override { return Class::field_table(); } \
    static const FieldTable& field_table();

// --- the task file ----------------------------------------------------------------------

class SerializeXML {
public:
    // The top-level objects of a task file, or nullopt when it is not well-formed XML; then
    // `fault`, when given, says where and what: "第3行第7列：…".
    static std::optional<List> load(const std::string& content, std::string* fault = nullptr);
    static Value load_one(const pugi::xml_node& node);
    static void set_attributes(const pugi::xml_node& node, Record& obj);

    // The task file's bytes for a sequence of records; empty for an empty sequence.
    static std::string dump(const std::vector<RecordPtr>& records);
    static void dump(const std::vector<RecordPtr>& records, std::ostream& out);

    struct Element {
        std::string name;
        std::map<std::string, std::string> attributes;  // written in ascending name order
        std::vector<Element> children;
    };
    // Builds the element of an object (none for an empty object) and appends it to parent.
    static void dump_one(const Value& obj, const std::string& field, Element& parent);
    static std::string write_document(const Element& root);
};

}  // namespace tavrin
