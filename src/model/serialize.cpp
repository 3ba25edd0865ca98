/*
 * Gives records access to their members by name and moves them to and from task file XML. Reading
 * parses the text, builds each object through the class registry by its element name, then sets
 * attributes and child elements through the field setters. Writing goes the other way: a record's
 * state becomes a tree of Element values, which is then turned into text. Cloning uses the same
 * state and setters without the XML. A setter that refuses a value costs only that field: the
 * failure is logged and the rest of the record goes on.
 */
#include "model/serialize.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <sstream>

#include "util/log.h"
#include "util/text.h"

namespace tavrin {

// --- fields -----------------------------------------------------------------------------

void FieldTable::add(FieldDesc d)
{
    // A name already present is replaced where it stands, so a derived class that inherits a table
    // and redeclares a field keeps that field's place in the order. The whole description is
    // replaced, the secret mark included, while order_ is left untouched.
    for (auto& existing : fields_) {
        if (existing.name == d.name) {
            existing = std::move(d);
            return;
        }
    }
    if (d.serialized) order_.push_back(d.name);
    fields_.push_back(std::move(d));
}

const FieldDesc* FieldTable::find(std::string_view name) const
{
    for (const auto& d : fields_)
        if (d.name == name) return &d;
    return nullptr;
}

// Works only on fields already added; an unknown name changes nothing.
void FieldTable::mark_secret(const std::string& name)
{
    for (auto& d : fields_)
        if (d.name == name) d.secret = true;
}

Value Record::get(std::string_view name) const
{
    const FieldDesc* d = fields().find(name);
    // An unknown name reads as empty text, whereas set throws for it. Callers that must tell the
    // two cases apart ask has_member first.
    if (!d) return Value(std::string());
    return d->get(*this);
}

void Record::set(std::string_view name, const Value& value)
{
    const FieldDesc* d = fields().find(name);
    if (!d) throw Error(format("{}没有成员{}", class_name(), name));
    d->set(*this, value);
}

void Record::keep_unparsed(const std::string& field, std::string text)
{
    // The text is stored with the field's present value as its guard. If a port of 0 meets the
    // text "abc", the entry is ("abc", "0"): unparsed returns "abc" while the port reads 0, and
    // nothing once it is 8080.
    unparsed_[field] = {std::move(text), get(field).text()};
}

std::optional<std::string> Record::unparsed(const std::string& field) const
{
    auto it = unparsed_.find(field);
    if (it == unparsed_.end() || get(field).text() != it->second.second) return std::nullopt;
    return it->second.first;
}

State Record::state() const
{
    State s;
    for (const auto& name : fields().serialized()) s.emplace_back(name, get(name));
    return s;
}

namespace field_conv {

// None becomes empty text and scalars their text form; lists, maps and records are refused with an
// Error.
std::string to_string_value(const Value& v, const std::string& field)
{
    if (v.is_none()) return {};
    if (auto s = v.get_if<std::string>()) return *s;
    if (v.is<bool>() || v.is<long long>() || v.is<double>() || v.is<TimeOfDay>()) return v.text();
    throw Error(format("类型不匹配：{} = {}", field, v.type_name()));
}

// `current` is the field's present value, handed back for none and for empty text. With a current
// value of 5, "" gives 5, "7" gives 7 and "x" throws.
long long to_int_value(const Value& v, const std::string& field, long long current)
{
    if (auto i = v.get_if<long long>()) return *i;
    if (auto b = v.get_if<bool>()) return *b ? 1 : 0;
    if (auto s = v.get_if<std::string>()) {
        // empty text leaves a number as it was; other text must be a whole number
        if (s->empty()) return current;
        if (auto n = parse_int(*s)) return *n;
        throw Error(format("类型不匹配：{} = {}", field, *s));
    }
    if (v.is_none()) return current;
    throw Error(format("类型不匹配：{} = {}", field, v.type_name()));
}

bool to_bool_value(const Value& v)
{
    if (auto b = v.get_if<bool>()) return *b;
    // Only the exact text "True" counts as true; "true", "1" and empty text are all false. Nothing
    // is refused here, so a value of an unsuitable type also gives false.
    if (auto s = v.get_if<std::string>()) return *s == "True";
    if (auto i = v.get_if<long long>()) return *i != 0;
    return false;
}

RecordPtr to_record_value(const Value& v, const std::string& field)
{
    if (auto r = v.get_if<RecordPtr>()) return *r;
    // Empty text stands for no record because restore_record hands an empty text to each field
    // that the state lacks. The list and map conversions below accept it for the same reason.
    if (v.is_none() || (v.is<std::string>() && v.as<std::string>().empty())) return nullptr;
    throw Error(format("类型不匹配：{} = {}", field, v.type_name()));
}

List to_list_value(const Value& v, const std::string& field)
{
    if (auto l = v.get_if<List>()) return *l;
    if (v.is_none() || (v.is<std::string>() && v.as<std::string>().empty())) return {};
    throw Error(format("类型不匹配：{} = {}", field, v.type_name()));
}

Map to_map_value(const Value& v, const std::string& field)
{
    if (auto m = v.get_if<Map>()) return *m;
    if (v.is_none() || (v.is<std::string>() && v.as<std::string>().empty())) return {};
    throw Error(format("类型不匹配：{} = {}", field, v.type_name()));
}

}  // namespace field_conv

// --- registry ---------------------------------------------------------------------------

void register_core_records(ClassMap& map);  // task.cpp

ClassMap& class_map()
{
    static ClassMap map = [] {
        ClassMap m;
        // The new map is passed in as an argument because calling class_map() from here would
        // re-enter the initialization of the static it is still building.
        register_core_records(m);
        return m;
    }();
    return map;
}

void register_class(const std::string& name, RecordFactory factory) { class_map()[name] = std::move(factory); }

RecordPtr make_record(const std::string& name)
{
    auto& map = class_map();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second();
}

static void log_refused(const Record& obj, const std::string& field, const std::string& value,
                        const std::string& message)
{
    const FieldDesc* d = obj.fields().find(field);
    // The field's own description decides whether the value may be shown, so a refused password
    // appears as asterisks in the log.
    const std::string shown = d && d->secret ? std::string("******") : value;
    TLOG_ERROR(obj.class_name() + "." + field + " = " + shown + " 出错，" + message);
}

RecordPtr restore_record(const std::string& class_name, const State& state)
{
    RecordPtr obj = make_record(class_name);
    if (!obj) throw Error(format("未注册的类：{}", class_name));
    // The loop follows the class's fields, not the state, so names in the state that the class
    // does not serialize are ignored, and the first of several equal names wins. A field absent
    // from the state is set from empty text: a number keeps its default, a text becomes empty and
    // a boolean becomes false.
    for (const auto& name : obj->fields().serialized()) {
        Value value(std::string{});
        for (const auto& [k, v] : state)
            if (k == name) {
                value = v;
                break;
            }
        // Caught per field, so one refused value does not stop the later fields from being
        // restored.
        try {
            obj->set(name, value);
        } catch (const ValidationError& e) {
            log_refused(*obj, name, value.text(), e.what());
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
    }
    return obj;
}

Value clone_value(const Value& v)
{
    // A record pointer is followed and its target cloned, since copying the pointer alone would
    // leave both owners sharing one object. A null pointer becomes a default Value.
    if (auto r = v.get_if<RecordPtr>()) return *r ? Value(clone_record(**r)) : Value();
    if (auto l = v.get_if<List>()) {
        List out;
        out.reserve(l->size());
        for (const auto& item : *l) out.push_back(clone_value(item));
        return Value(std::move(out));
    }
    return v;
}

RecordPtr clone_record(const Record& record)
{
    // The copy is rebuilt through the setters, so checks and conversions run again on each value.
    // Only serialized fields are carried over; other members start at their defaults, and texts
    // kept by keep_unparsed stay behind with the original.
    State s = record.state();
    for (auto& entry : s) entry.second = clone_value(entry.second);
    return restore_record(record.class_name(), s);
}

// --- reading ----------------------------------------------------------------------------

namespace {

// "第{line}行第{column}列" of a byte offset, counting characters in the line.
std::string position_text(const std::string& content, size_t offset)
{
    // Keeps the scan inside the content if the reported offset lies past its end.
    offset = std::min(offset, content.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(content[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a character
            // of several bytes moves the column once. For "中a", offset 3 is the "a": the first
            // byte raises the column from 1 to 2 and the next two leave it there.
            ++column;
        }
    }
    return format("第{}行第{}列", line, column);
}

// What is wrong, in the program's own words.
const char* fault_text(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_no_document_element: return "没有根元素";
    case pugi::status_end_element_mismatch: return "结束标签与开始标签不匹配，或元素没有结束";
    case pugi::status_bad_start_element: return "开始标签有误";
    case pugi::status_bad_end_element: return "结束标签有误";
    case pugi::status_bad_attribute: return "属性有误";
    case pugi::status_unrecognized_tag: return "无法识别的标签";
    case pugi::status_bad_comment: return "注释有误";
    case pugi::status_bad_cdata: return "CDATA段有误";
    case pugi::status_bad_pcdata: return "文本有误";
    case pugi::status_bad_doctype: return "文档类型声明有误";
    case pugi::status_bad_pi: return "处理指令有误";
    default: return "不是格式正确的XML";
    }
}

}  // namespace

std::optional<List> SerializeXML::load(const std::string& content, std::string* fault)
{
    pugi::xml_document doc;
    pugi::xml_parse_result result =
        doc.load_buffer(content.data(), content.size(), pugi::parse_default, pugi::encoding_utf8);
    // The parser accepts several top-level elements, so they are counted here to enforce a single
    // root.
    size_t roots = 0;
    for (pugi::xml_node n : doc.children()) roots += n.type() == pugi::node_element;
    if (!result || !doc.document_element() || roots != 1) {
        TLOG_ERROR("XML文件格式错误！");
        TLOG_DEBUG(result ? std::string(roots > 1 ? "junk after document element" : "no element found")
                          : std::string(result.description()) + format(": offset {}", result.offset));
        if (fault) {
            // The position is given only for a parse failure; a wrong number of roots has no
            // single offset to point at.
            if (!result)
                *fault = position_text(content, static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0))) + "：" +
                         fault_text(result.status);
            else *fault = roots > 1 ? "根元素之后还有内容" : "没有根元素";
        }
        return std::nullopt;
    }
    List out;
    // The root's own name is not checked. Children that are not elements or name an unregistered
    // class come back as a default Value and are dropped without a log line.
    for (pugi::xml_node child : doc.document_element().children()) {
        Value obj = load_one(child);
        if (!obj.is_empty()) out.push_back(std::move(obj));
    }
    return out;
}

