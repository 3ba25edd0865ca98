#pragma once
// Helpers for the XML parts of newer workbooks, whatever namespace prefix they use.
#include <pugixml.hpp>

#include <string>

namespace tavrin::xlsx {

inline std::string local_name(const pugi::xml_node& n)
{
    std::string name = n.name();
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

inline pugi::xml_node child_named(const pugi::xml_node& n, const std::string& local)
{
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element && local_name(c) == local) return c;
    return {};
}

// The text of a string item: its <t>, or its runs' <t> joined (phonetic runs left out).
inline std::string item_text(const pugi::xml_node& item)
{
    if (pugi::xml_node t = child_named(item, "t")) return t.text().get();
    std::string out;
    for (pugi::xml_node r : item.children())
        if (r.type() == pugi::node_element && local_name(r) == "r") out += child_named(r, "t").text().get();
    return out;
}

}  // namespace tavrin::xlsx
