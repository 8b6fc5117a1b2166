/*
 * Finds text between tags by plain string search: ReadFromFile loads the text, SetNode narrows it
 * to one element, and GetTag then searches inside that element, so call them in this order.
 */
#include "Brisal/src/Xml.h"

#include <fstream>
#include <iterator>

bool Xml::ReadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    xmlFileContents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string Xml::Find(const std::string& text, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const size_t body = start + open.size();
    const size_t end = text.find(close, body);
    // An empty element gives the same result as a missing or unclosed one.
    if (end == std::string::npos || end == body) return {};
    return text.substr(body, end - body);
}

bool Xml::SetNode(const std::string& name) {
    nodeContents = Find(xmlFileContents, name);
    return !nodeContents.empty();
}

std::string Xml::GetTag(const std::string& tag) const { return Find(nodeContents, tag); }