Value SerializeXML::load_one(const pugi::xml_node& node)
{
    if (node.type() != pugi::node_element) return Value();
    std::string name = node.name();
    if (name == "list") {
        List l;
        for (pugi::xml_node child : node.children()) {
            Value item = load_one(child);
            if (!item.is_empty()) l.push_back(std::move(item));
        }
        return Value(std::move(l));
    }
    if (name == "dict") {
        Map m;
        // The "field" attribute names the member that owns the map, so it must not become an entry
        // of the map.
        for (pugi::xml_attribute a : node.attributes())
            if (std::string_view(a.name()) != "field") m[a.name()] = a.value();
        return Value(std::move(m));
    }
    if (name == "str") {
        pugi::xml_attribute a = node.attribute("value");
        // A missing value attribute yields nothing, while an empty one yields an empty text that
        // stays a value.
        if (!a) return Value();
        return Value(std::string(a.value()));
    }
    RecordPtr obj = make_record(name);
    if (!obj) return Value();
    // Attributes are applied before child elements, so when both name the same member the child's
    // value is the one that remains.
    if (node.first_attribute()) set_attributes(node, *obj);
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        pugi::xml_attribute field = child.attribute("field");
        if (!field || !obj->has_member(field.value())) continue;
        Value built = load_one(child);
        // Only none is skipped: an empty list element still reaches the setter and replaces
        // whatever the member held by default.
        if (built.is_none()) continue;
        try {
            obj->set(field.value(), built);
        } catch (const ValidationError& e) {
            log_refused(*obj, field.value(), built.text(), e.what());
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
    }
    return Value(obj);
}

