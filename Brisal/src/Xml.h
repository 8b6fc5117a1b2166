#pragma once
// The description file's tag scanner: first occurrence of the exact tag text, no attributes,
// no entities, no nesting. These rules are part of the file format.
#include <string>

class Xml {
public:
    std::string xmlFileContents;
    std::string nodeContents;

    bool ReadFromFile(const std::string& path);
    bool SetNode(const std::string& name);
    std::string GetTag(const std::string& tag) const;

    static std::string Find(const std::string& text, const std::string& name);
};