void SerializeXML::set_attributes(const pugi::xml_node& node, Record& obj)
{
    for (pugi::xml_attribute attr : node.attributes()) {
        std::string name = attr.name();
        if (!obj.has_member(name)) continue;
        std::string text = attr.value();
        Value value(text);
        if (!text.empty()) {
            // The member's present value tells which type the attribute text must become. Empty
            // text skips this step and goes to the setter as it is, where a number field keeps its
            // value.
            Value current = obj.get(name);
            if (current.is<bool>()) {
                value = Value(text == "True");
            } else if (current.is<long long>()) {
                if (auto n = parse_int(text)) {
                    value = Value(*n);
                } else {
                    // a number field cannot hold text: report it and keep the field's value
                    std::cout << format("存在类型问题, attr: {}, value: {}, {}", name, text,
                                        format("invalid literal for int() with base 10: '{}'", text))
                              << std::endl;
                    // Remembers the text so that saving the task writes it back; skipping the
                    // setter leaves the number unchanged.
                    obj.keep_unparsed(name, text);
                    continue;
                }
            }
        }
        try {
            obj.set(name, value);
        } catch (const ValidationError& e) {
            log_refused(obj, name, text, e.what());
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
    }
}

// --- writing ----------------------------------------------------------------------------

void SerializeXML::dump_one(const Value& obj, const std::string& field, Element& parent)
{
    if (obj.is_empty()) return;
    Element el;
    el.name = obj.type_name();
    if (!field.empty()) el.attributes["field"] = field;
    if (auto s = obj.get_if<std::string>()) {
        el.attributes["value"] = *s;
    } else if (auto l = obj.get_if<List>()) {
        for (const auto& item : *l) dump_one(item, "", el);
    } else if (auto m = obj.get_if<Map>()) {
        for (const auto& [k, v] : *m) el.attributes[k] = v;
    } else if (auto r = obj.get_if<RecordPtr>()) {
        // Scalar members become attributes, while lists, maps and records become child elements
        // carrying the member's name in "field". Element keeps attributes in a sorted map, so a
        // Proxy's are written as address, domain, password, port, user, whatever the order of its
        // field table.
        for (const auto& [name, value] : (*r)->state()) {
            if (value.is_none() || name.empty()) continue;
            if (auto items = value.get_if<List>()) {
                Element list{"list", {{"field", name}}, {}};
                for (const auto& item : *items) dump_one(item, "", list);
                el.children.push_back(std::move(list));
            } else if (auto m2 = value.get_if<Map>()) {
                Element dict{"dict", {{"field", name}}, {}};
                for (const auto& [k, v] : *m2) dict.attributes[k] = v;
                el.children.push_back(std::move(dict));
            } else if (value.is<RecordPtr>()) {
                dump_one(value, name, el);
            } else {
                // Prefers the text that could not be read as a number, as long as the field still
                // holds the value it had then.
                el.attributes[name] = (*r)->unparsed(name).value_or(value.text());
            }
        }
    }
    // numbers and truth values inside a list: an element named after the type, no attributes
    parent.children.push_back(std::move(el));
}

namespace {

// Apostrophes need no escape because write_element puts attribute values in double quotes.
void escape_into(std::string& out, const std::string& value)
{
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '>': out += "&gt;"; break;
        // kept as references: a reader turns a tab or line end written as it is into a space
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

void write_element(std::string& out, const SerializeXML::Element& el, int depth)
{
    out.append(static_cast<size_t>(depth), '\t');
    out += '<';
    out += el.name;
    for (const auto& [k, v] : el.attributes) {
        out += ' ';
        out += k;
        out += "=\"";
        escape_into(out, v);
        out += '"';
    }
    // An element without children closes itself on one line; otherwise each child goes on lines of
    // its own, one tab deeper.
    if (el.children.empty()) {
        out += "/>\r\n";
        return;
    }
    out += ">\r\n";
    for (const auto& child : el.children) write_element(out, child, depth + 1);
    out.append(static_cast<size_t>(depth), '\t');
    out += "</" + el.name + ">\r\n";
}

}  // namespace

std::string SerializeXML::write_document(const Element& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    write_element(out, root, 0);
    return sanitize_utf8(out);
}

std::string SerializeXML::dump(const std::vector<RecordPtr>& records)
{
    // No records at all give empty bytes, not a document with an empty root. A sequence holding
    // only null pointers still gives the root element.
    if (records.empty()) return {};
    Element root{"Root", {}, {}};
    for (const auto& rec : records) {
        if (!rec) continue;
        try {
            // dump_one appends its element as its last step, so a record that throws midway leaves
            // nothing behind; it is logged and the remaining records are still written.
            Element holder;
            dump_one(Value(rec), "", holder);
            for (auto& e : holder.children) root.children.push_back(std::move(e));
        } catch (const std::exception& e) {
            TLOG_ERROR(format("保存任务失败， 任务名称：{}, 异常令牌：{}", rec->to_string(), make_exception_str(e)));
        }
    }
    return write_document(root);
}

void SerializeXML::dump(const std::vector<RecordPtr>& records, std::ostream& out)
{
    std::string bytes = dump(records);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrin
